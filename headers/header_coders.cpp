/*
 * Converts header bytes in a named charset to UTF-8 text and back through a small set of coders,
 * each a single static instance whose CanHandle answers for the charset names it serves. The
 * coders sit in one registry that HeaderCoders builds on first use, and CoderForCharset asks them
 * from the most recently added back to the first, so a coder added later takes a charset before
 * any earlier one. ISO-2022-JP is converted through Shift_JIS (code page 932) by rewriting its JIS
 * pairs byte by byte. Conversions that fail give an empty string rather than raising.
 */
#include "headers/header_coders.h"

#include <algorithm>
#include <cstdint>

#include "headers/charset_table.h"
#include "platform/code_page.h"
#include "platform/strings.h"
#include "platform/text_encoding.h"
#include "platform/utf8.h"

namespace kvmail {
namespace {

constexpr TCodePage kCodePageShiftJIS = 932;
// ISO-2022-JP escape sequences that switch to JIS X 0208 pairs and back to ASCII.
constexpr std::string_view kEscToJIS = "\x1B$B";
constexpr std::string_view kEscToASCII = "\x1B(B";

// One JIS X 0208 pair (0x21..0x7E each) as its Shift_JIS bytes.
void AppendShiftJIS(std::string& out, std::uint8_t k1, std::uint8_t k2) {
  // Worked pair: JIS 0x30 0x21 gives s1 = (47 >> 1) + 113 = 136 (0x88) and, k1 being even, s2 = 33
  // + 126 = 159 (0x9F), the Shift_JIS bytes 0x88 0x9F. Rows below 95 land in lead bytes from 0x81,
  // the rest from 0xE0.
  const std::uint32_t s1 = ((static_cast<std::uint32_t>(k1) - 1) >> 1) + (k1 < 95 ? 113 : 177);
  std::uint32_t s2 = k2;
  if (k1 % 2 == 1) {
    s2 += k2 < 96 ? 31 : 32;
  } else {
    s2 += 126;
  }
  out += static_cast<char>(s1 % 256);
  out += static_cast<char>(s2 % 256);
}

// The inverse of AppendShiftJIS for a Shift_JIS double-byte character.
void AppendJIS(std::string& out, std::uint8_t s1, std::uint8_t s2) {
  // Tracing 0x88 0x9F back: row = 0x88 - 0x70 = 24, and a trail byte of 0x9F or more marks an even
  // JIS row, giving 48 (0x30) and 0x9F - 0x7E = 0x21. Smaller trail bytes mark odd rows, where the
  // trail range skips 0x7F, hence the two offsets.
  const int row = s1 < 0xA0 ? s1 - 0x70 : s1 - 0xB0;
  if (s2 >= 0x9F) {
    out += static_cast<char>(row * 2);
    out += static_cast<char>(s2 - 0x7E);
  } else {
    out += static_cast<char>(row * 2 - 1);
    out += static_cast<char>(s2 - (s2 >= 0x80 ? 0x20 : 0x1F));
  }
}

bool IsShiftJISLead(std::uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

}  // namespace

// The base coder handles no charset, so a subclass that overrides nothing is never chosen by
// ByCharSet.
std::string TIdHeaderCoder::Decode(std::string_view, std::string_view) const { return {}; }
std::string TIdHeaderCoder::Encode(std::string_view, std::string_view) const { return {}; }
bool TIdHeaderCoder::CanHandle(std::string_view) const { return false; }

// --- plain ---------------------------------------------------------------------

TIdHeaderCoderClass TIdHeaderCoderPlain::Class() {
  static const TIdHeaderCoderPlain instance;
  return &instance;
}

std::string TIdHeaderCoderPlain::Decode(std::string_view, std::string_view bytes) const {
  // Each byte becomes the code point of its own value, so the charset name is ignored and no byte
  // is ever invalid.
  return EightBitEncoding().GetString(bytes);
}

std::string TIdHeaderCoderPlain::Encode(std::string_view, std::string_view text) const {
  return EightBitEncoding().GetBytes(text);
}

bool TIdHeaderCoderPlain::CanHandle(std::string_view charset) const {
  // ISO-2022-JP is excluded so this prefix test does not take it from its own coder; the code-page
  // coder, asked before this one, still takes any of these names whose code page is available.
  return (StartsText("ISO", charset) && !SameText(charset, "ISO-2022-JP")) ||
         StartsText("WINDOWS", charset) || StartsText("KOI8", charset) ||
         StartsText("GB2312", charset) || SameText(charset, "US-ASCII");
}

// --- ISO-2022-JP ---------------------------------------------------------------

TIdHeaderCoderClass TIdHeaderCoder2022JP::Class() {
  static const TIdHeaderCoder2022JP instance;
  return &instance;
}

std::string TIdHeaderCoder2022JP::Decode(std::string_view, std::string_view bytes) const {
  std::string shift_jis;
  shift_jis.reserve(bytes.size());
  bool two_byte = false;
  for (std::size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<std::uint8_t>(bytes[i]);
    if (b == 0x1B) {
      // An escape with fewer than two bytes after it is dropped alone; an unknown two-byte
      // designation is skipped without changing the mode.
      ++i;
      if (i + 2 <= bytes.size()) {
        const std::string_view designation = bytes.substr(i, 2);
        if (designation == "$B") {
          two_byte = true;
        } else if (designation == "(B") {
          two_byte = false;
        }
        i += 2;
      }
    } else if (!two_byte) {
      // Outside JIS mode bytes are copied as they are, and Shift_JIS reads them as the same
      // single-byte characters.
      shift_jis += static_cast<char>(b);
      ++i;
    } else {
      if (i + 1 < bytes.size()) {
        AppendShiftJIS(shift_jis, b, static_cast<std::uint8_t>(bytes[i + 1]));
      }
      i += 2;  // a last byte without its partner is dropped
    }
  }
  // A failed conversion from code page 932 gives an empty string.
  return CodePageToUtf8(kCodePageShiftJIS, shift_jis).value_or(std::string());
}

std::string TIdHeaderCoder2022JP::Encode(std::string_view, std::string_view text) const {
  const auto shift_jis = Utf8ToCodePage(kCodePageShiftJIS, text);
  if (!shift_jis) return {};
  std::string out;
  bool two_byte = false;
  for (std::size_t i = 0; i < shift_jis->size(); ++i) {
    const auto b = static_cast<std::uint8_t>((*shift_jis)[i]);
    // A lead byte that ends the text has no partner and falls through to be copied as a single
    // byte.
    if (IsShiftJISLead(b) && i + 1 < shift_jis->size()) {
      ++i;
      if (b >= 0xF0) {
        // The user-defined and IBM extension rows have no JIS X 0208 form.
        if (two_byte) out += kEscToASCII;
        two_byte = false;
        out += '?';
        continue;
      }
      // The escape is written only on a change of mode, so a run of pairs shares one designation.
      if (!two_byte) out += kEscToJIS;
      two_byte = true;
      AppendJIS(out, b, static_cast<std::uint8_t>((*shift_jis)[i]));
    } else {
      if (two_byte) out += kEscToASCII;
      two_byte = false;
      out += static_cast<char>(b);
    }
  }
  // The text always ends in ASCII mode, so whatever follows it is read as ASCII.
  if (two_byte) out += kEscToASCII;
  return out;
}

bool TIdHeaderCoder2022JP::CanHandle(std::string_view charset) const {
  return SameText(charset, "ISO-2022-JP");
}

// --- UTF-7 and UTF-8 -----------------------------------------------------------

TIdHeaderCoderClass TIdHeaderCoderUTF::Class() {
  static const TIdHeaderCoderUTF instance;
  return &instance;
}

std::string TIdHeaderCoderUTF::Decode(std::string_view charset, std::string_view bytes) const {
  // UTF-8 only needs sanitizing; UTF-7 goes through the platform's UTF-7 code page; any other
  // charset gives an empty string.
  if (SameText(charset, "UTF-8")) return SanitizeUtf8(bytes);
  if (!SameText(charset, "UTF-7")) return {};
  return CodePageToUtf8(kCodePageUTF7, bytes).value_or(std::string());
}

std::string TIdHeaderCoderUTF::Encode(std::string_view charset, std::string_view text) const {
  if (SameText(charset, "UTF-8")) return SanitizeUtf8(text);
  if (!SameText(charset, "UTF-7")) return {};
  return Utf8ToCodePage(kCodePageUTF7, text).value_or(std::string());
}

bool TIdHeaderCoderUTF::CanHandle(std::string_view charset) const {
  return SameText(charset, "UTF-7") || SameText(charset, "UTF-8");
}

// --- code pages ----------------------------------------------------------------

TIdHeaderCoderClass TIdHeaderCoderCodePage::Class() {
  static const TIdHeaderCoderCodePage instance;
  return &instance;
}

std::string TIdHeaderCoderCodePage::Decode(std::string_view charset, std::string_view bytes) const {
  return CodePageToUtf8(CodePageOfCharset(charset), bytes).value_or(std::string());
}

std::string TIdHeaderCoderCodePage::Encode(std::string_view charset, std::string_view text) const {
  return Utf8ToCodePage(CodePageOfCharset(charset), text).value_or(std::string());
}

bool TIdHeaderCoderCodePage::CanHandle(std::string_view charset) const {
  const TCodePage code_page = CodePageOfCharset(charset);
  // Unknown names have code page 0, and a code page the platform cannot convert is refused so that
  // a coder asked after this one can take the name.
  return code_page != 0 && CodePageAvailable(code_page);
}

// --- registry ------------------------------------------------------------------

int TIdHeaderCoderList::IndexOf(TIdHeaderCoderClass coder) const {
  const auto it = std::find(FItems.begin(), FItems.end(), coder);
  return it == FItems.end() ? -1 : static_cast<int>(it - FItems.begin());
}

void TIdHeaderCoderList::Add(TIdHeaderCoderClass coder) {
  // Null and already registered coders are ignored, so each coder is in the list at most once.
  if (coder != nullptr && IndexOf(coder) < 0) FItems.push_back(coder);
}

void TIdHeaderCoderList::Remove(TIdHeaderCoderClass coder) {
  const int index = IndexOf(coder);
  if (index >= 0) FItems.erase(FItems.begin() + index);
}

TIdHeaderCoderClass TIdHeaderCoderList::ByCharSet(std::string_view charset) const {
  // Searching from the back lets the most recently added coder win; with the built-ins in this
  // order the code-page coder is asked first and the plain one last.
  for (auto it = FItems.rbegin(); it != FItems.rend(); ++it) {
    if ((*it)->CanHandle(charset)) return *it;
  }
  return nullptr;
}

TIdHeaderCoderList& HeaderCoders() {
  // Built once, on the first call, with the four built-in coders; AddHeaderCoder and
  // RemoveHeaderCoder change this same list afterwards.
  static TIdHeaderCoderList registry = [] {
    TIdHeaderCoderList list;
    list.Add(TIdHeaderCoderPlain::Class());
    list.Add(TIdHeaderCoder2022JP::Class());
    list.Add(TIdHeaderCoderUTF::Class());
    list.Add(TIdHeaderCoderCodePage::Class());
    return list;
  }();
  return registry;
}

void AddHeaderCoder(TIdHeaderCoderClass coder) { HeaderCoders().Add(coder); }

void RemoveHeaderCoder(TIdHeaderCoderClass coder) { HeaderCoders().Remove(coder); }

TIdHeaderCoderClass CoderForCharset(std::string_view charset) {
  return HeaderCoders().ByCharSet(charset);
}

}  // namespace kvmail
