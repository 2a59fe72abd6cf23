// TIdMessage: one Internet message in memory: the raw header lines, the typed
// fields ProcessHeaders takes from them, the plain body lines and the parts;
// with its enumerations and event types.
//
// The message owns its lists, address lists, header lists, parts and boundary
// stack: they are created with it, live as long as it does and are returned by
// reference; the setters copy into them and never replace them. Clear empties
// them without giving up their storage, so one message object serves message
// after message. Destroying the message, or clearing it, destroys its parts
// and so deletes the temporary files of received attachments.
//
// Failure channel: ProcessHeaders raises nothing for malformed headers (a
// missing field reads as empty text, an empty list, mpNormal or the date 0).
// AttachmentEncoding raises EIdException for an unregistered encoder name.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "headers/email_address.h"
#include "headers/header_list.h"
#include "headers/internet_date.h"
#include "message/message_parts.h"
#include "message/mime_boundary.h"
#include "platform/byte_stream.h"
#include "platform/stream_transport.h"

namespace kvmail {

enum class TIdMessageEncoding { meDefault, meMIME, mePlainText };

enum class TIdMessagePriority : std::uint8_t { mpHighest, mpHigh, mpNormal, mpLow, mpLowest };

enum class TIdMessageFlags { mfAnswered, mfFlagged, mfDeleted, mfDraft, mfSeen, mfRecent };

// A set of TIdMessageFlags.
class TIdMessageFlagsSet {
 public:
  bool Contains(TIdMessageFlags flag) const { return (bits_ & Bit(flag)) != 0; }
  void Include(TIdMessageFlags flag) { bits_ |= Bit(flag); }
  void Exclude(TIdMessageFlags flag) { bits_ &= static_cast<std::uint8_t>(~Bit(flag)); }
  bool Empty() const { return bits_ == 0; }
  void Clear() { bits_ = 0; }
  friend bool operator==(const TIdMessageFlagsSet&, const TIdMessageFlagsSet&) = default;

 private:
  static std::uint8_t Bit(TIdMessageFlags flag) {
    return static_cast<std::uint8_t>(1u << static_cast<unsigned>(flag));
  }
  std::uint8_t bits_ = 0;
};

class TIdMessage;

// Lets the owner supply the attachment object of a received attachment part:
// a handler that sets `AAttachment` creates it in AMsg.MessageParts(). The
// headers are the part's "name=value" lines.
using TIdCreateAttachmentEvent = std::function<void(
    TIdMessage& AMsg, const std::vector<std::string>& AHeaders, TIdAttachment*& AAttachment)>;
// Sending side: chooses the header encoding and charset.
using TIdInitializeIsoEvent = std::function<void(char& VHeaderEncoding, std::string& VCharSet)>;

// The priority a Priority or X-Priority value names: "non-urgent" anywhere gives
// mpLow, else "urgent" anywhere mpHigh (letter case ignored); else the number
// before the first blank, 1 (mpHighest) to 5 (mpLowest). Empty text, text that
// is no number and a number outside 1 to 5 give mpNormal.
TIdMessagePriority PriorityFromHeader(std::string_view value);

class TIdMessage {
 public:
  TIdMessage();
  virtual ~TIdMessage() = default;
  TIdMessage(const TIdMessage&) = delete;
  TIdMessage& operator=(const TIdMessage&) = delete;

  // ClearHeader, then ClearBody.
  virtual void Clear();
  // Resets every header field. InReplyTo, AttachmentEncoding,
  // AttachmentTempDirectory, NoDecode, NoEncode, IsEncoded,
  // ExceptionOnBlockedAttachments and both events stay as they are; Encoding
  // becomes meDefault without touching AttachmentEncoding.
  void ClearHeader();
  // Destroys every part (deleting their temporary files), then empties Body.
  void ClearBody();

