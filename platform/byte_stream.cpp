/*
 * Implements the stream interface over a string in memory and over a POSIX file descriptor. The
 * memory stream's position may lie past the end of its bytes; the file stream adds a write buffer
 * that is emptied before every read, seek and close, so the kernel's file offset plus the buffered
 * bytes give the logical position.
 */
#include "platform/byte_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kvmail {

std::string TIdStream::ReadToEnd() {
  std::string out;
  // Reads 16 KiB at a time until Read returns 0.
  char buffer[16384];
  while (const std::size_t n = Read(buffer, sizeof buffer)) out.append(buffer, n);
  return out;
}

std::size_t TIdMemoryStream::Read(char* buffer, std::size_t count) {
  if (position_ >= data_.size()) return 0;
  const std::size_t n = std::min(count, data_.size() - position_);
  std::memcpy(buffer, data_.data() + position_, n);
  position_ += n;
  return n;
}

void TIdMemoryStream::Write(std::string_view bytes) {
  // Writers append line after line: the plain append is the common case.
  if (position_ == data_.size()) {
    data_.append(bytes);
    position_ += bytes.size();
    return;
  }
  // Example: data "abcdef", position 4, write "XYZ": overlap is 2, so "ef" is replaced and the
  // data becomes "abcdXYZ" with position 7; a position beyond the end is first padded with zero
  // bytes, making the overlap 0.
  if (position_ > data_.size()) data_.resize(position_, '\0');
  const std::size_t overlap = std::min(bytes.size(), data_.size() - position_);
  data_.replace(position_, overlap, bytes.data(), bytes.size());
  position_ += bytes.size();
}

void TIdMemoryStream::SetPosition(std::int64_t position) {
  if (position < 0) throw EIdException("Stream position is negative.");
  position_ = static_cast<std::size_t>(position);
}

void TIdMemoryStream::Clear() {
  data_.clear();
  position_ = 0;
}

EIdFileError::EIdFileError(int error_number, const std::string& what_failed,
                           const std::string& path)
    : EIdException(what_failed + " \"" + path + "\": " + std::strerror(error_number)),
      error_code_(error_number) {}

std::unique_ptr<TIdFileStream> TIdFileStream::Open(const std::string& path, TIdFileMode mode,
                                                   std::size_t write_buffer_size) {
  // O_CLOEXEC keeps the descriptor from being inherited across exec; the mode 0600 only applies
  // when the open creates the file.
  int flags = O_CLOEXEC;
  switch (mode) {
    case TIdFileMode::fmOpenRead: flags |= O_RDONLY; break;
    case TIdFileMode::fmCreate: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    case TIdFileMode::fmCreateNew: flags |= O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW; break;
  }
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw EIdFileError(errno, "Cannot open file", path);
  return std::unique_ptr<TIdFileStream>(new TIdFileStream(fd, path, write_buffer_size));
}

TIdFileStream::TIdFileStream(int fd, std::string path, std::size_t write_buffer_size)
    : fd_(fd), path_(std::move(path)), buffer_size_(write_buffer_size) {
  buffer_.reserve(buffer_size_);
}

TIdFileStream::~TIdFileStream() {
  try {
    Flush();
  } catch (const EIdFileError&) {
    // A destructor cannot report it; callers that care flush first.
  }
  ::close(fd_);
}

void TIdFileStream::Flush() {
  if (buffer_.empty()) return;
  try {
    WriteThrough(buffer_);
  } catch (const EIdFileError&) {
    // Dropped, so a later Flush or the destructor does not report them again.
    buffer_.clear();
    throw;
  }
  buffer_.clear();  // keeps the capacity for the next bytes
}

std::size_t TIdFileStream::Read(char* buffer, std::size_t count) {
  Flush();
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, count);
    // 0 means end of file; a partial count is returned as it is.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) throw EIdFileError(errno, "Cannot read file", path_);
  }
}

void TIdFileStream::Write(std::string_view bytes) {
  if (buffer_size_ == 0) {
    WriteThrough(bytes);
    return;
  }
  // Example with a 64 KiB buffer holding 60 KiB: an 8 KiB write flushes the 60 and is buffered; a
  // 70 KiB write flushes and then goes straight through.
  if (buffer_.size() + bytes.size() > buffer_size_) {
    Flush();
    if (bytes.size() >= buffer_size_) {
      WriteThrough(bytes);
      return;
    }
  }
  buffer_.append(bytes);
  if (buffer_.size() == buffer_size_) Flush();
}

void TIdFileStream::WriteThrough(std::string_view bytes) {
  while (!bytes.empty()) {
    // write may take fewer bytes than offered; the loop continues with the rest.
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EIdFileError(errno, "Cannot write file", path_);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::int64_t TIdFileStream::Position() const {
  const off_t pos = ::lseek(fd_, 0, SEEK_CUR);
  if (pos < 0) throw EIdFileError(errno, "Cannot seek in file", path_);
  // Buffered bytes will be written at the kernel position, so they are added to it.
  return pos + static_cast<std::int64_t>(buffer_.size());
}

void TIdFileStream::SetPosition(std::int64_t position) {
  // Flushing first puts buffered bytes at the old position before it moves.
  Flush();
  if (::lseek(fd_, static_cast<off_t>(position), SEEK_SET) < 0) {
    throw EIdFileError(errno, "Cannot seek in file", path_);
  }
}

std::int64_t TIdFileStream::Size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) throw EIdFileError(errno, "Cannot query file", path_);
  // Example: a 100-byte file, kernel position 90 and 20 buffered bytes give Position 110, so Size
  // reports 110.
  if (buffer_.empty()) return st.st_size;
  // Buffered bytes land at the position, over or beyond the current end.
  return std::max<std::int64_t>(st.st_size, Position());
}

}  // namespace kvmail
