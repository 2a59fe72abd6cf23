// The poll against an in-process mailbox (whole polls with refusals, drops and
// silence at chosen points, and the poll state across polls), and one poll
// against the scripted loopback server for the exact conversation.
#include "app/poll_cycle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/status_texts.h"
#include "tests/app/poll_fixtures.h"
#include "tests/support/fake_mailbox.h"
#include "tests/support/scripted_server.h"
#include "tests/support/test_files.h"

namespace kvmail {
namespace {

using test::FakeJournalSettings;
using test::FakePollSettings;
using test::FixedClock;
using test::Lines;
using test::Message;
using test::ReadFile;
using test::RecordingStatus;
using test::TempWorkDir;
using testing::FakeMailbox;

// Connects the POP3 client to an in-process FakeMailbox and keeps the journal and the poll state
// file in a temporary work folder. Members are declared in the order they depend on one another,
// and poll_ comes last so that every reference it takes is already built.
class PollCycleTest : public ::testing::Test {
 protected:
  PollCycleTest() {
    test::SetUpAccount(pop3_, "mailbox.test", 110, 60000);
    // The IO handler is built on the mailbox's connector, so the client's commands reach mailbox_
    // and are recorded in its command list.
    pop3_.SetIOHandler(std::make_unique<TIdIOHandler>(mailbox_->Connector()));
    std::filesystem::create_directory("tmp");
    // Attachments spill into the work folder's tmp, where TempFiles counts what a poll leaves
    // behind.
    message_.SetAttachmentTempDirectory((dir_.path() / "tmp").string());
    state_.Load();
  }

  std::string Journal() const {
    // A journal never created reads as empty, so a test can compare with "" when nothing was
    // logged.
    return std::filesystem::exists("journal.csv") ? ReadFile("journal.csv") : "";
  }
  // The commands of the last connection.
  std::vector<std::string> CommandsSince(std::size_t first) const {
    // first is a position in the mailbox's cumulative command list, taken before a poll, so only
    // that poll's commands come back.
    return {mailbox_->commands.begin() + static_cast<std::ptrdiff_t>(first),
            mailbox_->commands.end()};
  }
  std::size_t TempFiles() const {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path() / "tmp")) {
      // The bool adds 0 or 1, counting only files whose names start with KVMail.
      count += entry.path().filename().string().starts_with("KVMail");
    }
    return count;
  }

  TempWorkDir dir_;
  std::shared_ptr<FakeMailbox> mailbox_ = std::make_shared<FakeMailbox>();
  FakePollSettings settings_;
  FakeJournalSettings journal_settings_;
  RecordingStatus status_;
  FixedClock clock_;
  JournalWriter journal_{journal_settings_, status_, clock_, "UTF-8"};
  PollState state_{std::string(kPollStateFileName),
                   [this](std::string_view line) { status_.details.emplace_back(line); }};
  TIdPOP3 pop3_;
  TIdMessage message_;
  PollCycle poll_{pop3_, message_, settings_, journal_, status_, state_};
};

TEST_F(PollCycleTest, LogsEverySubjectDeletesEveryMessageAndQuits) {
  mailbox_->Add(Message("first"));
  mailbox_->Add(Message("=?UTF-8?Q?za=C5=BC=C3=B3=C5=82=C4=87?= gęś"));
  mailbox_->Add("Subject: third\n\n.\n..dot\n");
  poll_.Run();

  // The encoded word decodes to UTF-8. The raw "gęś" has four non-ASCII bytes (ę and ś are two
  // bytes each), and each comes out as "?".
  EXPECT_EQ(Journal(), Lines({"first", "zażółć g????", "third"}));
  EXPECT_EQ(status_.statuses, std::vector<std::string>{NewMessagesStatus("alice", 3)});
  EXPECT_TRUE(mailbox_->Messages().empty());
  EXPECT_EQ(mailbox_->quits, 1);
  // Skipping the three login commands, each message is listed, retrieved and deleted in turn, and
  // the poll ends with one QUIT.
  EXPECT_EQ(CommandsSince(3),
            (std::vector<std::string>{"STAT", "LIST 1", "RETR 1", "DELE 1", "LIST 2", "RETR 2",
                                      "DELE 2", "LIST 3", "RETR 3", "DELE 3", "QUIT"}));
  EXPECT_FALSE(std::filesystem::exists(kPollStateFileName)) << "nothing to remember after QUIT";
}

