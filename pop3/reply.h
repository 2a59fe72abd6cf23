// Reply objects of line-oriented protocols: a status code and text lines,
// parsed from the lines a server sent and built back into them. TIdReply is the
// base of every reply format; TIdReplyRFC is the numeric three-digit format.
// TIdReplies is a collection of replies of one class with unique codes.
//
// Failure channel: EIdException for a code the format rejects ("Reply Code is
// not valid: %s") or one a collection already holds ("Reply Code already
// exists: %s"); RaiseReplyError raises the format's reply exception.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/id_exception.h"

namespace kvmail {

class TIdReplies;
class TIdReply;

// A reply class: makes a new reply of one format, in a collection (or none)
// and with a collection of standard texts (or none).
using TIdReplyClass = std::unique_ptr<TIdReply> (*)(TIdReplies* collection,
                                                    const TIdReplies* reply_texts);

class TIdReply {
 public:
  virtual ~TIdReply() = default;
  TIdReply(const TIdReply&) = delete;
  TIdReply& operator=(const TIdReply&) = delete;

  const std::string& Code() const { return FCode; }
  // Equal to the current code: nothing happens. Otherwise the code must pass
  // the format's test and be new in the collection; then Clear runs and the
  // code is taken, so Text is empty afterwards.
  void SetCode(const std::string& code);
  // Code as a decimal integer after trimming; 0 when it does not convert.
  std::int32_t NumericCode() const;
  const std::vector<std::string>& Text() const { return FText; }
  std::vector<std::string>& Text() { return FText; }
  // Every text line followed by CR LF: the message of the reply exceptions.
  std::string TextAsMessage() const;

  // The reply as it goes on the wire. When it has no text and a collection of
  // standard texts is set, the text for its code is copied in first.
  std::vector<std::string> FormattedReply();
  // Parses lines as a server sent them into Code and Text.
  void SetFormattedReply(const std::vector<std::string>& lines) { ParseFormattedReply(lines); }

  // Empties Text and Code.
  virtual void Clear();
  // The line ends a reply (by default no line does).
  virtual bool IsEndMarker(std::string_view line) const;
  [[noreturn]] virtual void RaiseReplyError() const = 0;
  bool ReplyExists() const { return !FCode.empty(); }
  void SetReply(std::int32_t code, std::string_view text);
  // Sets Code, then Text from `text` split at CR LF, LF or CR.
  void SetReply(const std::string& code, std::string_view text);
  // Copies Code and Text (and what a format adds) from a reply.
  virtual void Assign(const TIdReply& source);

  TIdReplies* Collection() const { return collection_; }

 protected:
  TIdReply(TIdReplies* collection, const TIdReplies* reply_texts)
      : collection_(collection), FReplyTexts(reply_texts) {}

  virtual bool CheckIfCodeIsValid(std::string_view code) const;
  virtual std::vector<std::string> GetFormattedReply() const;
  virtual void ParseFormattedReply(const std::vector<std::string>& lines) = 0;

  std::string FCode;
  std::vector<std::string> FText;

 private:
  TIdReplies* collection_;
  const TIdReplies* FReplyTexts;
};

// The numeric format: "250-first line", "250 last line".
class TIdReplyRFC : public TIdReply {
 public:
  static std::unique_ptr<TIdReply> Create(TIdReplies* collection = nullptr,
                                          const TIdReplies* reply_texts = nullptr);
  // A line shorter than four characters, or with a space as its fourth.
  bool IsEndMarker(std::string_view line) const override;
  [[noreturn]] void RaiseReplyError() const override;

 protected:
  using TIdReply::TIdReply;
  // 100 to 999, or blank.
  bool CheckIfCodeIsValid(std::string_view code) const override;
  std::vector<std::string> GetFormattedReply() const override;
  void ParseFormattedReply(const std::vector<std::string>& lines) override;
};

// An owned collection of replies of one class, codes unique among them.
class TIdReplies {
 public:
  explicit TIdReplies(TIdReplyClass reply_class) : reply_class_(reply_class) {}

  // A new reply with no code, owned by the collection.
  TIdReply& Add();
  // A new reply with the code and text (SetReply); raises like SetCode.
  TIdReply& Add(const std::string& code, std::string_view text);
  std::size_t Count() const { return items_.size(); }
  TIdReply& operator[](std::size_t index) const { return *items_[index]; }
  // The first member other than `ignore` whose code equals `code` exactly;
  // null for an empty code or none found.
  TIdReply* Find(std::string_view code, const TIdReply* ignore = nullptr) const;
  // A reply without text lines receives the text of the member with its code.
  void UpdateText(TIdReply& reply) const;
  void Clear() { items_.clear(); }

 private:
  TIdReplyClass reply_class_;
  std::vector<std::unique_ptr<TIdReply>> items_;
};

class EIdReplyError : public EIdException {
 public:
  using EIdException::EIdException;
};

class EIdReplyRFCError : public EIdReplyError {
 public:
  EIdReplyRFCError(std::int32_t error_code, const std::string& message)
      : EIdReplyError(message), error_code_(error_code) {}
  std::int32_t ErrorCode() const { return error_code_; }

 private:
  std::int32_t error_code_;
};

// Text split into lines at CR LF, LF or CR; a final line break adds no line.
std::vector<std::string> SplitLines(std::string_view text);

}  // namespace kvmail
