/*
 * Tests the byte streams: TIdMemoryStream as a growable in-memory buffer, and TIdFileStream opened
 * for reading, truncating creation or exclusive creation, with an optional write buffer. The
 * buffered cases trace exactly when held bytes reach the disk. They show that seeks, reads and
 * Flush push held bytes out first and that the destructor writes what remains. Failures arrive as
 * EIdFileError carrying the system errno.
 */
#include "platform/byte_stream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kvmail {
namespace {

TEST(MemoryStream, ReadsWritesAndSeeks) {
  TIdMemoryStream stream;
  stream.Write("hello");
  EXPECT_EQ(stream.Position(), 5);
  stream.SetPosition(1);
  stream.Write("EL");  // overwrites in place
  EXPECT_EQ(stream.Bytes(), "hELlo");
  stream.Write("LO!");  // overwrites and grows
  EXPECT_EQ(stream.Bytes(), "hELLO!");
  stream.SetPosition(8);
  stream.Write("x");  // a gap is zero-filled
  EXPECT_EQ(stream.Bytes(), std::string("hELLO!\0\0x", 9));
  EXPECT_EQ(stream.Size(), 9);

  stream.SetPosition(2);
  char buffer[4];
  // Read returns the count actually copied: four from position 2 here, and zero once the end is
  // reached.
  EXPECT_EQ(stream.Read(buffer, sizeof buffer), 4u);
  EXPECT_EQ(std::string(buffer, 4), "LLO!");
  EXPECT_EQ(stream.ReadToEnd(), std::string("\0\0x", 3));
  EXPECT_EQ(stream.Read(buffer, sizeof buffer), 0u);
  EXPECT_THROW(stream.SetPosition(-1), EIdException);
}

class FileStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters and creates the directory with mode 0700, so every
    // test gets a folder of its own.
    char pattern[] = "/tmp/kvmail-stream-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  // Deletes the folder and everything in it after each test.
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string dir_;
};

TEST_F(FileStreamTest, WritesThenReadsBack) {
  const std::string path = dir_ + "/a.bin";
  {
    // The inner scope destroys the stream before the file is checked, so its bytes are on disk by
    // then.
    auto out = TIdFileStream::Open(path, TIdFileMode::fmCreateNew);
    // The explicit length keeps the leading NUL byte, where a C-string constructor would stop.
    out->Write(std::string("\x00\xFFmail", 6));
    EXPECT_EQ(out->Size(), 6);
  }
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // fmCreateNew makes the file with owner-only permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto in = TIdFileStream::Open(path, TIdFileMode::fmOpenRead);
  in->SetPosition(2);
  EXPECT_EQ(in->ReadToEnd(), "mail");
  EXPECT_EQ(in->Position(), 6);

  // fmCreate empties the existing file before the write. The temporary stream is destroyed at the
  // end of the statement, which writes the byte out.
  TIdFileStream::Open(path, TIdFileMode::fmCreate)->Write("x");  // truncates
  EXPECT_EQ(TIdFileStream::Open(path, TIdFileMode::fmOpenRead)->ReadToEnd(), "x");
}

TEST_F(FileStreamTest, ReportsFailuresWithTheSystemError) {
  const std::string missing = dir_ + "/missing";
  try {
    TIdFileStream::Open(missing, TIdFileMode::fmOpenRead);
    FAIL() << "no exception";
  } catch (const EIdFileError& e) {
    EXPECT_EQ(e.ErrorCode(), ENOENT);
    EXPECT_NE(std::string(e.what()).find(missing), std::string::npos);
  }

  const std::string taken = dir_ + "/taken";
  // Creates the file so that the exclusive create below finds the name taken.
  TIdFileStream::Open(taken, TIdFileMode::fmCreate);
  try {
    TIdFileStream::Open(taken, TIdFileMode::fmCreateNew);
    FAIL() << "no exception";
  } catch (const EIdFileError& e) {
    EXPECT_EQ(e.ErrorCode(), EEXIST);
  }

  // A planted link must not redirect a new file elsewhere.
  const std::string link = dir_ + "/link";
  ASSERT_EQ(::symlink((dir_ + "/target").c_str(), link.c_str()), 0);
  EXPECT_THROW(TIdFileStream::Open(link, TIdFileMode::fmCreateNew), EIdFileError);
  // F_OK tests existence only, so a nonzero result shows that nothing was made at the link's
  // target.
  EXPECT_NE(::access((dir_ + "/target").c_str(), F_OK), 0);
}

