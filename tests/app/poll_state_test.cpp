/*
 * Tests the poll state, a file that records how many pieces of each server message have already
 * landed in the journal, keyed by a header-block digest and a size. Each test runs in its own
 * working directory and builds states through NewState, which collects every complaint in log_, so
 * an empty log_ means none was made. Load reads the file, Record appends a "digest size pieces"
 * line below a version header, and Settle rewrites the file down to the keys still on the server.
 * The tests cover reloading, settling, damaged files, unwritable places, a FIFO in the file's
 * place and the file's 0600 mode.
 */
#include "app/poll_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/support/test_files.h"

namespace kvmail {
namespace {

using test::FileModesBindRoot;
using test::ModeOf;
using test::ReadFile;
using test::TempWorkDir;
using test::WriteFile;

// Two keys that differ in both digest and size; kSecond's size of -1 is written and read back as
// it stands, as the expected "-1 3" text shows.
const PollMessageKey kFirst{std::string(64, 'a'), 1200};
const PollMessageKey kSecond{std::string(64, 'b'), -1};

class PollStateTest : public ::testing::Test {
 protected:
  // Callers must call Load on the returned state before asking it anything.
  PollState NewState() {
    return PollState(std::string(kPollStateFileName),
                     [this](std::string_view line) { log_.emplace_back(line); });
  }

