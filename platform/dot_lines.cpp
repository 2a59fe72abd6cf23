/*
 * Applies the dot rule to one received line, yielding a view into it.
 */
#include "platform/dot_lines.h"

namespace kvmail {

TIdDotLine ParseDotLine(std::string_view line, std::string_view end_mark) {
  if (line == end_mark) return {true, line};
  // A single leading "." stays; only ".." loses one dot.
  if (line.starts_with("..")) line.remove_prefix(1);
  return {false, line};
}

}  // namespace kvmail
