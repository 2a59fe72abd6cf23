/*
 * Tests SettingsSteps, which ties together a SettingsWindow, a SettingsFile, a TIdPOP3 client and
 * a StatusReporter. Apply first loads the settings file into the window when one exists, otherwise
 * it keeps the window's values. It then opens or creates the journal and stops at the first
 * failing check of server, account, password, port or connection security. It sets the client as
 * far as the checks get and arms the poll timer only when all of them pass. Save disables the
 * timer, writes the window's values and applies what the file then holds. The fakes record each
 * window call and each status text in order, and files are named relative to the working
 * directory.
 */
#include "app/settings_steps.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/status_texts.h"
#include "tests/support/test_files.h"

namespace kvmail {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempWorkDir;
using test::WriteFile;

// The window's controls and timer, with what happened to them in order.
struct FakeWindow : SettingsWindow {
  // Port 110 and interval 60 stand for the window's defaults, which stay in place when there is no
  // settings file.
  FakeWindow() {
    controls.port = "110";
    controls.interval = "60";
  }
  SettingsValues ReadControls() const override { return controls; }
  // Appending to events lets tests check the order of loading, interval setting and enabling.
  void WriteControls(const SettingsValues& values) override {
    controls = values;
    events.push_back("controls loaded");
  }
  void SetPollInterval(std::uint32_t milliseconds) override {
    interval = milliseconds;
    events.push_back("interval " + std::to_string(milliseconds));
  }
  void SetPollEnabled(bool on) override {
    enabled = on;
    events.push_back(on ? "enabled" : "disabled");
  }