  // Appends one raw header line to Headers.
  void AddHeader(std::string_view line);
  // Fills the typed fields from Headers. Only Subject and the From, To, Cc and
  // Bcc addresses have their encoded words decoded. A boundary parameter of
  // Content-Type is pushed on MIMEBoundary with parent part -1.
  void ProcessHeaders();
  // Sets `attachment` to the object that receives an attachment part: the
  // one OnCreateAttachment supplies, else a new TIdAttachmentFile at the end
  // of MessageParts.
  virtual void DoCreateAttachment(const std::vector<std::string>& headers,
                                  TIdAttachment*& attachment);

  // The in-memory entry: clears the message, then reads a message as it was
  // stored (not dot-stuffed) from the stream's position, or from a file,
  // through the same reception code as a retrieval: a stream connection
  // serves the bytes as a server serves RETR and supplies the end line the
  // stored message lacks. `ALineEnds` leCRLF serves bare LFs as CR LF, as a
  // server does for a message stored that way; as stored, a part read in
  // 8-bit lines (which end at CR LF only) does not end at a bare LF. With
  // `AHeadersOnly` only the header block is read. Reception's failures pass
  // on (EIdFileError for a file that cannot be read); the message then holds
  // what was read up to the failure. Implemented with reception, above the
  // decoders (message_load.cpp), though declared with the model.
  void LoadFromStream(TIdStream& AStream, bool AHeadersOnly = false,
                      TIdLineEnds ALineEnds = TIdLineEnds::leAsStored);
  void LoadFromFile(const std::string& AFileName, bool AHeadersOnly = false,
                    TIdLineEnds ALineEnds = TIdLineEnds::leAsStored);

  // Owned objects.
  std::vector<std::string>& Body() { return FBody; }
  const std::vector<std::string>& Body() const { return FBody; }
  void SetBody(const std::vector<std::string>& lines);
  TIdEMailAddressList& BccList() { return FBccList; }
  const TIdEMailAddressList& BccList() const { return FBccList; }
  void SetBccList(const TIdEMailAddressList& list) { CopyAddresses(list, FBccList); }
  TIdEMailAddressList& CCList() { return FCcList; }
  const TIdEMailAddressList& CCList() const { return FCcList; }
  void SetCCList(const TIdEMailAddressList& list) { CopyAddresses(list, FCcList); }
  TIdHeaderList& ExtraHeaders() { return FExtraHeaders; }
  const TIdHeaderList& ExtraHeaders() const { return FExtraHeaders; }
  void SetExtraHeaders(const TIdHeaderList& lines) { FExtraHeaders.Assign(lines); }
  TIdEMailAddressList& FromList() { return FFromList; }
  const TIdEMailAddressList& FromList() const { return FFromList; }
  void SetFromList(const TIdEMailAddressList& list) { CopyAddresses(list, FFromList); }
  TIdHeaderList& Headers() { return FHeaders; }
  const TIdHeaderList& Headers() const { return FHeaders; }
  void SetHeaders(const TIdHeaderList& lines) { FHeaders.Assign(lines); }
  TIdMessageParts& MessageParts() { return FMessageParts; }
  const TIdMessageParts& MessageParts() const { return FMessageParts; }
  TIdMIMEBoundary& MIMEBoundary() { return FMIMEBoundary; }
  const TIdMIMEBoundary& MIMEBoundary() const { return FMIMEBoundary; }
  std::vector<std::string>& NewsGroups() { return FNewsGroups; }
  const std::vector<std::string>& NewsGroups() const { return FNewsGroups; }
  void SetNewsGroups(const std::vector<std::string>& groups);
  TIdEMailAddressItem& ReceiptRecipient() { return FReceiptRecipient; }
  const TIdEMailAddressItem& ReceiptRecipient() const { return FReceiptRecipient; }
  void SetReceiptRecipient(const TIdEMailAddressItem& item) { FReceiptRecipient.Assign(item); }
  TIdEMailAddressList& Recipients() { return FRecipients; }
  const TIdEMailAddressList& Recipients() const { return FRecipients; }
  void SetRecipients(const TIdEMailAddressList& list) { CopyAddresses(list, FRecipients); }
  TIdEMailAddressList& ReplyTo() { return FReplyTo; }
  const TIdEMailAddressList& ReplyTo() const { return FReplyTo; }
  void SetReplyTo(const TIdEMailAddressList& list) { CopyAddresses(list, FReplyTo); }
  TIdEMailAddressItem& Sender() { return FSender; }
  const TIdEMailAddressItem& Sender() const { return FSender; }
  void SetSender(const TIdEMailAddressItem& item) { FSender.Assign(item); }
  TIdHeaderList& LastGeneratedHeaders() { return FLastGeneratedHeaders; }
  const TIdHeaderList& LastGeneratedHeaders() const { return FLastGeneratedHeaders; }
  void SetLastGeneratedHeaders(const TIdHeaderList& lines) { FLastGeneratedHeaders.Assign(lines); }

