// A whole message through the in-memory entry, which runs the reading code of
// a poll. The input's first byte chooses how line ends are served (as stored
// or bare LFs as CR LF) and whether only the header block is read, the next
// bytes the sizes of the stream's reads; the rest is the stored message.
//
// Every message loads or fails with an EIdException (anything else escapes
// and aborts); while it is loaded, the private attachment folder holds
// exactly one file per temporary attachment, and after Clear none. The same
// message read in one piece and in the pieces chosen gives the same result,
// so no read size can change what a poll logs.
#include <dirent.h>
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "message/message.h"
#include "message/message_parts.h"
#include "platform/byte_stream.h"
#include "platform/stream_transport.h"

namespace kvmail {
namespace {

// A stored message served in reads of the chosen sizes, as a slow disk or a
// pipe would.
class PieceStream final : public TIdStream {
 public:
  PieceStream(std::string_view bytes, const std::vector<std::size_t>& sizes)
      : bytes_(bytes), sizes_(sizes) {}

  std::size_t Read(char* buffer, std::size_t count) override {
    std::size_t n = std::min(count, bytes_.size() - position_);
    if (!sizes_.empty()) n = std::min(n, sizes_[reads_++ % sizes_.size()]);
    std::memcpy(buffer, bytes_.data() + position_, n);
    position_ += n;
    return n;
  }
  void Write(std::string_view) override { throw EIdException("read only"); }
  std::int64_t Position() const override { return static_cast<std::int64_t>(position_); }
  void SetPosition(std::int64_t) override { throw EIdException("cannot seek"); }
  std::int64_t Size() const override { return static_cast<std::int64_t>(bytes_.size()); }

 private:
  std::string_view bytes_;
  const std::vector<std::size_t>& sizes_;
  std::size_t position_ = 0;
  std::size_t reads_ = 0;
};

// The private attachment folder, made once per process.
const std::string& AttachmentFolder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/kvmail-fuzz-message-XXXXXX";
    FUZZ_CHECK(::mkdtemp(pattern) != nullptr);
    return std::string(pattern);
  }();
  return folder;
}

std::size_t FilesIn(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  FUZZ_CHECK(dir != nullptr);
  std::size_t count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) ++count;
  }
  ::closedir(dir);
  return count;
}

// What a load gave: the fields a poll uses, the body, every part with its
// text or data, and the failure's message; attachment data is read from the
// files, so the files are counted first.
std::string Render(TIdMessage& message, const std::string& error) {
  std::string out = "subject=" + message.Subject() + "\nerror=" + error + "\n";
  for (const std::string& line : message.Body()) out += "| " + line + "\n";
  std::size_t temp_files = 0;
  for (int i = 0; i < message.MessageParts().Count(); ++i) {
    TIdMessagePart& part = message.MessageParts().Items(i);
    out += "part " + part.ContentType() + " parent=" + std::to_string(part.ParentPart()) +
           " name=" + part.FileName() + "\n";
    if (auto* text = dynamic_cast<TIdText*>(&part)) {
      for (const std::string& line : text->Body()) out += "| " + line + "\n";
    } else if (auto* file = dynamic_cast<TIdAttachmentFile*>(&part)) {
      if (file->FileIsTempFile()) ++temp_files;
      if (file->FileIsTempFile() && !file->AttachmentBlocked()) {
        out += "data=" + file->OpenLoadStream().ReadToEnd() + "\n";
        file->CloseLoadStream();
      }
    }
  }
  FUZZ_CHECK(FilesIn(AttachmentFolder()) == temp_files);
  return out;
}

std::string LoadAndRender(TIdMessage& message, std::string_view stored,
                          const std::vector<std::size_t>& sizes, bool headers_only,
                          TIdLineEnds line_ends) {
  PieceStream stream(stored, sizes);
  std::string error;
  try {
    message.LoadFromStream(stream, headers_only, line_ends);
  } catch (const EIdException& e) {
    error = e.what();
  }
  std::string rendered = Render(message, error);
  message.Clear();
  FUZZ_CHECK(FilesIn(AttachmentFolder()) == 0);
  return rendered;
}

}  // namespace
}  // namespace kvmail

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kvmail;
  fuzz::FuzzInput input(data, size);
  const std::uint8_t flags = input.Byte();
  const TIdLineEnds line_ends = (flags & 1) != 0 ? TIdLineEnds::leCRLF : TIdLineEnds::leAsStored;
  const bool headers_only = (flags & 6) == 6;  // now and then: mostly whole messages
  const std::vector<std::size_t> sizes = input.Sizes(8);
  const std::string_view stored = input.Rest();

  TIdMessage message;
  message.SetAttachmentTempDirectory(AttachmentFolder());
  const std::string whole = LoadAndRender(message, stored, {}, headers_only, line_ends);
  if (!sizes.empty()) {
    FUZZ_CHECK(LoadAndRender(message, stored, sizes, headers_only, line_ends) == whole);
  }
  return 0;
}
