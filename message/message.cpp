/*
 * Holds one mail message: its raw header lines, the typed header fields read from them, and its
 * body lines and parts. Lines collected with AddHeader become typed fields in ProcessHeaders,
 * which splits charset and boundary off the content type and decodes addresses, date, priority and
 * message ids. Clear, ClearHeader and ClearBody reset this state between messages.
 */
#include "message/message.h"

#include <time.h>

#include "headers/encoded_words.h"
#include "headers/header_params.h"
#include "platform/local_time.h"
#include "platform/strings.h"

namespace kvmail {
namespace {

// The current local date and time, to the millisecond.
TDateTime LocalNow() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  constexpr double kMillisecondsPerDay = 24.0 * 60 * 60 * 1000;
  // tv_nsec / 1000000 truncates to whole milliseconds; the local offset is the one in force at
  // this very second.
  return UnixTimeToDateTime(now.tv_sec) +
         static_cast<double>(now.tv_nsec / 1000000) / kMillisecondsPerDay +
         LocalOffsetFromUtc(now.tv_sec);
}

}  // namespace

TIdMessagePriority PriorityFromHeader(std::string_view value) {
  // "non-urgent" is tested first because it contains "urgent".
  if (FindText(value, "non-urgent") != std::string_view::npos) return TIdMessagePriority::mpLow;
  if (FindText(value, "urgent") != std::string_view::npos) return TIdMessagePriority::mpHigh;
  std::string_view number = Trim(value);
  // Only the first word counts: "2 (High)" reads 2 and gives the enumerator with value 1, while
  // text that is no number reads as 3.
  number = Trim(number.substr(0, number.find(' ')));
  const int level = StrToIntDef(number, 3);
  // A number outside 1 to 5 names no level; it is read like text that is no
  // number, so Priority always holds one of the five.
  if (level < 1 || level > 5) return TIdMessagePriority::mpNormal;
  return static_cast<TIdMessagePriority>(level - 1);
}

TIdMessage::TIdMessage() {
  TIdMessage::Clear();
  FEncoding = TIdMessageEncoding::meDefault;
}

void TIdMessage::Clear() {
  ClearHeader();
  ClearBody();
}

void TIdMessage::ClearHeader() {
  // Containers are emptied, never rebuilt, so their storage serves the next
  // message.
  FBccList.Clear();
  FCharSet.clear();
  FCcList.Clear();
  FContentType.clear();
  FContentTransferEncoding.clear();
  FContentDisposition.clear();
  FDate = 0;
  FExtraHeaders.Clear();
  FEncoding = TIdMessageEncoding::meDefault;
  FFlags.Clear();
  FFromList.Clear();
  FHeaders.Clear();
  FMIMEBoundary.Clear();
  FMsgId.clear();
  FNewsGroups.clear();
  FOrganization.clear();
  FPriority = TIdMessagePriority::mpNormal;
  FSubject.clear();
  FReceiptRecipient.SetText("");
  FRecipients.Clear();
  FReferences.clear();
  FReplyTo.Clear();
  FSender.SetText("");
  FUID.clear();
  FLastGeneratedHeaders.Clear();
  FConvertPreamble = true;
  FSavingToFile = false;
  FIsMsgSinglePartMime = false;
}

void TIdMessage::ClearBody() {
  FMessageParts.Clear();
  FBody.clear();
}

void TIdMessage::AddHeader(std::string_view line) { FHeaders.Add(std::string(line)); }

