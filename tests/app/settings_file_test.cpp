/*
 * Tests the settings file reader and writer using a key file under the temporary directory's
 * config folder and a SettingsFile bound to a charset name. Each test writes raw bytes with
 * WriteFile, calls Load or Save, and compares the result field by field or line by line through
 * Lines. Load reads up to eleven lines: eight text fields, the two check boxes as lines seven and
 * eight, and the connection security as line eleven. It returns nothing when the file can't be
 * opened. Save writes exactly eleven CR LF lines with the password protected; when it throws, the
 * old file keeps its bytes and no temporary file is left.
 */
#include "app/settings_file.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "tests/support/test_files.h"

namespace kvmail {
namespace {

namespace fs = std::filesystem;
using test::ModeOf;
using test::ReadFile;
using test::TempWorkDir;
using test::WriteFile;

// Splits on CR LF only, so a lone LF stays inside a line. Bytes left after the last CR LF fail the
// test rather than being dropped: "a\r\nb\r\n" gives {"a", "b"}, while "a\r\nb" gives {"a"} and a
// failure.
std::vector<std::string> Lines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(bytes.substr(start, end - start));
  }
  EXPECT_EQ(start, bytes.size()) << "text after the last CR LF";
  return lines;
}

// Several values here would be refused when applied: port 70000, interval "abc" and a
// two-character split mark. The password is not ASCII. Together they show that Save writes what
// was typed without checking it. Tests compare a load against a second call of this function, so
// it must return equal values every time.
SettingsValues Sample() {
  SettingsValues values;
  values.server = "pop.example.org";
  values.account = "jan";
  values.password = "tajne hasło";
  values.port = "70000";  // saved as typed, checked only when applied
  values.interval = "abc";
  values.journal_file = "dziennik.csv";
  values.stamp_date_time = true;
  values.split = false;
  values.separator = ";";
  values.split_mark = "|/";  // longer than one can type
  values.security = "starttls";
  return values;
}

// Each test gets a fresh temporary directory, with the key under config/kalvintmail and the
// settings file at the top level. protection is declared before file, so it is already constructed
// when file is built from it.
class SettingsFileTest : public ::testing::Test {
 protected:
  TempWorkDir dir;
  PasswordProtection protection{dir.path() / "config" / "kalvintmail" / "key"};
  SettingsFile file{protection, "UTF-8"};
  fs::path path = dir.path() / "KalVintMail.cnf";
};

TEST_F(SettingsFileTest, ReadsElevenLinesAsTheyStand) {
  struct Row {
    const char* why;
    std::string bytes;
    std::vector<std::string> texts;  // the eight edit boxes, in file order
    bool box1;
    bool box2;
    std::string security = "none";
  };
  // Every CR is dropped wherever it stands. In the seventh row "p\ro\rp\r\r\n\rjan\n" loads as
  // "pop" then "jan".
  const Row rows[] = {
      {"CR LF line ends",
       "pop\r\njan\r\ntajne\r\n995\r\n30\r\nd.csv\r\nTrue\r\nFalse\r\n;\r\n|\r\n",
       {"pop", "jan", "tajne", "995", "30", "d.csv", ";", "|"},
       true,
       false,
       "tls"},
      {"LF line ends, none after the last line",
       "pop\njan\ntajne\n995\n30\nd.csv\nfalse\nTRUE\n;\n|",
       {"pop", "jan", "tajne", "995", "30", "d.csv", ";", "|"},
       false,
       true,
       "tls"},
      {"five lines: the rest empty, port and interval included",
       "pop\r\njan\r\ntajne\r\n110\r\n60\r\n",
       {"pop", "jan", "tajne", "110", "60", "", "", ""},
       false,
       false},
      {"two lines", "pop\n\n", {"pop", "", "", "", "", "", "", ""}, false, false},
      {"empty file", "", {"", "", "", "", "", "", "", ""}, false, false},
      {"lines after the eleventh ignored",
       "1\n2\n3\n4\n5\n6\ntrue\ntrue\n9\n10\nstarttls\n12\n",
       {"1", "2", "3", "4", "5", "6", "9", "10"},
       true,
       true,
       "starttls"},
      {"every CR dropped, also inside a line",
       "p\ro\rp\r\r\n\rjan\n",
       {"pop", "jan", "", "", "", "", "", ""},
       false,
       false},
      {"blanks kept, a two-character split mark whole",
       " pop \n\n\n 110\n\nd.csv\n\n\n;;\nab\n",
       {" pop ", "", "", " 110", "", "d.csv", ";;", "ab"},
       false,
       false},
  };
  // Each row overwrites the same file, so Load sees only that row's bytes.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    WriteFile(path, row.bytes);
    const std::optional<SettingsValues> values = file.Load();
    // ASSERT returns from the whole test, so one failed load skips the remaining rows.
    ASSERT_TRUE(values.has_value());
    EXPECT_EQ((std::vector<std::string>{values->server, values->account, values->password,
                                        values->port, values->interval, values->journal_file,
                                        values->separator, values->split_mark}),
              row.texts);
    EXPECT_EQ(values->stamp_date_time, row.box1);
    EXPECT_EQ(values->split, row.box2);
    EXPECT_EQ(values->security, row.security);
  }
}

