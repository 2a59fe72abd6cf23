#include "platform/code_page.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <iterator>

#include "platform/iconv_converter.h"
#include "platform/utf8.h"

namespace kvmail {
namespace {

struct CodePageName {
  TCodePage code_page;
  std::string_view name;
  // Set where reading should use a wider superset than writing.
  std::string_view decode_name = {};
};

// Every code page the charset table names, except those no iconv is known to
// offer (720, the CJK Mac code pages 10001-10003 and 10008, 20000-20005 and
// 20105, 20833, 20838, 20924, 29001, 50931 and the ISCII pages 57002-57011).
// Sorted by code page. A few close relatives stand in where iconv lacks the
// Windows name: ASMO-708 is ISO-8859-6, 20932/20936/20949 are the EUC forms,
// 38598 is ISO-8859-8 in logical order (the same bytes), 50227 is ISO-2022-CN.
// The Mac pages 10004-10082 and HZ carry the names GNU libiconv knows them by.
constexpr CodePageName kCodePageNames[] = {
    {37, "IBM037"},
    {437, "IBM437"},
    {500, "IBM500"},
    {708, "ASMO-708"},
    {737, "CP737"},
    {775, "CP775"},
    {850, "IBM850"},
    {852, "IBM852"},
    {855, "IBM855"},
    {857, "IBM857"},
    {858, "IBM858"},
    {860, "IBM860"},
    {861, "IBM861"},
    {862, "IBM862"},
    {863, "IBM863"},
    {864, "IBM864"},
    {865, "IBM865"},
    {866, "IBM866"},
    {869, "IBM869"},
    {870, "IBM870"},
    {874, "CP874"},
    {875, "IBM875"},
    {932, "CP932"},
    {936, "CP936"},
    {949, "CP949"},
    {950, "CP950"},
    {1026, "IBM1026"},
    {1047, "IBM1047"},
    {1140, "IBM1140"},
    {1141, "IBM1141"},
    {1142, "IBM1142"},
    {1143, "IBM1143"},
    {1144, "IBM1144"},
    {1145, "IBM1145"},
    {1146, "IBM1146"},
    {1147, "IBM1147"},
    {1148, "IBM1148"},
    {1149, "IBM1149"},
    {1200, "UTF-16LE"},
    {1201, "UTF-16BE"},
    {1250, "CP1250"},
    {1251, "CP1251"},
    {1252, "CP1252"},
    {1253, "CP1253"},
    {1254, "CP1254"},
    {1255, "CP1255"},
    {1256, "CP1256"},
    {1257, "CP1257"},
    {1258, "CP1258"},
    {1361, "JOHAB"},
    {10000, "MACINTOSH"},
    {10004, "MACARABIC"},
    {10005, "MACHEBREW"},
    {10006, "MACGREEK"},
    {10007, "MAC-CYRILLIC"},
    {10010, "MACROMANIA"},
    {10017, "MAC-UK"},
    {10021, "MACTHAI"},
    {10029, "MAC-CENTRALEUROPE"},
    {10079, "MAC-IS"},
    {10081, "MACTURKISH"},
    {10082, "MACCROATIAN"},
    {12000, "UTF-32LE"},
    {12001, "UTF-32BE"},
    {20106, "DIN_66003"},
    {20107, "SEN_850200_B"},
    {20108, "NS_4551-1"},
    {20127, "ANSI_X3.4-1968"},
    {20261, "T.61-8BIT"},
    {20269, "ISO_6937"},
    {20273, "IBM273"},
    {20277, "IBM277"},
    {20278, "IBM278"},
    {20280, "IBM280"},
    {20284, "IBM284"},
    {20285, "IBM285"},
    {20290, "IBM290"},
    {20297, "IBM297"},
    {20420, "IBM420"},
    {20423, "IBM423"},
    {20424, "IBM424"},
    {20866, "KOI8-R"},
    {20871, "IBM871"},
    {20880, "IBM880"},
    {20905, "IBM905"},
    {20932, "EUC-JP"},
    {20936, "EUC-CN"},
    {20949, "EUC-KR"},
    {21025, "IBM1025"},
    {21866, "KOI8-U"},
    {28591, "ISO-8859-1"},
    {28592, "ISO-8859-2"},
    {28593, "ISO-8859-3"},
    {28594, "ISO-8859-4"},
    {28595, "ISO-8859-5"},
    {28596, "ISO-8859-6"},
    {28597, "ISO-8859-7"},
    {28598, "ISO-8859-8"},
    {28599, "ISO-8859-9"},
    {28603, "ISO-8859-13"},
    {28605, "ISO-8859-15"},
    {38598, "ISO-8859-8"},
    // Japanese mail labelled ISO-2022-JP often carries half-width katakana
    // (ESC ( I) or JIS X 0212; the -3 decoder reads those too, while writing
    // stays plain ISO-2022-JP.
    {50220, "ISO-2022-JP", "ISO-2022-JP-3"},
    {50221, "ISO-2022-JP", "ISO-2022-JP-3"},
    {50225, "ISO-2022-KR"},
    {50227, "ISO-2022-CN"},
    {50930, "IBM930"},
    {50933, "IBM933"},
    {50935, "IBM935"},
    {50937, "IBM937"},
    {50939, "IBM939"},
    {51936, "EUC-CN"},
    {51949, "EUC-KR"},
    {52936, "HZ"},
    {54936, "GB18030"},
    {65000, "UTF-7"},
    {65001, "UTF-8"},
};
constexpr std::size_t kCodePageCount = std::size(kCodePageNames);

static_assert(std::is_sorted(std::begin(kCodePageNames), std::end(kCodePageNames),
                             [](const CodePageName& a, const CodePageName& b) {
                               return a.code_page < b.code_page;
                             }));

constexpr std::string_view kUtf8Replacement = "\xEF\xBF\xBD";

// Index into kCodePageNames, or kCodePageCount.
std::size_t FindCodePage(TCodePage code_page) {
  const auto* it = std::lower_bound(
      std::begin(kCodePageNames), std::end(kCodePageNames), code_page,
      [](const CodePageName& entry, TCodePage cp) { return entry.code_page < cp; });
  if (it == std::end(kCodePageNames) || it->code_page != code_page) return kCodePageCount;
  return static_cast<std::size_t>(it - std::begin(kCodePageNames));
}

enum class Direction : unsigned { kToUtf8, kFromUtf8 };

struct OpenConverter {
  IconvConverter* converter;
  std::string_view replacement;  // in the converter's target charset
};

// A few open descriptors per thread, replaced round-robin: a mailbox uses a
// handful of charsets, and iconv descriptors must not be shared across threads.
std::optional<OpenConverter> CachedConverter(std::size_t index, Direction direction) {
  struct Slot {
    unsigned key = 0;  // 0: empty
    std::unique_ptr<IconvConverter> converter;
    std::string replacement;
  };
  constexpr std::size_t kSlots = 8;
  thread_local std::array<Slot, kSlots> slots;
  thread_local std::size_t next = 0;

  const unsigned key = static_cast<unsigned>(index) * 2 + static_cast<unsigned>(direction) + 1;
  for (Slot& slot : slots) {
    if (slot.key == key) return OpenConverter{slot.converter.get(), slot.replacement};
  }

  const CodePageName& entry = kCodePageNames[index];
  const std::string name(direction == Direction::kToUtf8 && !entry.decode_name.empty()
                             ? entry.decode_name
                             : entry.name);
  auto converter = direction == Direction::kToUtf8 ? IconvConverter::Open("UTF-8", name)
                                                   : IconvConverter::Open(name, "UTF-8");
  if (!converter) return std::nullopt;

  Slot& slot = slots[next];
  next = (next + 1) % kSlots;
  slot.key = key;
  // "?" as this code page writes it (0x6F in EBCDIC, two bytes in UTF-16).
  slot.replacement =
      direction == Direction::kToUtf8 ? std::string(kUtf8Replacement) : converter->Convert("?", "");
  slot.converter = std::move(converter);
  return OpenConverter{slot.converter.get(), slot.replacement};
}

enum class Availability : unsigned char { kUnknown, kAvailable, kUnavailable };
std::array<std::atomic<Availability>, kCodePageCount> g_availability{};  // all kUnknown

bool IndexAvailable(std::size_t index) {
  Availability state = g_availability[index].load(std::memory_order_relaxed);
  if (state == Availability::kUnknown) {
    // Racing threads reach the same answer; the opened descriptor stays cached.
    state = CachedConverter(index, Direction::kToUtf8) ? Availability::kAvailable
                                                       : Availability::kUnavailable;
    g_availability[index].store(state, std::memory_order_relaxed);
  }
  return state == Availability::kAvailable;
}

class CodePageEncoding final : public TIdTextEncoding {
 public:
  explicit CodePageEncoding(TCodePage code_page) : code_page_(code_page) {}

