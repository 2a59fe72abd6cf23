// How a decoded Subject becomes journal lines: split at the split mark, each
// piece made one line. Pure functions, shared by the poll and kvmail-inspect.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kvmail {

// The journal pieces of `subject`: the whole Subject when `mark` is empty;
// otherwise the text before each occurrence of `mark`, of which only the first
// character is removed with it (so the rest of a longer mark begins the next
// piece), and the rest after the last occurrence unless it is empty. There is
// always at least one piece: "a;b;c" gives a, b, c; "a;;b" a, "", b; ";a" "",
// a; "a;" a alone; "" one empty piece.
std::vector<std::string> SplitSubject(std::string_view subject, std::string_view mark);

// `piece` as one journal line: every CR, LF and NUL (an encoded word can carry
// them) becomes a space.
std::string JournalPiece(std::string_view piece);

}  // namespace kvmail
