/*
 * Builds each status log line with a local-time stamp and writes it to standard error; WriteDetail
 * stamps the current time and goes through WriteStatusLog.
 */
#include "app/status_report.h"

#include <unistd.h>

#include <cerrno>

#include "platform/utf8.h"

namespace kvmail {

void StatusReporter::WriteDetail(std::string_view text) {
  WriteStatusLog(std::time(nullptr), text);
}

std::string_view BalloonText(std::string_view text) {
  return CodePointPrefix(text, kBalloonMaxChars);
}

std::string StatusLogLine(std::time_t when, std::string_view text) {
  std::tm local{};
  localtime_r(&when, &local);
  char stamp[32];
  // strftime returns the stamp's length without its NUL, or 0 if it does not fit in 32 bytes, and
  // the line then has no stamp.
  const std::size_t stamp_size = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &local);

  std::string line(stamp, stamp_size);
  line.reserve(stamp_size + text.size() + 1);
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass unchanged, so UTF-8 sequences stay whole.
    line.push_back(byte < 0x20 || byte == 0x7F ? ' ' : c);
  }
  line.push_back('\n');
  return line;
}

void WriteStatusLog(std::time_t now, std::string_view text) {
  const std::string line = StatusLogLine(now, text);
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    // A write interrupted by a signal is retried; a short write continues from done.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace kvmail
