// Small text helpers shared by every layer: the trimming rule of the header
// code, ASCII case-insensitive comparison and the string-to-integer conversion.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kvmail {

// Trimming removes every character with code 32 or below (space and all control
// characters). Non-ASCII UTF-8 bytes are all above 127, so they are never cut.
std::string_view Trim(std::string_view s);
std::string_view TrimLeft(std::string_view s);
std::string_view TrimRight(std::string_view s);

// Letter case is ignored for ASCII letters only: header names, media types,
// charset names and protocol codes are ASCII on real mail.
char AsciiLower(char c);
char AsciiUpper(char c);
std::string LowerCase(std::string_view s);
std::string UpperCase(std::string_view s);
bool SameText(std::string_view a, std::string_view b);
bool StartsText(std::string_view prefix, std::string_view s);
bool EndsText(std::string_view suffix, std::string_view s);
// Position (from 0) of the first case-insensitive occurrence of needle, or npos.
std::size_t FindText(std::string_view haystack, std::string_view needle,
                     std::size_t from = 0);

// The platform string-to-integer conversion: an optional "+" or "-" followed by
// one or more decimal digits, and nothing else: no blanks, no hexadecimal
// prefixes, no thousands separators. Values outside the 32-bit range do not
// convert, rather than wrapping into a different number.
std::optional<std::int32_t> TryStrToInt(std::string_view s);
std::int32_t StrToIntDef(std::string_view s, std::int32_t fallback);

// Raised by StrToInt for text that does not convert.
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
std::int32_t StrToInt(std::string_view s);

}  // namespace kvmail
