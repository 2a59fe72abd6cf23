// Faults injected into whole polls. A mixed mailbox is polled with each of its
// operations failing in turn (the connect, every write, every read; with small
// reads, inside a message's data), then polled cleanly; and local faults hit
// the journal, the state file's folder and the attachments' folder during a
// poll. Whatever fails, a poll ends with one status, no message leaves the
// server before all of its journal pieces landed, no piece lands twice, no
// temporary file stays behind, and the next clean poll logs the rest and
// empties the mailbox.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/poll_cycle.h"
#include "app/status_texts.h"
#include "tests/app/poll_fixtures.h"
#include "tests/support/fake_mailbox.h"
#include "tests/support/test_files.h"

namespace kvmail {
namespace {

using test::Lines;
using test::Message;
using testing::FakeMailbox;

// The mailbox: a small message, one over the size limit (deleted unread), a
// multipart with an attachment, and a Subject split into three pieces.
struct MailboxMessage {
  std::string text;
  std::vector<std::string> pieces;  // empty: never logged
};

std::vector<MailboxMessage> MixedMailbox() {
  std::string attachment_data;
  for (int i = 0; i < 6; ++i) attachment_data += "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g\n";
  return {
      {Message("small one"), {"small one"}},
      {Message("too large", std::string(5000, 'x') + "\n"), {}},
      {"From: c@example.test\nSubject: =?utf-8?Q?with_attachment?=\nMIME-Version: 1.0\n"
       "Content-Type: multipart/mixed; boundary=\"b1\"\n\npreamble\n--b1\n"
       "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n\n"
       "za=C5=BC=C3=B3=C5=82=C4=87\n--b1\nContent-Type: application/octet-stream; name=a.bin\n"
       "Content-Transfer-Encoding: base64\nContent-Disposition: attachment; filename=a.bin\n\n" +
           attachment_data + "--b1--\n",
       {"with attachment"}},
      {Message("split a;split b;split c"), {"split a", "split b", "split c"}},
  };
}

// One poll's world in a working folder of its own: the mailbox, the journal,
// the state file and the attachments' folder "tmp".
class PollWorld {
 public:
  explicit PollWorld(const std::vector<MailboxMessage>& messages,
                     std::string state_path = std::string(kPollStateFileName))
      : state(std::move(state_path),
              [this](std::string_view line) { status.details.emplace_back(line); }) {
    for (const MailboxMessage& m : messages) mailbox->Add(m.text);
    settings.split = true;
    test::SetUpAccount(pop3, "mailbox.test", 110, 60000);
    pop3.SetIOHandler(std::make_unique<TIdIOHandler>(mailbox->Connector()));
    std::filesystem::create_directory("tmp");
    message.SetAttachmentTempDirectory((dir.path() / "tmp").string());
    state.Load();
  }

  // Runs one poll; the statuses it showed.
  std::vector<std::string> Poll() {
    status.statuses.clear();
    status.details.clear();
    PollCycle(pop3, message, settings, journal, status, state).Run();
    return status.statuses;
  }
  std::vector<std::string> JournalLines() const {
    std::vector<std::string> lines;
    const std::string text =
        std::filesystem::exists("journal.csv") ? test::ReadFile("journal.csv") : "";
    for (std::size_t begin = 0, end; (end = text.find("\r\n", begin)) != std::string::npos;
         begin = end + 2) {
      lines.push_back(text.substr(begin, end - begin));
    }
    return lines;
  }
  // Temporary files left once the message is cleared.
  std::size_t TempFilesAfterClear() {
    message.Clear();
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator(dir.path() / "tmp"), {}));
  }

  test::TempWorkDir dir;
  std::shared_ptr<FakeMailbox> mailbox = std::make_shared<FakeMailbox>();
  test::FakePollSettings settings;
  test::FakeJournalSettings journal_settings;
  test::RecordingStatus status;
  test::FixedClock clock;
  JournalWriter journal{journal_settings, status, clock, "UTF-8"};
  PollState state;
  TIdPOP3 pop3;
  TIdMessage message;
};