  SettingsValues controls;
  std::uint32_t interval = 0;
  bool enabled = false;
  std::vector<std::string> events;
};

// Status line texts and log details are kept apart so tests can check each one.
struct FakeStatus : StatusReporter {
  void ShowStatus(std::string_view text) override { shown.emplace_back(text); }
  void WriteDetail(std::string_view text) override { details.emplace_back(text); }
  std::vector<std::string> shown;
  std::vector<std::string> details;
};

// Expected texts are built from the same prefixes through QuotedStatus, so the tests don't repeat
// the wording.
std::string Opened(const std::string& name) {
  return QuotedStatus(kStatusJournalOpenedPrefix, name);
}
std::string Created(const std::string& name) {
  return QuotedStatus(kStatusJournalCreatedPrefix, name);
}
std::string NotCreated(const std::string& name) {
  return QuotedStatus(kStatusJournalNotCreatedPrefix, name);
}
std::string NotSaved() { return QuotedStatus(kStatusSettingsNotSavedPrefix, "KalVintMail.cnf"); }

// Writes ten CR LF lines with both boxes "False", separator ";" and split mark "|", and no
// eleventh line. The security therefore follows the port: 995 gives tls and 110 gives none.
std::string SettingsText(const std::string& server, const std::string& account,
                         const std::string& password, const std::string& port,
                         const std::string& interval, const std::string& journal) {
  return server + "\r\n" + account + "\r\n" + password + "\r\n" + port + "\r\n" + interval +
         "\r\n" + journal + "\r\nFalse\r\nFalse\r\n;\r\n|\r\n";
}

// steps is declared last, so its four parts already exist when it is built.
class SettingsStepsTest : public ::testing::Test {
 protected:
  TempWorkDir dir;
  PasswordProtection protection{dir.path() / "config" / "kalvintmail" / "key"};
  SettingsFile file{protection, "UTF-8"};
  FakeWindow window;
  FakeStatus status;
  TIdPOP3 pop3;
  SettingsSteps steps{window, file, pop3, status};
};

// The journal status always comes first, and a journal that can't be created ends the step with no
// check reported. A five-line file has an empty journal name, and so does the window when there is
// no file. The folder stays a folder afterwards, and the "none" folder is never made.
TEST_F(SettingsStepsTest, ReportsTheJournalFileThenTheFirstFailingCheck) {
  fs::create_directory("folder.csv");
  struct Row {
    const char* why;
    const char* settings;  // nullptr: no settings file
    bool journal_exists;
    std::vector<std::string> want;
  };
  const std::string valid = SettingsText("pop", "jan", "tajne", "110", "60", "d.csv");
  const Row rows[] = {
      {"no settings file", nullptr, false, {std::string(kStatusNoJournalName)}},
      {"five lines",
       "pop\r\njan\r\ntajne\r\n110\r\n60\r\n",
       false,
       {std::string(kStatusNoJournalName)}},
      {"journal exists, no server",
       "\r\njan\r\ntajne\r\n110\r\n60\r\nd.csv\r\n",
       true,
       {Opened("d.csv"), std::string(kStatusNoServer)}},
      {"journal created, no account",
       "pop\r\n\r\ntajne\r\n110\r\n60\r\nd.csv\r\n",
       false,
       {Created("d.csv"), std::string(kStatusNoAccount)}},
      {"no password",
       "pop\r\njan\r\n\r\n110\r\n60\r\nd.csv\r\n",
       true,
       {Opened("d.csv"), std::string(kStatusNoPassword)}},
      {"port abc",
       "pop\r\njan\r\ntajne\r\nabc\r\n60\r\nd.csv\r\n",
       true,
       {Opened("d.csv"), std::string(kStatusNoPort)}},
      {"port with a blank",
       "pop\r\njan\r\ntajne\r\n 110\r\n60\r\nd.csv\r\n",
       true,
       {Opened("d.csv"), std::string(kStatusNoPort)}},
      {"empty port",
       "pop\r\njan\r\ntajne\r\n\r\n60\r\nd.csv\r\n",
       true,
       {Opened("d.csv"), std::string(kStatusNoPort)}},
      {"everything missing but the journal",
       "\r\n\r\n\r\n\r\n\r\nd.csv\r\n",
       true,
       {Opened("d.csv"), std::string(kStatusNoServer)}},
      {"journal name of a folder",
       "pop\r\njan\r\ntajne\r\n110\r\n60\r\nfolder.csv\r\n",
       false,
       {NotCreated("folder.csv")}},
      {"journal in a missing folder",
       "pop\r\njan\r\ntajne\r\n110\r\n60\r\nnone/d.csv\r\n",
       false,
       {NotCreated("none/d.csv")}},
      {"valid", valid.c_str(), true, {Opened("d.csv")}},
      {"valid, new journal", valid.c_str(), false, {Created("d.csv")}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    fs::remove("KalVintMail.cnf");
    fs::remove("d.csv");
    if (row.settings != nullptr) WriteFile("KalVintMail.cnf", row.settings);
    if (row.journal_exists) WriteFile("d.csv", "");
    // Each row gets a fresh window and reporter so that earlier events don't mix in; file and pop3
    // are shared across rows.
    FakeWindow fresh;
    FakeStatus shown;
    SettingsSteps apply(fresh, file, pop3, shown);
    const bool armed = apply.Apply();
    EXPECT_EQ(shown.shown, row.want);
    // Only a step that got through every check arms the timer.
    const bool passed = row.settings == valid.c_str();
    EXPECT_EQ(armed, passed);
    EXPECT_EQ(fresh.enabled, passed);
  }
  EXPECT_TRUE(fs::is_directory("folder.csv"));
  EXPECT_FALSE(fs::exists("none"));
}

// With no settings file WriteControls is never called, so the window's values are what Apply
// checks. The journal gets created, and the empty account fails.
TEST_F(SettingsStepsTest, AWindowWithoutSettingsFileKeepsItsValues) {
  window.controls.journal_file = "d.csv";
  window.controls.server = "pop";
  EXPECT_FALSE(steps.Apply());
  EXPECT_EQ(window.controls.port, "110");  // never loaded: the defaults stay
  EXPECT_EQ(window.controls.interval, "60");
  EXPECT_EQ(window.controls.server, "pop");
  EXPECT_EQ(status.shown,
            (std::vector<std::string>{Created("d.csv"), std::string(kStatusNoAccount)}));
}

// Opening an existing journal leaves its contents as they were, and a missing journal is created
// empty. The two applies report Opened then Created.
TEST_F(SettingsStepsTest, AnExistingJournalIsNeverEmptiedAndANewOneIsEmpty) {
  WriteFile("KalVintMail.cnf", SettingsText("pop", "jan", "tajne", "110", "60", "d.csv"));
  WriteFile("d.csv", "a line\r\n");
  ASSERT_TRUE(steps.Apply());
  EXPECT_EQ(ReadFile("d.csv"), "a line\r\n");

  fs::remove("d.csv");
  ASSERT_TRUE(steps.Apply());
  EXPECT_TRUE(fs::is_regular_file("d.csv"));
  EXPECT_EQ(fs::file_size("d.csv"), 0u);
  EXPECT_EQ(status.shown, (std::vector<std::string>{Opened("d.csv"), Created("d.csv")}));
}

// The auth type, host and username are set before the empty password fails, so the password and
// the port keep their old values. Once the password is there, both are set.
TEST_F(SettingsStepsTest, ConfiguresThePop3ClientUpToTheFailingCheck) {
  pop3.SetAuthType(TIdPOP3AuthenticationType::patAPOP);
  pop3.SetHost("old-host");
  pop3.SetUsername("old-user");
  pop3.SetPassword("old-password");
  pop3.SetPort(1);
  WriteFile("KalVintMail.cnf", SettingsText("pop.example.org", "jan", "", "995", "60", "d.csv"));
  EXPECT_FALSE(steps.Apply());
  EXPECT_EQ(pop3.AuthType(), TIdPOP3AuthenticationType::patUserPass);
  EXPECT_EQ(pop3.Host(), "pop.example.org");
  EXPECT_EQ(pop3.Username(), "jan");
  EXPECT_EQ(pop3.Password(), "old-password");
  EXPECT_EQ(pop3.Port(), 1);

  WriteFile("KalVintMail.cnf",
            SettingsText("pop.example.org", "jan", "tajne", "995", "60", "d.csv"));
  EXPECT_TRUE(steps.Apply());
  EXPECT_EQ(pop3.Password(), "tajne");
  EXPECT_EQ(pop3.Port(), 995);
}

// The security text is matched ignoring letter case, as "StartTLS" shows, but blanks are kept. Any
// other text is refused with kStatusUnknownSecurity, leaving UseTLS, the port and the timer
// untouched. Setting UseTLS can change the port, so the step must set the port after it.
TEST_F(SettingsStepsTest, TheConnectionSecuritySetsUseTLSAndTheWrittenPortWins) {
  struct Row {
    const char* security;
    const char* port;
    std::optional<TIdUseTLS> use_tls;  // nothing: refused
    std::uint16_t port_set;
  };
  const Row rows[] = {
      {"none", "110", TIdUseTLS::utNoTLSSupport, 110},
      {"starttls", "110", TIdUseTLS::utUseRequireTLS, 110},
      {"tls", "995", TIdUseTLS::utUseImplicitTLS, 995},
      // UseTLS's switch would make 110 into 995; the port as written wins.
      {"tls", "110", TIdUseTLS::utUseImplicitTLS, 110},
      {"none", "995", TIdUseTLS::utNoTLSSupport, 995},
      {"StartTLS", "110", TIdUseTLS::utUseRequireTLS, 110},
      {"ssl", "995", std::nullopt, 0},
      {"tls ", "995", std::nullopt, 0},
      {"", "995", std::nullopt, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.security) + " " + row.port);
    // No settings file: the window's values are what the step checks.
    window.controls = SettingsValues();
    window.controls.server = "pop";
    window.controls.account = "jan";
    window.controls.password = "tajne";
    window.controls.port = row.port;
    window.controls.journal_file = "d.csv";
    window.controls.security = row.security;
    window.enabled = false;
    // Uncommon starting values show whether a refused row left them untouched.
    pop3.SetUseTLS(TIdUseTLS::utUseExplicitTLS);
    pop3.SetPort(1);
    status.shown.clear();
    EXPECT_EQ(steps.Apply(), row.use_tls.has_value());
    EXPECT_EQ(window.enabled, row.use_tls.has_value());
    if (row.use_tls) {
      EXPECT_EQ(pop3.UseTLS(), *row.use_tls);
      EXPECT_EQ(pop3.Port(), row.port_set);
      EXPECT_EQ(status.shown, std::vector<std::string>{Created("d.csv")});
    } else {
      EXPECT_EQ(pop3.UseTLS(), TIdUseTLS::utUseExplicitTLS);  // left as it was
      EXPECT_EQ(pop3.Port(), 1);
      EXPECT_EQ(status.shown.back(), kStatusUnknownSecurity);
    }
    // Removing the journal makes each row report Created.
    fs::remove("d.csv");
  }
}

// The text is converted to a number and its low 16 bits are kept: 70000 minus 65536 is 4464, -1
// gives 65535, and "+995" is accepted. Every row applies, so even port 0 passes the check.
TEST_F(SettingsStepsTest, ThePortIsTheLow16BitsOfTheNumber) {
  const std::pair<const char*, std::uint16_t> rows[] = {
      {"110", 110}, {"+995", 995}, {"65535", 65535},      {"65536", 0},       {"70000", 4464},
      {"0", 0},     {"-1", 65535}, {"2147483647", 65535}, {"-2147483648", 0},
  };
  for (const auto& [text, port] : rows) {
    SCOPED_TRACE(text);
    WriteFile("KalVintMail.cnf", SettingsText("pop", "jan", "tajne", text, "60", "d.csv"));
    pop3.SetPort(12345);
    EXPECT_TRUE(steps.Apply());
    EXPECT_EQ(pop3.Port(), port);
  }
}

// A text that fails conversion to a signed 32-bit number gives 60000, and that includes blanks and
// overflow. Otherwise the value is seconds times 1000 in unsigned 32 bits: -1 gives 2^32 minus
// 1000, which is 4294966296. PollTimerFires is false for 0 and for anything above 2147483647.
TEST_F(SettingsStepsTest, TheIntervalIsSecondsTimes1000In32BitsOr60000) {
  struct Row {
    const char* text;
    std::uint32_t milliseconds;
    bool fires;
  };
  const Row rows[] = {
      {"60", 60000, true},
      {"1", 1000, true},
      {"0", 0, false},       // armed, never fires
      {"abc", 60000, true},  // does not convert
      {"", 60000, true},
      {" 60", 60000, true},
      {"99999999999", 60000, true},    // beyond 32 bits: does not convert
      {"2147483", 2147483000, true},   // the longest that fits
      {"2147484", 2147484000, false},  // beyond what the timer counts
      {"-1", 4294966296, false},       // negative: a huge unsigned count
      {"4294968", 704, true},          // the product wraps at 2^32
      {"-2147483648", 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(PollIntervalMs(row.text), row.milliseconds);
    EXPECT_EQ(PollTimerFires(row.milliseconds), row.fires);

    WriteFile("KalVintMail.cnf", SettingsText("pop", "jan", "tajne", "110", row.text, "d.csv"));
    window.enabled = false;
    window.events.clear();
    // The interval never fails the step; only whether the timer fires changes.
    EXPECT_TRUE(steps.Apply());
    EXPECT_EQ(window.events,
              (std::vector<std::string>{
                  "controls loaded", "interval " + std::to_string(row.milliseconds), "enabled"}));
    // The log says whether a poll will ever come.
    ASSERT_FALSE(status.details.empty());
    EXPECT_EQ(status.details.back().find("no poll runs") == std::string::npos, row.fires)
        << status.details.back();
  }
  // The first detail comes from the first row, "60".
  EXPECT_EQ(status.details.front(), "Poll timer armed: every 60000 ms.");
}

// Save disables the timer before writing, then reloads the window from the file and applies it.
// The window ends with the typed values because the file holds them, and "abc" still gives 60000
// ms.
TEST_F(SettingsStepsTest, SavingStopsTheTimerWritesAndAppliesWhatWasWritten) {
  window.controls.server = "pop.example.org";
  window.controls.account = "jan";
  window.controls.password = "tajne";
  window.controls.interval = "abc";
  window.controls.journal_file = "d.csv";
  window.controls.split_mark = "ab";
  const SettingsValues typed = window.controls;

  steps.Save();
  EXPECT_EQ(window.events,
            (std::vector<std::string>{"disabled", "controls loaded", "interval 60000", "enabled"}));
  EXPECT_EQ(window.controls, typed);
  EXPECT_EQ(file.Load(), typed);  // "abc" saved back as typed
  EXPECT_EQ(status.shown, std::vector<std::string>{Created("d.csv")});
  EXPECT_EQ(pop3.Password(), "tajne");
}

// When writing fails, Save still applies, reading back the old file. The window's edits are
// replaced by the old values, NotSaved comes before the journal status, and the timer is enabled
// again because the old values pass.
TEST_F(SettingsStepsTest, ASettingsFileThatCannotBeWrittenIsReportedFirst) {
  const std::string old = SettingsText("old.example.org", "jan", "tajne", "110", "60", "d.csv");
  WriteFile("KalVintMail.cnf", old);
  ASSERT_TRUE(steps.Apply());
  window.controls.server = "new.example.org";
  window.controls.port = "abc";
  status.shown.clear();

  ::chmod("KalVintMail.cnf", 0444);
  {
    const test::FileModesBindRoot modes;
    steps.Save();
  }
  EXPECT_EQ(ReadFile("KalVintMail.cnf"), old);
  // The old file is read back, so the window falls back to its values.
  EXPECT_EQ(window.controls.server, "old.example.org");
  EXPECT_EQ(window.controls.port, "110");
  EXPECT_EQ(status.shown, (std::vector<std::string>{NotSaved(), Opened("d.csv")}));
  ASSERT_FALSE(status.details.empty());
  EXPECT_NE(std::find_if(status.details.begin(), status.details.end(),
                         [](const std::string& d) {
                           return d.find("KalVintMail.cnf: is read-only") !=
                                  std::string::npos;
                         }),
            status.details.end());
  EXPECT_TRUE(window.enabled);
}

// Here the password line was protected under another key, and there is no key file here. Apply
// uses the line itself as the password and logs that.
TEST_F(SettingsStepsTest, APasswordProtectedUnderAnotherKeyIsTakenAsItStandsAndLogged) {
  const std::string line = PasswordProtection(dir.path() / "other" / "key").Protect("tajne");
  WriteFile("KalVintMail.cnf", SettingsText("pop", "jan", line, "110", "60", "d.csv"));
  EXPECT_TRUE(steps.Apply());
  EXPECT_EQ(pop3.Password(), line);
  ASSERT_FALSE(status.details.empty());
  EXPECT_EQ(status.details.front(),
            "KalVintMail.cnf: the password line is protected, but there is no key file " +
                protection.KeyFile().string() + "; it is taken as the password itself.");
}

// A key file that is a symbolic link makes Save fail. The file keeps its empty password, so the
// apply that follows reports NoPassword. The link stays in place, and no detail contains the
// password.
TEST_F(SettingsStepsTest, AnUntrustedKeyFileStopsTheSaveAndSaysWhy) {
  WriteFile("KalVintMail.cnf", SettingsText("pop", "jan", "", "110", "60", "d.csv"));
  fs::create_directories(protection.KeyFile().parent_path());
  fs::create_symlink("/dev/null", protection.KeyFile());
  window.controls = file.Load().value();
  window.controls.password = "tajne";

  steps.Save();
  EXPECT_EQ(status.shown, (std::vector<std::string>{NotSaved(), Created("d.csv"),
                                                    std::string(kStatusNoPassword)}));
  EXPECT_EQ(ReadFile("KalVintMail.cnf").find("tajne"), std::string::npos);
  EXPECT_TRUE(fs::is_symlink(protection.KeyFile()));
  ASSERT_FALSE(status.details.empty());
  EXPECT_NE(status.details.front().find("is a symbolic link"), std::string::npos)
      << status.details.front();
  for (const std::string& detail : status.details) {
    EXPECT_EQ(detail.find("tajne"), std::string::npos);
  }
}

}  // namespace
}  // namespace kvmail
