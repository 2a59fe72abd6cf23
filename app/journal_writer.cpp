#include "app/journal_writer.h"

#include <fcntl.h>
#include <langinfo.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <cwchar>
#include <iterator>

#include "app/posix_file.h"
#include "app/status_texts.h"
#include "platform/strings.h"
#include "platform/utf8.h"

// wcsftime gives code points only where wchar_t holds ISO 10646 (glibc does).
#ifndef __STDC_ISO_10646__
#error "wchar_t must hold Unicode code points"
#endif

namespace kvmail {
namespace {

constexpr std::string_view kUtf8Replacement = "\xEF\xBF\xBD";

bool IsUtf8Name(std::string_view charset) {
  return SameText(charset, "UTF-8") || SameText(charset, "UTF8");
}

// The wide form of strftime, so the text is Unicode whatever charset the
// LC_TIME locale keeps its names in; the line is converted once, as a whole.
std::string FormatLocalTime(std::time_t when, const wchar_t* format) {
  std::tm local{};
  localtime_r(&when, &local);
  wchar_t buffer[128];
  const std::size_t length = std::wcsftime(buffer, std::size(buffer), format, &local);
  std::string text;
  for (std::size_t i = 0; i < length; ++i) AppendUtf8(text, static_cast<char32_t>(buffer[i]));
  return text;
}

// Appends bytes to the file as one write under an exclusive lock. A write that
// lands only in part is cut off again, so the file ends where it ended before.
bool AppendWhole(const std::string& name, std::string_view bytes) {
  // open() would stop at a NUL and write to another file than the one named.
  if (name.find('\0') != std::string::npos) return false;
  // Non-blocking, so that a FIFO of this name cannot hold the poll; only a
  // regular file is a journal.
  const UniqueFd file(::open(name.c_str(),
                             O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666));
  if (file.get() < 0) return false;
  if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) return false;
  // The size to cut back to is the one under the lock.
  struct stat before {};
  if (::fstat(file.get(), &before) != 0 || !S_ISREG(before.st_mode)) return false;

  ssize_t written;
  do {
    written = ::write(file.get(), bytes.data(), bytes.size());
  } while (written < 0 && errno == EINTR);
  if (written == static_cast<ssize_t>(bytes.size())) return true;
  if (written > 0 && ::ftruncate(file.get(), before.st_size) != 0) {
    // Nothing more can be done: the lost line is reported all the same.
  }
  return false;
}

}  // namespace

std::string LocaleCharset() {
  const char* locale = std::setlocale(LC_CTYPE, nullptr);
  if (locale == nullptr || std::strcmp(locale, "C") == 0 || std::strcmp(locale, "POSIX") == 0) {
    return "UTF-8";
  }
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr && *codeset != '\0' ? codeset : "UTF-8";
}

JournalWriter::JournalWriter(const JournalSettings& settings, StatusReporter& status, Clock& clock,
                             const std::string& charset)
    : settings_(settings), status_(status), clock_(clock) {
  converter_ = IconvConverter::Open(charset, "UTF-8");
  const bool utf8 = converter_ == nullptr || IsUtf8Name(charset);
  if (converter_ == nullptr) converter_ = IconvConverter::Open("UTF-8", "UTF-8");
  replacement_ = utf8 ? kUtf8Replacement : "?";
}

std::string JournalWriter::LineBytes(std::string_view piece) {
  std::string line;
  if (settings_.StampDateTime()) {
    const std::string separator = settings_.Separator();
    line += FormatLocalTime(clock_.Now(), L"%x");
    line += separator;
    line += FormatLocalTime(clock_.Now(), L"%X");
    line += separator;
  }
  line += piece;
  line += "\r\n";
  return converter_->Convert(line, replacement_);
}

void JournalWriter::Sync() noexcept {
  try {
    const std::string name = settings_.JournalFileName();
    if (name.find('\0') != std::string::npos) return;
    const UniqueFd file(
        ::open(name.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat st {};
    if (file.valid() && ::fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode)) {
      ::fdatasync(file.get());
    }
  } catch (...) {
    // Only memory exhaustion gets here; the lines are in the file all the same.
  }
}

bool JournalWriter::AppendJournalLine(std::string_view piece) noexcept {
  try {
    const std::string name = settings_.JournalFileName();
    if (AppendWhole(name, LineBytes(piece))) return true;
    status_.ShowStatus(QuotedStatus(kStatusJournalAccessErrorPrefix, name));
  } catch (...) {
    // Only memory exhaustion (or a failing reporter) gets here: the line is lost.
  }
  return false;
}

}  // namespace kvmail
