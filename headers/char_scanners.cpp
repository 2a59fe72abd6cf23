/*
 * Scans and trims header text against a character set, with 1-based positions where 0 means no
 * match. ScanWindow turns a start and a limit into how many positions the finders walk, one byte
 * at a time.
 */
#include "headers/char_scanners.h"

namespace kvmail {
namespace {

// Number of characters to scan from start, per the limit rule.
int ScanWindow(std::string_view text, int limit, int start) {
  // Size 5, start 2 gives positions 2 to 5, so n is 4; a limit of 3 cuts it to 3, and a start past
  // the end goes negative and is clamped to 0.
  int n = static_cast<int>(text.size()) - start + 1;
  if (n < 0) n = 0;
  if (limit >= 0 && limit < n) n = limit;
  return n;
}

bool InSet(std::string_view set, char c) { return set.find(c) != std::string_view::npos; }

}  // namespace

int FindCharIn(std::string_view set, std::string_view text, int limit, int start) {
  if (set.empty() || start < 1) return 0;
  const int n = ScanWindow(text, limit, start);
  for (int pos = start; pos < start + n; ++pos) {
    if (InSet(set, text[static_cast<std::size_t>(pos - 1)])) return pos;
  }
  return 0;
}

int FindCharNotIn(std::string_view set, std::string_view text, int limit, int start) {
  if (start < 1) return 0;
  const int n = ScanWindow(text, limit, start);
  if (n <= 0) return 0;
  if (set.empty()) return start;
  for (int pos = start; pos < start + n; ++pos) {
    if (!InSet(set, text[static_cast<std::size_t>(pos - 1)])) return pos;
  }
  return 0;
}

std::string TrimCharsIn(std::string_view set, std::string_view text) {
  const std::size_t first = text.find_first_not_of(set);
  // Also reached for empty text.
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(set);
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace kvmail