// With the eleventh line missing or empty, the security comes from the fourth line read as a port
// in its low 16 bits. 66531 is 995 plus 65536 and gives "tls", while "995x" does not convert and
// gives "none". A written value is kept exactly, whatever its case, and Save then writes the value
// out as an eleventh line.
TEST_F(SettingsFileTest, TheEleventhLineIsTheConnectionSecurity) {
  struct Row {
    const char* why;
    std::string port;
    std::optional<std::string> line;  // nothing: a file of ten lines
    std::string security;
  };
  const Row rows[] = {
      {"ten lines, port 995", "995", std::nullopt, "tls"},
      {"ten lines, port 110", "110", std::nullopt, "none"},
      {"ten lines, port 995 as the apply step takes it", "66531", std::nullopt, "tls"},
      {"ten lines, a port that does not convert", "995x", std::nullopt, "none"},
      {"an empty eleventh line counts as none written", "995", "", "tls"},
      {"none, with port 995", "995", "none", "none"},
      {"starttls", "110", "starttls", "starttls"},
      {"tls, with port 110", "110", "tls", "tls"},
      {"another letter case, kept as written", "995", "TLS", "TLS"},
      {"an unknown value, kept for the apply step to refuse", "995", "ssl", "ssl"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // These ten lines end with the split mark "|", so only row.line can add an eleventh.
    std::string bytes = "pop\r\njan\r\ntajne\r\n" + row.port + "\r\n60\r\nd.csv\r\nTrue\r\n" +
                        "False\r\n;\r\n|\r\n";
    if (row.line) bytes += *row.line + "\r\n";
    WriteFile(path, bytes);
    const std::optional<SettingsValues> values = file.Load();
    ASSERT_TRUE(values.has_value());
    EXPECT_EQ(values->security, row.security);
    // The next save writes the eleventh line.
    file.Save(*values);
    const std::vector<std::string> lines = Lines(ReadFile(path));
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[10], row.security);
  }
}

// Both box lines carry the same text. Only "true" in any letter case ticks a box, and blanks
// around it are not allowed. "True\r" still ticks because the CR is dropped on reading.
TEST_F(SettingsFileTest, ACheckBoxIsTickedExactlyByTrueInAnyCase) {
  const std::pair<const char*, bool> rows[] = {
      {"True", true},   {"TRUE", true},   {"true", true}, {"tRuE", true},
      {"True\r", true}, {"1", false},     {"yes", false}, {" true", false},
      {"true ", false}, {"False", false}, {"", false},    {"truth", false},
  };
  for (const auto& [line, ticked] : rows) {
    SCOPED_TRACE(line);
    // Six empty lines come first so that the text lands on lines seven and eight.
    WriteFile(path, std::string("\n\n\n\n\n\n") + line + "\n" + line + "\n");
    const std::optional<SettingsValues> values = file.Load();
    ASSERT_TRUE(values.has_value());
    EXPECT_EQ(values->stamp_date_time, ticked);
    EXPECT_EQ(values->split, ticked);
  }
}

// Three cases load nothing: a missing path, a folder, and a file of mode 0. For the third, a
// process running as root would open the file anyway; the FileModesBindRoot object is in scope
// only for that load.
TEST_F(SettingsFileTest, AFileThatCannotBeOpenedLoadsNothing) {
  EXPECT_FALSE(file.Load().has_value());  // missing
  fs::create_directory(path);
  EXPECT_FALSE(file.Load().has_value());  // a folder
  fs::remove(path);
  WriteFile(path, "pop\n");
  ::chmod(path.c_str(), 0);
  const test::FileModesBindRoot modes;
  EXPECT_FALSE(file.Load().has_value());  // no access
}

