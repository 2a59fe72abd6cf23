// How the application reports to the user: the StatusReporter interface the
// settings window implements, the balloon's length limit, and the line each
// status leaves on standard error.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

namespace kvmail {

class StatusReporter {
 public:
  virtual ~StatusReporter() = default;
  // Shows one status text (UTF-8). Never fails.
  virtual void ShowStatus(std::string_view text) = 0;
  // Writes what lies behind a status (a system error, a decision the user may
  // wonder about) to the log on standard error only, never to the window.
  // Never fails.
  virtual void WriteDetail(std::string_view text);
};

// A balloon carries at most this many characters (code points) of a status.
inline constexpr std::size_t kBalloonMaxChars = 255;

// The part of text a balloon shows: its first kBalloonMaxChars code points,
// never cut inside one.
std::string_view BalloonText(std::string_view text);

// "YYYY-MM-DD HH:MM:SS text\n" in local time. Control characters in text become
// spaces so that one status is always exactly one line, whatever a file name or
// a server put into it.
std::string StatusLogLine(std::time_t when, std::string_view text);

// Writes StatusLogLine(now, text) to standard error, as one write unless the
// system cuts it short, so lines of other writers do not interleave with it.
// Errors are ignored: there is nowhere left to report them.
void WriteStatusLog(std::time_t now, std::string_view text);

}  // namespace kvmail
