/*
 * Tests PasswordProtection, which turns a password into one Base64 line. The line holds a version
 * byte of 1, a 12-byte nonce, the encrypted bytes and a 16-byte tag, under a key kept in a key
 * file. Protect creates that key on its first non-empty call; Unprotect only reads it. A line that
 * does not authenticate comes back unchanged, with an optional reason. The fixture puts the key
 * file under a temporary work folder. Later tests cover untrusted key files, processes creating
 * the key at once, the default key path and the strict Base64 helpers.
 */
#include "app/password_protection.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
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

// The anchored match allows only whole groups of four alphabet characters plus one padded tail. A
// space, a line break or a dropped "=" all fail it.
bool IsBase64Line(const std::string& line) {
  return std::regex_match(line,
                          std::regex("([A-Za-z0-9+/]{4})*([A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?"));
}

class PasswordProtectionTest : public ::testing::Test {
 protected:
  TempWorkDir dir;
  // dir is declared first, so its path exists before key_file and then protection are initialised
  // from it.
  fs::path key_file = dir.path() / "config" / "kalvintmail" / "key";
  PasswordProtection protection{key_file};
};

TEST_F(PasswordProtectionTest, ProtectsEveryPasswordIntoOneBase64LineThatReadsBack) {
  const std::string passwords[] = {
      "tajne", "zażółć gęślą jaźń", "a", std::string(1000, 'x'), "with\r\nline breaks", "QUJD"};
  for (const std::string& password : passwords) {
    SCOPED_TRACE(password.substr(0, 20));
    const std::string line = protection.Protect(password);
    EXPECT_TRUE(IsBase64Line(line)) << line;
    if (password.size() > 4) {  // a letter or two may turn up in any Base64 text
      EXPECT_EQ(line.find(password), std::string::npos);
    }
    std::string blob;
    ASSERT_TRUE(DecodeBase64(line, blob));
    // For "tajne" this is 1 + 12 + 5 + 16 = 34 bytes, which encode to 48 Base64 characters.
    EXPECT_EQ(blob.size(), 1 + 12 + password.size() + 16);
    EXPECT_EQ(blob[0], 1);
    EXPECT_EQ(protection.Unprotect(line), password);
    // A fresh nonce every time; another reader with the same key agrees.
    EXPECT_NE(protection.Protect(password), line);
    EXPECT_EQ(PasswordProtection(key_file).Unprotect(line), password);
  }
}

TEST_F(PasswordProtectionTest, AnEmptyPasswordIsAnEmptyLineAndNeedsNoKey) {
  // An empty password maps to an empty line both ways. Neither call touches the key, so the config
  // folder is never made.
  EXPECT_EQ(protection.Protect(""), "");
  EXPECT_EQ(protection.Unprotect(""), "");
  EXPECT_FALSE(fs::exists(dir.path() / "config"));
}

TEST_F(PasswordProtectionTest, CreatesTheKeyOnFirstProtectOnlyAndKeepsIt) {
  // Eight Base64 characters decode to at most 6 bytes, below the 29 that even an empty password
  // would need. Unprotect therefore hands the text back as the password.
  EXPECT_EQ(protection.Unprotect("dGFqbmU="), "dGFqbmU=");
  EXPECT_FALSE(fs::exists(dir.path() / "config"));  // reading never creates a key

  const std::string line = protection.Protect("tajne");
  // Both folders the first Protect creates, and the key itself, are open to the owner alone.
  EXPECT_EQ(ModeOf(dir.path() / "config"), 0700u);
  EXPECT_EQ(ModeOf(key_file.parent_path()), 0700u);
  EXPECT_EQ(ModeOf(key_file), 0600u);
  const std::string key = ReadFile(key_file);
  EXPECT_EQ(key.size(), kPasswordKeyBytes);
  EXPECT_EQ(std::distance(fs::directory_iterator(key_file.parent_path()), {}), 1);  // no temp left

  protection.Protect("inne");
  // The second Protect reuses the key already on disk rather than writing a new one, so the first
  // line still opens.
  EXPECT_EQ(ReadFile(key_file), key);
  EXPECT_EQ(protection.Unprotect(line), "tajne");
}