  // The first item of FromList, which is added empty when the list is empty.
  TIdEMailAddressItem& From();
  void SetFrom(const TIdEMailAddressItem& item) { From().Assign(item); }

  // The parts collection's encoder name: "MIME" or "UUE" as Encoding was last
  // set, unless set directly. Raises EIdException("Message encoder not found:
  // " + name) for an unregistered name and keeps the old one.
  const std::string& AttachmentEncoding() const { return FMessageParts.AttachmentEncoding(); }
  void SetAttachmentEncoding(std::string_view name) { FMessageParts.SetAttachmentEncoding(name); }
  // Directory of the temporary files of received attachments; empty for the
  // default temporary directory. Stored without a trailing "/" (except "/"
  // itself, which would otherwise turn into "use the default").
  const std::string& AttachmentTempDirectory() const { return FAttachmentTempDirectory; }
  void SetAttachmentTempDirectory(std::string_view directory);
  const std::string& CharSet() const { return FCharSet; }
  void SetCharSet(std::string_view charset) { FCharSet = charset; }
  // The media type with its parameters but without charset (and, after
  // ProcessHeaders, boundary).
  const std::string& ContentType() const { return FContentType; }
  // The charset parameter is taken out; CharSet becomes its value, or
  // "us-ascii" when there is none and the type is text. An empty value means
  // "text/plain" with "us-ascii". There is no loading from a stored component
  // declaration here, so CharSet is always set.
  void SetContentType(std::string_view value);
  const std::string& ContentTransferEncoding() const { return FContentTransferEncoding; }
  void SetContentTransferEncoding(std::string_view value) { FContentTransferEncoding = value; }
  const std::string& ContentDisposition() const { return FContentDisposition; }
  void SetContentDisposition(std::string_view value) { FContentDisposition = value; }
  // Local date and time; 0 for none.
  TDateTime Date() const { return FDate; }
  void SetDate(TDateTime date) { FDate = date; }
  TIdMessageEncoding Encoding() const { return FEncoding; }
  // Also sets AttachmentEncoding: "MIME" for meMIME, "UUE" otherwise.
  void SetEncoding(TIdMessageEncoding encoding);
  TIdMessageFlagsSet Flags() const { return FFlags; }
  void SetFlags(TIdMessageFlagsSet flags) { FFlags = flags; }
  bool IsEncoded() const { return FIsEncoded; }
  void SetIsEncoded(bool encoded) { FIsEncoded = encoded; }
  // The message id in angle brackets (added where missing; empty stays empty).
  const std::string& MsgId() const { return FMsgId; }
  void SetMsgId(std::string_view id);
  bool NoEncode() const { return FNoEncode; }
  void SetNoEncode(bool no_encode) { FNoEncode = no_encode; }
  // Keep the body as it arrived, undecoded.
  bool NoDecode() const { return FNoDecode; }
  void SetNoDecode(bool no_decode) { FNoDecode = no_decode; }
  const std::string& Organization() const { return FOrganization; }
  void SetOrganization(std::string_view value) { FOrganization = value; }
  TIdMessagePriority Priority() const { return FPriority; }
  void SetPriority(TIdMessagePriority priority) { FPriority = priority; }
  const std::string& Subject() const { return FSubject; }
  void SetSubject(std::string_view subject) { FSubject = subject; }
  const std::string& References() const { return FReferences; }
  void SetReferences(std::string_view value) { FReferences = value; }
  // In angle brackets, like MsgId. Survives Clear.
  std::string InReplyTo() const;
  void SetInReplyTo(std::string_view id);
  const std::string& UID() const { return FUID; }
  void SetUID(std::string_view uid) { FUID = uid; }
  // True exactly when Date is 0. Changing it sets Date to 0 (true) or to the
  // current local date and time (false).
  bool UseNowForDate() const { return FDate == 0; }
  void SetUseNowForDate(bool use_now);
  bool ConvertPreamble() const { return FConvertPreamble; }
  void SetConvertPreamble(bool convert) { FConvertPreamble = convert; }
  // The body was read as one MIME part described by the message header.
  bool IsMsgSinglePartMime() const { return FIsMsgSinglePartMime; }
  void SetIsMsgSinglePartMime(bool single) { FIsMsgSinglePartMime = single; }
  // Raise EIdMessageCannotLoad when a received attachment's file vanished.
  bool ExceptionOnBlockedAttachments() const { return FExceptionOnBlockedAttachments; }
  void SetExceptionOnBlockedAttachments(bool raise) { FExceptionOnBlockedAttachments = raise; }

