// The poll's memory of what it has logged: for every message whose Subject
// went into the journal during a poll that has not yet ended with an accepted
// QUIT, a digest of its header block, its size and how many of its journal
// pieces landed. A poll that fails sends no QUIT, so the server keeps that
// poll's messages; the next poll finds them here and writes no piece twice.
//
// The list lives in memory and in the state file "KalVintMail.state" beside
// the settings file, one record per line, so that it also outlives the end of
// the program:
//
//   KalVintMail poll state 1
//   <digest: 64 hexadecimal digits> <size> <pieces landed>
//
// Records are appended as pieces land; a later record of a message replaces an
// earlier one. After an accepted QUIT the file is rewritten with only what
// must still be remembered (or removed when that is nothing). The file is
// created with mode 0600 and never made readable by others.
//
// Failure channel: none. A missing, damaged or unreadable file reads as an
// empty list; a file that cannot be written leaves the list in memory only.
// Both are written to the log on standard error through `log`, and the poll
// goes on.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/posix_file.h"

namespace kvmail {

inline constexpr std::string_view kPollStateFileName = "KalVintMail.state";

// A message as the state knows it: its header block's digest and its size
// (as LIST gave it; -1 when the size could not be read).
struct PollMessageKey {
  std::string digest;
  std::int64_t size = -1;
  auto operator<=>(const PollMessageKey&) const = default;
};

// SHA-256 of the header lines, each followed by LF, in lower-case hexadecimal.
std::string HeaderBlockDigest(const std::vector<std::string>& header_lines);

class PollState {
 public:
  using Log = std::function<void(std::string_view)>;

  // The file `path` (relative to the working directory); `log` receives one
  // line for each problem with it.
  PollState(std::string path, Log log);

  // Replaces the list with the file's records. A missing file is an empty
  // list; an unreadable or damaged one too, and the log says so. A last line
  // cut short (the program ended while writing it) is dropped alone.
  void Load();

  // Pieces of this message already in the journal; 0 when it is not listed.
  int LandedPieces(const PollMessageKey& message) const;

  // Notes that `pieces` pieces of the message are in the journal and appends
  // the record to the file before returning (so it outlives the program from
  // this moment on). False when the file could not be written; the record is
  // then kept in memory only.
  bool Record(const PollMessageKey& message, int pieces);

  // Makes everything recorded so far survive a crash of the machine too; run
  // before QUIT makes the poll's deletions final. False when that failed.
  bool Sync();

  // After an accepted QUIT: forgets every message except those in `kept`
  // (messages logged in part and left on the server), and rewrites the file to
  // match. False when the file could not be rewritten.
  bool Settle(const std::vector<PollMessageKey>& kept);

  bool Empty() const { return landed_.empty(); }
  // Every message listed, in key order.
  std::vector<PollMessageKey> Listed() const;

 private:
  bool OpenForAppend();
  void Report(std::string_view what, int error_number);
  void ReportWriteFailure(std::string_view what, int error_number);

  std::string path_;
  Log log_;
  std::map<PollMessageKey, int> landed_;
  UniqueFd file_;  // open for appending while records are written
  bool write_failure_reported_ = false;
};

}  // namespace kvmail