TEST_F(PasswordProtectionTest, AnyLineThatDoesNotAuthenticateIsThePasswordItself) {
  const std::string line = protection.Protect("tajne");
  std::string tampered = line;
  // The middle character is set to A, or to B if it already was A, so the line really changes.
  tampered[tampered.size() / 2] = tampered[tampered.size() / 2] == 'A' ? 'B' : 'A';
  std::string wrong_version;
  DecodeBase64(line, wrong_version);
  // The good line's version byte is replaced, while its nonce, ciphertext and tag are left intact.
  wrong_version[0] = 2;

  // A second protection with its own key file gives a line of the right form that this key cannot
  // open.
  PasswordProtection elsewhere(dir.path() / "other" / "key");
  const std::string foreign = elsewhere.Protect("tajne");

  const std::string lines[] = {
      "tajne",                              // typed by hand
      "QUJD",                               // Base64, but far too short
      EncodeBase64(std::string(40, '\1')),  // right shape, no valid tag
      tampered,                             // one character changed
      EncodeBase64(wrong_version),          // an unknown version
      foreign,                              // protected under another key
      line + " ",                           // not Base64 as a whole
      line.substr(0, line.size() - 2),      // its padding left out
  };
  for (const std::string& text : lines) {
    SCOPED_TRACE(text);
    // Unprotect treats any line it cannot open as a password typed in plain text.
    EXPECT_EQ(protection.Unprotect(text), text);
  }
  EXPECT_EQ(elsewhere.Unprotect(foreign), "tajne");

  // Why a line of the protected form did not open; nothing for other lines.
  std::string why_not;
  protection.Unprotect("tajne", &why_not);
  // "tajne" is not of the protected form, so no reason is given.
  EXPECT_EQ(why_not, "");
  protection.Unprotect(foreign, &why_not);
  EXPECT_EQ(why_not, "it was not protected under the key " + key_file.string());
  // A missing key file is named in the reason, and Unprotect still does not create it.
  PasswordProtection(dir.path() / "nowhere" / "key").Unprotect(line, &why_not);
  EXPECT_EQ(why_not, "there is no key file " + (dir.path() / "nowhere" / "key").string());
}

