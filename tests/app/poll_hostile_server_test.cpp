// Whole polls against hostile servers on loopback: lines at and over the line
// limit, replies and messages that never end, numbers no mailbox has, and
// replies that never come. Every poll ends, with one status, within the read
// time-out; what a server that talks without end makes the client read is
// bounded by the read limits, and such a poll fails without QUIT.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/poll_cycle.h"
#include "app/status_texts.h"
#include "platform/io_handler.h"
#include "pop3/pop3.h"
#include "pop3/tcp_connection.h"
#include "tests/app/poll_fixtures.h"
#include "tests/support/scripted_server.h"
#include "tests/support/test_files.h"

namespace kvmail {
namespace {

using testing::ScriptedServer;

// The message limit of these polls: far below the real one, which only makes
// the flood longer.
constexpr std::size_t kTestMessageBytes = 1024 * 1024;

// Bytes the kernel may hold in flight on loopback between the server's sends
// and the client's reads: the flood the server counts goes this far beyond
// what the client read before it closed.
constexpr std::size_t kSocketSlack = 32 * 1024 * 1024;

void Login(ScriptedServer& server) {
  server.Expect("CAPA")
      .Send("-ERR")
      .Expect("USER alice")
      .Send("+OK")
      .Expect("PASS secret")
      .Send("+OK");
}

// A poll of an empty mailbox after the greeting given.
void EmptyMailbox(ScriptedServer& server) {
  Login(server);
  server.Expect("STAT").Send("+OK 0 0").Expect("QUIT").Send("+OK").ExpectClosed();
}

// One waiting message whose LIST reply is `list`, up to RETR 1.
void OneMessageUpToRetrieve(ScriptedServer& server, const std::string& list) {
  server.Send("+OK ready");
  Login(server);
  server.Expect("STAT").Send("+OK 1 100").Expect("LIST 1").Send(list).Expect("RETR 1");
}

struct Case {
  const char* source;
  std::function<void(ScriptedServer&)> script;
  std::string status;  // the poll's last and only status after "new messages"
  std::string detail;  // in the failure's line on standard error; empty: none
  std::string journal;
  std::size_t flood_limit = 0;  // the read limit that must stop a flood
};

std::vector<Case> Cases() {
  using test::Lines;
  // Bytes before the LF, the CR counted.
  const std::string at_limit = "+OK " + std::string(kMaxLineLength - 5, 'g');
  const std::string over_limit = at_limit + "g";
  const std::string failed(kStatusPollFailed);
  const std::string empty = NoNewMessagesStatus("alice");
  const std::string one = NewMessagesStatus("alice", 1);
  const std::string message = "+OK\r\nSubject: hi\r\n\r\nbody\r\n.\r\n";
  return {
      {"a greeting line at the line limit",
       [=](ScriptedServer& s) {
         s.Send(at_limit);
         EmptyMailbox(s);
       },
       empty, "", ""},
      {"a greeting line one byte over the limit",
       [=](ScriptedServer& s) { s.Send(over_limit).ExpectClosed(); }, failed,
       "EIdReadLnMaxLineLengthExceeded", ""},
      {"a STAT reply over the limit",
       [=](ScriptedServer& s) {
         s.Send("+OK ready");
         Login(s);
         s.Expect("STAT").Send("+OK 1 " + std::string(kMaxLineLength, '7')).ExpectClosed();
       },
       failed, "EIdReadLnMaxLineLengthExceeded", ""},
      {"a greeting whose continuation lines never end",
       [](ScriptedServer& s) { s.Flood("+OK-still greeting\r\n"); }, failed, "EIdReadLimitExceeded",
       "", kMaxReplyBytes},
      {"a capability listing that never ends",
       [](ScriptedServer& s) { s.Send("+OK ready").Expect("CAPA").Send("+OK").Flood("X-CAP\r\n"); },
       failed, "EIdReadLimitExceeded", "", kMaxReplyBytes},
      {"a STAT count far beyond 32 bits",
       [](ScriptedServer& s) {
         s.Send("+OK ready");
         Login(s);
         s.Expect("STAT").Send("+OK 99999999999999999999 1").ExpectClosed();
       },
       failed, "is not a valid integer value", ""},
      // A count of zero or less is an empty mailbox, as is a reply without one.
      {"a negative STAT count",
       [](ScriptedServer& s) {
         s.Send("+OK ready");
         Login(s);
         s.Expect("STAT").Send("+OK -3 0").Expect("QUIT").Send("+OK").ExpectClosed();
       },
       empty, "", ""},
      {"a LIST size far beyond 32 bits: too large, deleted unread",
       [](ScriptedServer& s) {
         s.Send("+OK ready");
         Login(s);
         s.Expect("STAT").Send("+OK 1 100").Expect("LIST 1").Send("+OK 1 99999999999999");
         s.Expect("DELE 1").Send("+OK").Expect("QUIT").Send("+OK").ExpectClosed();
       },
       one, "", ""},
      {"a negative LIST size: read as a small message",
       [=](ScriptedServer& s) {
         OneMessageUpToRetrieve(s, "+OK 1 -7");
         s.SendRaw(message).Expect("DELE 1").Send("+OK").Expect("QUIT").Send("+OK").ExpectClosed();
       },
       one, "", Lines({"hi"})},
      {"a LIST reply without a size: read as a small message",
       [=](ScriptedServer& s) {
         OneMessageUpToRetrieve(s, "+OK");
         s.SendRaw(message).Expect("DELE 1").Send("+OK").Expect("QUIT").Send("+OK").ExpectClosed();
       },
       one, "", Lines({"hi"})},
      {"a message that never ends",
       [](ScriptedServer& s) {
         OneMessageUpToRetrieve(s, "+OK 1 40");
         s.SendRaw("+OK\r\nSubject: endless\r\n\r\n").Flood("and on and on\r\n");
       },
       failed, "EIdReadLimitExceeded", "", kTestMessageBytes},
      {"a rejected body that never ends: its rest is skipped within the limit",
       [](ScriptedServer& s) {
         OneMessageUpToRetrieve(s, "+OK 1 40");
         s.SendRaw(
              "+OK\r\nSubject: endless\r\nMIME-Version: 1.0\r\n"
              "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
              "Content-Type: application/mac-binhex40\r\n\r\nno colons here\r\n--b--\r\n")
             .Flood("and on\r\n");
       },
       failed, "EIdReadLimitExceeded", "", kTestMessageBytes},
      {"a STAT reply that never comes",
       [](ScriptedServer& s) {
         s.Send("+OK ready");
         Login(s);
         s.Expect("STAT").Stall();
       },
       failed, "EIdReadTimeout", ""},
      {"a message that stops half way",
       [](ScriptedServer& s) {
         OneMessageUpToRetrieve(s, "+OK 1 40");
         s.SendRaw("+OK\r\nSubject: cut\r\n\r\nfirst half of a li").Stall();
       },
       failed, "EIdReadTimeout", ""},
  };
}

TEST(PollHostileServer, EveryPollEndsWithOneStatusAndBoundedReading) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.source);
    test::TempWorkDir dir;
    test::FakePollSettings settings;
    test::FakeJournalSettings journal_settings;
    test::RecordingStatus status;
    test::FixedClock clock;
    JournalWriter journal(journal_settings, status, clock, "UTF-8");
    PollState state(std::string(kPollStateFileName), [](std::string_view) {});
    TIdMessage message;
    std::filesystem::create_directory(dir.path() / "tmp");
    message.SetAttachmentTempDirectory((dir.path() / "tmp").string());

