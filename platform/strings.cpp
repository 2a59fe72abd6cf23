/*
 * Implements the trimming, ASCII case-folding and comparison helpers and the strict decimal
 * conversion. StartsText, EndsText and FindText all reduce to SameText. StrToIntDef and StrToInt
 * both wrap TryStrToInt, which parses into a 64-bit accumulator and checks the range as each digit
 * arrives.
 */
#include "platform/strings.h"

#include <algorithm>
#include <limits>

namespace kvmail {
namespace {

// Compared as unsigned so that UTF-8 bytes, which are negative as a signed char, count as above 32
// and are never trimmed.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

}  // namespace

std::string_view TrimLeft(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  return s.substr(i);
}

std::string_view TrimRight(std::string_view s) {
  std::size_t n = s.size();
  while (n > 0 && IsBlank(s[n - 1])) --n;
  return s.substr(0, n);
}

std::string_view Trim(std::string_view s) { return TrimRight(TrimLeft(s)); }

// Only A..Z and a..z change, by 32: 'A' (65) becomes 'a' (97). Every other byte, non-ASCII
// included, passes unchanged.
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

std::string LowerCase(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), AsciiLower);
  return out;
}

std::string UpperCase(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), AsciiUpper);
  return out;
}

bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

bool StartsText(std::string_view prefix, std::string_view s) {
  // The size check comes first, so a prefix longer than s never matches.
  return s.size() >= prefix.size() && SameText(prefix, s.substr(0, prefix.size()));
}

bool EndsText(std::string_view suffix, std::string_view s) {
  return s.size() >= suffix.size() && SameText(suffix, s.substr(s.size() - suffix.size()));
}

std::size_t FindText(std::string_view haystack, std::string_view needle, std::size_t from) {
  // An empty needle matches at from itself unless from lies past the end: FindText("ab", "", 2)
  // gives 2, FindText("ab", "", 3) gives npos.
  if (needle.empty()) return from <= haystack.size() ? from : std::string_view::npos;
  // Keeping i + needle.size() within the size keeps every compared window inside the haystack.
  // Each position costs a full SameText, so a search is quadratic at worst.
  for (std::size_t i = from; i + needle.size() <= haystack.size(); ++i) {
    if (SameText(haystack.substr(i, needle.size()), needle)) return i;
  }
  return std::string_view::npos;
}

std::optional<std::int32_t> TryStrToInt(std::string_view s) {
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  // A lone sign or an empty string has no digits and does not convert.
  if (i == s.size()) return std::nullopt;
  // Accumulate as a negative number so that INT32_MIN converts too.
  std::int64_t value = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    value = value * 10 + (s[i] - '0');
    // The bound is 2147483648, one more than INT32_MAX, so that "-2147483648" still converts.
    // Checking after each digit stops the 64-bit value from overflowing on long input.
    if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) return std::nullopt;
  }
  if (negative) value = -value;
  // Only a positive 2147483648 can get here out of range: "+2147483648" is refused while
  // "-2147483648" passes.
  if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

std::int32_t StrToIntDef(std::string_view s, std::int32_t fallback) {
  return TryStrToInt(s).value_or(fallback);
}

std::int32_t StrToInt(std::string_view s) {
  if (auto v = TryStrToInt(s)) return *v;
  // The message quotes the text as given, so empty input reads as ''.
  throw EConvertError("'" + std::string(s) + "' is not a valid integer value");
}

}  // namespace kvmail
