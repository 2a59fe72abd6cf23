// The settings file "KalVintMail.cnf": eleven lines in the locale's charset,
// one value each, in the order of SettingsValues. A line ends at LF and carries
// no CR; a short file leaves the rest empty (check boxes unticked), lines after
// the eleventh are ignored. A file without an eleventh line (every file of ten
// lines written before it existed) means "tls" when its port is 995 and "none"
// otherwise. Written with CR LF after every line, the password line protected
// (PasswordProtection), and replaced atomically.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/journal_writer.h"
#include "app/password_protection.h"
#include "app/settings_window.h"

namespace kvmail {

inline constexpr std::string_view kSettingsFileName = "KalVintMail.cnf";
inline constexpr std::size_t kSettingsLines = 11;

// The values of the eleventh line, the connection security.
inline constexpr std::string_view kSecurityNone = "none";
inline constexpr std::string_view kSecuritySTARTTLS = "starttls";
inline constexpr std::string_view kSecurityTLS = "tls";

// The security of a file without an eleventh line: kSecurityTLS when `port`
// converts to 995 (as the apply step takes it, modulo 65536), else
// kSecurityNone.
std::string_view SecurityForPort(std::string_view port);

// Why the settings file was not written; the message names the cause.
class SettingsFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SettingsFile {
 public:
  // The file `name`, relative to the working directory; its text in `charset`
  // (an iconv name; UTF-8 when iconv does not know it). `protection` must
  // outlive the file.
  explicit SettingsFile(const PasswordProtection& protection, std::string charset = LocaleCharset(),
                        std::string name = std::string(kSettingsFileName));

  const std::string& Name() const { return name_; }

  // The values the file holds, or nothing when it cannot be opened (missing,
  // no access, not a regular file). A read error ends the file where it
  // happened. A check box is ticked exactly when its line is "true" in any
  // letter case; the password line goes through PasswordProtection::Unprotect;
  // a missing or empty eleventh line is SecurityForPort of the port line.
  // A password line in protected form that could not be opened, and is so
  // taken as it stands, is described in `note` (if given) for the log, and
  // Format writes it back unchanged as long as the password is that line.
  std::optional<SettingsValues> Load(std::string* note = nullptr) const;

  // Writes the eleven lines to a new file beside this one (mode 0600, or the
  // old file's mode), syncs it and renames it over the old one, so the file is
  // always either the old or the new one whole. A file the user may not write,
  // or one without any write permission in its mode (0444; so also when root
  // could write it), is left as it is. Throws SettingsFileError (or PasswordProtectionError
  // when the password cannot be protected) and then writes nothing.
  void Save(const SettingsValues& values) const;

  // The file's bytes for `values`: each value as the control holds it, check
  // boxes as "True" or "False", the password line protected. A line break
  // inside a value (pasted in) is written as a space, since it would shift
  // every later line. Throws PasswordProtectionError.
  std::string Format(const SettingsValues& values) const;

 private:
  const PasswordProtection& protection_;
  std::string charset_;
  std::string name_;
  // The protected password line the last Load could not open, or empty. It
  // belongs to what was read, not to the file's settings, hence mutable.
  mutable std::string unopened_line_;
};

}  // namespace kvmail
