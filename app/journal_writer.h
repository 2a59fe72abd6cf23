// The journal writer: appends one line per Subject piece to the CSV journal,
// optionally stamped with the user's date and time, in the locale's charset.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "app/clock.h"
#include "app/status_report.h"
#include "platform/iconv_converter.h"

namespace kvmail {

// The live settings the journal writer reads on every line, so a value typed
// into the open settings window applies to the very next line. The settings
// window implements it from CheckBox1, Edit7 and Edit6.
class JournalSettings {
 public:
  virtual ~JournalSettings() = default;
  // Whether lines start with date, separator, time, separator (CheckBox1).
  virtual bool StampDateTime() const = 0;
  // The separator, UTF-8 (Edit7); normally one character, possibly empty or longer.
  virtual std::string Separator() const = 0;
  // The journal's file name, UTF-8, relative to the working directory (Edit6).
  virtual std::string JournalFileName() const = 0;
};

// The charset of the current LC_CTYPE locale (nl_langinfo(CODESET)); UTF-8 in
// the C and POSIX locales, whose ASCII would lose every non-ASCII letter.
std::string LocaleCharset();

class JournalWriter {
 public:
  // settings, status and clock must outlive the writer. The journal is written
  // in `charset` (an iconv name); when iconv does not know it, in UTF-8.
  JournalWriter(const JournalSettings& settings, StatusReporter& status, Clock& clock,
                const std::string& charset = LocaleCharset());

  // Appends one line to the journal: [date sep time sep] piece CR LF, where
  // date and time are strftime's %x and %X of the LC_TIME locale (each read
  // from the clock as it is formatted, the date first) and characters the
  // charset lacks become "?". The file is created when missing (mode 0666 less
  // the umask), never emptied, locked against other writers (flock) while the
  // line is written with one write, and closed again.
  //
  // Returns true when the whole line is in the file. Otherwise (no access,
  // missing folder, a FIFO or other file that is not a regular one, locked by
  // another writer, a failed or short write) shows
  // "Błąd dostępu do pliku "name"." and returns false; a line cut short is cut
  // off again, so the journal never holds half a line. Never throws.
  bool AppendJournalLine(std::string_view piece) noexcept;

  // Waits until the lines written so far are on the disk, so they outlive a
  // crash of the machine. Failures are ignored: the lines are in the file.
  void Sync() noexcept;

 private:
  std::string LineBytes(std::string_view piece);

  const JournalSettings& settings_;
  StatusReporter& status_;
  Clock& clock_;
  std::unique_ptr<IconvConverter> converter_;
  std::string replacement_;
};

}  // namespace kvmail