// Every message that left the server has all of its pieces in the journal,
// and no piece is there twice.
void ExpectNothingLostOrRepeated(const PollWorld& world,
                                 const std::vector<MailboxMessage>& messages) {
  const std::vector<std::string> journal = world.JournalLines();
  std::map<std::string, int> count;
  for (const std::string& line : journal) ++count[line];
  for (const auto& [line, n] : count) EXPECT_EQ(n, 1) << "logged twice: " << line;
  const std::vector<std::string>& left = world.mailbox->Messages();
  for (const MailboxMessage& m : messages) {
    FakeMailbox crlf;
    crlf.Add(m.text);
    if (std::find(left.begin(), left.end(), crlf.Messages()[0]) != left.end()) continue;
    for (const std::string& piece : m.pieces) {
      EXPECT_EQ(count[piece], 1) << "deleted without its piece " << piece;
    }
  }
}

// A connection found gone right after the connect has a status of its own.
bool IsFailureStatus(const std::string& status) {
  return status == kStatusPollFailed || status == kStatusCannotConnect;
}

std::vector<std::string> AllPieces(const std::vector<MailboxMessage>& messages) {
  std::vector<std::string> pieces;
  for (const MailboxMessage& m : messages)
    pieces.insert(pieces.end(), m.pieces.begin(), m.pieces.end());
  std::sort(pieces.begin(), pieces.end());
  return pieces;
}

TEST(PollFaults, EveryOperationOfAWholePollFailsInTurnAndTheNextPollFinishes) {
  const std::vector<MailboxMessage> messages = MixedMailbox();
  for (const std::size_t cap : {std::numeric_limits<std::size_t>::max(), std::size_t{7}}) {
    SCOPED_TRACE("receives of at most " + std::to_string(cap) + " bytes");
    int operations = 0;
    {
      PollWorld clean(messages);
      clean.mailbox->read_cap = cap;
      clean.Poll();
      ASSERT_TRUE(clean.mailbox->Messages().empty());
      operations = clean.mailbox->operations;
    }
    ASSERT_GT(operations, cap == 7 ? 150 : 30);

    for (int n = 0; n < operations; ++n) {
      SCOPED_TRACE("failing operation " + std::to_string(n));
      PollWorld world(messages);
      world.mailbox->read_cap = cap;
      world.mailbox->fail_at = n;
      const std::vector<std::string> failed = world.Poll();
      EXPECT_EQ(std::count_if(failed.begin(), failed.end(), IsFailureStatus), 1);
      ASSERT_FALSE(failed.empty());
      EXPECT_TRUE(IsFailureStatus(failed.back())) << failed.back();
      ExpectNothingLostOrRepeated(world, messages);
      EXPECT_EQ(world.TempFilesAfterClear(), 0u);

      world.mailbox->fail_at = -1;
      const std::vector<std::string> clean = world.Poll();
      EXPECT_EQ(std::count_if(clean.begin(), clean.end(), IsFailureStatus), 0);
      EXPECT_TRUE(world.mailbox->Messages().empty());
      std::vector<std::string> journal = world.JournalLines();
      std::sort(journal.begin(), journal.end());
      EXPECT_EQ(journal, AllPieces(messages));
      EXPECT_EQ(world.TempFilesAfterClear(), 0u);
      if (::testing::Test::HasFailure()) return;  // one broken N tells all
    }
  }
}

// --- Local faults ---------------------------------------------------------

// The world after a poll run in a child process, which cannot report by
// test assertions: its statuses and details, and the messages left.
struct ChildOutcome {
  std::vector<std::string> statuses;
  std::vector<std::string> details;
  std::size_t left = 0;
  std::size_t temp_files = 0;
  int exit_code = -1;
};

