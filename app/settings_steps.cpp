#include "app/settings_steps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

#include "app/posix_file.h"
#include "app/status_texts.h"
#include "platform/strings.h"

namespace kvmail {

std::uint32_t PollIntervalMs(std::string_view seconds) {
  // The conversion takes an optional sign and decimal digits and nothing else
  // (no blanks, no hexadecimal), and a number beyond 32 bits does not convert
  // rather than wrap: what else someone types there is a slip, not a number.
  const std::optional<std::int32_t> value = TryStrToInt(seconds);
  if (!value) return kDefaultPollIntervalMs;
  // Unsigned arithmetic wraps modulo 2^32 as the 32-bit product does.
  return static_cast<std::uint32_t>(*value) * 1000u;
}

std::optional<TIdUseTLS> UseTLSForSecurity(std::string_view security) {
  if (SameText(security, kSecurityNone)) return TIdUseTLS::utNoTLSSupport;
  if (SameText(security, kSecuritySTARTTLS)) return TIdUseTLS::utUseRequireTLS;
  if (SameText(security, kSecurityTLS)) return TIdUseTLS::utUseImplicitTLS;
  return std::nullopt;
}

JournalFileStatus EnsureJournalFile(const std::string& name) {
  // open() would stop at a NUL and create another file than the one named.
  if (name.empty() || name.find('\0') != std::string::npos) return JournalFileStatus::kNotCreated;
  // O_EXCL: an existing file is never opened here, so never emptied, and no
  // file can appear between a test for it and its creation.
  const UniqueFd created(
      ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666));
  if (created.valid()) return JournalFileStatus::kCreated;
  struct stat st {};
  if (::stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return JournalFileStatus::kOpened;
  return JournalFileStatus::kNotCreated;
}

SettingsSteps::SettingsSteps(SettingsWindow& window, const SettingsFile& file, TIdPOP3& pop3,
                             StatusReporter& status)
    : window_(window), file_(file), pop3_(pop3), status_(status) {}

bool SettingsSteps::Apply() {
  std::string note;
  if (const std::optional<SettingsValues> loaded = file_.Load(&note)) {
    window_.WriteControls(*loaded);
    if (!note.empty()) status_.WriteDetail(note);
  }
  const SettingsValues values = window_.ReadControls();

  if (values.journal_file.empty()) {
    status_.ShowStatus(kStatusNoJournalName);
    return false;
  }
  switch (EnsureJournalFile(values.journal_file)) {
    case JournalFileStatus::kOpened:
      status_.ShowStatus(QuotedStatus(kStatusJournalOpenedPrefix, values.journal_file));
      break;
    case JournalFileStatus::kCreated:
      status_.ShowStatus(QuotedStatus(kStatusJournalCreatedPrefix, values.journal_file));
      break;
    case JournalFileStatus::kNotCreated:
      status_.ShowStatus(QuotedStatus(kStatusJournalNotCreatedPrefix, values.journal_file));
      return false;
  }

  pop3_.SetAuthType(TIdPOP3AuthenticationType::patUserPass);
  if (values.server.empty()) {
    status_.ShowStatus(kStatusNoServer);
    return false;
  }
  pop3_.SetHost(values.server);
  if (values.account.empty()) {
    status_.ShowStatus(kStatusNoAccount);
    return false;
  }
  pop3_.SetUsername(values.account);
  if (values.password.empty()) {
    status_.ShowStatus(kStatusNoPassword);
    return false;
  }
  pop3_.SetPassword(values.password);
  const std::optional<std::int32_t> port = TryStrToInt(values.port);
  if (!port) {
    status_.ShowStatus(kStatusNoPort);
    return false;
  }
  const std::optional<TIdUseTLS> use_tls = UseTLSForSecurity(values.security);
  if (!use_tls) {
    status_.ShowStatus(kStatusUnknownSecurity);
    return false;
  }
  pop3_.SetUseTLS(*use_tls);
  // After UseTLS, whose 110/995 switch would otherwise overrule the port the
  // user wrote. The port is unsigned 16-bit: 70000 is 4464. Port 0 passes
  // here, and every connect then fails.
  pop3_.SetPort(static_cast<std::uint16_t>(*port));

  const std::uint32_t interval = PollIntervalMs(values.interval);
  window_.SetPollInterval(interval);
  window_.SetPollEnabled(true);
  if (PollTimerFires(interval)) {
    status_.WriteDetail("Poll timer armed: every " + std::to_string(interval) + " ms.");
  } else {
    status_.WriteDetail("Poll timer armed with an interval of " + std::to_string(interval) +
                        " ms, which never fires (0, or beyond " +
                        std::to_string(kMaxPollIntervalMs) + " ms): no poll runs.");
  }
  return true;
}

void SettingsSteps::Save() {
  window_.SetPollEnabled(false);
  try {
    file_.Save(window_.ReadControls());
  } catch (const std::exception& error) {
    status_.ShowStatus(QuotedStatus(kStatusSettingsNotSavedPrefix, file_.Name()));
    status_.WriteDetail(std::string("Settings not saved: ") + error.what());
  }
  Apply();
}

}  // namespace kvmail
