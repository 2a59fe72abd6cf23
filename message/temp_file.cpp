/*
 * Builds names from a directory, a prefix, an eight-digit hexadecimal number and an extension,
 * counting the number up from a start value, by default the millisecond tick count.
 * FirstFreeFileName only probes each name with lstat; CreateFirstFreeFile instead lets the
 * exclusive open pick the free name and hands back the open stream.
 */
#include "message/temp_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace kvmail {
namespace {

// Everything before the number.
std::string NameBase(std::string_view directory, std::string_view prefix) {
  std::string base;
  struct stat st {};
  // stat follows links, so a link to a directory also counts as a directory; a missing or
  // non-directory path is dropped and the name becomes relative. Example: "/var/spool" and
  // "KVMail" give "/var/spool/KVMail".
  if (!directory.empty() && ::stat(std::string(directory).c_str(), &st) == 0 &&
      S_ISDIR(st.st_mode)) {
    base = directory;
    if (base.back() != '/') base += '/';
  }
  base += prefix;
  return base;
}

std::string DottedExtension(std::string_view extension) {
  std::string ext;
  // "tmp" becomes ".tmp", ".tmp" stays as it is, and an empty extension leaves the name ending in
  // the digits.
  if (!extension.empty() && extension.front() != '.') ext.push_back('.');
  ext.append(extension);
  return ext;
}

std::string NumberedName(const std::string& base, std::uint32_t number, const std::string& ext) {
  // Eight digits plus the terminating zero; a 32-bit value never needs more than eight, so 0x1A2B
  // becomes "00001A2B".
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08X", static_cast<unsigned>(number));
  return base + digits + ext;
}

// A link counts as a taken name even when it dangles: creating through it is
// exactly what must not happen.
bool NameTaken(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::uint32_t TickCount() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const std::uint64_t ms = static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                           static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
  // Keeps the low 32 bits, so the count wraps about every 49.7 days (2^32 ms).
  return static_cast<std::uint32_t>(ms);
}

std::string SystemTempDirectory() {
  const char* tmpdir = std::getenv("TMPDIR");
  std::string dir = (tmpdir != nullptr && *tmpdir != '\0') ? tmpdir : "/tmp";
  if (dir.back() != '/') dir += '/';
  return dir;
}

const std::string& DefaultTempDirectory() {
  static const std::string directory = SystemTempDirectory();
  return directory;
}

std::string FirstFreeFileName(std::string_view directory, std::string_view prefix,
                              std::string_view extension, std::uint32_t first_number) {
  const std::string base = NameBase(directory, prefix);
  const std::string ext = DottedExtension(extension);
  std::uint32_t number = first_number;
  std::string name = NumberedName(base, number, ext);
  // Unsigned arithmetic wraps at 2^32 by itself.
  while (NameTaken(name)) name = NumberedName(base, ++number, ext);
  return name;
}

std::string FirstFreeFileName(std::string_view directory, std::string_view prefix,
                              std::string_view extension) {
  return FirstFreeFileName(directory, prefix, extension, TickCount());
}

std::string NewTempFileName(std::string_view directory) {
  return FirstFreeFileName(directory.empty() ? DefaultTempDirectory() : directory,
                           kTempFilePrefix, kTempFileExtension);
}

TIdNewTempFile CreateFirstFreeFile(std::string_view directory, std::string_view prefix,
                                   std::string_view extension, std::uint32_t first_number) {
  const std::string base = NameBase(directory, prefix);
  const std::string ext = DottedExtension(extension);
  // The counter is 64-bit because a 32-bit one could never exceed UINT32_MAX; the loop tries
  // exactly 2^32 numbers, each once, while number wraps.
  std::uint32_t number = first_number;
  // Testing a name and then creating it would leave a moment in which another
  // user could plant a link there; the exclusive creation is the test instead.
  for (std::uint64_t tried = 0; tried <= UINT32_MAX; ++tried, ++number) {
    std::string name = NumberedName(base, number, ext);
    try {
      auto stream = TIdFileStream::Open(name, TIdFileMode::fmCreateNew, kFileWriteBufferSize);
      return {std::move(name), std::move(stream)};
    } catch (const EIdFileError& e) {
      // Only a taken name moves on to the next number; any other failure, such as a missing
      // directory, is raised at once.
      if (e.ErrorCode() != EEXIST) throw;
    }
  }
  throw EIdFileError(EEXIST, "Cannot create a temporary file",
                     NumberedName(base, first_number, ext));
}

TIdNewTempFile CreateNewTempFile(std::string_view directory) {
  return CreateFirstFreeFile(directory.empty() ? DefaultTempDirectory() : directory,
                             kTempFilePrefix, kTempFileExtension, TickCount());
}

}  // namespace kvmail
