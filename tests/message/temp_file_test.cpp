/*
 * Tests the temporary-file helpers: the millisecond tick count, the TMPDIR-based and cached
 * default directories, and the naming and creation of files named prefix plus eight upper-case hex
 * digits plus extension. The number starts from a given seed, which defaults to the tick count. It
 * steps by one past every name already taken and wraps at 32 bits. Creation never reuses an
 * existing name or writes through a link, makes the file owner-only, and falls back to the current
 * directory when the folder is unusable.
 */
#include "message/temp_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <regex>
#include <string>

#include "tests/support/test_files.h"

namespace kvmail {
namespace {

using test::Exists;
using test::ReadFile;
using test::TempDir;

// Names in the default form, with any folder in front.
const std::regex kTempName(R"((.*)KVMail([0-9A-F]{8})\.tmp)");

// Returns the hex number of a default-form name, or 0 when the name does not match. Since 0 is
// also a valid number, a caller that needs to tell the two apart matches the regex first.
std::uint32_t NumberIn(const std::string& name) {
  std::smatch match;
  if (!std::regex_match(name, match, kTempName)) return 0;
  return static_cast<std::uint32_t>(std::stoul(match[2], nullptr, 16));
}

// Distance from `from` up to `to` on the wrapping 32-bit scale.
std::uint32_t Ahead(std::uint32_t from, std::uint32_t to) { return to - from; }

TEST(TempFileTest, TickCountIsMonotonicMillisecondsModulo32Bits) {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // Milliseconds from CLOCK_MONOTONIC, cut to 32 bits. For example, 4294968 s gives 4294968000 ms,
  // which wraps to 704.
  const auto expected = static_cast<std::uint32_t>(
      static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) /
                                                           1000000u);
  // Ahead subtracts modulo 2^32, so the check holds across a wrap. A TickCount earlier than
  // expected gives a huge distance and fails.
  EXPECT_LE(Ahead(expected, TickCount()), 1000u);
}

TEST(TempFileTest, SystemTempDirectoryHonoursTmpdir) {
  struct Case {
    const char* tmpdir;
    const char* expected;
  };
  // An unset or empty TMPDIR falls back to /tmp/, and the result ends in exactly one slash whether
  // or not TMPDIR had one.
  const Case cases[] = {
      {nullptr, "/tmp/"},
      {"", "/tmp/"},
      {"/var/spool/x", "/var/spool/x/"},
      {"/var/spool/x/", "/var/spool/x/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmpdir == nullptr ? "(unset)" : c.tmpdir);
    // ScopedEnv puts TMPDIR back at the end of each iteration, so no case leaks into the next one
    // or into later tests.
    test::ScopedEnv env("TMPDIR", c.tmpdir);
    EXPECT_EQ(SystemTempDirectory(), c.expected);
  }
}

TEST(TempFileTest, DefaultTempDirectoryKeepsItsFirstValue) {
  // The first call fixes the value for the process, so TMPDIR changed afterwards is not seen.
  // NewTempFileName with an empty directory uses that same cached value.
  const std::string first = DefaultTempDirectory();
  test::ScopedEnv env("TMPDIR", "/somewhere/else");
  EXPECT_EQ(DefaultTempDirectory(), first);
  EXPECT_EQ(NewTempFileName("").rfind(first + "KVMail", 0), 0u);
}

TEST(TempFileTest, NameShape) {
  TempDir dir;
  // A regular file stands where a directory is expected, for the last case.
  test::WriteFile(dir / "plain-file", "x");
  struct Case {
    std::string directory;
    std::string prefix;
    std::string extension;
    std::string expected;
  };
  // Seed 0x00ABCDEF prints as eight digits with a leading zero. A directory gets one slash whether
  // it had one or not. An extension gains a dot when it lacks one, and an empty extension adds
  // nothing. An empty, missing or non-directory folder yields a bare name.
  const Case cases[] = {
      {dir.path(), "KVMail", ".tmp", dir.path() + "/KVMail00ABCDEF.tmp"},
      {dir.path() + "/", "KVMail", ".tmp", dir.path() + "/KVMail00ABCDEF.tmp"},
      {dir.path(), "KVMail", "tmp", dir.path() + "/KVMail00ABCDEF.tmp"},
      {dir.path(), "p", "", dir.path() + "/p00ABCDEF"},
      {"", "KVMail", ".tmp", "KVMail00ABCDEF.tmp"},
      {dir / "missing", "KVMail", ".tmp", "KVMail00ABCDEF.tmp"},
      {dir / "plain-file", "KVMail", ".tmp", "KVMail00ABCDEF.tmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.directory + " | " + c.prefix + " | " + c.extension);
    EXPECT_EQ(FirstFreeFileName(c.directory, c.prefix, c.extension, 0x00ABCDEF), c.expected);
  }
}

TEST(TempFileTest, NumbersComeFromTheTickCount) {
  TempDir dir;
  // Taken before the name is made, so the name's number must be at most a second ahead of it.
  const std::uint32_t before = TickCount();
  const std::string name = NewTempFileName(dir.path());
  ASSERT_TRUE(std::regex_match(name, kTempName)) << name;
  EXPECT_EQ(name.rfind(dir.path() + "/KVMail", 0), 0u);
  EXPECT_LE(Ahead(before, NumberIn(name)), 1000u);
  EXPECT_FALSE(Exists(name));  // only named, not created
}

TEST(TempFileTest, TakenNamesStepToTheNextNumber) {
  TempDir dir;
  // A regular file, a directory and a dangling link take 0x10 to 0x12. All three kinds count as
  // taken, so the search lands on 0x13.
  test::WriteFile(dir / "KVMail00000010.tmp", "");
  ::mkdir((dir / "KVMail00000011.tmp").c_str(), 0700);
  ::symlink("nowhere", (dir / "KVMail00000012.tmp").c_str());  // dangling, still taken
  EXPECT_EQ(FirstFreeFileName(dir.path(), "KVMail", ".tmp", 0x10), dir / "KVMail00000013.tmp");

  // With FFFFFFFF taken, the next number wraps to 00000000 instead of growing to nine digits.
  test::WriteFile(dir / "KVMailFFFFFFFF.tmp", "");
  EXPECT_EQ(FirstFreeFileName(dir.path(), "KVMail", ".tmp", 0xFFFFFFFF),
            dir / "KVMail00000000.tmp");
}

TEST(TempFileTest, CreationNeverFollowsAPlantedLink) {
  TempDir dir;
  test::WriteFile(dir / "victim", "precious");
  test::WriteFile(dir / "KVMail00000020.tmp", "someone's file");
  // 0x20 is a real file, 0x21 a link to an existing file and 0x22 a dangling link. Creation must
  // pass over all three rather than write through any of them.
  ASSERT_EQ(::symlink((dir / "victim").c_str(), (dir / "KVMail00000021.tmp").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "created-through-link").c_str(),
                      (dir / "KVMail00000022.tmp").c_str()), 0);

  TIdNewTempFile file = CreateFirstFreeFile(dir.path(), "KVMail", ".tmp", 0x20);
  EXPECT_EQ(file.Path, dir / "KVMail00000023.tmp");
  ASSERT_NE(file.Stream, nullptr);
  // A created stream is buffered with the default write buffer size, so the Flush is needed before
  // the file is read back.
  EXPECT_EQ(file.Stream->WriteBufferSize(), kFileWriteBufferSize);
  file.Stream->Write("attachment");
  file.Stream->Flush();

  EXPECT_EQ(ReadFile(file.Path), "attachment");
  // Only the owner may read or write the new file.
  EXPECT_EQ(test::ModeOf(file.Path), 0600u);
  EXPECT_EQ(ReadFile(dir / "victim"), "precious");
  EXPECT_EQ(ReadFile(dir / "KVMail00000020.tmp"), "someone's file");
  EXPECT_FALSE(Exists(dir / "created-through-link"));
}

TEST(TempFileTest, CreationInAMissingDirectoryUsesTheCurrentOne) {
  TempDir cwd;
  test::ScopedCurrentDir in(cwd.path());
  // The missing folder makes the name fall back to a bare one, created relative to the working
  // directory set just above.
  TIdNewTempFile file = CreateNewTempFile(cwd / "missing");
  ASSERT_TRUE(std::regex_match(file.Path, kTempName)) << file.Path;
  EXPECT_EQ(file.Path.find('/'), std::string::npos);
  EXPECT_TRUE(Exists(cwd / file.Path));
}

TEST(TempFileTest, OtherCreationFailuresAreRaisedAtOnce) {
  // Nothing can be created in /proc, not even by root.
  try {
    // An EEXIST would only move on to the next number. Any other error ends the search at the
    // first name, and the message names its full path.
    CreateFirstFreeFile("/proc", "KVMail", ".tmp", 0);
    FAIL() << "no exception";
  } catch (const EIdFileError& e) {
    EXPECT_NE(e.ErrorCode(), EEXIST);
    EXPECT_NE(std::string(e.what()).find("/proc/KVMail00000000.tmp"), std::string::npos);
  }
}

}  // namespace
}  // namespace kvmail