// Starting from a valid key, each row spoils the key file in one way. Protect must then throw.
// Unprotect must return the line as given, with a reason naming the key file. Neither may change
// the planted file's type or mode.
TEST_F(PasswordProtectionTest, AKeyFileItCannotTrustIsNeitherUsedNorReplaced) {
  const std::string line = protection.Protect("tajne");
  const std::string key = ReadFile(key_file);
  const fs::path good_key = dir.path() / "good-key";
  fs::copy_file(key_file, good_key);
  // A private copy of the valid key, outside key_file's folder, is restored before each row and
  // serves as the symlink target.
  fs::permissions(good_key, fs::perms::owner_read | fs::perms::owner_write);

  struct Row {
    const char* why;
    void (*plant)(const fs::path& key_file, const fs::path& good_key);
  };
  const Row rows[] = {
      {"readable by others",
       [](const fs::path& file, const fs::path&) { ::chmod(file.c_str(), 0644); }},
      {"read-only", [](const fs::path& file, const fs::path&) { ::chmod(file.c_str(), 0400); }},
      {"a symbolic link to a good key",
       [](const fs::path& file, const fs::path& good) {
         fs::remove(file);
         fs::create_symlink(good, file);
       }},
      {"a folder",
       [](const fs::path& file, const fs::path&) {
         fs::remove(file);
         fs::create_directory(file);
       }},
      {"a key one byte short",
       [](const fs::path& file, const fs::path&) {
         std::string bytes = ReadFile(file);
         bytes.pop_back();
         WriteFile(file, bytes);
       }},
      {"owned by another user",
       [](const fs::path& file, const fs::path&) {
         // Only root can give the file to another owner; for everyone else the row is skipped
         // below.
         if (::geteuid() == 0 && ::chown(file.c_str(), 65534, 65534) != 0) FAIL() << "chown";
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    if (std::string_view(row.why) == "owned by another user" && ::geteuid() != 0) continue;
    // remove_all because the folder row leaves a directory at key_file.
    fs::remove_all(key_file);
    fs::copy_file(good_key, key_file);
    ::chmod(key_file.c_str(), 0600);
    row.plant(key_file, good_key);
    // symlink_status looks at the link itself, so a planted symlink is compared as a link, not as
    // its target.
    const fs::file_status planted = fs::symlink_status(key_file);
    const mode_t planted_mode = ModeOf(key_file);

    EXPECT_THROW(protection.Protect("tajne"), PasswordProtectionError);
    std::string why_not;
    EXPECT_EQ(protection.Unprotect(line, &why_not), line);
    EXPECT_NE(why_not.find("key file " + key_file.string()), std::string::npos) << why_not;

    EXPECT_EQ(fs::symlink_status(key_file).type(), planted.type());
    EXPECT_EQ(ModeOf(key_file), planted_mode);
    if (fs::is_regular_file(fs::symlink_status(key_file))) {
      // Comparing a prefix lets the shortened key pass too, while showing that no new key was
      // written over any regular file.
      EXPECT_EQ(ReadFile(key_file).substr(0, 31), key.substr(0, 31));
    }
  }
}

// Four children are forked before any key exists. They start together and each runs Protect. Every
// line must then open with the single key left on disk, so all four must have used one key.
TEST_F(PasswordProtectionTest, ProcessesCreatingTheKeyAtOnceAllEndUpWithTheSameKey) {
  constexpr int kProcesses = 4;
  int start[2];
  int lines[2];
  ASSERT_EQ(::pipe(start), 0);
  ASSERT_EQ(::pipe(lines), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    const pid_t child = ::fork();
    if (child == 0) {
      char go;
      ::close(start[1]);
      // read returns 0 only at end of file. That comes once the parent and every child have closed
      // their write ends, so no child starts before all are forked.
      if (::read(start[0], &go, 1) != 0) ::_exit(2);  // all start when the pipe closes
      std::string line;
      try {
        // The newline separates each child's line in the shared pipe.
        line = protection.Protect("tajne") + "\n";
      } catch (...) {
        ::_exit(1);
      }
      ::_exit(::write(lines[1], line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? 0
                                                                                               : 1);
    }
    ASSERT_GT(child, 0);
    children.push_back(child);
  }
  ::close(start[0]);
  ::close(start[1]);
  ::close(lines[1]);
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::string written;
  char buffer[4096];
  // The parent closed its write end of lines above, so this loop ends at end of file once every
  // child has exited.
  for (ssize_t n; (n = ::read(lines[0], buffer, sizeof buffer)) > 0;) written.append(buffer, n);
  ::close(lines[0]);

  std::istringstream in(written);
  int count = 0;
  for (std::string line; std::getline(in, line); ++count) {
    // The parent opens each line with the key on disk, which works only if every child used that
    // same key.
    EXPECT_EQ(protection.Unprotect(line), "tajne");
  }
  EXPECT_EQ(count, kProcesses);
  EXPECT_EQ(std::distance(fs::directory_iterator(key_file.parent_path()), {}), 1);
}

// XDG_CONFIG_HOME counts only when it is an absolute path. Unset, empty or relative values fall
// back to HOME/.config, and the file is kalvintmail/key under either base.
TEST(DefaultKeyFileTest, FollowsXdgConfigHomeElseTheHomeFolder) {
  struct Row {
    const char* xdg;
    const char* home;
    const char* want;
  };
  const Row rows[] = {
      {"/cfg", "/home/jan", "/cfg/kalvintmail/key"},
      {nullptr, "/home/jan", "/home/jan/.config/kalvintmail/key"},
      {"", "/home/jan", "/home/jan/.config/kalvintmail/key"},
      {"relative/cfg", "/home/jan", "/home/jan/.config/kalvintmail/key"},
  };
  for (const Row& row : rows) {
    // A null row value stands for an unset variable, as the trace label shows.
    SCOPED_TRACE(row.xdg == nullptr ? "(unset)" : row.xdg);
    test::ScopedEnv xdg("XDG_CONFIG_HOME", row.xdg);
    test::ScopedEnv home("HOME", row.home);
    EXPECT_EQ(DefaultKeyFile(), fs::path(row.want));
  }
  // Without HOME, the user database names the home folder.
  test::ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
  test::ScopedEnv home("HOME", nullptr);
  const fs::path file = DefaultKeyFile();
  EXPECT_TRUE(file.is_absolute());
  // Only the shape is checked, since the folder depends on the account running the test.
  EXPECT_EQ(file.filename(), "key");
}

TEST(Base64Test, EncodesAndDecodesStrictly) {
  // RFC 4648, section 10.
  const std::pair<std::string, std::string> vectors[] = {
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xFF\xFE\x00", 3), "//4A"},
  };
  for (const auto& [bytes, text] : vectors) {
    SCOPED_TRACE(text);
    EXPECT_EQ(EncodeBase64(bytes), text);
    std::string decoded;
    EXPECT_TRUE(DecodeBase64(text, decoded));
    EXPECT_EQ(decoded, bytes);
  }
  // Each of these fails: an empty text, missing, short or excess padding, or leftover bits that
  // are not zero. Padding at the front or mid-stream fails too, as do a space, a line break, "-"
  // outside the alphabet and a non-ASCII byte.
  const char* malformed[] = {"",     "Zg",   "Zg=",    "Zh==",     "Zm9=", "Z===",
                             "=Zm9", "Zm 9", "Zm9v\n", "Zg==Zg==", "Zm9-", "Zm9\xC5"};
  for (const char* text : malformed) {
    SCOPED_TRACE(text);
    std::string decoded;
    EXPECT_FALSE(DecodeBase64(text, decoded));
  }
}

}  // namespace
}  // namespace kvmail