// The password line decrypts back through Unprotect with the same key, and the plain password
// appears nowhere in the file. The boxes are written as "True" and "False". A default
// SettingsValues saves as six empty lines, two "False" lines, two empty lines and "none", so an
// empty password stays an empty line. It also loads back equal.
TEST_F(SettingsFileTest, WritesElevenLinesWithCrLfAndTheProtectedPassword) {
  file.Save(Sample());
  const std::vector<std::string> lines = Lines(ReadFile(path));
  ASSERT_EQ(lines.size(), kSettingsLines);
  EXPECT_EQ(lines[0], "pop.example.org");
  EXPECT_EQ(lines[1], "jan");
  EXPECT_EQ(protection.Unprotect(lines[2]), "tajne hasło");
  EXPECT_EQ(ReadFile(path).find("tajne"), std::string::npos);
  EXPECT_EQ((std::vector<std::string>(lines.begin() + 3, lines.end())),
            (std::vector<std::string>{"70000", "abc", "dziennik.csv", "True", "False", ";", "|/",
                                      "starttls"}));
  EXPECT_EQ(file.Load(), Sample());

  SettingsValues empty;
  file.Save(empty);
  EXPECT_EQ(ReadFile(path), "\r\n\r\n\r\n\r\n\r\n\r\nFalse\r\nFalse\r\n\r\n\r\nnone\r\n");
  EXPECT_EQ(file.Load(), empty);
}

// Between saving and loading, each CR and each LF inside a value becomes one blank. So
// "pop\r\nexample" comes back with two blanks and "\n" comes back as " ", and the file keeps
// eleven lines for the fields after them.
TEST_F(SettingsFileTest, ALineBreakInsideAValueCannotShiftTheLines) {
  SettingsValues values = Sample();
  values.server = "pop\r\nexample";
  values.separator = "\n";
  file.Save(values);
  const std::optional<SettingsValues> loaded = file.Load();
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->server, "pop  example");
  EXPECT_EQ(loaded->separator, " ");
  EXPECT_EQ(loaded->password, values.password);
  EXPECT_EQ(loaded->split_mark, values.split_mark);
}

// SettingsFile converts between the named charset and UTF-8 in both directions. On saving, a
// character the charset lacks becomes "?".
TEST_F(SettingsFileTest, ReadsAndWritesInTheLocaleCharset) {
  SettingsFile latin2(protection, "ISO-8859-2");
  WriteFile(path,
            "Zak\xB3"
            "ad\n\n\n\n\n\xBF\xF3\xB3w.csv\n");
  std::optional<SettingsValues> values = latin2.Load();
  ASSERT_TRUE(values.has_value());
  EXPECT_EQ(values->server, "Zakład");
  EXPECT_EQ(values->journal_file, "żółw.csv");

  values->account = "€uro";  // ISO-8859-2 has no euro sign
  values->password = "hasło€";
  latin2.Save(*values);
  const std::vector<std::string> lines = Lines(ReadFile(path));
  ASSERT_EQ(lines.size(), kSettingsLines);
  EXPECT_EQ(lines[0],
            "Zak\xB3"
            "ad");
  EXPECT_EQ(lines[1], "?uro");
  EXPECT_EQ(lines[5], "\xBF\xF3\xB3w.csv");
  // The password is protected from its UTF-8 form, not the charset's, so the euro sign survives
  // there.
  EXPECT_EQ(latin2.Load()->password, "hasło€");  // protected as UTF-8, nothing lost

  // Bytes that are no text in the charset still load, as U+FFFD.
  SettingsFile utf8(protection, "UTF-8");
  WriteFile(path,
            "Zak\xB3"
            "ad\n");
  // EF BF BD is U+FFFD in UTF-8, standing for the byte that isn't valid UTF-8.
  EXPECT_EQ(utf8.Load()->server,
            "Zak\xEF\xBF\xBD"
            "ad");
}

// A new file gets mode 0600, and replacing an existing file keeps its mode.
TEST_F(SettingsFileTest, SavingReplacesTheFileWholeAndKeepsItsModeAndLinks) {
  file.Save(Sample());
  EXPECT_EQ(ModeOf(path), 0600u);

  ::chmod(path.c_str(), 0640);
  SettingsValues changed = Sample();
  changed.server = "mail.example.org";
  file.Save(changed);
  EXPECT_EQ(ModeOf(path), 0640u);
  EXPECT_EQ(file.Load()->server, "mail.example.org");

  // A settings file kept elsewhere behind a link stays a link.
  fs::create_directory(dir.path() / "dotfiles");
  fs::rename(path, dir.path() / "dotfiles" / "KalVintMail.cnf");
  fs::create_symlink("dotfiles/KalVintMail.cnf", path);
  // Through a symbolic link the target is replaced and the link itself stays. The listing then
  // holds the link, its target, config and dotfiles, and nothing else.
  file.Save(Sample());
  EXPECT_TRUE(fs::is_symlink(path));
  EXPECT_EQ(file.Load(), Sample());

  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename());
  }
  for (const auto& entry : fs::directory_iterator(dir.path() / "dotfiles")) {
    names.push_back(entry.path().filename());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"KalVintMail.cnf", "KalVintMail.cnf", "config",
                                             "dotfiles"}));  // no temporary file left
}