// Polls twice in a child process: first with a file size limit of `limit`
// bytes, so that every file write past it fails as on a full disk (SIGXFSZ
// ignored, as the program does), then with the limit lifted. Returns what
// each poll left behind; the journal is on disk for the caller to read.
std::vector<ChildOutcome> PollUnderFileSizeLimit(PollWorld& world, rlim_t limit) {
  const std::string report = (world.dir.path() / "outcome.txt").string();
  const pid_t child = ::fork();
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    const rlimit small{limit, saved.rlim_max};
    if (::setrlimit(RLIMIT_FSIZE, &small) != 0) ::_exit(3);
    std::string out;
    for (int poll = 0; poll < 2; ++poll) {
      world.Poll();
      if (poll == 0 && ::setrlimit(RLIMIT_FSIZE, &saved) != 0) ::_exit(4);
      for (const std::string& s : world.status.statuses) out += "status " + s + "\n";
      for (const std::string& d : world.status.details) out += "detail " + d + "\n";
      out += "left " + std::to_string(world.mailbox->Messages().size()) + "\n";
      out += "temp " + std::to_string(world.TempFilesAfterClear()) + "\n";
      out += "end\n";
    }
    test::WriteFile(report, out);
    ::_exit(0);
  }
  int wait_status = 0;
  std::vector<ChildOutcome> outcomes(1);
  if (child < 0 || ::waitpid(child, &wait_status, 0) != child) return outcomes;
  const std::string text = test::ReadFile(report);
  for (std::size_t begin = 0, end; (end = text.find('\n', begin)) != std::string::npos;
       begin = end + 1) {
    const std::string line = text.substr(begin, end - begin);
    const std::string word = line.substr(0, line.find(' '));
    const std::string rest = line.substr(std::min(line.size(), word.size() + 1));
    ChildOutcome& o = outcomes.back();
    if (word == "status") o.statuses.push_back(rest);
    if (word == "detail") o.details.push_back(rest);
    if (word == "left") o.left = std::stoul(rest);
    if (word == "temp") o.temp_files = std::stoul(rest);
    if (word == "end") outcomes.emplace_back();
  }
  outcomes.pop_back();
  for (ChildOutcome& o : outcomes) {
    o.exit_code = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  }
  return outcomes;
}

bool Contains(const std::vector<std::string>& lines, const std::string& part) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

// A full disk: the first journal line fits, nothing after it. The messages
// whose pieces did not land stay on the server (the attachment, which does
// not fit either, is a rejected body whose Subject then cannot be logged);
// once there is room again the next poll logs them, each piece once.
TEST(PollLocalFaults, AJournalOnAFullDiskKeepsTheRestOnTheServer) {
  const std::vector<MailboxMessage> messages = MixedMailbox();
  PollWorld world(messages);
  const std::vector<ChildOutcome> outcomes =
      PollUnderFileSizeLimit(world, std::string("small one\r\n").size() + 3);
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(outcomes[0].exit_code, 0);
  const std::string journal_error = QuotedStatus(kStatusJournalAccessErrorPrefix, "journal.csv");
  EXPECT_EQ(outcomes[0].statuses,
            (std::vector<std::string>{NewMessagesStatus("alice", 4), journal_error, journal_error}))
      << "one error for the attachment's Subject, one for the first split piece";
  EXPECT_TRUE(Contains(outcomes[0].details, "Message 3: its body was not read (EIdFileError"));
  EXPECT_EQ(outcomes[0].left, 2u);
  EXPECT_EQ(outcomes[0].temp_files, 0u);

  EXPECT_EQ(outcomes[1].statuses, std::vector<std::string>{NewMessagesStatus("alice", 2)});
  EXPECT_EQ(outcomes[1].left, 0u);
  EXPECT_EQ(outcomes[1].temp_files, 0u);
  EXPECT_EQ(test::ReadFile("journal.csv"),
            Lines({"small one", "with attachment", "split a", "split b", "split c"}));
}

