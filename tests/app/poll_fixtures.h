// What the poll tests share: fakes of the live settings, the journal's
// settings, the status reporter and the clock, the account they poll, a
// message maker and the journal's expected text.
#pragma once

#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/journal_writer.h"
#include "app/poll_cycle.h"
#include "app/status_report.h"
#include "pop3/pop3.h"

namespace kvmail::test {

struct FakePollSettings : PollSettings {
  std::string Account() const override { return account; }
  bool SplitSubjects() const override { return split; }
  std::string SplitMark() const override { return mark; }
  std::string account = "alice";
  bool split = false;
  std::string mark = ";";
};

// A journal without date and time, in UTF-8. The name may change from one
// line to the next, to make a later piece fail.
struct FakeJournalSettings : JournalSettings {
  bool StampDateTime() const override { return false; }
  std::string Separator() const override { return ";"; }
  std::string JournalFileName() const override {
    if (names.empty()) return name;
    std::string next = names.front();
    names.pop_front();
    return next;
  }
  std::string name = "journal.csv";
  mutable std::deque<std::string> names;
};

struct RecordingStatus : StatusReporter {
  void ShowStatus(std::string_view text) override { statuses.emplace_back(text); }
  void WriteDetail(std::string_view text) override { details.emplace_back(text); }
  std::vector<std::string> statuses;
  std::vector<std::string> details;
};

struct FixedClock : Clock {
  std::time_t Now() override { return 1700000000; }
};

// The account every poll test polls: "alice" with the password "secret" at
// host:port.
inline void SetUpAccount(TIdPOP3& pop3, const std::string& host, std::uint16_t port,
                         int read_timeout_ms) {
  pop3.SetHost(host);
  pop3.SetPort(port);
  pop3.SetUsername("alice");
  pop3.SetPassword("secret");
  pop3.SetReadTimeout(read_timeout_ms);
}

// A small message with LF line ends and a Message-ID of its own.
inline std::string Message(const std::string& subject, const std::string& body = "Hello.\n") {
  return "From: Bob <bob@example.test>\nTo: alice@example.test\nSubject: " + subject +
         "\nMessage-ID: <" + std::to_string(std::hash<std::string>()(subject + body)) +
         "@example.test>\n\n" + body;
}

// The journal holding these lines.
inline std::string Lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
}

}  // namespace kvmail::test
