// UTF-8 primitives. Text in this program is UTF-8 in std::string; where a
// character count matters (balloons, split marks, wrapping) we count code points
// and never cut inside one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kvmail {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Appends the UTF-8 form of cp; surrogates and values above U+10FFFF become U+FFFD.
void AppendUtf8(std::string& out, char32_t cp);

// Decodes the code point starting at s[pos] and advances pos past it. A byte that
// does not begin a well-formed sequence (stray continuation byte, overlong form,
// surrogate, truncated sequence) yields U+FFFD and advances by one byte.
char32_t NextCodePoint(std::string_view s, std::size_t& pos);

// True when s is well-formed UTF-8.
bool IsValidUtf8(std::string_view s);

// s with every ill-formed byte replaced by U+FFFD.
std::string SanitizeUtf8(std::string_view s);

// Number of code points (ill-formed bytes count one each).
std::size_t CodePointCount(std::string_view s);

// The longest prefix of s holding at most n code points.
std::string_view CodePointPrefix(std::string_view s, std::size_t n);

}  // namespace kvmail
