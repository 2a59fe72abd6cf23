/*
 * Splits a Subject into pieces at a mark and makes each piece safe as a single journal line.
 */
#include "app/journal_pieces.h"

#include "platform/utf8.h"

namespace kvmail {

std::vector<std::string> SplitSubject(std::string_view subject, std::string_view mark) {
  if (mark.empty()) return {std::string(subject)};
  std::size_t first_char = 0;
  // first_char ends up as the byte length of the mark's first character. That length is what is
  // removed after each match.
  NextCodePoint(mark, first_char);  // only the mark's first character goes
  std::vector<std::string> pieces;
  do {
    const std::size_t at = subject.find(mark);
    if (at == std::string_view::npos) {
      pieces.emplace_back(subject);
      subject = {};
    } else {
      pieces.emplace_back(subject.substr(0, at));
      // With mark ";;", the subject "a;;b" gives "a" and leaves ";b".
      subject.remove_prefix(at + first_char);
    }
  } while (!subject.empty());
  return pieces;
}

std::string JournalPiece(std::string_view piece) {
  std::string line(piece);
  for (char& c : line) {
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  }
  return line;
}

}  // namespace kvmail