  TempWorkDir dir_;
  std::vector<std::string> log_;
};

TEST(HeaderBlockDigestTest, IsTheSHA256OfTheLinesEachEndedByLF) {
  // printf 'Subject: a\nFrom: b\n' | sha256sum
  EXPECT_EQ(HeaderBlockDigest({"Subject: a", "From: b"}),
            "104344aefdb781453c66ec9c0103dd6545cf80d52a8834278215e36fe8d5ff3a");
}

// Record appends rather than rewrites: the file keeps all three lines in order, and on reload the
// last one for kFirst, 2 pieces, is the one that counts.
TEST_F(PollStateTest, RecordsOutliveTheObjectAndALaterRecordWins) {
  {
    PollState state = NewState();
    state.Load();
    EXPECT_TRUE(state.Empty());
    EXPECT_TRUE(state.Record(kFirst, 1));
    EXPECT_TRUE(state.Record(kSecond, 3));
    EXPECT_TRUE(state.Record(kFirst, 2));
    EXPECT_EQ(state.LandedPieces(kFirst), 2);
  }
  EXPECT_EQ(ReadFile(kPollStateFileName),
            "KalVintMail poll state 1\n" + kFirst.digest + " 1200 1\n" + kSecond.digest +
                " -1 3\n" + kFirst.digest + " 1200 2\n");
  EXPECT_EQ(ModeOf(kPollStateFileName), 0600u);

  PollState again = NewState();
  again.Load();
  EXPECT_EQ(again.LandedPieces(kFirst), 2);
  EXPECT_EQ(again.LandedPieces(kSecond), 3);
  // Another size is another message.
  EXPECT_EQ(again.LandedPieces({kFirst.digest, 1201}), 0);
  EXPECT_TRUE(log_.empty());
}

TEST_F(PollStateTest, SettlingKeepsOnlyWhatStaysOnTheServer) {
  PollState state = NewState();
  state.Load();
  state.Record(kFirst, 1);
  state.Record(kSecond, 2);
  // Keys named here stay and kFirst, left out, is dropped; the third key was never recorded, so it
  // adds no line.
  EXPECT_TRUE(state.Settle({kSecond, {std::string(64, 'c'), 5}}));
  EXPECT_EQ(state.LandedPieces(kFirst), 0);
  EXPECT_EQ(state.LandedPieces(kSecond), 2);
  EXPECT_EQ(ReadFile(kPollStateFileName),
            "KalVintMail poll state 1\n" + kSecond.digest + " -1 2\n");
  EXPECT_EQ(ModeOf(kPollStateFileName), 0600u);

  // Recording goes on in the rewritten file; settling with nothing kept
  // removes it.
  state.Record(kFirst, 1);
  PollState reread = NewState();
  reread.Load();
  EXPECT_EQ(reread.LandedPieces(kFirst), 1);
  EXPECT_TRUE(state.Settle({}));
  EXPECT_FALSE(std::filesystem::exists(kPollStateFileName));
}

TEST_F(PollStateTest, ADamagedFileReadsAsEmptyAndSaysSo) {
  const std::string good = "KalVintMail poll state 1\n" + kFirst.digest + " 1200 1\n";
  struct Case {
    std::string bytes;
    int first_pieces;  // what is still read of kFirst
    bool logged;
    const char* source;
  };
  // Almost any fault, in the header or in any record, discards the whole file, so kFirst reads 0,
  // and makes a complaint. Only a last line without its LF keeps the records before it, though it
  // is still reported. An empty file raises no complaint.
  const Case cases[] = {
      {"", 0, false, "an empty file"},
      {good, 1, false, "a sound file"},
      {"KalVintMail poll state 2\n" + kFirst.digest + " 1200 1\n", 0, true, "another version"},
      {good + "not a record\n", 0, true, "a line that is no record"},
      {good + kSecond.digest + " 12 0\n", 0, true, "no pieces landed"},
      {good + std::string(63, 'b') + " 12 1\n", 0, true, "a short digest"},
      {good + std::string(64, 'B') + " 12 1\n", 0, true, "upper-case digits"},
      {good + kSecond.digest + " 12x 1\n", 0, true, "a size with more"},
      {good + kSecond.digest + " 12 1", 1, true, "a last record cut short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    log_.clear();
    WriteFile(kPollStateFileName, c.bytes);
    PollState state = NewState();
    state.Load();
    EXPECT_EQ(state.LandedPieces(kFirst), c.first_pieces);
    EXPECT_EQ(state.LandedPieces(kSecond), 0);
    EXPECT_EQ(!log_.empty(), c.logged);
  }

  // A record cut short is cut off before the next one goes in.
  WriteFile(kPollStateFileName, good + kSecond.digest + " 1");
  // Load cuts off the partial tail, so Record's line starts on a fresh line, and a reload reads
  // both records with no complaint.
  PollState state = NewState();
  state.Load();
  state.Record(kSecond, 4);
  PollState reread = NewState();
  log_.clear();
  reread.Load();
  EXPECT_EQ(reread.LandedPieces(kFirst), 1);
  EXPECT_EQ(reread.LandedPieces(kSecond), 4);
  EXPECT_TRUE(log_.empty());
}

TEST_F(PollStateTest, AFileThatCannotBeWrittenKeepsTheListInMemory) {
  std::filesystem::create_directory("ro");
  ::chmod("ro", 0500);
  FileModesBindRoot as_user;
  PollState state("ro/state", [this](std::string_view line) { log_.emplace_back(line); });
  state.Load();
  // Record returns false when the file cannot be written, yet the count is still kept in memory.
  EXPECT_FALSE(state.Record(kFirst, 1));
  EXPECT_FALSE(state.Record(kSecond, 1));
  EXPECT_EQ(state.LandedPieces(kFirst), 1);
  EXPECT_EQ(state.LandedPieces(kSecond), 1);
  ASSERT_EQ(log_.size(), 1u) << "one line, not one per record";
  EXPECT_NE(log_[0].find("ro/state"), std::string::npos);
}

TEST_F(PollStateTest, AFifoOrFolderOfThatNameHoldsNothingUp) {
  ASSERT_EQ(::mkfifo(std::string(kPollStateFileName).c_str(), 0600), 0);
  PollState state = NewState();
  state.Load();
  EXPECT_TRUE(state.Empty());
  EXPECT_FALSE(state.Record(kFirst, 1));
  // Load and Record on a FIFO each fail without blocking, which gives two complaints in all.
  EXPECT_EQ(log_.size(), 2u);
}

TEST_F(PollStateTest, AFileOthersCouldReadIsMadePrivateBeforeARecordGoesIn) {
  // The file starts empty and readable by others (0644); the first Record must bring it back to
  // 0600.
  WriteFile(kPollStateFileName, "");
  ::chmod(std::string(kPollStateFileName).c_str(), 0644);
  PollState state = NewState();
  state.Load();
  EXPECT_TRUE(state.Record(kFirst, 1));
  EXPECT_EQ(ModeOf(kPollStateFileName), 0600u);
}

}  // namespace
}  // namespace kvmail
