// The dot rule of dot-terminated multi-line data (POP3 listings and messages):
// a line that is exactly the end mark ends the data and is not part of it; a
// line beginning with ".." loses its first "."; every other line, also one that
// begins with a single "." followed by more, is data unchanged. Pure functions.
#pragma once

#include <string_view>

namespace kvmail {

inline constexpr std::string_view kEndOfDataMark = ".";

struct TIdDotLine {
  bool end_of_data;       // the line was the end mark
  std::string_view data;  // the line with the rule applied; the mark itself at the end
};

// `line` is one line without its terminator. The result views into `line`.
TIdDotLine ParseDotLine(std::string_view line, std::string_view end_mark = kEndOfDataMark);

}  // namespace kvmail