TEST_F(PollCycleTest, AnEmptyMailboxSaysSoAndQuits) {
  // Both forms of the STAT reply must read as an empty mailbox.
  for (const bool without_count : {false, true}) {
    SCOPED_TRACE(without_count ? "+OK without a count" : "+OK 0 0");
    mailbox_->stat_without_count = without_count;
    status_.statuses.clear();
    const std::size_t first = mailbox_->commands.size();
    poll_.Run();
    EXPECT_EQ(status_.statuses, std::vector<std::string>{NoNewMessagesStatus("alice")});
    EXPECT_EQ(CommandsSince(first),
              (std::vector<std::string>{"CAPA", "USER alice", "PASS secret", "STAT", "QUIT"}));
  }
  EXPECT_EQ(Journal(), "");
}

TEST_F(PollCycleTest, AMessageOverTheSizeLimitIsDeletedUnread) {
  const std::string head = Message("at the limit", "");
  // Each "\n" costs one more byte on the wire as CRLF. The padding fills the first message to
  // exactly 4096 bytes, counting the final line break, so it sits right at the limit.
  const std::size_t head_on_wire = head.size() + std::count(head.begin(), head.end(), '\n');
  mailbox_->Add(head + std::string(4096 - head_on_wire - 2, 'x') + "\n");
  mailbox_->Add(Message("over the limit", std::string(4100, 'y') + "\n"));
  ASSERT_EQ(mailbox_->Messages()[0].size(), 4096u);
  poll_.Run();

  EXPECT_EQ(Journal(), Lines({"at the limit"}));
  EXPECT_TRUE(mailbox_->Messages().empty());
  const std::vector<std::string>& commands = mailbox_->commands;
  // The 4096-byte message is read, so the limit is inclusive. The larger one is deleted without
  // ever being retrieved.
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "RETR 2"), 0);
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "DELE 2"), 1);
}

TEST_F(PollCycleTest, ARefusedRetrieveLeavesThatMessageAndTheRestGoOn) {
  mailbox_->Add(Message("one"));
  mailbox_->Add(Message("two"));
  mailbox_->Add(Message("three"));
  // refuse_retr holds the message numbers whose RETR the mailbox refuses.
  mailbox_->refuse_retr = {2};
  poll_.Run();

  EXPECT_EQ(Journal(), Lines({"one", "three"}));
  ASSERT_EQ(mailbox_->Messages().size(), 1u);
  EXPECT_NE(mailbox_->Messages()[0].find("Subject: two"), std::string::npos);
  EXPECT_EQ(mailbox_->quits, 1);
  // The count comes from STAT, so the refused message is included.
  EXPECT_EQ(status_.statuses, std::vector<std::string>{NewMessagesStatus("alice", 3)});
}

