// The parts a MIME body is split into: the collection TIdMessageParts that a
// message owns, the abstract part TIdMessagePart, the text part TIdText, the
// abstract attachment TIdAttachment and the file-backed attachment
// TIdAttachmentFile; also the registry of message encoder names that
// AttachmentEncoding is checked against.
//
// Ownership: a part exists only inside a collection. TIdMessageParts::Add
// creates it at the end of the collection and returns a reference that stays
// valid until the part is deleted or the collection is cleared or destroyed;
// the collection frees its parts then. A TIdAttachmentFile whose
// FileIsTempFile is set owns its file and deletes it when it is destroyed; a
// file it was given by name is never deleted.
//
// Failure channel: exceptions of the EIdException family (file failures as
// EIdFileError) with the fixed messages given at each operation; an index
// outside the collection raises std::out_of_range.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "headers/header_list.h"
#include "platform/byte_stream.h"
#include "platform/id_exception.h"

namespace kvmail {

class TIdMessage;
class TIdMessageParts;

// A received attachment whose temporary file vanished while it was written.
class EIdMessageCannotLoad : public EIdException {
 public:
  using EIdException::EIdException;
};

// Kept for a caller that picks a part kind at run time and meets the abstract
// one; the compiler already refuses to create a TIdMessagePart itself.
class EIdCanNotCreateMessagePart : public EIdException {
 public:
  EIdCanNotCreateMessagePart()
      : EIdException("TIdMessagePart can not be created.  Use descendant classes. ") {}
};

enum class TIdMessagePartType { mptText, mptAttachment };

// One entry of the registry of message encoders. The encoders themselves
// belong to sending, which this program never does; only their names matter
// here.
struct TIdMessageEncoderInfo {
  std::string_view Name;
};

// The registered encoders in registration order: "MIME", "binhex4", "QP",
// "UUE", "XXE".
const std::vector<TIdMessageEncoderInfo>& MessageEncoders();
// The entry whose name equals `name` without regard to case, or nullptr.
const TIdMessageEncoderInfo* FindMessageEncoder(std::string_view name);

// Called with a stream when a part's data is written for sending.
using TOnGetMessagePartStream = std::function<void(TIdStream&)>;

class TIdMessagePart {
 public:
  // Only TIdMessageParts::Add can make one, so every part sits in a collection.
  class CreationKey {
    friend class TIdMessageParts;
    CreationKey() = default;
  };

  virtual ~TIdMessagePart() = default;
  TIdMessagePart(const TIdMessagePart&) = delete;
  TIdMessagePart& operator=(const TIdMessagePart&) = delete;

  virtual TIdMessagePartType PartType() const = 0;

  // Copies Headers, ExtraHeaders, CharSet, FileName and Name of `source`.
  virtual void Assign(const TIdMessagePart& source);

  // The charset parameter of a Content-Type value; empty when it has none.
  std::string GetCharSet(std::string_view content_type) const;
  // The media type of a Content-Type value. For an empty value: in a message
  // whose Encoding is meMIME, "message/rfc822" when ParentPart names a
  // multipart/digest part and "text/plain" otherwise; empty text when the part
  // has no owner message or the message is not meMIME. A ParentPart that
  // names no part of the collection raises std::out_of_range.
  std::string ResolveContentType(std::string_view content_type) const;

  // The six Content fields live in Headers. Reading gives the field's value
  // (empty when absent); writing an empty value removes the field.
  virtual std::string ContentDisposition() const;
  virtual std::string ContentType() const;
  virtual std::string ContentTransfer() const;
  virtual std::string ContentID() const;
  virtual std::string ContentLocation() const;
  virtual std::string ContentDescription() const;
  // A filename parameter is taken out of the stored value; decoded, it
  // becomes FileName unless it decodes to nothing.
  virtual void SetContentDisposition(std::string_view value);
  // The charset and name parameters are taken out of the stored value; each
  // one that is not empty becomes CharSet or Name.
  virtual void SetContentType(std::string_view value);
  virtual void SetContentTransfer(std::string_view value);
  virtual void SetContentID(std::string_view value);
  virtual void SetContentDescription(std::string_view value);
  virtual void SetContentLocation(std::string_view value);

