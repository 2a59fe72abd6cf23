// The POP3 reply format: "+OK", "-ERR" and "+" (the SASL continuation), with
// the enhanced response codes of RFC 3206 ("-ERR [IN-USE] locked"). The line
// parsing and the enhanced-code tests are pure functions; TIdReplyPOP3 applies
// them. A reply whose first line carries no valid code gets the code "-ERR",
// so every caller that expects "+OK" treats it as a refusal.
#pragma once

#include <string>
#include <string_view>

#include "pop3/reply.h"

namespace kvmail {

inline constexpr std::string_view kPOP3ReplyCodes[] = {"+OK", "-ERR", "+"};
inline constexpr std::string_view kPOP3EnhancedCodes[] = {"IN-USE", "LOGIN-DELAY", "SYS/PERM",
                                                          "SYS/TEMP", "AUTH"};

// One POP3 reply line taken apart. The code ends at the first space or "-"
// after the line's first character (a leading "-" belongs to the code).
struct TIdPOP3ReplyLine {
  std::string_view code;        // as written
  std::string_view valid_code;  // the code as spelled in kPOP3ReplyCodes; empty if invalid
  std::string_view text;        // everything after the delimiter
  bool end_marker;              // false only when the delimiter is "-" ("+OK-more")
};
TIdPOP3ReplyLine ParsePOP3ReplyLine(std::string_view line);

// Lenient: blank, or "[" ... "]" whose inside begins (ignoring case) with one of
// the enhanced codes. Strict: the inside is one of them exactly, with case.
bool IsValidEnhancedCode(std::string_view word, bool strict);

class TIdReplyPOP3 : public TIdReply {
 public:
  static std::unique_ptr<TIdReply> Create(TIdReplies* collection = nullptr,
                                          const TIdReplies* reply_texts = nullptr);

  const std::string& EnhancedCode() const { return FEnhancedCode; }
  // Empty clears it; anything else is upper-cased and bracketed where needed,
  // and must then pass the strict test, else EIdPOP3ReplyInvalidEnhancedCode.
  void SetEnhancedCode(std::string_view value);

  bool IsEndMarker(std::string_view line) const override;
  // EIdReplyPOP3Error with Code, EnhancedCode and the text as message.
  [[noreturn]] void RaiseReplyError() const override;
  void Assign(const TIdReply& source) override;

 protected:
  using TIdReply::TIdReply;
  // "+OK", "-ERR" or "+" in any letter case, or blank.
  bool CheckIfCodeIsValid(std::string_view code) const override;
  std::vector<std::string> GetFormattedReply() const override;
  // A "-ERR" line's text loses a leading enhanced code (lenient test) into
  // EnhancedCode. A reply that carries none keeps the previous EnhancedCode.
  void ParseFormattedReply(const std::vector<std::string>& lines) override;

 private:
  std::string FEnhancedCode;
};

class EIdReplyPOP3Error : public EIdReplyError {
 public:
  EIdReplyPOP3Error(std::string error_code, std::string enhanced_code,
                    const std::string& message)
      : EIdReplyError(message),
        error_code_(std::move(error_code)),
        enhanced_code_(std::move(enhanced_code)) {}
  const std::string& ErrorCode() const { return error_code_; }
  const std::string& EnhancedCode() const { return enhanced_code_; }

 private:
  std::string error_code_;
  std::string enhanced_code_;
};

class EIdPOP3ReplyException : public EIdException {
 public:
  using EIdException::EIdException;
};

class EIdPOP3ReplyInvalidEnhancedCode : public EIdPOP3ReplyException {
 public:
  explicit EIdPOP3ReplyInvalidEnhancedCode(std::string_view value)
      : EIdPOP3ReplyException("Invalid Enhanced Code: " + std::string(value)) {}
};

}  // namespace kvmail