// The attachments' folder full (a file size limit below the attachment, above
// every journal line): the attachment is a rejected body, so its Subject is
// logged and the message deleted, and its temporary file goes. The same with
// TMPDIR, where attachments go by default, unwritable or full.
TEST(PollLocalFaults, AnAttachmentThatCannotBeStoredIsARejectedBody) {
  const std::vector<MailboxMessage> messages = MixedMailbox();
  for (const bool use_tmpdir : {false, true}) {
    SCOPED_TRACE(use_tmpdir ? "TMPDIR full" : "the attachment folder full");
    PollWorld world(messages);
    std::optional<test::ScopedEnv> tmpdir;
    if (use_tmpdir) {
      world.message.SetAttachmentTempDirectory("");
      tmpdir.emplace("TMPDIR", (world.dir.path() / "tmp").c_str());
    }
    const std::vector<ChildOutcome> outcomes = PollUnderFileSizeLimit(world, 100);
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[0].statuses, std::vector<std::string>{NewMessagesStatus("alice", 4)});
    EXPECT_TRUE(Contains(outcomes[0].details, "Message 3: its body was not read (EIdFileError"));
    EXPECT_EQ(outcomes[0].left, 0u);
    EXPECT_EQ(outcomes[0].temp_files, 0u);
    EXPECT_EQ(test::ReadFile("journal.csv"),
              Lines({"small one", "with attachment", "split a", "split b", "split c"}));
  }

  PollWorld world(messages);
  world.message.SetAttachmentTempDirectory("");
  std::filesystem::permissions(world.dir.path() / "tmp", std::filesystem::perms::owner_read |
                                                             std::filesystem::perms::owner_exec);
  test::ScopedEnv tmpdir("TMPDIR", (world.dir.path() / "tmp").c_str());
  {
    test::FileModesBindRoot as_user;
    world.Poll();
  }
  EXPECT_TRUE(Contains(world.status.details, "Message 3: its body was not read (EIdFileError"));
  EXPECT_TRUE(world.mailbox->Messages().empty());
  EXPECT_EQ(world.TempFilesAfterClear(), 0u);
  EXPECT_EQ(test::ReadFile("journal.csv"),
            Lines({"small one", "with attachment", "split a", "split b", "split c"}));
}

// The journal made read-only between two messages: the first is logged and
// deleted, the others stay until it can be written again.
TEST(PollLocalFaults, AJournalMadeUnwritableMidPollKeepsTheRestOnTheServer) {
  const std::vector<MailboxMessage> messages = MixedMailbox();
  PollWorld world(messages);
  world.mailbox->on_command = [](const std::string& command) {
    if (command == "LIST 2")
      std::filesystem::permissions("journal.csv", std::filesystem::perms::owner_read);
  };
  {
    test::FileModesBindRoot as_user;
    world.Poll();
  }
  const std::string journal_error = QuotedStatus(kStatusJournalAccessErrorPrefix, "journal.csv");
  EXPECT_EQ(world.status.statuses, (std::vector<std::string>{NewMessagesStatus("alice", 4),
                                                             journal_error, journal_error}));
  EXPECT_EQ(world.mailbox->Messages().size(), 2u);
  EXPECT_EQ(world.mailbox->quits, 1);

  world.mailbox->on_command = nullptr;
  std::filesystem::permissions(
      "journal.csv", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  world.Poll();
  EXPECT_TRUE(world.mailbox->Messages().empty());
  EXPECT_EQ(test::ReadFile("journal.csv"),
            Lines({"small one", "with attachment", "split a", "split b", "split c"}));
}

// The state file's folder read-only: the poll state lives in memory only, the
// log says so, and a poll that fails midway still logs nothing twice.
TEST(PollLocalFaults, AnUnwritableStateFolderKeepsTheStateInMemory) {
  const std::vector<MailboxMessage> messages = MixedMailbox();
  PollWorld world(messages, "state/" + std::string(kPollStateFileName));
  std::filesystem::create_directory("state");
  std::filesystem::permissions(
      "state", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  world.mailbox->drop_at_command = "RETR 4";
  {
    test::FileModesBindRoot as_user;
    world.Poll();
    EXPECT_EQ(world.status.statuses.back(), kStatusPollFailed);
    EXPECT_TRUE(Contains(world.status.details, "state"));
    world.mailbox->drop_at_command.clear();
    world.Poll();
  }
  EXPECT_EQ(world.status.statuses, std::vector<std::string>{NewMessagesStatus("alice", 4)});
  EXPECT_TRUE(world.mailbox->Messages().empty());
  EXPECT_EQ(test::ReadFile("journal.csv"),
            Lines({"small one", "with attachment", "split a", "split b", "split c"}));
  EXPECT_FALSE(std::filesystem::exists("state/" + std::string(kPollStateFileName)));
}

}  // namespace
}  // namespace kvmail
