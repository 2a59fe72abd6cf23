/*
 * Implements the part model: the encoder name registry, part accessors that keep the Content
 * fields in Headers while moving their charset, name and filename parameters into fields of their
 * own, text bodies, attachment data copied through the attachment's streams, and the collection
 * that owns the parts and indexes them. Attachment data is written with PrepareTempStream then
 * FinishTempStream, and read with OpenLoadStream then CloseLoadStream. TIdAttachmentFile backs
 * both with a single stream member, so opening one stream closes the other. Parts reach their
 * owner message through the collection, which supplies the temporary directory and the
 * blocked-attachment policy.
 */
#include "message/message_parts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "headers/encoded_words.h"
#include "headers/header_params.h"
#include "message/message.h"
#include "message/temp_file.h"
#include "platform/strings.h"

namespace kvmail {
namespace {

constexpr auto kQuoteMIME = TIdHeaderQuotingType::QuoteMIME;

// Copies from the source's current position until Read returns 0, through a 64 KiB stack buffer. A
// failure midway leaves the destination partly written.
void CopyStream(TIdStream& source, TIdStream& destination) {
  char buffer[65536];
  while (const std::size_t n = source.Read(buffer, sizeof buffer)) {
    destination.Write(std::string_view(buffer, n));
  }
}

// lstat counts a symbolic link as existing even when its target is gone; an empty path counts as
// missing without any system call.
bool PathExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

// Built once, on the first call; the names view string literals, so they stay valid for the whole
// run.
const std::vector<TIdMessageEncoderInfo>& MessageEncoders() {
  static const std::vector<TIdMessageEncoderInfo> registry = {
      {"MIME"}, {"binhex4"}, {"QP"}, {"UUE"}, {"XXE"}};
  return registry;
}

// Linear search that returns the first match; "mime" finds the "MIME" entry.
const TIdMessageEncoderInfo* FindMessageEncoder(std::string_view name) {
  for (const TIdMessageEncoderInfo& info : MessageEncoders()) {
    if (SameText(info.Name, name)) return &info;
  }
  return nullptr;
}

// TIdMessagePart

TIdMessagePart::TIdMessagePart(CreationKey /*key*/, TIdMessageParts& collection)
    : FCollection(&collection) {}

void TIdMessagePart::Assign(const TIdMessagePart& source) {
  if (&source == this) return;
  // Only these fields are copied: the collection, ParentPart and the sending-side fields of this
  // part stay as they were.
  FHeaders.Assign(source.FHeaders);
  FExtraHeaders.Assign(source.FExtraHeaders);
  FCharSet = source.FCharSet;
  FFileName = source.FFileName;
  FName = source.FName;
}

std::string TIdMessagePart::GetCharSet(std::string_view content_type) const {
  return GetHeaderParamValue(content_type, "charset", kQuoteMIME);
}

std::string TIdMessagePart::ResolveContentType(std::string_view content_type) const {
  // A given value wins with its parameters dropped: "text/html; charset=utf-8" gives "text/html".
  if (!content_type.empty()) return GetHeaderMainItem(content_type);
  const TIdMessage* owner = OwnerMessage();
  if (owner == nullptr || owner->Encoding() != TIdMessageEncoding::meMIME) return {};
  if (FParentPart == -1) return "text/plain";
  // Items raises std::out_of_range for a parent index outside the collection.
  const TIdMessagePart& parent = FCollection->Items(FParentPart);
  // A part of a digest is a message unless it says otherwise.
  if (HeaderHasMediaType(parent.Headers().Values("Content-Type"), "multipart/digest")) {
    return "message/rfc822";
  }
  return "text/plain";
}

std::string TIdMessagePart::ContentDisposition() const {
  return FHeaders.Values("Content-Disposition");
}
std::string TIdMessagePart::ContentType() const { return FHeaders.Values("Content-Type"); }
std::string TIdMessagePart::ContentTransfer() const {
  return FHeaders.Values("Content-Transfer-Encoding");
}
std::string TIdMessagePart::ContentID() const { return FHeaders.Values("Content-ID"); }
std::string TIdMessagePart::ContentLocation() const { return FHeaders.Values("Content-Location"); }
std::string TIdMessagePart::ContentDescription() const {
  return FHeaders.Values("Content-Description");
}

void TIdMessagePart::SetContentDisposition(std::string_view value) {
  std::string file_name;
  // "attachment; filename=a.txt" stores "attachment" and makes FileName "a.txt"; with no filename
  // parameter, FileName keeps its old value.
  FHeaders.SetValue("Content-Disposition",
                    RemoveHeaderParam(value, "filename", kQuoteMIME, &file_name));
  if (!file_name.empty()) {
    // The name may be an encoded word; a decode that yields nothing leaves the old FileName.
    std::string decoded = DecodeHeaderText(file_name);
    if (!decoded.empty()) FFileName = std::move(decoded);
  }
}

void TIdMessagePart::SetContentType(std::string_view value) {
  std::string charset;
  std::string name;
  // charset is removed first and name from what remains, so the stored Content-Type carries
  // neither; an absent parameter leaves the old CharSet or Name.
  const std::string without_charset = RemoveHeaderParam(value, "charset", kQuoteMIME, &charset);
  FHeaders.SetValue("Content-Type",
                    RemoveHeaderParam(without_charset, "name", kQuoteMIME, &name));
  if (!charset.empty()) FCharSet = std::move(charset);
  if (!name.empty()) FName = std::move(name);
}

void TIdMessagePart::SetContentTransfer(std::string_view value) {
  FHeaders.SetValue("Content-Transfer-Encoding", value);
}
void TIdMessagePart::SetContentID(std::string_view value) { FHeaders.SetValue("Content-ID", value); }
void TIdMessagePart::SetContentDescription(std::string_view value) {
  FHeaders.SetValue("Content-Description", value);
}
void TIdMessagePart::SetContentLocation(std::string_view value) {
  FHeaders.SetValue("Content-Location", value);
}

TIdMessage* TIdMessagePart::OwnerMessage() const { return FCollection->OwnerMessage(); }

int TIdMessagePart::Index() const { return FCollection->IndexOf(*this); }

// TIdText

TIdText::TIdText(CreationKey key, TIdMessageParts& collection,
                 const std::vector<std::string>& lines)
    : TIdMessagePart(key, collection), FBody(lines) {}

void TIdText::Assign(const TIdMessagePart& source) {
  // A source that is not a TIdText copies only the base fields, and this part's Body stays
  // unchanged.
  if (const auto* text = dynamic_cast<const TIdText*>(&source)) SetBody(text->FBody);
  TIdMessagePart::Assign(source);
}

std::string TIdText::ContentType() const { return GetHeaderMainItem(TIdMessagePart::ContentType()); }

std::string TIdText::ContentDisposition() const {
  return GetHeaderMainItem(TIdMessagePart::ContentDisposition());
}

void TIdText::SetBody(const std::vector<std::string>& lines) {
  // Passing this part's own Body is a no-op rather than an assign from its own range.
  if (&lines != &FBody) FBody.assign(lines.begin(), lines.end());
}

// TIdAttachment

TIdAttachment::TIdAttachment(CreationKey key, TIdMessageParts& collection)
    : TIdMessagePart(key, collection) {}

std::string TIdAttachment::ContentType() const {
  return GetHeaderMainItem(TIdMessagePart::ContentType());
}

std::string TIdAttachment::ContentDisposition() const {
  return GetHeaderMainItem(TIdMessagePart::ContentDisposition());
}

void TIdAttachment::LoadFromFile(const std::string& file_name) {
  auto source = TIdFileStream::Open(file_name, TIdFileMode::fmOpenRead);
  LoadFromStream(*source);
}

void TIdAttachment::LoadFromStream(TIdStream& source) {
  TIdStream& destination = PrepareTempStream();
  try {
    // Rewound so the whole source is stored, wherever its position was.
    source.SetPosition(0);
    CopyStream(source, destination);
  } catch (...) {
    // The copy's failure is the one worth reporting; a second one from
    // closing would only hide it.
    try {
      FinishTempStream();
    } catch (const EIdException&) {
    }
    throw;
  }
  // This can still raise EIdMessageCannotLoad after a complete copy when the file vanished.
  FinishTempStream();
}

void TIdAttachment::SaveToFile(const std::string& file_name) {
  auto destination = TIdFileStream::Open(file_name, TIdFileMode::fmCreate);
  SaveToStream(*destination);
}

void TIdAttachment::SaveToStream(TIdStream& destination) {
  TIdStream& source = OpenLoadStream();
  try {
    CopyStream(source, destination);
  } catch (...) {
    CloseLoadStream();
    throw;
  }
  CloseLoadStream();
}

// TIdAttachmentFile

TIdAttachmentFile::TIdAttachmentFile(CreationKey key, TIdMessageParts& collection,
                                     std::string_view file_name)
    : TIdAttachment(key, collection), FStoredPathName(file_name) {
  // Only "/" separates folders here; a colon is an ordinary file name character.
  const std::size_t slash = file_name.rfind('/');
  // "/dir/a.txt" gives FileName "a.txt", and "a.txt" gives itself; a path ending in "/" gives an
  // empty FileName.
  SetFileName(slash == std::string_view::npos ? file_name : file_name.substr(slash + 1));
}

TIdAttachmentFile::~TIdAttachmentFile() {
  // The stream is closed before the file is removed.
  FTempFileStream.reset();
  DeleteTempFile();
}

void TIdAttachmentFile::DeleteTempFile() {
  if (!FFileIsTempFile) return;
  // A file that cannot be deleted stays behind; nothing more can be done.
  ::unlink(FStoredPathName.c_str());
  // Cleared even when unlink fails, so the part no longer treats that path as its own.
  FFileIsTempFile = false;
}

TIdStream& TIdAttachmentFile::OpenLoadStream() {
  // Whatever stream is open, read or write, is closed first, since one member serves both.
  FTempFileStream.reset();
  FTempFileStream = TIdFileStream::Open(FStoredPathName, TIdFileMode::fmOpenRead);
  return *FTempFileStream;
}

void TIdAttachmentFile::CloseLoadStream() { FTempFileStream.reset(); }

TIdStream& TIdAttachmentFile::PrepareTempStream() {
  FTempFileStream.reset();
  // A second preparation would otherwise leave the first file behind for good.
  DeleteTempFile();
  const TIdMessage* owner = OwnerMessage();
  // Without an owner the directory is empty text, which selects the default temporary directory.
  TIdNewTempFile file = CreateNewTempFile(owner != nullptr ? owner->AttachmentTempDirectory() : "");
  FStoredPathName = std::move(file.Path);
  FTempFileStream = std::move(file.Stream);
  // Set only after the new path is stored, so the destructor deletes the new file and not the old
  // one.
  FFileIsTempFile = true;
  return *FTempFileStream;
}

void TIdAttachmentFile::FinishTempStream() {
  if (FTempFileStream) {
    // Moved out first, so the member is already empty if Flush raises, and the local pointer
    // closes the stream either way.
    const std::unique_ptr<TIdFileStream> stream = std::move(FTempFileStream);
    stream->Flush();
  }
  // A virus scanner may have taken the file away while it was written.
  FAttachmentBlocked = !PathExists(FStoredPathName);
  if (!FAttachmentBlocked) return;
  const TIdMessage* owner = OwnerMessage();
  // Without an owner this always raises; with one, only when the owner asks. AttachmentBlocked
  // stays set in both cases.
  if (owner == nullptr || owner->ExceptionOnBlockedAttachments()) {
    throw EIdMessageCannotLoad("Attachment " + FStoredPathName + " is blocked.");
  }
}

void TIdAttachmentFile::SaveToFile(const std::string& file_name) {
  // Bytes still in the write buffer belong to the file being copied.
  if (FTempFileStream) FTempFileStream->Flush();
  std::error_code error;
  // The error_code overload turns any filesystem failure into the fixed EIdException below.
  std::filesystem::copy_file(FStoredPathName, file_name,
                             std::filesystem::copy_options::overwrite_existing, error);
  if (error) throw EIdException("Error saving attachment.");
}

// TIdMessageParts

TIdMessageParts::TIdMessageParts(TIdMessage* owner) : FOwner(owner) {
  // "MIME" is registered, so construction does not raise here.
  SetAttachmentEncoding("MIME");
}

TIdMessagePart& TIdMessageParts::Items(int index) {
  // Both bounds are checked, so the -1 of ParentPart is refused too.
  if (index < 0 || index >= Count()) throw std::out_of_range("TIdMessageParts::Items");
  return *FItems[static_cast<std::size_t>(index)];
}

const TIdMessagePart& TIdMessageParts::Items(int index) const {
  if (index < 0 || index >= Count()) throw std::out_of_range("TIdMessageParts::Items");
  return *FItems[static_cast<std::size_t>(index)];
}

void TIdMessageParts::SetItems(int index, const TIdMessagePart& source) {
  Items(index).Assign(source);
}

// Compares addresses, not contents, so only this very object is found.
int TIdMessageParts::IndexOf(const TIdMessagePart& part) const {
  for (std::size_t i = 0; i < FItems.size(); ++i) {
    if (FItems[i].get() == &part) return static_cast<int>(i);
  }
  return -1;
}

void TIdMessageParts::Delete(int index) {
  if (index < 0 || index >= Count()) throw std::out_of_range("TIdMessageParts::Delete");
  // Erasing frees the part; a temporary attachment file is deleted with it. Indexes held
  // elsewhere, such as ParentPart, are not adjusted.
  FItems.erase(FItems.begin() + index);
}

void TIdMessageParts::Remove(const TIdMessagePart& part) {
  const int index = IndexOf(part);
  if (index >= 0) Delete(index);
}

void TIdMessageParts::CountParts() {
  // Reset first, so the counts describe only the current parts. A part with a Content-ID counts as
  // related and also as a text part or an attachment.
  FAttachmentCount = 0;
  FRelatedPartCount = 0;
  FTextPartCount = 0;
  for (const auto& part : FItems) {
    if (!part->ContentID().empty()) ++FRelatedPartCount;
    switch (part->PartType()) {
      case TIdMessagePartType::mptText: ++FTextPartCount; break;
      case TIdMessagePartType::mptAttachment: ++FAttachmentCount; break;
    }
  }
}

void TIdMessageParts::SetAttachmentEncoding(std::string_view name) {
  // The lookup comes before any assignment, so a failure leaves both fields unchanged.
  const TIdMessageEncoderInfo* info = FindMessageEncoder(name);
  if (info == nullptr) throw EIdException("Message encoder not found: " + std::string(name));
  FMessageEncoderInfo = info;
  // The caller's spelling is kept: "mime" stays "mime" while the info points at the "MIME" entry.
  FAttachmentEncoding = name;
}

}  // namespace kvmail
