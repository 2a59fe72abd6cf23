#include "app/journal_writer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/status_texts.h"
#include "tests/support/test_files.h"

namespace kvmail {
namespace {

using test::ReadFile;
using test::TempWorkDir;
using test::WriteFile;

struct FakeSettings : JournalSettings {
  bool stamp = false;
  std::string separator;
  std::string name = "journal.csv";
  bool StampDateTime() const override { return stamp; }
  std::string Separator() const override { return separator; }
  std::string JournalFileName() const override { return name; }
};

struct FakeStatus : StatusReporter {
  std::vector<std::string> shown;
  void ShowStatus(std::string_view text) override { shown.emplace_back(text); }
};

// Hands out the given instants one per reading, then repeats the last one.
struct FakeClock : Clock {
  std::vector<std::time_t> instants;
  std::size_t next = 0;
  std::time_t Now() override {
    const std::time_t now = instants.at(next);
    if (next + 1 < instants.size()) ++next;
    return now;
  }
};

// The last second of 29 February 2024 and the first of 1 March, UTC.
constexpr std::time_t kLeapDayEnd = 1709251199;
constexpr std::time_t kMarchFirst = 1709251200;

class JournalWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::setlocale(LC_ALL, "C");
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    clock.instants = {kLeapDayEnd, kMarchFirst};
  }
  void TearDown() override { std::setlocale(LC_ALL, "C"); }

  std::string AccessError() const {
    return QuotedStatus(kStatusJournalAccessErrorPrefix, settings.name);
  }

  TempWorkDir dir;
  FakeSettings settings;
  FakeStatus status;
  FakeClock clock;
};