  TIdTextEncodingKind Kind() const override { return TIdTextEncodingKind::tekCodePage; }
  std::string GetString(std::string_view bytes) const override {
    return CodePageToUtf8(code_page_, bytes).value_or(std::string());
  }
  std::string GetBytes(std::string_view text) const override {
    if (auto bytes = Utf8ToCodePage(code_page_, text)) return *std::move(bytes);
    return ASCIIEncoding().GetBytes(text);
  }
  std::string_view Preamble() const override {
    using namespace std::string_view_literals;
    switch (code_page_) {
      case 1200:
        return "\xFF\xFE"sv;
      case 1201:
        return "\xFE\xFF"sv;
      case 12000:
        return "\xFF\xFE\0\0"sv;
      case 12001:
        return "\0\0\xFE\xFF"sv;
      default:
        return {};
    }
  }

 private:
  TCodePage code_page_;
};

}  // namespace

std::string_view CodePageIconvName(TCodePage code_page) {
  const std::size_t index = FindCodePage(code_page);
  return index < kCodePageCount ? kCodePageNames[index].name : std::string_view();
}

bool CodePageAvailable(TCodePage code_page) {
  const std::size_t index = FindCodePage(code_page);
  return index < kCodePageCount && IndexAvailable(index);
}

std::optional<std::string> CodePageToUtf8(TCodePage code_page, std::string_view bytes) {
  const std::size_t index = FindCodePage(code_page);
  if (index == kCodePageCount || !IndexAvailable(index)) return std::nullopt;
  if (code_page == kCodePageUTF8) return SanitizeUtf8(bytes);
  const auto open = CachedConverter(index, Direction::kToUtf8);
  if (!open) return std::nullopt;
  return open->converter->Convert(bytes, open->replacement);
}

std::optional<std::string> Utf8ToCodePage(TCodePage code_page, std::string_view text) {
  const std::size_t index = FindCodePage(code_page);
  if (index == kCodePageCount) return std::nullopt;
  const auto open = CachedConverter(index, Direction::kFromUtf8);
  if (!open) return std::nullopt;
  return open->converter->Convert(text, open->replacement);
}

std::unique_ptr<TIdTextEncoding> NewCodePageEncoding(TCodePage code_page) {
  if (!CodePageAvailable(code_page)) return nullptr;
  return std::make_unique<CodePageEncoding>(code_page);
}

}  // namespace kvmail
