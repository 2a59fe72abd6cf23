/*
 * Holds a reply as a code plus text lines and converts between that and the lines sent on the
 * wire. SetCode is the gate for every code change: it runs the format's test, then checks the code
 * is unique in the owning collection, then runs Clear. SetReply and Assign therefore set Text only
 * after the code is taken. FormattedReply first lets the standard-text collection fill an empty
 * text, then asks the format's GetFormattedReply. TIdReplies owns its members, makes them through
 * the reply-class function and answers Find for both the uniqueness check and the standard-text
 * lookup.
 */
#include "pop3/reply.h"

#include "platform/strings.h"

namespace kvmail {

void TIdReply::SetCode(const std::string& code) {
  // Returning early keeps the text, because setting the same code again does not run Clear.
  if (code == FCode) return;
  if (!CheckIfCodeIsValid(code)) throw EIdException("Reply Code is not valid: " + code);
  if (collection_ != nullptr && collection_->Find(code, this) != nullptr) {
    throw EIdException("Reply Code already exists: " + code);
  }
  // Clear runs only after both checks pass, so a refused code leaves the old code and text as they
  // were.
  Clear();
  FCode = code;
}

std::int32_t TIdReply::NumericCode() const { return StrToIntDef(Trim(FCode), 0); }

std::string TIdReply::TextAsMessage() const {
  std::string message;
  for (const std::string& line : FText) {
    message += line;
    // Every line gets CR LF, the last one included: {"a","b"} gives "a\r\nb\r\n".
    message += "\r\n";
  }
  return message;
}

std::vector<std::string> TIdReply::FormattedReply() {
  if (FReplyTexts != nullptr) FReplyTexts->UpdateText(*this);
  return GetFormattedReply();
}

void TIdReply::Clear() {
  FText.clear();
  FCode.clear();
}

bool TIdReply::IsEndMarker(std::string_view) const { return false; }

void TIdReply::SetReply(std::int32_t code, std::string_view text) {
  SetReply(std::to_string(code), text);
}

void TIdReply::SetReply(const std::string& code, std::string_view text) {
  SetCode(code);
  // This comes after SetCode because its Clear would empty the text again.
  FText = SplitLines(text);
}

void TIdReply::Assign(const TIdReply& source) {
  SetCode(source.FCode);
  FText = source.FText;
}

bool TIdReply::CheckIfCodeIsValid(std::string_view) const { return true; }

std::vector<std::string> TIdReply::GetFormattedReply() const { return {}; }

std::unique_ptr<TIdReply> TIdReplyRFC::Create(TIdReplies* collection,
                                              const TIdReplies* reply_texts) {
  return std::unique_ptr<TIdReply>(new TIdReplyRFC(collection, reply_texts));
}

bool TIdReplyRFC::CheckIfCodeIsValid(std::string_view code) const {
  const std::string_view trimmed = Trim(code);
  if (trimmed.empty()) return true;
  const auto value = TryStrToInt(trimmed);
  // A blank code passes; otherwise the value must be in range: "250" passes, while "99", "1000"
  // and text that is no integer fail.
  return value && *value >= 100 && *value <= 999;
}

bool TIdReplyRFC::IsEndMarker(std::string_view line) const {
  // "250-x" continues the reply; "250 x" and a line as short as "250" end it.
  return line.size() < 4 || line[3] == ' ';
}

void TIdReplyRFC::RaiseReplyError() const { throw EIdReplyRFCError(NumericCode(), TextAsMessage()); }

std::vector<std::string> TIdReplyRFC::GetFormattedReply() const {
  if (FCode.empty()) return FText;
  // A code with no text becomes one bare line, such as "250".
  if (FText.empty()) return {FCode};
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < FText.size(); ++i) {
    // Every line but the last takes "-": code 250 with {"a","b"} gives "250-a" and "250 b".
    lines.push_back(FCode + (i + 1 < FText.size() ? "-" : " ") + FText[i]);
  }
  return lines;
}

void TIdReplyRFC::ParseFormattedReply(const std::vector<std::string>& lines) {
  Clear();
  if (lines.empty()) return;
  // The code comes only from the first three characters of the first line. Every line's text, the
  // first included, starts after its fourth character, so "250 x" gives "x" and a line of four or
  // fewer characters gives an empty text.
  SetCode(std::string(Trim(std::string_view(lines.front()).substr(0, 3))));
  for (const std::string& line : lines) FText.push_back(line.size() > 4 ? line.substr(4) : "");
}

TIdReply& TIdReplies::Add() {
  // The new member points back to this collection, so its SetCode checks codes against the other
  // members.
  items_.push_back(reply_class_(this, nullptr));
  return *items_.back();
}

TIdReply& TIdReplies::Add(const std::string& code, std::string_view text) {
  TIdReply& reply = Add();
  try {
    reply.SetReply(code, text);
  } catch (...) {
    // A refused code removes the reply just added, so no member without a code stays behind.
    items_.pop_back();
    throw;
  }
  return reply;
}

TIdReply* TIdReplies::Find(std::string_view code, const TIdReply* ignore) const {
  if (code.empty()) return nullptr;
  for (const auto& item : items_) {
    if (item.get() != ignore && item->Code() == code) return item.get();
  }
  return nullptr;
}

void TIdReplies::UpdateText(TIdReply& reply) const {
  if (!reply.Text().empty()) return;
  // Only an empty text is filled, taken from another member that holds the same code.
  if (const TIdReply* standard = Find(reply.Code(), &reply)) reply.Text() = standard->Text();
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t begin = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.emplace_back(text.substr(begin, i - begin));
    // CR LF counts as one break: "a\r\nb\n" gives "a" and "b", while "a\n\nb" keeps an empty
    // middle line.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    begin = i + 1;
  }
  // Text after the last break becomes a line; nothing is added when the text ends in a break or is
  // empty.
  if (begin < text.size()) lines.emplace_back(text.substr(begin));
  return lines;
}

}  // namespace kvmail