  const TIdInitializeIsoEvent& OnInitializeISO() const { return FOnInitializeISO; }
  void SetOnInitializeISO(TIdInitializeIsoEvent handler) { FOnInitializeISO = std::move(handler); }
  const TIdCreateAttachmentEvent& OnCreateAttachment() const { return FOnCreateAttachment; }
  void SetOnCreateAttachment(TIdCreateAttachmentEvent handler) {
    FOnCreateAttachment = std::move(handler);
  }

 private:
  static void CopyAddresses(const TIdEMailAddressList& source, TIdEMailAddressList& target);

  std::string FAttachmentTempDirectory;
  TIdEMailAddressList FBccList;
  std::vector<std::string> FBody;
  std::string FCharSet;
  TIdEMailAddressList FCcList;
  std::string FContentType;
  std::string FContentTransferEncoding;
  std::string FContentDisposition;
  TDateTime FDate = 0;
  bool FIsEncoded = false;  // sending side
  TIdHeaderList FExtraHeaders{TIdHeaderQuotingType::QuoteRFC822};  // sending side
  TIdMessageEncoding FEncoding = TIdMessageEncoding::meDefault;
  TIdMessageFlagsSet FFlags;
  TIdEMailAddressList FFromList;
  TIdHeaderList FHeaders{TIdHeaderQuotingType::QuoteRFC822};
  TIdMessageParts FMessageParts{this};
  TIdMIMEBoundary FMIMEBoundary;
  std::string FMsgId;
  std::vector<std::string> FNewsGroups;
  bool FNoEncode = false;  // sending side
  bool FNoDecode = false;
  TIdInitializeIsoEvent FOnInitializeISO;  // sending side
  std::string FOrganization;
  TIdMessagePriority FPriority = TIdMessagePriority::mpNormal;
  std::string FSubject;
  TIdEMailAddressItem FReceiptRecipient;
  TIdEMailAddressList FRecipients;
  std::string FReferences;
  std::string FInReplyTo;
  TIdEMailAddressList FReplyTo;
  TIdEMailAddressItem FSender;
  std::string FUID;
  std::string FXProgram;  // sending side
  TIdCreateAttachmentEvent FOnCreateAttachment;
  TIdHeaderList FLastGeneratedHeaders{TIdHeaderQuotingType::QuoteRFC822};  // sending side
  bool FConvertPreamble = true;  // sending side
  bool FSavingToFile = false;    // sending side
  bool FIsMsgSinglePartMime = false;
  bool FExceptionOnBlockedAttachments = false;
};

}  // namespace kvmail
