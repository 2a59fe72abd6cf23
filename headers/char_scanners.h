// Character-set scanners over header text, used by encoded-word decoding and
// address parsing. Positions count from 1 and 0 means "not found", so that the
// callers' index arithmetic reads like the algorithms it implements. Positions
// are byte positions in UTF-8 text; set members are expected to be ASCII, which
// never match a byte of a multi-byte character.
#pragma once

#include <string>
#include <string_view>

namespace kvmail {

// First position from start whose character is in set, scanning at most limit
// characters (limit -1: to the end). 0 when set is empty or nothing matches.
int FindCharIn(std::string_view set, std::string_view text, int limit = -1, int start = 1);

// First position from start whose character is not in set, with the same
// window as FindCharIn. 0 when the window is empty; start when set is empty.
int FindCharNotIn(std::string_view set, std::string_view text, int limit = -1, int start = 1);

// text without the characters of set at its front and back.
std::string TrimCharsIn(std::string_view set, std::string_view text);

}  // namespace kvmail