  const std::string& CharSet() const { return FCharSet; }
  void SetCharSet(std::string_view charset) { FCharSet = charset; }
  // Part header lines that are not among the part's own fields.
  TIdHeaderList& ExtraHeaders() { return FExtraHeaders; }
  const TIdHeaderList& ExtraHeaders() const { return FExtraHeaders; }
  void SetExtraHeaders(const TIdHeaderList& lines) { FExtraHeaders.Assign(lines); }
  const std::string& FileName() const { return FFileName; }
  void SetFileName(std::string_view name) { FFileName = name; }
  const std::string& Name() const { return FName; }
  void SetName(std::string_view name) { FName = name; }
  TIdHeaderList& Headers() { return FHeaders; }
  const TIdHeaderList& Headers() const { return FHeaders; }
  bool IsEncoded() const { return FIsEncoded; }
  void SetIsEncoded(bool encoded) { FIsEncoded = encoded; }
  const TOnGetMessagePartStream& OnGetMessagePartStream() const {
    return FOnGetMessagePartStream;
  }
  void SetOnGetMessagePartStream(TOnGetMessagePartStream handler) {
    FOnGetMessagePartStream = std::move(handler);
  }
  // Index in MessageParts of the multipart part that encloses this one; -1
  // for the message itself.
  int ParentPart() const { return FParentPart; }
  void SetParentPart(int index) { FParentPart = index; }

  TIdMessageParts& MessageParts() const { return *FCollection; }
  // The collection's owner; nullptr for a collection without one.
  TIdMessage* OwnerMessage() const;
  // Position in the collection.
  int Index() const;

 protected:
  TIdMessagePart(CreationKey key, TIdMessageParts& collection);

 private:
  TIdMessageParts* FCollection;
  std::string FContentMD5;   // sending side
  std::string FCharSet;
  std::string FEndBoundary;  // sending side
  TIdHeaderList FExtraHeaders{TIdHeaderQuotingType::QuoteRFC822};
  std::string FFileName;
  std::string FName;
  TIdHeaderList FHeaders{TIdHeaderQuotingType::QuoteRFC822};
  bool FIsEncoded = false;  // sending side
  TOnGetMessagePartStream FOnGetMessagePartStream;  // sending side
  int FParentPart = -1;
};

// A text part: its decoded text, one entry per line.
class TIdText : public TIdMessagePart {
 public:
  // The lines are copied into Body.
  TIdText(CreationKey key, TIdMessageParts& collection, const std::vector<std::string>& lines = {});

  TIdMessagePartType PartType() const override { return TIdMessagePartType::mptText; }
  // Copies the Body of a TIdText source too.
  void Assign(const TIdMessagePart& source) override;

  // The media type and the disposition alone, without parameters.
  std::string ContentType() const override;
  std::string ContentDisposition() const override;

  std::vector<std::string>& Body() { return FBody; }
  const std::vector<std::string>& Body() const { return FBody; }
  virtual void SetBody(const std::vector<std::string>& lines);

 private:
  std::vector<std::string> FBody;
};

// An attachment: binary data kept somewhere the subclass decides. The data is
// written through the stream PrepareTempStream gives and is complete after
// FinishTempStream; it is read back through the stream OpenLoadStream gives
// until CloseLoadStream. The streams belong to the attachment.
class TIdAttachment : public TIdMessagePart {
 public:
  TIdMessagePartType PartType() const override { return TIdMessagePartType::mptAttachment; }
  // The media type and the disposition alone, without parameters.
  std::string ContentType() const override;
  std::string ContentDisposition() const override;

  virtual TIdStream& OpenLoadStream() = 0;
  virtual void CloseLoadStream() = 0;
  virtual TIdStream& PrepareTempStream() = 0;
  virtual void FinishTempStream() = 0;

  // Stores the whole of the file or stream (read from its start) as the data;
  // FinishTempStream runs also when copying fails.
  virtual void LoadFromFile(const std::string& file_name);
  virtual void LoadFromStream(TIdStream& source);
  // Writes the data to a file (created or truncated) or at the stream's
  // position; CloseLoadStream runs also when copying fails.
  virtual void SaveToFile(const std::string& file_name);
  virtual void SaveToStream(TIdStream& destination);

 protected:
  TIdAttachment(CreationKey key, TIdMessageParts& collection);
};

// An attachment whose data is a file: a temporary file of its own after
// PrepareTempStream, or a file of the caller's named at creation.
class TIdAttachmentFile : public TIdAttachment {
 public:
  // FileName becomes what follows the last "/" of `file_name`, StoredPathName
  // all of it.
  TIdAttachmentFile(CreationKey key, TIdMessageParts& collection,
                    std::string_view file_name = {});
  // Deletes the file when FileIsTempFile is set; a failure is ignored.
  ~TIdAttachmentFile() override;

