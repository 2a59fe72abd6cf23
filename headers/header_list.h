// TIdHeaderList: a header block held as its physical lines, exactly as they
// arrived, with lookup by field name (first match, ASCII case-insensitive),
// unfolding of continuation lines on reading, folding on storing, and access to
// the parameters of a field. Names and values are recomputed from the lines on
// every call, so lines may be changed freely between lookups.
//
// A line that begins with a space or a tab continues the field above it; any
// other line, an empty one included, starts a field. Nothing here raises for
// malformed header text: an absent field, or one with an empty value, reads as
// empty text. Line access by an index outside the list throws
// std::out_of_range.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "headers/header_params.h"

namespace kvmail {

class TIdHeaderList {
 public:
  explicit TIdHeaderList(TIdHeaderQuotingType quote_type);

  // The list of lines.
  int Count() const { return static_cast<int>(FLines.size()); }
  const std::string& Strings(int index) const;
  const std::string& operator[](int index) const { return Strings(index); }
  const std::vector<std::string>& Lines() const { return FLines; }
  void Put(int index, std::string line);
  void Add(std::string line);
  void Insert(int index, std::string line);
  void Delete(int index);
  void Clear() { FLines.clear(); }
  // Replaces the lines with those of `source`; the settings stay.
  void Assign(const TIdHeaderList& source);

  // Written between name and value when storing; its right-trimmed form
  // separates name from value when reading.
  const std::string& NameValueSeparator() const { return FNameValueSeparator; }
  void SetNameValueSeparator(std::string_view separator);
  bool UnfoldLines() const { return FUnfoldLines; }
  void SetUnfoldLines(bool unfold) { FUnfoldLines = unfold; }
  bool FoldLines() const { return FFoldLines; }
  void SetFoldLines(bool fold) { FFoldLines = fold; }
  int FoldLength() const { return FFoldLinesLength; }
  void SetFoldLength(int length) { FFoldLinesLength = length; }

  // The text of line `index` before the separator, untrimmed; empty when the
  // line has no separator.
  std::string GetName(int index) const;
  std::string Names(int index) const { return GetName(index); }
  // The first line, continuation lines included, with that name; -1 if none.
  int IndexOfName(std::string_view name) const;

  // The trimmed value of the first field named `name`, its continuation lines
  // joined by single spaces when UnfoldLines is on; empty when absent.
  std::string GetValue(std::string_view name) const;
  std::string Values(std::string_view name) const { return GetValue(name); }
  // Replaces the first field named `name` (appends one when absent), folded
  // into lines of FoldLength when FoldLines is on; an empty value deletes the
  // field with its continuation lines.
  void SetValue(std::string_view name, std::string_view value);
  // Appends a new field when both name and value are non-empty.
  void AddValue(std::string_view name, std::string_view value);
  // Appends to *dest the value of every field named `name`, in order. Does
  // nothing when dest is null.
  void Extract(std::string_view name, std::vector<std::string>* dest) const;

  // Parameters of a field. The quoting type is the list's, except that a
  // QuoteRFC822 list reads Content-Type and Content-Disposition with QuoteMIME,
  // and a QuoteMIME list reads every other field with QuoteRFC822.
  std::string GetParam(std::string_view name, std::string_view param) const;
  std::string Params(std::string_view name, std::string_view param) const {
    return GetParam(name, param);
  }
  // A missing field stays missing.
  void SetParam(std::string_view name, std::string_view param, std::string_view value);
  // The trimmed text after the value's first ";".
  std::string GetAllParams(std::string_view name) const;
  std::string AllParams(std::string_view name) const { return GetAllParams(name); }
  // Replaces everything after the main item; nothing when the field is absent.
  void SetAllParams(std::string_view name, std::string_view value);

  // Appends one "name=value" entry per field, values unfolded.
  void ConvertToStdValues(std::vector<std::string>& dest) const;
  // Adds a field for every "name=value" entry (entries without "=" are skipped).
  void AddStdValues(const std::vector<std::string>& source);
  // Another header list's lines are appended unchanged; a plain list is read as
  // "name=value" entries.
  void AddStrings(const TIdHeaderList& source);
  void AddStrings(const std::vector<std::string>& source) { AddStdValues(source); }
  // A plain list receives "name=value" entries (appended); another header list
  // receives a copy of the lines.
  void AssignTo(std::vector<std::string>& dest) const { ConvertToStdValues(dest); }
  void AssignTo(TIdHeaderList& dest) const { dest.Assign(*this); }

 private:
  std::string_view Separator() const;
  bool IsContinuation(int index) const;
  std::string ReadFieldAt(int& index) const;
  void SkipFieldAt(int& index) const;
  void DropContinuationLines(int index);
  void InsertFolded(std::string_view text, int index);
  void FoldIntoLines(std::string_view text, std::vector<std::string>& target) const;
  TIdHeaderQuotingType QuoteTypeFor(std::string_view name) const;

  std::vector<std::string> FLines;
  std::string FNameValueSeparator = ": ";
  bool FUnfoldLines = true;
  bool FFoldLines = true;
  int FFoldLinesLength = 78;
  TIdHeaderQuotingType FQuoteType;
};

// Wraps `line` at the column limit `max_col` (counted in characters, that is
// UTF-8 code points) by inserting `break_str` after the last of
// `break_chars` that fits. Never breaks inside double quotes; a run without a
// break character stays whole however long it is. A `break_str` already in
// the line counts as a break. `break_str` and `break_chars` are ASCII.
std::string WrapHeaderLine(std::string_view line, std::string_view break_str,
                           std::string_view break_chars, int max_col);

}  // namespace kvmail