// A read-only file or a read-only folder makes Save throw SettingsFileError and keep the old
// bytes. The folder count of two shows no temporary file stayed behind.
TEST_F(SettingsFileTest, AFileThatCannotBeWrittenIsLeftAsItWas) {
  const std::string old = "old\r\n";
  struct Row {
    const char* why;
    // A plain function pointer, so the lambdas in the rows must capture nothing.
    void (*prepare)(const fs::path& path);
  };
  const Row rows[] = {
      {"a read-only file", [](const fs::path& path) { ::chmod(path.c_str(), 0444); }},
      {"a read-only folder",
       [](const fs::path& path) { ::chmod(path.parent_path().c_str(), 0555); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    WriteFile(path, old);
    row.prepare(path);
    {
      const test::FileModesBindRoot modes;
      EXPECT_THROW(file.Save(Sample()), SettingsFileError);
    }
    ::chmod(dir.path().c_str(), 0700);
    ::chmod(path.c_str(), 0644);
    EXPECT_EQ(ReadFile(path), old);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 2);  // the file, config
  }

  // A folder at the settings path also makes Save throw, and the folder is left in place.
  fs::remove(path);
  fs::create_directory(path);
  EXPECT_THROW(file.Save(Sample()), SettingsFileError);
  EXPECT_TRUE(fs::is_directory(path));
}

// Save checks the mode bits itself and refuses a file with no write bit, with a message containing
// "is read-only". Mode 0644 has a write bit for its owner only and is enough for the save to go
// ahead.
TEST_F(SettingsFileTest, AFileWithoutWritePermissionIsLeftAloneAlsoByRoot) {
  // No FileModesBindRoot here: run as root, open() would let the save through.
  const std::string old = "old\r\n";
  WriteFile(path, old);
  ::chmod(path.c_str(), 0444);
  try {
    file.Save(Sample());
    ADD_FAILURE() << "saved over a file of mode 0444";
  } catch (const SettingsFileError& error) {
    EXPECT_NE(std::string(error.what()).find("is read-only"), std::string::npos) << error.what();
  }
  EXPECT_EQ(ReadFile(path), old);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  // One write bit for anyone is enough to count as writable by its mode.
  ::chmod(path.c_str(), 0644);
  file.Save(Sample());
  EXPECT_EQ(file.Load(), Sample());
}

// The child ignores SIGXFSZ, so a write past the 64-byte size limit fails with an error instead of
// killing it. Exit 0 means Save threw SettingsFileError, 1 means it returned, and 3 means the
// limit couldn't be set. _exit ends the child without running the destructors of its copies of the
// fixture members.
TEST_F(SettingsFileTest, AFullDiskLeavesTheOldFileWhole) {
  WriteFile(path, "old\r\n");
  protection.Protect("x");  // the key exists before the limit applies
  const pid_t child = ::fork();
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit small{64, 64};  // less than the ten lines take
    if (::setrlimit(RLIMIT_FSIZE, &small) != 0) ::_exit(3);
    try {
      file.Save(Sample());
    } catch (const SettingsFileError&) {
      ::_exit(0);
    }
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(ReadFile(path), "old\r\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 2);
}

// A key file that others can read (0644) makes Protect throw PasswordProtectionError, which
// reaches the caller with the settings file still unchanged. An empty password needs no key, so
// the same key file does not block that save.
TEST_F(SettingsFileTest, APasswordThatCannotBeProtectedIsNeverWrittenReadably) {
  WriteFile(path, "old\r\n");
  fs::create_directories(protection.KeyFile().parent_path());
  WriteFile(protection.KeyFile(), std::string(32, 'k'));
  ::chmod(protection.KeyFile().c_str(), 0644);  // not trusted
  EXPECT_THROW(file.Save(Sample()), PasswordProtectionError);
  EXPECT_EQ(ReadFile(path), "old\r\n");

  SettingsValues no_password = Sample();
  no_password.password.clear();
  file.Save(no_password);  // nothing to protect, nothing in the way
  EXPECT_EQ(file.Load(), no_password);
}

}  // namespace
}  // namespace kvmail
