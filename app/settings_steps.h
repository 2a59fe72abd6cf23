// The two steps behind the settings window. The apply step loads the settings
// file into the window, checks the settings in a fixed order, makes sure the
// journal file exists, configures the POP3 client and arms the poll timer.
// The save step stops the timer, saves the window's values and applies them.
// Every outcome the user should see goes through ShowStatus, one status each.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/settings_file.h"
#include "app/settings_window.h"
#include "app/status_report.h"
#include "pop3/pop3.h"

namespace kvmail {

// The poll interval when the interval line does not convert.
inline constexpr std::uint32_t kDefaultPollIntervalMs = 60000;

// The poll timer's interval for an interval line in seconds: seconds x 1000 in
// 32-bit arithmetic, as an unsigned count of milliseconds (so -1 gives
// 4294966296 and 4294968 gives 704), or kDefaultPollIntervalMs when the line
// does not convert.
std::uint32_t PollIntervalMs(std::string_view seconds);

// The client's UseTLS for the eleventh settings line, in any letter case:
// "none" utNoTLSSupport, "starttls" utUseRequireTLS, "tls" utUseImplicitTLS;
// nothing for any other text, so a typo never silently means clear text.
std::optional<TIdUseTLS> UseTLSForSecurity(std::string_view security);

enum class JournalFileStatus { kOpened, kCreated, kNotCreated };

// Makes sure a file of this name exists, never emptying one that does: an
// existing file that is not a folder is kOpened; otherwise a new empty file
// is created (exclusively, mode 0666 less the umask): kCreated, or
// kNotCreated when that fails (a folder of that name, a missing folder, no
// access).
JournalFileStatus EnsureJournalFile(const std::string& name);

class SettingsSteps {
 public:
  // Every argument must outlive the steps.
  SettingsSteps(SettingsWindow& window, const SettingsFile& file, TIdPOP3& pop3,
                StatusReporter& status);

  // The apply step, in this order: load the settings file into the window
  // (when it can be opened; else the window keeps its values); the journal
  // file name must not be empty; report the journal file opened or created,
  // or that it could not be; AuthType user and password; server, account and
  // password must not be empty, and each is set on the client as it passes;
  // the port must convert; the connection security must be known
  // (UseTLSForSecurity), and is set, and then the port's low 16 bits, so the
  // port as written wins over UseTLS's 110/995 switch; the interval is set on
  // the timer; the timer is enabled. The first check that fails reports its
  // status and ends the step with the timer left as it was. Returns whether
  // the timer was enabled.
  bool Apply();

  // The save step: disable the timer, save the window's values, apply. When
  // the file cannot be written, "Nie mogę zapisać pliku ustawień "name"." is
  // shown first (the reason goes to the log), and the apply step then reads
  // the old file back into the window.
  void Save();

 private:
  SettingsWindow& window_;
  const SettingsFile& file_;
  TIdPOP3& pop3_;
  StatusReporter& status_;
};

}  // namespace kvmail
