// Small POSIX file helpers of the application: an owning file descriptor,
// whole writes, syncing a folder after a rename, and error texts.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kvmail {

// Owns one file descriptor and closes it when it goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Writes every byte, going on after interrupted and short writes. False (with
// errno set) when the system refuses the rest.
bool WriteAll(int fd, std::string_view bytes);

// Reads from fd until its end or an error; false on an error (errno set), with
// what was read so far appended to `bytes` either way.
bool ReadAll(int fd, std::string& bytes);

// Makes a rename or link within `folder` durable. Errors are ignored: the
// data itself is already synced, and some file systems refuse to sync folders.
void SyncFolder(const std::filesystem::path& folder);

// "strerror" of an errno value, thread-safe.
std::string ErrnoText(int error_number);

}  // namespace kvmail
