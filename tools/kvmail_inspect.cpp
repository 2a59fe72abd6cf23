// kvmail-inspect: shows what the mail stack makes of saved messages (LF or
// CR LF line ends): decoded Subject, From and Date, each part, and the journal
// pieces of the Subject. Exit status 0 when every file loaded, 1 when one did
// not, 2 on bad usage.
//
// Attachments go to temporary files in a directory of this run under TMPDIR;
// it is removed at the end, and also when the run is ended by SIGINT, SIGTERM
// or SIGHUP.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "message/message.h"
#include "message/temp_file.h"
#include "tools/inspect_report.h"

namespace {

constexpr std::string_view kUsage =
    "usage: kvmail-inspect [--json] [--split MARK] FILE...\n"
    "\n"
    "Loads each FILE, a message as saved, as the program would read it off the\n"
    "mailbox, and shows its decoded Subject, From and Date (UTC), its parts\n"
    "(kind, content type, file name, size in bytes and SHA-256 of the decoded\n"
    "data; for a text part, its lines in UTF-8 each ended by CR LF) and the\n"
    "journal pieces of its Subject, split at MARK when given.\n"
    "\n"
    "  --json        one JSON object per file, one per line\n"
    "  --split MARK  split the Subject at MARK as the journal does\n"
    "\n"
    "Exit status: 0 when every file loaded, 1 when one failed, 2 on bad usage.\n";

// The directory of this run's temporary files, for the signal handler, which
// may only make system calls: its path and an open descriptor.
char g_temp_path[4096];
int g_temp_fd = -1;

// Deletes the files in the directory and the directory itself. Async-signal-
// safe: raw directory reads and unlinks only.
void RemoveTempDirectory() {
  if (g_temp_fd < 0) return;
  alignas(8) char buffer[4096];
  // Listing while deleting may skip entries; a few passes see them all.
  for (int pass = 0; pass < 8; ++pass) {
    ::lseek(g_temp_fd, 0, SEEK_SET);
    bool removed = false;
    for (;;) {
      const ssize_t n = ::getdents64(g_temp_fd, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t offset = 0; offset < n;) {
        const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + offset);
        offset += entry->d_reclen;
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        if (::unlinkat(g_temp_fd, entry->d_name, 0) == 0) removed = true;
      }
    }
    if (!removed) break;
  }
  ::close(g_temp_fd);
  g_temp_fd = -1;
  ::rmdir(g_temp_path);
}

extern "C" void OnTerminatingSignal(int signal_number) {
  RemoveTempDirectory();
  // The handler was reset on entry (SA_RESETHAND): this ends the run as the
  // signal would have.
  ::raise(signal_number);
}

// A directory for this run under TMPDIR; empty text when none could be made
// (the attachments then go to TMPDIR itself).
std::string MakeTempDirectory() {
  const std::string pattern = kvmail::DefaultTempDirectory() + "kvmail-inspect-XXXXXX";
  if (pattern.size() >= sizeof g_temp_path) return {};
  std::memcpy(g_temp_path, pattern.c_str(), pattern.size() + 1);
  if (::mkdtemp(g_temp_path) == nullptr) return {};
  g_temp_fd = ::open(g_temp_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (g_temp_fd < 0) {
    ::rmdir(g_temp_path);
    return {};
  }
  struct sigaction action {};
  action.sa_handler = OnTerminatingSignal;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    ::sigaction(signal_number, &action, nullptr);
  }
  return g_temp_path;
}

int Usage(const char* problem) {
  std::fprintf(stderr, "kvmail-inspect: %s\n%s", problem, kUsage.data());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool json = false;
  std::optional<std::string> split_mark;
  std::vector<std::string> files;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (options_done || arg == "-" || !arg.starts_with("-")) {
      files.emplace_back(arg);
    } else if (arg == "--") {
      options_done = true;
    } else if (arg == "--json") {
      json = true;
    } else if (arg == "--split") {
      if (++i == argc) return Usage("--split needs a MARK");
      split_mark = argv[i];
    } else if (arg.starts_with("--split=")) {
      split_mark = std::string(arg.substr(8));
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage.data(), stdout);
      return 0;
    } else {
      return Usage(("unknown option " + std::string(arg)).c_str());
    }
  }
  if (files.empty()) return Usage("no FILE given");

  // The message object holds dates in local time; with the zone set to UTC
  // they are UTC.
  ::setenv("TZ", "UTC0", 1);
  ::tzset();

  const std::string temp_directory = MakeTempDirectory();
  int status = 0;
  {
    kvmail::TIdMessage message;
    message.SetAttachmentTempDirectory(temp_directory);
    for (const std::string& file : files) {
      const kvmail::inspect::MessageReport report =
          kvmail::inspect::InspectFile(message, file, split_mark);
      const std::string text = json ? kvmail::inspect::ReportAsJson(report) + "\n"
                                    : kvmail::inspect::ReportAsText(report);
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::fflush(stdout);
      message.Clear();  // deletes this message's attachment files
      if (report.error) status = 1;
    }
  }
  // No signal may run the clean-up at the same time.
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, signal_number);
  ::sigprocmask(SIG_BLOCK, &signals, nullptr);
  RemoveTempDirectory();
  return status;
}
