// One poll of the program, exactly as the settings window runs it (PollCycle:
// every message read whole and decoded, its Subject split at ";" and written
// to the journal, the poll state kept), without the window, timed.
// Usage: poll_run HOST PORT USER PASSWORD JOURNAL
// The poll state file goes beside the journal.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/journal_writer.h"
#include "app/poll_cycle.h"
#include "app/poll_state.h"

namespace {

using namespace kvmail;

struct Settings final : JournalSettings, PollSettings {
  bool StampDateTime() const override { return false; }
  std::string Separator() const override { return ";"; }
  std::string JournalFileName() const override { return journal; }
  std::string Account() const override { return account; }
  bool SplitSubjects() const override { return true; }
  std::string SplitMark() const override { return ";"; }
  std::string journal;
  std::string account;
};

struct Status final : StatusReporter {
  void ShowStatus(std::string_view text) override {
    std::fprintf(stderr, "status: %.*s\n", static_cast<int>(text.size()), text.data());
    last = text;
  }
  void WriteDetail(std::string_view text) override {
    std::fprintf(stderr, "detail: %.*s\n", static_cast<int>(text.size()), text.data());
  }
  std::string last;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s HOST PORT USER PASSWORD JOURNAL\n", argv[0]);
    return 2;
  }
  Settings settings;
  settings.journal = argv[5];
  settings.account = argv[3];
  Status status;
  SystemClock clock;
  JournalWriter journal(settings, status, clock, "UTF-8");
  const std::filesystem::path state_file =
      std::filesystem::path(settings.journal).parent_path() / kPollStateFileName;
  PollState state(state_file.string(), [&](std::string_view text) { status.WriteDetail(text); });
  state.Load();
  TIdPOP3 pop3;
  pop3.SetHost(argv[1]);
  pop3.SetPort(static_cast<std::uint16_t>(std::atoi(argv[2])));
  pop3.SetUsername(argv[3]);
  pop3.SetPassword(argv[4]);
  pop3.SetReadTimeout(60000);
  TIdMessage message;
  PollCycle poll(pop3, message, settings, journal, status, state);

  const auto start = std::chrono::steady_clock::now();
  poll.Run();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("kalvintmail poll: %.3f s\n", seconds);
  return status.last.rfind("Nowe", 0) == 0 || status.last.rfind("Brak", 0) == 0 ? 0 : 1;
}