  // Closes the open stream and opens StoredPathName for reading.
  TIdStream& OpenLoadStream() override;
  void CloseLoadStream() override;
  // Creates a new temporary file (CreateNewTempFile) in the owner message's
  // AttachmentTempDirectory, or in the default temporary directory, makes it
  // StoredPathName and sets FileIsTempFile. A temporary file this part made
  // before is deleted first. The stream buffers its writes. Raises
  // EIdFileError when no file can be created.
  TIdStream& PrepareTempStream() override;
  // Writes out and closes the open stream (EIdFileError when the system
  // refuses the last bytes). AttachmentBlocked is then set when
  // StoredPathName no longer exists; in that case EIdMessageCannotLoad
  // ("Attachment <path> is blocked.") is raised when the part has no owner
  // message or the owner's ExceptionOnBlockedAttachments is set.
  void FinishTempStream() override;
  // Copies the file to `file_name`, replacing a file there; raises
  // EIdException("Error saving attachment.") when that fails.
  void SaveToFile(const std::string& file_name) override;

  const std::string& StoredPathName() const { return FStoredPathName; }
  void SetStoredPathName(std::string_view path) { FStoredPathName = path; }
  // The file was created by PrepareTempStream and belongs to this part.
  bool FileIsTempFile() const { return FFileIsTempFile; }
  void SetFileIsTempFile(bool is_temp) { FFileIsTempFile = is_temp; }
  bool AttachmentBlocked() const { return FAttachmentBlocked; }

 private:
  void DeleteTempFile();

  std::unique_ptr<TIdFileStream> FTempFileStream;
  std::string FStoredPathName;
  bool FFileIsTempFile = false;
  bool FAttachmentBlocked = false;
};

// The parts of one message, in the order they were created.
class TIdMessageParts {
 public:
  // `owner` may be nullptr. AttachmentEncoding starts as "MIME".
  explicit TIdMessageParts(TIdMessage* owner = nullptr);
  TIdMessageParts(const TIdMessageParts&) = delete;
  TIdMessageParts& operator=(const TIdMessageParts&) = delete;

  // Creates a part of class TPart at the end of the collection, passing
  // `args` to its constructor after the collection, and returns it.
  template <class TPart, class... Args>
  TPart& Add(Args&&... args) {
    static_assert(std::is_base_of_v<TIdMessagePart, TPart>);
    auto part = std::make_unique<TPart>(TIdMessagePart::CreationKey{}, *this,
                                        std::forward<Args>(args)...);
    TPart& added = *part;
    FItems.push_back(std::move(part));
    return added;
  }

  int Count() const { return static_cast<int>(FItems.size()); }
  TIdMessagePart& Items(int index);
  const TIdMessagePart& Items(int index) const;
  // Copies `source` into the part at `index` (Assign); the part stays.
  void SetItems(int index, const TIdMessagePart& source);
  // The position of `part`, or -1 when it is not in this collection.
  int IndexOf(const TIdMessagePart& part) const;
  // Frees the part at `index`; the parts behind it move up one place.
  void Delete(int index);
  // Frees `part` when it is in this collection; otherwise does nothing.
  void Remove(const TIdMessagePart& part);
  // Frees every part; the storage is kept for the next message.
  void Clear() { FItems.clear(); }

  // Counts the attachments, the text parts and the parts with a Content-ID.
  void CountParts();
  int AttachmentCount() const { return FAttachmentCount; }
  int RelatedPartCount() const { return FRelatedPartCount; }
  int TextPartCount() const { return FTextPartCount; }

  TIdMessage* OwnerMessage() const { return FOwner; }

  const std::string& AttachmentEncoding() const { return FAttachmentEncoding; }
  // Raises EIdException("Message encoder not found: " + name) for a name that
  // is not registered, and then keeps the old value.
  void SetAttachmentEncoding(std::string_view name);
  const TIdMessageEncoderInfo& MessageEncoderInfo() const { return *FMessageEncoderInfo; }

 private:
  TIdMessage* FOwner;
  std::vector<std::unique_ptr<TIdMessagePart>> FItems;
  std::string FAttachmentEncoding;
  int FAttachmentCount = 0;
  const TIdMessageEncoderInfo* FMessageEncoderInfo = nullptr;
  int FRelatedPartCount = 0;
  int FTextPartCount = 0;
};

}  // namespace kvmail
