/*
 * Keeps a header block as its raw lines in FLines and derives names and values from them on each
 * call. IndexOfName finds a field's first line, and ReadFieldAt joins that line with its
 * continuation lines and advances an index past them; SkipFieldAt advances the same way, so
 * Extract and ConvertToStdValues step field by field. Writes build "name, separator, value" text;
 * with folding on, WrapHeaderLine breaks it with CRLF-space, FoldIntoLines cuts it into lines and
 * InsertFolded puts them at the field's index.
 */
#include "headers/header_list.h"

#include <cstddef>
#include <iterator>
#include <stdexcept>

#include "platform/strings.h"
#include "platform/utf8.h"

namespace kvmail {
namespace {

// FoldIntoLines splits on this CRLF, so the space left at the start of the next piece makes that
// piece a continuation line.
constexpr std::string_view kFoldBreak = "\r\n ";
constexpr std::string_view kFoldBreakChars = "\t ,";

// Byte offset of every character of `line`, plus its size at the end, so the
// wrapper can count characters and still copy the bytes through unchanged.
std::vector<std::size_t> CharacterOffsets(std::string_view line) {
  // One entry per character plus the end offset, so slice(from, to) can use offsets[to] as its
  // end; "a" followed by a two-byte "é" gives {0, 1, 3}.
  std::vector<std::size_t> offsets;
  offsets.reserve(line.size() + 1);
  for (std::size_t pos = 0; pos < line.size();) {
    offsets.push_back(pos);
    NextCodePoint(line, pos);
  }
  offsets.push_back(line.size());
  return offsets;
}

}  // namespace

TIdHeaderList::TIdHeaderList(TIdHeaderQuotingType quote_type) : FQuoteType(quote_type) {}

const std::string& TIdHeaderList::Strings(int index) const {
  // at() throws std::out_of_range for any index outside the list; a negative index becomes a huge
  // size_t and fails the same way.
  return FLines.at(static_cast<std::size_t>(index));
}

void TIdHeaderList::Put(int index, std::string line) {
  FLines.at(static_cast<std::size_t>(index)) = std::move(line);
}

void TIdHeaderList::Add(std::string line) { FLines.push_back(std::move(line)); }

void TIdHeaderList::Insert(int index, std::string line) {
  if (index < 0 || index > Count()) throw std::out_of_range("TIdHeaderList::Insert");
  FLines.insert(FLines.begin() + index, std::move(line));
}

void TIdHeaderList::Delete(int index) {
  if (index < 0 || index >= Count()) throw std::out_of_range("TIdHeaderList::Delete");
  FLines.erase(FLines.begin() + index);
}

void TIdHeaderList::Assign(const TIdHeaderList& source) {
  if (&source != this) FLines = source.FLines;
}

// Out of line: inlined with a constant, GCC 12 warns falsely (-Wrestrict)
// about the string assignment.
void TIdHeaderList::SetNameValueSeparator(std::string_view separator) {
  FNameValueSeparator = separator;
}

// Reading uses the right-trimmed separator, so with the default ": " a line "Subject:x" still
// splits at ":", while writing still emits ": ".
std::string_view TIdHeaderList::Separator() const { return TrimRight(FNameValueSeparator); }

bool TIdHeaderList::IsContinuation(int index) const {
  const std::string& line = FLines[static_cast<std::size_t>(index)];
  return !line.empty() && (line.front() == ' ' || line.front() == '\t');
}

std::string TIdHeaderList::GetName(int index) const {
  const std::string& line = Strings(index);
  const std::string_view separator = Separator();
  // Splits at the first separator and keeps the spaces around it, so "Subject :x" names "Subject
  // "; with an empty separator every name is empty.
  const std::size_t at = separator.empty() ? std::string::npos : line.find(separator);
  return at == std::string::npos ? std::string() : line.substr(0, at);
}

int TIdHeaderList::IndexOfName(std::string_view name) const {
  const std::string_view separator = Separator();
  // Slow path: each line's GetName is compared, so an empty name matches the first line whose name
  // is empty, such as one without a separator.
  if (name.empty() || separator.empty()) {
    for (int i = 0; i < Count(); ++i) {
      if (SameText(GetName(i), name)) return i;
    }
    return -1;
  }
  // Every field lookup of every message comes here: the name is compared in
  // place rather than copied out of each line. It matches when the line
  // begins with it and the line's first separator follows it directly.
  for (int i = 0; i < Count(); ++i) {
    const std::string_view line = FLines[static_cast<std::size_t>(i)];
    // A line is a candidate only when the separator starts exactly at name.size(): for "To", "To:
    // x" passes and "Top: x" fails. The head must also not contain the separator, otherwise
    // GetName would split earlier, so both paths match the same lines.
    if (line.size() < name.size() + separator.size() || line[name.size()] != separator.front() ||
        line.compare(name.size(), separator.size(), separator) != 0) {
      continue;
    }
    const std::string_view head = line.substr(0, name.size());
    if (SameText(head, name) && head.find(separator) == std::string_view::npos) return i;
  }
  return -1;
}

std::string TIdHeaderList::ReadFieldAt(int& index) const {
  // An index outside the list, such as -1 from a failed IndexOfName, yields empty text and leaves
  // index unchanged.
  if (index < 0 || index >= Count()) return {};
  const std::string_view line = FLines[static_cast<std::size_t>(index++)];
  const std::string_view separator = Separator();
  const std::size_t at = separator.empty() ? std::string_view::npos : line.find(separator);
  // Without a separator the value starts one separator length less one in; with
  // the one-character separators in use, that is the whole line.
  std::size_t start = at == std::string_view::npos ? (separator.empty() ? 0 : separator.size() - 1)
                                                   : at + separator.size();
  // Clamps start for a line shorter than separator.size() - 1, such as an empty line, so substr
  // does not throw.
  if (start > line.size()) start = line.size();
  std::string value(TrimLeft(line.substr(start)));
  if (FUnfoldLines) {
    while (index < Count() && IsContinuation(index)) {
      // Each continuation is joined with exactly one space: trailing blanks are cut, then the
      // trimmed continuation appended, so "Subject: Hello" and "\t world" read as "Hello world".
      value.resize(TrimRight(value).size());
      value += ' ';
      value += Trim(FLines[static_cast<std::size_t>(index++)]);
    }
  }
  return std::string(Trim(value));
}

void TIdHeaderList::SkipFieldAt(int& index) const {
  if (index < 0 || index >= Count()) return;
  // Advances exactly as ReadFieldAt does, so Extract keeps the same field boundaries whether or
  // not a field matches.
  ++index;
  if (FUnfoldLines) {
    while (index < Count() && IsContinuation(index)) ++index;
  }
}

void TIdHeaderList::DropContinuationLines(int index) {
  const auto first = FLines.begin() + index + 1;
  auto last = first;
  while (last != FLines.end() && !last->empty() &&
         (last->front() == ' ' || last->front() == '\t')) {
    ++last;
  }
  FLines.erase(first, last);
}

void TIdHeaderList::FoldIntoLines(std::string_view text, std::vector<std::string>& target) const {
  const std::string wrapped = WrapHeaderLine(text, kFoldBreak, kFoldBreakChars, FFoldLinesLength);
  std::string_view rest = wrapped;
  for (;;) {
    const std::size_t crlf = rest.find("\r\n");
    if (crlf == std::string_view::npos) {
      if (!rest.empty()) target.emplace_back(TrimRight(rest));
      return;
    }
    // Each piece is right-trimmed, dropping the blank left before a break; a final CRLF leaves an
    // empty last piece, which is not added.
    target.emplace_back(TrimRight(rest.substr(0, crlf)));
    rest.remove_prefix(crlf + 2);
  }
}

void TIdHeaderList::InsertFolded(std::string_view text, int index) {
  std::vector<std::string> lines;
  FoldIntoLines(text, lines);
  if (lines.empty()) lines.emplace_back();
  // Precondition: index names an existing line, either the found field or the placeholder the
  // caller has just appended. The first folded line replaces it, the rest go right after it.
  const auto at = FLines.begin() + index;
  *at = std::move(lines.front());
  FLines.insert(at + 1, std::make_move_iterator(lines.begin() + 1),
                std::make_move_iterator(lines.end()));
}

std::string TIdHeaderList::GetValue(std::string_view name) const {
  int index = IndexOfName(name);
  return ReadFieldAt(index);
}

void TIdHeaderList::SetValue(std::string_view name, std::string_view value) {
  int index = IndexOfName(name);
  if (value.empty()) {
    // Deleting an absent field does nothing. Continuation lines go before Delete, while index
    // still points at their field's first line.
    if (index < 0) return;
    if (FFoldLines) DropContinuationLines(index);
    Delete(index);
    return;
  }
  if (index < 0) {
    FLines.emplace_back();
    index = Count() - 1;
  }
  std::string text;
  text.append(name).append(FNameValueSeparator).append(value);
  if (FFoldLines) {
    // The old continuation lines go first; otherwise they would follow the new folded lines and be
    // read as part of the field.
    DropContinuationLines(index);
    InsertFolded(text, index);
  } else {
    FLines[static_cast<std::size_t>(index)] = std::move(text);
  }
}

void TIdHeaderList::AddValue(std::string_view name, std::string_view value) {
  // Never replaces: a second field of the same name is appended, and GetValue still returns the
  // first.
  if (name.empty() || value.empty()) return;
  FLines.emplace_back();
  const int index = Count() - 1;
  std::string text;
  text.append(name).append(FNameValueSeparator).append(value);
  if (FFoldLines) {
    InsertFolded(text, index);
  } else {
    FLines.back() = std::move(text);
  }
}

void TIdHeaderList::Extract(std::string_view name, std::vector<std::string>* dest) const {
  if (dest == nullptr) return;
  for (int index = 0; index < Count();) {
    if (SameText(GetName(index), name)) {
      dest->push_back(ReadFieldAt(index));
    } else {
      SkipFieldAt(index);
    }
  }
}

TIdHeaderQuotingType TIdHeaderList::QuoteTypeFor(std::string_view name) const {
  const bool mime_field = SameText(name, "Content-Type") || SameText(name, "Content-Disposition");
  // A QuoteRFC822 list reading Content-Type gets QuoteMIME; a QuoteMIME list reading Subject gets
  // QuoteRFC822.
  if (FQuoteType == TIdHeaderQuotingType::QuoteRFC822 && mime_field) {
    return TIdHeaderQuotingType::QuoteMIME;
  }
  if (FQuoteType == TIdHeaderQuotingType::QuoteMIME && !mime_field) {
    return TIdHeaderQuotingType::QuoteRFC822;
  }
  return FQuoteType;
}

std::string TIdHeaderList::GetParam(std::string_view name, std::string_view param) const {
  const std::string value = GetValue(name);
  if (value.empty()) return {};
  return GetHeaderParamValue(value, param, QuoteTypeFor(name));
}

void TIdHeaderList::SetParam(std::string_view name, std::string_view param,
                             std::string_view value) {
  // A missing field reads as empty, ReplaceHeaderParam returns empty for an empty main item, and
  // SetValue with an empty value and no field does nothing. A present field whose main item is
  // empty is deleted the same way.
  SetValue(name, ReplaceHeaderParam(GetValue(name), param, value, QuoteTypeFor(name)));
}

std::string TIdHeaderList::GetAllParams(std::string_view name) const {
  const std::string value = GetValue(name);
  const std::size_t semi = value.find(';');
  if (semi == std::string::npos) return {};
  // "text/plain; charset=a; format=b" gives "charset=a; format=b"; the ";" is found without regard
  // to quotes.
  return std::string(Trim(std::string_view(value).substr(semi + 1)));
}

void TIdHeaderList::SetAllParams(std::string_view name, std::string_view value) {
  const std::string current = GetValue(name);
  if (current.empty()) return;
  std::string rebuilt = GetHeaderMainItem(current);
  if (!value.empty()) rebuilt.append("; ").append(value);
  SetValue(name, rebuilt);
}

void TIdHeaderList::ConvertToStdValues(std::vector<std::string>& dest) const {
  for (int index = 0; index < Count();) {
    std::string entry = GetName(index);
    entry += '=';
    entry += ReadFieldAt(index);
    dest.push_back(std::move(entry));
  }
}

void TIdHeaderList::AddStdValues(const std::vector<std::string>& source) {
  for (const std::string& entry : source) {
    const std::size_t eq = entry.find('=');
    // Split at the first "=", so a value may itself contain "=".
    if (eq == std::string::npos) continue;
    AddValue(std::string_view(entry).substr(0, eq), std::string_view(entry).substr(eq + 1));
  }
}

void TIdHeaderList::AddStrings(const TIdHeaderList& source) {
  if (&source == this) {
    // Inserting a vector's own range into itself is undefined, since insertion can reallocate; the
    // copy keeps the source range valid.
    const std::vector<std::string> copy = FLines;
    FLines.insert(FLines.end(), copy.begin(), copy.end());
    return;
  }
  FLines.insert(FLines.end(), source.FLines.begin(), source.FLines.end());
}

// A column-limited wrapper over characters (code points), 1-based like the
// column arithmetic it keeps.
std::string WrapHeaderLine(std::string_view line, std::string_view break_str,
                           std::string_view break_chars, int max_col) {
  // Most lines are short: fewer bytes than columns means fewer characters,
  // and without a CR there is no break already in the line.
  if (max_col > 0 && line.size() < static_cast<std::size_t>(max_col) &&
      (break_str.empty() || line.find(break_str.front()) == std::string_view::npos)) {
    return std::string(line);
  }
  const std::vector<std::size_t> offsets = CharacterOffsets(line);
  const int length = static_cast<int>(offsets.size()) - 1;
  // First byte of character p; every character the wrapper looks for is ASCII.
  const auto at = [&](int p) { return line[offsets[static_cast<std::size_t>(p - 1)]]; };
  // Characters from..to, both included.
  const auto slice = [&](int from, int to) {
    const std::size_t begin = offsets[static_cast<std::size_t>(from - 1)];
    return line.substr(begin, offsets[static_cast<std::size_t>(to)] - begin);
  };
  const auto is_break_char = [&](char c) { return break_chars.find(c) != std::string_view::npos; };

  std::string result;
  result.reserve(line.size() + line.size() / 16 + 8);
  // col is the column of the next character, pos the next character, line_pos the first character
  // not yet copied, break_pos the last break candidate (0 for none); quote_char is a space outside
  // quotes.
  int col = 1;
  int pos = 1;
  int line_pos = 1;
  int break_pos = 0;
  char quote_char = ' ';
  bool existing_break = false;
  while (pos <= length) {
    const char c = at(pos);
    if (!break_str.empty() && c == break_str.front()) {
      if (quote_char == ' ') {
        const std::size_t begin = offsets[static_cast<std::size_t>(pos - 1)];
        // break_str is ASCII, so its byte count equals its character count and pos can step over
        // it at once, landing on its last character, which becomes the break.
        existing_break = SameText(line.substr(begin, break_str.size()), break_str);
        if (existing_break) {
          pos += static_cast<int>(break_str.size()) - 1;
          break_pos = pos;
        }
      }
    } else if (is_break_char(c)) {
      // Break characters inside quotes are never candidates, which keeps quoted text whole.
      if (quote_char == ' ') break_pos = pos;
    } else if (c == '"') {
      if (quote_char == c) {
        quote_char = ' ';
      } else if (quote_char == ' ') {
        quote_char = c;
      }
    }
    ++pos;
    ++col;
    // Example: "aaaa bbbb cccc" at max_col 10. After the second space pos is 11, col 11 and
    // break_pos 10, so "aaaa bbbb " is copied, "\r\n " added, and "cccc" follows; FoldIntoLines
    // then yields "aaaa bbbb" and " cccc".
    if (quote_char != '"' && (existing_break || (col > max_col && break_pos > line_pos))) {
      col = pos - break_pos;
      result.append(slice(line_pos, break_pos));
      if (c != '"') {
        // Steps over further break characters, CR and LF after the break, so none of them becomes
        // the next break point.
        while (pos <= length && (is_break_char(at(pos)) || at(pos) == '\r' || at(pos) == '\n')) {
          ++pos;
        }
        if (!existing_break && pos < length) result.append(break_str);
      }
      ++break_pos;
      line_pos = break_pos;
      existing_break = false;
    }
  }
  if (line_pos <= length) result.append(slice(line_pos, length));
  return result;
}

}  // namespace kvmail