    ScriptedServer server;
    c.script(server);
    server.Start();
    TIdPOP3 pop3;
    test::SetUpAccount(pop3, "127.0.0.1", server.Port(), 300);
    pop3.SetMaxMessageBytes(kTestMessageBytes);
    PollCycle(pop3, message, settings, journal, status, state).Run();
    server.Finish();

    ASSERT_FALSE(status.statuses.empty());
    EXPECT_EQ(status.statuses.back(), c.status);
    EXPECT_LE(std::count(status.statuses.begin(), status.statuses.end(), kStatusPollFailed), 1);
    if (c.detail.empty()) {
      EXPECT_TRUE(status.details.empty()) << status.details.front();
    } else {
      ASSERT_EQ(status.details.size(), 1u);
      EXPECT_NE(status.details[0].find(c.detail), std::string::npos) << status.details[0];
    }
    EXPECT_EQ(std::filesystem::exists("journal.csv") ? test::ReadFile("journal.csv") : "",
              c.journal);
    EXPECT_FALSE(pop3.Connected());
    if (c.flood_limit > 0) {
      EXPECT_GT(server.FloodedBytes(), c.flood_limit);
      EXPECT_LT(server.FloodedBytes(), c.flood_limit + kSocketSlack);
    }
    message.Clear();
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "tmp"));
  }
}

}  // namespace
}  // namespace kvmail
