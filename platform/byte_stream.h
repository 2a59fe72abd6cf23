// Byte streams: the one small interface through which the mail stack moves bytes
// into and out of memory, files and the connection. Reads and writes are
// sequential from the current position; Position and Size count bytes.
// Failures raise: EIdFileError for the file stream, the network layer's
// exceptions for the connection stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/id_exception.h"

namespace kvmail {

class TIdStream {
 public:
  virtual ~TIdStream() = default;

  // Reads up to `count` bytes into `buffer` and returns how many were read;
  // 0 only when the stream has no more bytes (or `count` is 0).
  virtual std::size_t Read(char* buffer, std::size_t count) = 0;
  // Writes all of `bytes` at the current position, or raises.
  virtual void Write(std::string_view bytes) = 0;
  virtual std::int64_t Position() const = 0;
  // Streams that cannot seek raise EIdException.
  virtual void SetPosition(std::int64_t position) = 0;
  // The number of bytes in the stream, or -1 when it is not known.
  virtual std::int64_t Size() const = 0;

  // Reads from the current position to the end of the stream.
  std::string ReadToEnd();
};

// Bytes held in memory. Writing past the end grows the stream; a gap left by
// positioning beyond the end is filled with zero bytes.
class TIdMemoryStream final : public TIdStream {
 public:
  TIdMemoryStream() = default;
  explicit TIdMemoryStream(std::string bytes) : data_(std::move(bytes)) {}

  std::size_t Read(char* buffer, std::size_t count) override;
  void Write(std::string_view bytes) override;
  std::int64_t Position() const override { return static_cast<std::int64_t>(position_); }
  void SetPosition(std::int64_t position) override;
  std::int64_t Size() const override { return static_cast<std::int64_t>(data_.size()); }

  const std::string& Bytes() const { return data_; }
  // Empties the stream and sets the position to 0.
  void Clear();

 private:
  std::string data_;
  std::size_t position_ = 0;
};

// A failed file operation: the errno value and the path in the message.
class EIdFileError : public EIdException {
 public:
  EIdFileError(int error_number, const std::string& what_failed, const std::string& path);
  int ErrorCode() const { return error_code_; }

 private:
  int error_code_;
};

enum class TIdFileMode {
  fmOpenRead,   // an existing file, for reading
  fmCreate,     // created or truncated, for writing and reading, mode 0600
  fmCreateNew,  // a new file only (fails when the name exists, even as a
                // symbolic link), for writing and reading, mode 0600
};

// The write buffer of temporary attachment files: decoders write one line's
// bytes at a time, and one system call per line would dominate their cost.
inline constexpr std::size_t kFileWriteBufferSize = 64 * 1024;

// An open file. Unbuffered by default: every Read and Write is one system call
// or more. Opened with a write buffer size, Write collects bytes and writes them
// out when the buffer is full, on Flush, before any Read or SetPosition, and on
// destruction (where a failure can no longer be reported: call Flush first when
// it matters). A write at least as large as the buffer goes straight through.
// Position and Size count buffered bytes as written.
class TIdFileStream final : public TIdStream {
 public:
  static std::unique_ptr<TIdFileStream> Open(const std::string& path, TIdFileMode mode,
                                             std::size_t write_buffer_size = 0);
  ~TIdFileStream() override;
  TIdFileStream(const TIdFileStream&) = delete;
  TIdFileStream& operator=(const TIdFileStream&) = delete;

  std::size_t Read(char* buffer, std::size_t count) override;
  void Write(std::string_view bytes) override;
  std::int64_t Position() const override;
  void SetPosition(std::int64_t position) override;
  std::int64_t Size() const override;

  // Writes the buffered bytes out; raises EIdFileError when the system refuses
  // them (they are dropped then, so they are reported once).
  void Flush();
  std::size_t WriteBufferSize() const { return buffer_size_; }

  const std::string& Path() const { return path_; }

 private:
  TIdFileStream(int fd, std::string path, std::size_t write_buffer_size);
  void WriteThrough(std::string_view bytes);

  int fd_;
  std::string path_;
  std::size_t buffer_size_;
  std::string buffer_;
};

}  // namespace kvmail