// settings_ changes between runs of the same poll_, so the cycle must read split and mark afresh
// on each run.
TEST_F(PollCycleTest, SplitsAsTheSettingsSayAtTheMomentOfThePoll) {
  struct Case {
    bool split;
    std::string mark;
    std::string subject;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {false, ";", "a;b", {"a;b"}},
      {true, "", "a;b", {"a;b"}},
      {true, ";", "a;;b;", {"a", "", "b"}},
      {true, ";", ";a;", {"", "a"}},
      {true, ";", "", {""}},
      {true, "|", "x|y", {"x", "y"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject + (c.split ? " split at " + c.mark : " not split"));
    // A fresh journal per case. Each poll empties the mailbox, so the only message is the one just
    // added.
    std::filesystem::remove("journal.csv");
    settings_.split = c.split;
    settings_.mark = c.mark;
    mailbox_->Add(Message(c.subject));
    poll_.Run();
    EXPECT_EQ(Journal(), Lines(c.lines));
  }
}

TEST_F(PollCycleTest, AWrongPasswordFailsThePollAndTheNextOneTriesAgain) {
  mailbox_->Add(Message("waiting"));
  pop3_.SetPassword("wrong");
  poll_.Run();
  EXPECT_EQ(status_.statuses, std::vector<std::string>{std::string(kStatusPollFailed)});
  ASSERT_FALSE(status_.details.empty());
  EXPECT_NE(status_.details.back().find("EIdReplyPOP3Error"), std::string::npos);
  EXPECT_NE(status_.details.back().find("Authentication failed"), std::string::npos);
  EXPECT_EQ(status_.details.back().find("wrong"), std::string::npos) << "never the password";
  // The poll closed the connection right after the failed PASS, without sending QUIT.
  EXPECT_EQ(mailbox_->commands.back(), "PASS wrong") << "closed without QUIT";
  EXPECT_EQ(Journal(), "");

  // The message stayed on the server, so the next poll with the right password logs it.
  pop3_.SetPassword("secret");
  poll_.Run();
  EXPECT_EQ(Journal(), Lines({"waiting"}));
  EXPECT_TRUE(mailbox_->Messages().empty());
}

// The server undoes the deletions of a poll that ends without QUIT; the poll
// state keeps the next poll from logging those messages again.
TEST_F(PollCycleTest, AConnectionLostMidwayLogsNothingTwice) {
  for (const char* subject : {"m1", "m2", "m3", "m4", "m5"}) mailbox_->Add(Message(subject));
  // drop_at_command makes the mailbox drop the connection at that command, after m1 and m2 were
  // logged and their DELE sent.
  mailbox_->drop_at_command = "RETR 3";
  poll_.Run();
  EXPECT_EQ(Journal(), Lines({"m1", "m2"}));
  EXPECT_EQ(status_.statuses.back(), kStatusPollFailed);
  EXPECT_NE(status_.details.back().find("EIdSocketError"), std::string::npos);
  // With no QUIT, none of the deletions took, and all five messages remain.
  EXPECT_EQ(mailbox_->Messages().size(), 5u);
  EXPECT_TRUE(std::filesystem::exists(kPollStateFileName));

  mailbox_->drop_at_command.clear();
  const std::size_t first = mailbox_->commands.size();
  poll_.Run();
  // m1 and m2 are read again but not logged again, and all five are deleted this time.
  EXPECT_EQ(Journal(), Lines({"m1", "m2", "m3", "m4", "m5"}));
  EXPECT_TRUE(mailbox_->Messages().empty());
  const std::vector<std::string> commands = CommandsSince(first);
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "DELE 1"), 1);
  // After a clean QUIT the state file is removed.
  EXPECT_FALSE(std::filesystem::exists(kPollStateFileName));

  // The program may also have ended in between: the state file carries it.
  mailbox_->Add(Message("n1"));
  mailbox_->Add(Message("n2"));
  // n1 is logged and deleted before the drop at LIST 2, and the drop undoes its deletion.
  mailbox_->drop_at_command = "LIST 2";
  poll_.Run();
  mailbox_->drop_at_command.clear();
  // A new PollState loaded from the file stands in for the program starting again; its reporter
  // discards details.
  PollState reloaded(std::string(kPollStateFileName), [](std::string_view) {});
  reloaded.Load();
  PollCycle after_restart(pop3_, message_, settings_, journal_, status_, reloaded);
  after_restart.Run();
  // n1 is not logged a second time, and n2 is logged once.
  EXPECT_EQ(Journal(), Lines({"m1", "m2", "m3", "m4", "m5", "n1", "n2"}));
  EXPECT_TRUE(mailbox_->Messages().empty());
}

