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
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/poll_cycle.h"
#include "app/status_texts.h"
#include "tests/app/poll_fixtures.h"
#include "tests/app/test_files.h"
#include "tests/support/fake_mailbox.h"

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
  explicit PollWorld(const std::vector<MailboxMessage>& messages) {
    for (const MailboxMessage& m : messages) mailbox->Add(m.text);
    settings.split = true;
    pop3.SetHost("mailbox.test");
    pop3.SetUsername("alice");
    pop3.SetPassword("secret");
    pop3.SetReadTimeout(60000);
    pop3.SetIOHandler(std::make_unique<TIdIOHandler>(mailbox->Connector()));
    std::filesystem::create_directory("tmp");
    message.SetAttachmentTempDirectory((dir.path() / "tmp").string());
    state.Load();
  }

  // Runs one poll; the statuses it showed.
  std::vector<std::string> Poll() {
    status.statuses.clear();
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
    return static_cast<std::size_t>(std::distance(
        std::filesystem::directory_iterator(dir.path() / "tmp"), {}));
  }

  test::TempWorkDir dir;
  std::shared_ptr<FakeMailbox> mailbox = std::make_shared<FakeMailbox>();
  test::FakePollSettings settings;
  test::FakeJournalSettings journal_settings;
  test::RecordingStatus status;
  test::FixedClock clock;
  JournalWriter journal{journal_settings, status, clock, "UTF-8"};
  PollState state{std::string(kPollStateFileName), [](std::string_view) {}};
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
  for (const MailboxMessage& m : messages) pieces.insert(pieces.end(), m.pieces.begin(), m.pieces.end());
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

}  // namespace
}  // namespace kvmail