TEST_F(JournalWriterTest, BuildsEachLineFromTheLiveSettings) {
  struct Row {
    const char* name;
    bool stamp;
    std::string separator;
    std::string piece;
    std::string want;
  };
  // In the C locale %x is mm/dd/yy and %X is HH:MM:SS, and the journal is UTF-8.
  // The date is read before the time, each when it is formatted: across
  // midnight the line carries the old date and the new time.
  const Row rows[] = {
      {"piece alone", false, ";", "abc", "abc\r\n"},
      {"empty piece alone", false, ";", "", "\r\n"},
      {"stamped", true, ";", "abc", "02/29/24;00:00:00;abc\r\n"},
      {"stamped, empty separator", true, "", "abc", "02/29/2400:00:00abc\r\n"},
      {"stamped, empty piece", true, ";", "", "02/29/24;00:00:00;\r\n"},
      {"separator inside the piece", true, ";", "a;b;\"c\"", "02/29/24;00:00:00;a;b;\"c\"\r\n"},
      {"non-ASCII in UTF-8", false, ";", "Zażółć €", "Zażółć €\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    settings.stamp = row.stamp;
    settings.separator = row.separator;
    settings.name = std::string(row.name) + ".csv";
    clock.next = 0;
    JournalWriter writer(settings, status, clock);
    EXPECT_TRUE(writer.AppendJournalLine(row.piece));
    EXPECT_EQ(ReadFile(settings.name), row.want);
  }
  EXPECT_TRUE(status.shown.empty());
}

TEST_F(JournalWriterTest, CreatesAMissingFileAndOnlyEverAppends) {
  JournalWriter writer(settings, status, clock);
  const mode_t old_mask = ::umask(022);
  EXPECT_TRUE(writer.AppendJournalLine("first"));
  ::umask(old_mask);
  struct stat info {};
  ASSERT_EQ(::stat((dir.path() / "journal.csv").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);

  // Deleted behind the writer's back: created again, the line its first.
  std::filesystem::remove(settings.name);
  EXPECT_TRUE(writer.AppendJournalLine("again"));
  EXPECT_TRUE(writer.AppendJournalLine("more"));
  EXPECT_EQ(ReadFile(dir.path() / "journal.csv"), "again\r\nmore\r\n");
  EXPECT_TRUE(status.shown.empty());
}

TEST_F(JournalWriterTest, ReplacesWhatTheCharsetLacks) {
  JournalWriter writer(settings, status, clock, "ISO-8859-2");
  // Polish letters exist in ISO-8859-2; the euro sign does not and becomes
  // "?", while the rest of the line stays.
  EXPECT_TRUE(writer.AppendJournalLine("Zażółć gęślą jaźń €!"));
  EXPECT_EQ(ReadFile(settings.name), "Za\xBF\xF3\xB3\xE6 g\xEA\xB6l\xB1 ja\xBC\xF1 ?!\r\n");
}

TEST_F(JournalWriterTest, FollowsTheUserLocaleForDateTimeAndCharset) {
  // A Polish locale with a one-byte charset, built for this test alone.
  const std::string locales = (dir.path() / "locales").string();
  const std::string build =
      "localedef -i pl_PL -f ISO-8859-2 '" + locales + "/pl_PL.ISO-8859-2' >/dev/null 2>&1";
  std::filesystem::create_directory(locales);
  ASSERT_EQ(std::system(build.c_str()), 0) << "localedef (package locales) is needed";
  ::setenv("LOCPATH", locales.c_str(), 1);
  ASSERT_NE(std::setlocale(LC_ALL, "pl_PL.ISO-8859-2"), nullptr);
  ::unsetenv("LOCPATH");

  EXPECT_EQ(LocaleCharset(), "ISO-8859-2");
  settings.stamp = true;
  settings.separator = "§";  // one byte in ISO-8859-2
  JournalWriter writer(settings, status, clock);
  EXPECT_TRUE(writer.AppendJournalLine("Łódź"));
  EXPECT_EQ(ReadFile(settings.name),
            "29.02.2024\xA7"
            "00:00:00\xA7\xA3\xF3"
            "d\xBC\r\n");

  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(LocaleCharset(), "UTF-8");
}

TEST_F(JournalWriterTest, ReportsTheFileAndKeepsItWhenItCannotBeOpened) {
  std::filesystem::create_directory(dir.path() / "folder");
  WriteFile(dir.path() / "locked.csv", "old\r\n");
  // flock locks belong to an open file description: a second open of the same
  // file conflicts with this one as another program's would.
  const int holder = ::open("locked.csv", O_RDWR | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);

  struct Row {
    const char* why;
    std::string name;
  };
  const Row rows[] = {
      {"locked by another writer", "locked.csv"},
      {"missing folder", "no-such-folder/journal.csv"},
      {"a folder", "folder"},
      {"empty name", ""},
      {"NUL inside the name", std::string("cut.csv\0tail", 12)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    settings.name = row.name;
    status.shown.clear();
    JournalWriter writer(settings, status, clock);
    EXPECT_FALSE(writer.AppendJournalLine("lost"));
    EXPECT_EQ(status.shown, std::vector<std::string>{AccessError()});
  }
  ::close(holder);

  EXPECT_EQ(ReadFile(dir.path() / "locked.csv"), "old\r\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "no-such-folder"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "cut.csv"));
}

// Runs one append in a child process whose file size limit is `limit` bytes,
// with SIGXFSZ ignored so that the write fails instead of killing it. The
// child's exit code says whether the append returned false and reported the
// file, as it must.
int AppendUnderFileSizeLimit(const JournalSettings& settings, Clock& clock, rlim_t limit) {
  const pid_t child = ::fork();
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit small{limit, limit};
    if (::setrlimit(RLIMIT_FSIZE, &small) != 0) ::_exit(3);
    FakeStatus status;
    JournalWriter writer(settings, status, clock);
    const bool landed = writer.AppendJournalLine("a line that does not fit");
    const bool reported =
        status.shown == std::vector<std::string>{QuotedStatus(kStatusJournalAccessErrorPrefix,
                                                              settings.JournalFileName())};
    ::_exit(!landed && reported ? 0 : 1);
  }
  int wait_status = 0;
  if (child < 0 || ::waitpid(child, &wait_status, 0) != child) return -1;
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

TEST_F(JournalWriterTest, AWriteCutShortLeavesOnlyWholeLines) {
  const std::string before = "first\r\n";
  WriteFile(settings.name, before);
  // Room for a few bytes of the line (a short write), and for none (a failed one).
  for (const rlim_t limit : {before.size() + 4, before.size()}) {
    SCOPED_TRACE(limit);
    EXPECT_EQ(AppendUnderFileSizeLimit(settings, clock, limit), 0);
    EXPECT_EQ(ReadFile(settings.name), before);
  }
  // The next line lands right after the last whole one.
  JournalWriter writer(settings, status, clock);
  EXPECT_TRUE(writer.AppendJournalLine("second"));
  EXPECT_EQ(ReadFile(settings.name), "first\r\nsecond\r\n");
}

}  // namespace
}  // namespace kvmail
