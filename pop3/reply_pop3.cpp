/*
 * Takes POP3 reply lines apart into code, text and continuation, and applies that to TIdReplyPOP3.
 * Codes are stored in the spelling of kPOP3ReplyCodes, so the later tests can compare against
 * "-ERR" exactly. On "-ERR" replies a bracketed enhanced code moves between the text and its own
 * field. Parsing takes it leniently from each line, formatting puts it back after the code on
 * every line, and the setter admits only exact known codes.
 */
#include "pop3/reply_pop3.h"

#include <algorithm>

#include "platform/strings.h"

namespace kvmail {
namespace {

// Matches ignoring case and returns the table's own spelling, or empty when nothing matches; the
// returned view points into the static table, so it outlives the parsed line.
std::string_view CanonicalCode(std::string_view code) {
  for (std::string_view known : kPOP3ReplyCodes) {
    if (SameText(code, known)) return known;
  }
  return {};
}

}  // namespace

TIdPOP3ReplyLine ParsePOP3ReplyLine(std::string_view line) {
  const std::size_t skip = line.starts_with('-') ? 1 : 0;
  const std::string_view rest = line.substr(skip);
  // Trace: for "-ERR [IN-USE] x" the leading dash is skipped, the space sits at 3 in the rest, so
  // the delimiter is 4 and the code is "-ERR". A lone "+" has neither character, so the delimiter
  // is the line's size.
  const std::size_t delimiter = skip + std::min({rest.find(' '), rest.find('-'), rest.size()});
  TIdPOP3ReplyLine parsed;
  parsed.code = line.substr(0, delimiter);
  parsed.valid_code = CanonicalCode(parsed.code);
  parsed.text = delimiter + 1 < line.size() ? line.substr(delimiter + 1) : std::string_view();
  // "+OK-more" stops at "-" and continues the reply; a line with no delimiter at all ends it.
  parsed.end_marker = delimiter >= line.size() || line[delimiter] != '-';
  return parsed;
}

bool IsValidEnhancedCode(std::string_view word, bool strict) {
  // Blank counts as valid, so a missing enhanced code passes.
  if (Trim(word).empty()) return true;
  if (word.size() < 2 || word.front() != '[' || word.back() != ']') return false;
  std::string_view inside = word.substr(1);
  // Only the part up to the first "]" is compared.
  inside = inside.substr(0, inside.find(']'));
  return std::any_of(std::begin(kPOP3EnhancedCodes), std::end(kPOP3EnhancedCodes),
                     [&](std::string_view known) {
                       return strict ? inside == known : StartsText(known, inside);
                     });
}

std::unique_ptr<TIdReply> TIdReplyPOP3::Create(TIdReplies* collection,
                                               const TIdReplies* reply_texts) {
  return std::unique_ptr<TIdReply>(new TIdReplyPOP3(collection, reply_texts));
}

void TIdReplyPOP3::SetEnhancedCode(std::string_view value) {
  if (value.empty()) {
    FEnhancedCode.clear();
    return;
  }
  std::string code = UpperCase(value);
  // Example: "in-use" becomes "[IN-USE]" and passes. "sys/temporary" becomes "[SYS/TEMPORARY]",
  // fails, and leaves the stored code unchanged.
  if (!code.starts_with('[')) code.insert(0, 1, '[');
  if (!code.ends_with(']')) code += ']';
  if (!IsValidEnhancedCode(code, true)) throw EIdPOP3ReplyInvalidEnhancedCode(value);
  FEnhancedCode = std::move(code);
}

bool TIdReplyPOP3::IsEndMarker(std::string_view line) const {
  return ParsePOP3ReplyLine(line).end_marker;
}

void TIdReplyPOP3::RaiseReplyError() const {
  throw EIdReplyPOP3Error(FCode, FEnhancedCode, TextAsMessage());
}

void TIdReplyPOP3::Assign(const TIdReply& source) {
  TIdReply::Assign(source);
  // Only a POP3 source carries an enhanced code; when the source is another format, the current
  // one stays.
  if (const auto* pop3 = dynamic_cast<const TIdReplyPOP3*>(&source)) {
    FEnhancedCode = pop3->FEnhancedCode;
  }
}

bool TIdReplyPOP3::CheckIfCodeIsValid(std::string_view code) const {
  // CanonicalCode compares ignoring case, so "+ok" passes.
  return Trim(code).empty() || !CanonicalCode(code).empty();
}

std::vector<std::string> TIdReplyPOP3::GetFormattedReply() const {
  if (FCode.empty()) return FText;
  if (FText.empty()) return {FCode};
  const std::string enhanced =
      FCode == "-ERR" && !FEnhancedCode.empty() ? FEnhancedCode + " " : std::string();
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < FText.size(); ++i) {
    lines.push_back(FCode + (i + 1 < FText.size() ? "-" : " ") + enhanced + FText[i]);
  }
  return lines;
}

void TIdReplyPOP3::ParseFormattedReply(const std::vector<std::string>& lines) {
  // TIdReply::Clear empties the code and text but leaves FEnhancedCode alone.
  Clear();
  if (!lines.empty()) {
    const std::string_view code = ParsePOP3ReplyLine(lines.front()).valid_code;
    // The canonical spelling is what gets stored, so "-err" becomes "-ERR" and the exact
    // comparisons below hold.
    if (!code.empty()) SetCode(std::string(code));
  }
  for (const std::string& line : lines) {
    std::string_view text = ParsePOP3ReplyLine(line).text;
    // Every line of an "-ERR" reply is tested, not only the first.
    if (FCode == "-ERR") {
      const std::size_t space = text.find(' ');
      const std::string_view word = text.substr(0, space);
      // Taken as received: the lenient test admits codes the strict setter
      // would refuse ("[SYS/TEMPORARY]"), and a reply must never raise here.
      if (IsValidEnhancedCode(word, false)) {
        FEnhancedCode = std::string(word);
        // Removes the word and the space after it; when no space follows the word, the whole text
        // goes.
        text.remove_prefix(space == std::string_view::npos ? text.size() : space + 1);
      }
    }
    FText.emplace_back(text);
  }
  // No valid code: assigned directly, since SetCode would empty Text again.
  if (FCode.empty()) FCode = "-ERR";
}

}  // namespace kvmail
