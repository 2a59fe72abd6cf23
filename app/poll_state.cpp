/*
 * Keeps the poll's list of landed journal pieces in a map and mirrors it to a file of one record
 * per line. Load replaces the map with the file's records. Record updates the map, then appends a
 * line through a descriptor that OpenForAppend opens once and repairs. Sync flushes that
 * descriptor. Settle trims the map to the kept messages and replaces the file through a temporary
 * file and a rename, or unlinks it when nothing is left. Problems go to the log callback rather
 * than to the caller.
 */
#include "app/poll_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <memory>

#include "platform/digest.h"

namespace kvmail {
namespace {

constexpr std::string_view kHeaderLine = "KalVintMail poll state 1";
// The length of a SHA-256 digest in hexadecimal as HeaderBlockDigest writes it; ParseRecord
// rejects a first field of any other length.
constexpr std::size_t kDigestLength = 64;

std::string RecordLine(const PollMessageKey& message, int pieces) {
  return message.digest + ' ' + std::to_string(message.size) + ' ' + std::to_string(pieces) +
         '\n';
}

// Succeeds only when from_chars consumes the whole field, so "12x" or an empty field fails instead
// of yielding a prefix.
template <class Number>
bool ParseNumber(std::string_view text, Number& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// One record line; false when it is not one.
bool ParseRecord(std::string_view line, PollMessageKey& message, int& pieces) {
  // The first space must sit at index 64; the second search starts past it, so a line with a
  // single space fails, and extra spaces end up in the pieces field, where ParseNumber rejects
  // them.
  const std::size_t first = line.find(' ');
  const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  if (second == std::string_view::npos || first != kDigestLength) return false;
  const std::string_view digest = line.substr(0, first);
  for (const char c : digest) {
    // Upper-case digits are refused, since HeaderBlockDigest only produces lower case.
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  message.digest = std::string(digest);
  // A size of -1 is allowed because it marks an unreadable size; a piece count must be positive
  // because an unlisted message already reads as 0.
  return ParseNumber(line.substr(first + 1, second - first - 1), message.size) &&
         message.size >= -1 && ParseNumber(line.substr(second + 1), pieces) && pieces > 0;
}

}  // namespace

// Every line is followed by LF, so ["a","b"] hashes "a\nb\n" and ["ab"] hashes "ab\n": the split
// between lines counts.
std::string HeaderBlockDigest(const std::vector<std::string>& header_lines) {
  TIdDigest digest = TIdDigest::SHA256();
  for (const std::string& line : header_lines) digest.Update(line).Update("\n");
  return digest.HexDigest();
}

PollState::PollState(std::string path, Log log) : path_(std::move(path)), log_(std::move(log)) {}

void PollState::ReportWriteFailure(std::string_view what, int error_number) {
  // One line per poll is enough: every later record would fail alike.
  if (write_failure_reported_) return;
  write_failure_reported_ = true;
  Report(what, error_number);
}

void PollState::Report(std::string_view what, int error_number) {
  std::string line = "Poll state file \"" + path_ + "\" " + std::string(what);
  if (error_number != 0) line += ": " + ErrnoText(error_number);
  line += '.';
  log_(line);
}

void PollState::Load() {
  // Everything is reset first, so any early return below leaves an empty list, and the next Record
  // reopens the file.
  landed_.clear();
  file_.reset();
  write_failure_reported_ = false;
  // Non-blocking, so that a FIFO of this name cannot hold the program.
  const UniqueFd fd(
      ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) {
    // A missing file is the normal empty list and is not logged.
    if (errno != ENOENT) Report("cannot be read; going on without it", errno);
    return;
  }
  struct stat st {};
  std::string bytes;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    Report("is not a regular file; going on without it", 0);
    return;
  }
  if (!ReadAll(fd.get(), bytes)) {
    Report("cannot be read; going on without it", errno);
    return;
  }
  std::string_view rest(bytes);
  // An empty file is silently empty; OpenForAppend writes the header into one.
  if (rest.empty()) return;
  if (!rest.starts_with(std::string(kHeaderLine) + '\n')) {
    Report("is damaged; going on without it", 0);
    return;
  }
  rest.remove_prefix(kHeaderLine.size() + 1);
  std::map<PollMessageKey, int> landed;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    // Records before the cut-short line are kept: the break still reaches the assignment below.
    if (end == std::string_view::npos) {
      Report("ends in a record cut short; that record is dropped", 0);
      break;
    }
    PollMessageKey message;
    int pieces = 0;
    // One malformed complete line discards every record, since the return skips the assignment.
    if (!ParseRecord(rest.substr(0, end), message, pieces)) {
      Report("is damaged; going on without it", 0);
      return;
    }
    // Records are appended in order, so a later record of the same message overwrites an earlier
    // one here.
    landed[std::move(message)] = pieces;
    rest.remove_prefix(end + 1);
  }
  landed_ = std::move(landed);
}

int PollState::LandedPieces(const PollMessageKey& message) const {
  const auto found = landed_.find(message);
  return found == landed_.end() ? 0 : found->second;
}

// Opened at most once; file_ stays open until a write fails or Load or Settle resets it.
bool PollState::OpenForAppend() {
  if (file_.valid()) return true;
  UniqueFd fd(::open(path_.c_str(),
                     O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                     0600));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
    ReportWriteFailure("cannot be written; what is logged is remembered until the program ends",
                       errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    ReportWriteFailure(
        "is not a regular file; what is logged is remembered until the program ends", 0);
    return false;
  }
  // Digests of the mail one receives are nobody else's business.
  if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), 0600) != 0) {
    ReportWriteFailure("cannot be made private", errno);
    return false;
  }
  // A record cut short (the program ended while writing it) is cut off, so
  // the next record starts a line of its own and the file stays sound.
  std::string start;
  if (st.st_size > 0) {
    std::string bytes;
    // With O_APPEND, this seek only affects the read; every write still goes to the end.
    if (::lseek(fd.get(), 0, SEEK_SET) != 0 || !ReadAll(fd.get(), bytes)) {
      ReportWriteFailure("cannot be read", errno);
      return false;
    }
    if (!bytes.empty() && bytes.back() != '\n') {
      // For "header\nrec\npart", keep is the length up to "rec\n", so only "part" is cut.
      const std::size_t keep = bytes.rfind('\n') + 1;  // 0 when there is no line end
      if (::ftruncate(fd.get(), static_cast<off_t>(keep)) != 0) {
        ReportWriteFailure("cannot be repaired", errno);
        return false;
      }
      // With no line end at all, even the header was cut short, so it is written again.
      if (keep == 0) start = std::string(kHeaderLine) + '\n';
    }
  } else {
    start = std::string(kHeaderLine) + '\n';
  }
  if (!start.empty() && !WriteAll(fd.get(), start)) {
    ReportWriteFailure("cannot be written", errno);
    return false;
  }
  file_ = std::move(fd);
  return true;
}