void TIdMessage::ProcessHeaders() {
  const std::string content_type = FHeaders.Values("Content-Type");
  if (!content_type.empty()) {
    // The charset parameter moves from the content type into FCharSet: "text/plain; charset=utf-8;
    // format=flowed" leaves "text/plain; format=flowed" and "utf-8".
    FContentType = RemoveHeaderParam(content_type, "charset", TIdHeaderQuotingType::QuoteMIME,
                                     &FCharSet);
    if (FCharSet.empty() && HeaderHasMediaType(FContentType, "text")) FCharSet = "us-ascii";
  } else {
    FContentType = "text/plain";
    FCharSet = "us-ascii";
  }
  FContentTransferEncoding = FHeaders.Values("Content-Transfer-Encoding");
  FContentDisposition = FHeaders.Values("Content-Disposition");
  FSubject = DecodeHeaderText(FHeaders.Values("Subject"));
  // Only the Subject and these four address fields carry encoded words.
  FFromList.SetEMailAddresses(DecodeHeaderText(FHeaders.Values("From")));
  SetMsgId(FHeaders.Values("Message-Id"));
  SplitCommaList(FNewsGroups, FHeaders.Values("Newsgroups"));
  FRecipients.SetEMailAddresses(DecodeHeaderText(FHeaders.Values("To")));
  FCcList.SetEMailAddresses(DecodeHeaderText(FHeaders.Values("Cc")));
  FBccList.SetEMailAddresses(DecodeHeaderText(FHeaders.Values("Bcc")));
  // Taken as they are, without decoding.
  FOrganization = FHeaders.Values("Organization");
  SetInReplyTo(FHeaders.Values("In-Reply-To"));
  FReceiptRecipient.SetText(FHeaders.Values("Disposition-Notification-To"));
  if (FReceiptRecipient.Text().empty()) {
    FReceiptRecipient.SetText(FHeaders.Values("Return-Receipt-To"));
  }
  FReferences = FHeaders.Values("References");
  // Return-Path is used only when Reply-To yields no addresses; neither is decoded.
  FReplyTo.SetEMailAddresses(FHeaders.Values("Reply-To"));
  if (FReplyTo.EMailAddresses().empty()) FReplyTo.SetEMailAddresses(FHeaders.Values("Return-Path"));
  FDate = InternetDateToLocal(FHeaders.Values("Date"));
  FSender.SetText(FHeaders.Values("Sender"));
  const std::string priority = FHeaders.Values("Priority");
  // X-Priority is consulted only when Priority is empty.
  FPriority = PriorityFromHeader(priority.empty() ? FHeaders.Values("X-Priority") : priority);
  // The message itself, which is no part, opens the outermost boundary.
  std::string boundary;
  // Charset is already gone here, so "multipart/mixed; boundary=xyz" leaves FContentType as
  // "multipart/mixed".
  FContentType =
      RemoveHeaderParam(FContentType, "boundary", TIdHeaderQuotingType::QuoteMIME, &boundary);
  if (!boundary.empty()) FMIMEBoundary.Push(boundary, -1);
  // Any MIME-Version field, whatever its value, selects MIME; SetEncoding also sets the attachment
  // encoding of the parts.
  SetEncoding(FHeaders.Values("MIME-Version").empty() ? TIdMessageEncoding::mePlainText
                                                     : TIdMessageEncoding::meMIME);
}

void TIdMessage::DoCreateAttachment(const std::vector<std::string>& headers,
                                    TIdAttachment*& attachment) {
  // Reset first, so that with no handler, or a handler that leaves it untouched, the default part
  // below is created.
  attachment = nullptr;
  if (FOnCreateAttachment) FOnCreateAttachment(*this, headers, attachment);
  if (attachment == nullptr) attachment = &FMessageParts.Add<TIdAttachmentFile>();
}

void TIdMessage::SetBody(const std::vector<std::string>& lines) {
  // Iterators into the vector itself may not be passed to its own assign, so assigning the body to
  // itself does nothing.
  if (&lines != &FBody) FBody.assign(lines.begin(), lines.end());
}

void TIdMessage::SetNewsGroups(const std::vector<std::string>& groups) {
  if (&groups != &FNewsGroups) FNewsGroups.assign(groups.begin(), groups.end());
}

void TIdMessage::CopyAddresses(const TIdEMailAddressList& source, TIdEMailAddressList& target) {
  // Without this check, Clear would empty the source before AddItems reads it.
  if (&source == &target) return;
  target.Clear();
  target.AddItems(source);
}

TIdEMailAddressItem& TIdMessage::From() {
  // Adds an empty address when the list is empty, so the reference always exists; the call can
  // therefore change Count.
  if (FFromList.Count() == 0) FFromList.Add();
  return FFromList.GetItem(0);
}

void TIdMessage::SetAttachmentTempDirectory(std::string_view directory) {
  if (directory == FAttachmentTempDirectory) return;
  // One trailing "/" is stripped, but "/" alone is kept: "/tmp/" is stored as "/tmp".
  if (directory.size() > 1 && directory.back() == '/') directory.remove_suffix(1);
  FAttachmentTempDirectory = directory;
}

void TIdMessage::SetContentType(std::string_view value) {
  if (value.empty()) {
    FContentType = "text/plain";
    FCharSet = "us-ascii";
    return;
  }
  std::string charset;
  FContentType = RemoveHeaderParam(value, "charset", TIdHeaderQuotingType::QuoteMIME, &charset);
  // Same charset rule as ProcessHeaders: "image/png" leaves FCharSet empty.
  if (charset.empty() && HeaderHasMediaType(FContentType, "text")) charset = "us-ascii";
  FCharSet = std::move(charset);
}

void TIdMessage::SetEncoding(TIdMessageEncoding encoding) {
  // Only meMIME gives "MIME"; meDefault and mePlainText both give "UUE".
  FMessageParts.SetAttachmentEncoding(encoding == TIdMessageEncoding::meMIME ? "MIME" : "UUE");
  FEncoding = encoding;
}

// "abc@host" is stored as "<abc@host>"; an id that already has its brackets stays as it is.
void TIdMessage::SetMsgId(std::string_view id) { FMsgId = BracketMessageId(id); }

std::string TIdMessage::InReplyTo() const { return BracketMessageId(FInReplyTo); }

void TIdMessage::SetInReplyTo(std::string_view id) { FInReplyTo = BracketMessageId(id); }

void TIdMessage::SetUseNowForDate(bool use_now) {
  if (use_now == UseNowForDate()) return;
  // Turning it on stores 0, the "no date" value; turning it off stamps the current local time.
  FDate = use_now ? 0 : LocalNow();
}

}  // namespace kvmail