// Found by the soak: a message logged by a failed poll whose RETR a later
// poll's server refused was forgotten at that poll's QUIT, and logged again.
TEST_F(PollCycleTest, AMessageLeftUnreadKeepsWhatAnEarlierPollLogged) {
  mailbox_->Add(Message("m1"));
  mailbox_->Add(Message("m2"));
  // First poll: m1 is logged, then the connection drops at RETR 2.
  mailbox_->drop_at_command = "RETR 2";
  poll_.Run();
  EXPECT_EQ(Journal(), Lines({"m1"}));

  mailbox_->drop_at_command.clear();
  // Second poll: RETR 1 is refused, so m1 stays on the server, and m2 is logged and deleted. The
  // state must still remember m1 as logged across this poll's QUIT.
  mailbox_->refuse_retr = {1};
  poll_.Run();
  EXPECT_EQ(Journal(), Lines({"m1", "m2"}));
  EXPECT_EQ(mailbox_->Messages().size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(kPollStateFileName));

  mailbox_->refuse_retr.clear();
  // Third poll: m1 is read but not logged again, then deleted, and with nothing left to remember
  // the state file goes.
  poll_.Run();
  EXPECT_EQ(Journal(), Lines({"m1", "m2"}));
  EXPECT_TRUE(mailbox_->Messages().empty());
  EXPECT_FALSE(std::filesystem::exists(kPollStateFileName));
}

TEST_F(PollCycleTest, ASilentServerEndsAtTheReadTimeOutAndTheNextPollWorks) {
  mailbox_->Add(Message("one"));
  mailbox_->Add(Message("two"));
  // stall_at_command makes the mailbox go silent at that command, so the poll ends only at the
  // client's read time-out.
  mailbox_->stall_at_command = "RETR 2";
  poll_.Run();
  EXPECT_EQ(status_.statuses.back(), kStatusPollFailed);
  EXPECT_NE(status_.details.back().find("EIdReadTimeout"), std::string::npos);
  EXPECT_EQ(Journal(), Lines({"one"}));

  mailbox_->stall_at_command.clear();
  poll_.Run();
  EXPECT_EQ(Journal(), Lines({"one", "two"}));
  EXPECT_TRUE(mailbox_->Messages().empty());
}

TEST_F(PollCycleTest, AJournalThatCannotBeWrittenKeepsTheMessagesOnTheServer) {
  mailbox_->Add(Message("one"));
  mailbox_->Add(Message("two"));
  // The folder does not exist, so every append fails.
  journal_settings_.name = "missing/journal.csv";
  poll_.Run();
  const std::string failed = QuotedStatus(kStatusJournalAccessErrorPrefix, "missing/journal.csv");
  // One status for the count, then one access error for each of the two messages whose line could
  // not be written.
  EXPECT_EQ(status_.statuses,
            (std::vector<std::string>{NewMessagesStatus("alice", 2), failed, failed}));
  // No DELE is sent for a message whose line did not land, so both stay for the next poll.
  EXPECT_EQ(mailbox_->Messages().size(), 2u);
  EXPECT_EQ(mailbox_->quits, 1) << "the poll itself went well";
  EXPECT_EQ(std::count(mailbox_->commands.begin(), mailbox_->commands.end(), "DELE 1"), 0);

  journal_settings_.name = "journal.csv";
  poll_.Run();
  EXPECT_EQ(Journal(), Lines({"one", "two"}));
  EXPECT_TRUE(mailbox_->Messages().empty());
}

TEST_F(PollCycleTest, ALaterPieceThatFailsKeepsTheMessageAndTheLandedPieces) {
  settings_.split = true;
  mailbox_->Add(Message("a;b;c"));
  journal_settings_.names = {"journal.csv", "missing/journal.csv"};
  poll_.Run();
  EXPECT_EQ(Journal(), Lines({"a"}));
  EXPECT_EQ(mailbox_->Messages().size(), 1u);
  EXPECT_EQ(mailbox_->quits, 1);
  EXPECT_TRUE(std::filesystem::exists(kPollStateFileName)) << "remembered across the QUIT";

  // The second poll adds only the pieces that did not land the first time.
  poll_.Run();
  EXPECT_EQ(Journal(), Lines({"a", "b", "c"}));
  EXPECT_TRUE(mailbox_->Messages().empty());
  EXPECT_FALSE(std::filesystem::exists(kPollStateFileName));
}