// The size of the file on disk, whatever the stream still holds back.
std::int64_t SizeOnDisk(const std::string& path) {
  // Uses stat, which follows links; -1 means the path is missing.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

TEST_F(FileStreamTest, BufferedWritesReachTheFileWhenTheBufferFills) {
  const std::string path = dir_ + "/buffered";
  // An eight-byte write buffer keeps the thresholds easy to trace.
  auto out = TIdFileStream::Open(path, TIdFileMode::fmCreateNew, 8);
  EXPECT_EQ(out->WriteBufferSize(), 8u);

  struct Step {
    const char* write;
    std::int64_t on_disk;
    const char* why;
  };
  // The trace runs as follows. 3 bytes are held. Adding 5 makes 8, which fills the buffer and
  // writes it out. 2 are held. Adding 7 would make 9, so the 2 go out (10 on disk) and the 7 wait.
  // 10 bytes is not less than the buffer, so the held 7 go out and the 10 follow directly, making
  // 27.
  const Step steps[] = {
      {"abc", 0, "held back"},
      {"defgh", 8, "the buffer is exactly full: written out"},
      {"ij", 8, "held back again"},
      {"klmnopq", 10, "would overflow: the held bytes go first, the new ones wait"},
      {"0123456789", 27, "as large as the buffer: written straight through after the rest"},
  };
  std::int64_t written = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.why);
    out->Write(step.write);
    written += static_cast<std::int64_t>(std::strlen(step.write));
    EXPECT_EQ(SizeOnDisk(path), step.on_disk);
    // Position and Size count held bytes, so they follow every write even while the disk lags
    // behind.
    EXPECT_EQ(out->Position(), written);
    EXPECT_EQ(out->Size(), written);
  }
  out->Flush();
  EXPECT_EQ(SizeOnDisk(path), written);
  EXPECT_EQ(TIdFileStream::Open(path, TIdFileMode::fmOpenRead)->ReadToEnd(),
            "abcdefghijklmnopq0123456789");
}

TEST_F(FileStreamTest, BufferedBytesAreSeenByReadsSeeksAndTheEnd) {
  const std::string path = dir_ + "/seen";
  {
    // The default buffer holds all of these writes, so only the flushes forced by seeks and reads
    // put bytes on disk.
    auto stream = TIdFileStream::Open(path, TIdFileMode::fmCreateNew, kFileWriteBufferSize);
    stream->Write("abcdef");
    stream->SetPosition(2);  // flushes first
    stream->Write("XY");     // held back, over existing bytes
    EXPECT_EQ(stream->Position(), 4);
    EXPECT_EQ(stream->Size(), 6);  // overwriting does not grow the file
    EXPECT_EQ(stream->ReadToEnd(), "ef");  // reading flushes first
    stream->SetPosition(0);
    EXPECT_EQ(stream->ReadToEnd(), "abXYef");
    stream->Write("!");  // left for the destructor
  }
  // The final "!" reached the file only through the destructor's flush.
  EXPECT_EQ(TIdFileStream::Open(path, TIdFileMode::fmOpenRead)->ReadToEnd(), "abXYef!");
}

TEST_F(FileStreamTest, BufferedWriteFailureIsReportedOnceByFlush) {
  // /dev/full accepts the open but fails every write with ENOSPC.
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  auto out = TIdFileStream::Open("/dev/full", TIdFileMode::fmCreate, 16);
  out->Write("abc");  // nothing is written yet, so nothing fails yet
  try {
    out->Flush();
    FAIL() << "no exception";
  } catch (const EIdFileError& e) {
    EXPECT_EQ(e.ErrorCode(), ENOSPC);
  }
  // The failure is reported once; a second Flush does not throw again.
  EXPECT_NO_THROW(out->Flush());
  out->Write("def");
  EXPECT_NO_THROW(out.reset());  // the destructor swallows what it cannot report
}

}  // namespace
}  // namespace kvmail