bool PollState::Record(const PollMessageKey& message, int pieces) {
  // Memory is updated before the file, so LandedPieces counts the piece even when the write fails.
  landed_[message] = pieces;
  if (!OpenForAppend()) return false;
  if (!WriteAll(file_.get(), RecordLine(message, pieces))) {
    ReportWriteFailure("cannot be written", errno);
    // Closing sends the next Record through OpenForAppend again, which cuts off any part-line this
    // failed write left.
    file_.reset();
    return false;
  }
  return true;
}

bool PollState::Sync() {
  // With no descriptor open there is nothing to flush, and that counts as success.
  if (!file_.valid()) return true;
  if (::fdatasync(file_.get()) != 0) {
    Report("cannot be synced", errno);
    return false;
  }
  return true;
}

std::vector<PollMessageKey> PollState::Listed() const {
  std::vector<PollMessageKey> keys;
  keys.reserve(landed_.size());
  for (const auto& [message, pieces] : landed_) keys.push_back(message);
  return keys;
}

bool PollState::Settle(const std::vector<PollMessageKey>& kept) {
  std::map<PollMessageKey, int> remembered;
  for (const PollMessageKey& message : kept) {
    // Kept keys that are not listed are dropped, and duplicates collapse into one entry.
    if (const int pieces = LandedPieces(message); pieces > 0) remembered[message] = pieces;
  }
  landed_ = std::move(remembered);
  // The append descriptor would point at the replaced file, so it is closed; clearing the flag
  // lets the next poll report write failures again.
  file_.reset();
  write_failure_reported_ = false;
  if (landed_.empty()) {
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
      Report("cannot be removed", errno);
      return false;
    }
    return true;
  }
  // Written beside the old file and renamed over it, so a crash leaves one
  // of the two whole.
  std::string bytes = std::string(kHeaderLine) + '\n';
  for (const auto& [message, pieces] : landed_) bytes += RecordLine(message, pieces);
  std::string temp = path_ + ".XXXXXX";
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));  // O_EXCL, mode 0600
  if (!fd.valid()) {
    Report("cannot be rewritten", errno);
    return false;
  }
  // The fsync before the rename makes sure the renamed file already holds its bytes; errno comes
  // from whichever step failed.
  if (!WriteAll(fd.get(), bytes) || ::fsync(fd.get()) != 0 || ::close(fd.release()) != 0 ||
      ::rename(temp.c_str(), path_.c_str()) != 0) {
    Report("cannot be rewritten", errno);
    ::unlink(temp.c_str());
    return false;
  }
  SyncFolder(std::filesystem::path(path_).parent_path());
  return true;
}

}  // namespace kvmail