TEST_F(PollCycleTest, AJournalThatIsAFifoIsRefusedWithoutWaiting) {
  // A writer opening a FIFO for writing would block until a reader appears; the journal must
  // refuse it instead, and the message stays.
  ASSERT_EQ(::mkfifo("journal.csv", 0600), 0);
  mailbox_->Add(Message("one"));
  poll_.Run();
  EXPECT_EQ(status_.statuses.back(), QuotedStatus(kStatusJournalAccessErrorPrefix, "journal.csv"));
  EXPECT_EQ(mailbox_->Messages().size(), 1u);
}

TEST_F(PollCycleTest, ARefusedQuitFailsThePollAndTheStateStays) {
  mailbox_->Add(Message("one"));
  // With QUIT refused, the deletion does not take. The next poll finds "one" again and must not
  // log it twice.
  mailbox_->refuse_quit = true;
  poll_.Run();
  EXPECT_EQ(status_.statuses.back(), kStatusPollFailed);
  EXPECT_EQ(Journal(), Lines({"one"}));
  mailbox_->refuse_quit = false;
  poll_.Run();
  EXPECT_EQ(Journal(), Lines({"one"}));
  EXPECT_TRUE(mailbox_->Messages().empty());
}

TEST_F(PollCycleTest, ADamagedOrUnwritableStateFileNeverStopsThePoll) {
  test::WriteFile(std::string(kPollStateFileName), "garbage\n");
  // Loading garbage only reports a detail, and the poll still logs and deletes.
  state_.Load();
  EXPECT_FALSE(status_.details.empty());
  mailbox_->Add(Message("one"));
  poll_.Run();
  EXPECT_EQ(Journal(), Lines({"one"}));
  EXPECT_TRUE(mailbox_->Messages().empty());

  std::filesystem::remove(kPollStateFileName);
  // A directory in the state file's place makes both load and save fail, and the poll still
  // completes.
  std::filesystem::create_directory(kPollStateFileName);  // cannot be opened as a file
  state_.Load();
  status_.details.clear();
  mailbox_->Add(Message("two"));
  poll_.Run();
  EXPECT_EQ(Journal(), Lines({"one", "two"}));
  EXPECT_TRUE(mailbox_->Messages().empty());
  // The save failure is reported as a detail, not as a status.
  EXPECT_FALSE(status_.details.empty());
}

