#include "headers/encoded_words.h"

#include <array>
#include <cstddef>
#include <cstdint>

#include "headers/header_coders.h"
#include "platform/strings.h"
#include "platform/utf8.h"

namespace kvmail {
namespace {

constexpr std::string_view kWhiteSpace = " \t";

int HexValue(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

std::uint32_t Base64Value(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return 0;
}

// Data is text; a character outside Latin-1 gives its low eight bits.
std::string DecodeQ(std::string_view data) {
  std::string bytes;
  bytes.reserve(data.size());
  for (std::size_t pos = 0; pos < data.size();) {
    const char32_t c = NextCodePoint(data, pos);
    if (c == '_') {
      bytes += ' ';
      continue;
    }
    if (c == '=') {
      std::size_t after = pos;
      if (after < data.size()) {
        const char32_t hi = NextCodePoint(data, after);
        if (after < data.size()) {
          const char32_t lo = NextCodePoint(data, after);
          const int h = HexValue(hi);
          const int l = HexValue(lo);
          bytes += (h < 0 || l < 0) ? ' ' : static_cast<char>(h * 16 + l);
          pos = after;
          continue;
        }
      }
    }
    bytes += static_cast<char>(c & 0xFF);
  }
  return bytes;
}

std::string DecodeB(std::string_view data) {
  std::string bytes;
  bytes.reserve(data.size() / 4 * 3);
  std::array<char32_t, 4> group{};
  std::size_t filled = 0;
  for (std::size_t pos = 0; pos < data.size();) {
    group[filled++] = NextCodePoint(data, pos);
    if (filled < group.size()) continue;
    filled = 0;
    const std::uint32_t g1 = Base64Value(group[0]);
    const std::uint32_t g2 = Base64Value(group[1]);
    const std::uint32_t g3 = Base64Value(group[2]);
    const std::uint32_t g4 = Base64Value(group[3]);
    bytes += static_cast<char>((g1 * 4 + g2 / 16) % 256);
    if (group[3] == '=') {
      if (group[2] != '=') bytes += static_cast<char>((g2 * 16 + g3 / 4) % 256);
      break;
    }
    bytes += static_cast<char>((g2 * 16 + g3 / 4) % 256);
    bytes += static_cast<char>((g3 * 64 + g4) % 256);
  }
  return bytes;
}

std::string Decode8(std::string_view data) {
  std::string bytes;
  bytes.reserve(data.size());
  for (std::size_t pos = 0; pos < data.size();) {
    const char32_t c = NextCodePoint(data, pos);
    bytes += c < 256 ? static_cast<char>(c) : '?';
  }
  return bytes;
}

// RFC 2231 lets a charset carry a language: "utf-8*pl". No charset name has a
// "*", so the suffix only ever hides the charset.
std::string_view WithoutLanguage(std::string_view charset) {
  return charset.substr(0, charset.find('*'));
}

}  // namespace

std::optional<TIdEncodedWord> FindEncodedWord(std::string_view text, int start, int end) {
  if (start < 1) start = 1;
  if (end > static_cast<int>(text.size())) end = static_cast<int>(text.size());
  if (end < start) return std::nullopt;
  const std::string_view window = text.substr(0, static_cast<std::size_t>(end));
  constexpr auto npos = std::string_view::npos;

  const std::size_t open = window.find("=?", static_cast<std::size_t>(start - 1));
  if (open == npos) return std::nullopt;
  const std::size_t q1 = window.find('?', open + 2);
  if (q1 == npos) return std::nullopt;
  const std::size_t q2 = window.find('?', q1 + 1);
  if (q2 == npos) return std::nullopt;
  const std::size_t close = window.find("?=", q2 + 1);
  if (close == npos) return std::nullopt;

  return TIdEncodedWord{
      static_cast<int>(open) + 1,
      static_cast<int>(close) + 2,
      window.substr(open + 2, q1 - open - 2),
      window.substr(q1 + 1, q2 - q1 - 1),
      window.substr(q2 + 1, close - q2 - 1),
  };
}

std::optional<std::string> DecodeWordData(std::string_view encoding, std::string_view data) {
  if (SameText(encoding, "Q")) return DecodeQ(data);
  if (SameText(encoding, "B")) return DecodeB(data);
  if (SameText(encoding, "8")) return Decode8(data);
  return std::nullopt;
}

std::optional<std::string> DecodeCharsetBytes(std::string_view charset, std::string_view bytes) {
  const TIdHeaderCoderClass coder = CoderForCharset(charset);
  if (coder == nullptr) return std::nullopt;
  return coder->Decode(charset, bytes);
}

// The result is built front to back: text before a word is copied, a decoded
// word is appended, and white space between two adjacent encoded words is cut
// off again by returning to the length noted after the first of them. Nothing
// is inserted into the middle of the result, so many words cost linear time.
std::string DecodeHeaderText(std::string_view value) {
  if (value.find("=?") == std::string_view::npos) return std::string(value);  // most Subjects
  std::string out;
  out.reserve(value.size());
  const std::size_t length = value.size();
  std::size_t pos = 0;
  bool prev_encoded = false;
  std::size_t after_prev_word = 0;  // length of `out` right after the last encoded word
  // The end of the current token, found once: several words glued into one
  // token are taken one after another without scanning its rest again.
  std::size_t token_end = 0;

  while (pos < length) {
    const std::size_t token = value.find_first_not_of(kWhiteSpace, pos);
    if (token == std::string_view::npos) break;
    out.append(value, pos, token - pos);
    if (token >= token_end) {
      token_end = value.find_first_of(kWhiteSpace, token);
      if (token_end == std::string_view::npos) token_end = length;
    }

    const auto word =
        FindEncodedWord(value, static_cast<int>(token) + 1, static_cast<int>(token_end));
    if (!word) {
      out.append(value, token, token_end - token);
      pos = token_end;
      prev_encoded = false;
      continue;
    }

    const std::size_t word_start = static_cast<std::size_t>(word->WordStart) - 1;
    const std::size_t word_end = static_cast<std::size_t>(word->WordEnd);  // just past the "="
    std::optional<std::string> text;
    if (const auto bytes = DecodeWordData(word->Encoding, word->Data)) {
      text = DecodeCharsetBytes(WithoutLanguage(word->CharSet), *bytes);
    }
    if (text && prev_encoded && word_start == token) {
      out.resize(after_prev_word);
    } else {
      out.append(value, token, word_start - token);
    }
    if (text) {
      out += *text;
    } else {
      out.append(value, word_start, word_end - word_start);
    }
    pos = word_end;
    prev_encoded = true;
    after_prev_word = out.size();
  }
  out.append(value, pos, std::string_view::npos);
  return out;
}

}  // namespace kvmail