// A message that its own content makes fail must not stall the mailbox: its
// rest is read off the connection and its Subject logged, and it is deleted.
TEST_F(PollCycleTest, ABodyADecoderRejectsIsLoggedAndDeleted) {
  // Each body makes a decoder throw partway through the message. The message sits between two good
  // ones, so the test also shows the connection stays usable for the next message.
  const std::string binhex_without_colons =
      "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n\n--b\n"
      "Content-Type: application/mac-binhex40\n\nno colons here\n--b--\nafter\n";
  const std::string bad_uuencode = "\nbegin 644 x.bin\nz-not-a-length\nmore\nend\n";
  const std::string over_long_line = "\ntext\n" + std::string(20000, 'x') + "\nmore\n";
  const std::string attachment =
      "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n\n--b\n"
      "Content-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n\n"
      "AAEC\n--b--\n";
  struct Case {
    std::string body;
    const char* why;
    const char* source;
  };
  const Case cases[] = {
      {binhex_without_colons, "EIdMissingColon", "BinHex 4.0 without colons"},
      {bad_uuencode, "Unrecognized UUE encoding scheme.", "an unknown uuencoding"},
      {over_long_line, "EIdReadLnMaxLineLengthExceeded", "a body line over the limit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    std::filesystem::remove("journal.csv");
    status_.details.clear();
    mailbox_->Add(Message("before"));
    mailbox_->Add("Subject: rejected\n" + c.body);
    mailbox_->Add(Message("after"));
    // A size LIST cannot tell is read as a small message, whatever it holds.
    mailbox_->hide_size = {2};
    poll_.Run();
    EXPECT_EQ(Journal(), Lines({"before", "rejected", "after"}));
    EXPECT_TRUE(mailbox_->Messages().empty());
    EXPECT_EQ(status_.statuses.back(), NewMessagesStatus("alice", 3));
    // Exactly one detail line, and it concerns message 2 alone.
    ASSERT_EQ(status_.details.size(), 1u);
    EXPECT_NE(status_.details[0].find("Message 2: its body was not read"), std::string::npos);
    EXPECT_NE(status_.details[0].find(c.why), std::string::npos) << status_.details[0];
  }

  // An attachment that cannot be stored is a rejected body too.
  std::filesystem::remove("journal.csv");
  message_.SetAttachmentTempDirectory((dir_.path() / "tmp" / "gone").string());
  std::filesystem::create_directory(dir_.path() / "tmp" / "gone");
  mailbox_->Add("Subject: with attachment\n" + attachment);
  status_.details.clear();
  {
    // With only read and execute on the folder, no attachment file can be created in it.
    std::filesystem::permissions(dir_.path() / "tmp" / "gone", std::filesystem::perms::owner_read |
                                                                 std::filesystem::perms::owner_exec);
    test::FileModesBindRoot as_user;
    poll_.Run();
  }
  EXPECT_EQ(Journal(), Lines({"with attachment"}));
  EXPECT_TRUE(mailbox_->Messages().empty());
  EXPECT_NE(status_.details.back().find("EIdFileError"), std::string::npos);
  // No KVMail temporary file is left behind in tmp.
  EXPECT_EQ(TempFiles(), 0u);
}

TEST_F(PollCycleTest, AHeaderBlockThatCannotBeReadLeavesTheMessageAndThePollGoesOn) {
  // The 20000-character header line makes the header block unreadable. Unlike a bad body, the
  // message is left on the server and not logged.
  mailbox_->Add("Subject: too long\nX-Long: " + std::string(20000, 'h') + "\n\nbody\n");
  mailbox_->Add(Message("next"));
  mailbox_->hide_size = {1};
  poll_.Run();
  EXPECT_EQ(Journal(), Lines({"next"}));
  ASSERT_EQ(mailbox_->Messages().size(), 1u);
  EXPECT_NE(mailbox_->Messages()[0].find("Subject: too long"), std::string::npos);
  // This wording differs from the body case: the whole message was not read.
  EXPECT_NE(status_.details.back().find("Message 1: it was not read"), std::string::npos);
  EXPECT_EQ(mailbox_->quits, 1);
}

// CAPA gets -ERR and the login goes on with USER and PASS. LIST reports 4097 bytes for message 1,
// one byte over the limit, so it is deleted unread. Message 2 arrives raw with its terminating dot
// line.
TEST_F(PollCycleTest, TheConversationOfOnePollOverLoopback) {
  testing::ScriptedServer server;
  server.Send("+OK ready")
      .Expect("CAPA")
      .Send("-ERR")
      .Expect("USER alice")
      .Send("+OK")
      .Expect("PASS secret")
      .Send("+OK")
      .Expect("STAT")
      .Send("+OK 2 5000")
      .Expect("LIST 1")
      .Send("+OK 1 4097")
      .Expect("DELE 1")
      .Send("+OK")
      .Expect("LIST 2")
      .Send("+OK 2 20")
      .Expect("RETR 2")
      .SendRaw("+OK\r\nSubject: hi\r\n\r\nbody\r\n.\r\n")
      .Expect("DELE 2")
      .Send("+OK")
      .Expect("QUIT")
      .Send("+OK")
      .ExpectClosed();
  server.Start();
  TIdPOP3 pop3;
  // A separate client connects over a real socket to the scripted server's port.
  test::SetUpAccount(pop3, "127.0.0.1", server.Port(), 5000);
  PollCycle poll(pop3, message_, settings_, journal_, status_, state_);
  poll.Run();
  // The script ends with ExpectClosed, so the client must close the connection after the QUIT
  // reply.
  server.Finish();
  EXPECT_EQ(Journal(), Lines({"hi"}));
  // The status uses STAT's count of 2, even though message 1 was never read.
  EXPECT_EQ(status_.statuses, std::vector<std::string>{NewMessagesStatus("alice", 2)});
}

}  // namespace
}  // namespace kvmail
