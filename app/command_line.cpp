/*
 * Turns the program's arguments into one CommandLine and supplies the texts printed for help,
 * version and usage errors. ParseCommandLine reads the arguments once, left to right, and returns
 * as soon as it meets one it does not know. DefaultDataDir supplies the folder that a bare --dir
 * falls back to. EnterDataDir then creates that folder if needed and changes into it.
 */
#include "app/command_line.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kvmail {
namespace {

constexpr std::string_view kUsage = "Użycie: kalvintmail [--dir [KATALOG]] [--help] [--version]\n";

// Any argument starting with "-", even "-" alone, counts as an option. So in "--dir -x", --dir
// takes the default folder, and "-x" then stops parsing as a usage error.
bool IsOption(const std::string& argument) { return argument.starts_with("-"); }

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& arguments,
                             const std::string& default_dir) {
  CommandLine line;
  // Only the first --help or --version sets the action. A later one is skipped quietly rather than
  // treated as an error, because the last branch excludes both names.
  bool action_chosen = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--dir") {
      // A later --dir overwrites an earlier one, so the last --dir wins. For "--dir /tmp/m", the
      // folder is /tmp/m and i skips past it.
      if (i + 1 < arguments.size() && !IsOption(arguments[i + 1])) {
        line.dir = arguments[++i];
      } else {
        line.dir = default_dir;
      }
    } else if (argument.starts_with("--dir=") && argument.size() > 6) {
      line.dir = argument.substr(6);
    } else if ((argument == "--help" || argument == "--version") && !action_chosen) {
      line.action = argument == "--help" ? CommandLine::Action::kHelp
                                         : CommandLine::Action::kVersion;
      action_chosen = true;
    } else if (argument != "--help" && argument != "--version") {
      line.action = CommandLine::Action::kUsageError;
      line.offending = argument;
      return line;
    }
  }
  return line;
}

std::string DefaultDataDir(const char* xdg_data_home, const char* home) {
  // The XDG rule: a relative XDG_DATA_HOME is invalid and ignored.
  if (xdg_data_home != nullptr && xdg_data_home[0] == '/') {
    return std::string(xdg_data_home) + "/kalvintmail";
  }
  if (home != nullptr && home[0] != '\0') return std::string(home) + "/.local/share/kalvintmail";
  return {};
}

std::string EnterDataDir(const std::string& dir) {
  // c_str() would end the name at an embedded NUL, so mkdir and chdir would work on a shorter
  // name.
  if (dir.find('\0') != std::string::npos) return dir + ": not a folder name";
  // Each missing folder on the way is made 0700: the settings file holds the
  // account and its (protected) password.
  for (std::size_t slash = dir.find('/', 1); ; slash = dir.find('/', slash + 1)) {
    const std::string part = dir.substr(0, slash);
    if (!part.empty() && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      // A folder above ours that exists but may not be written to says so
      // with another error than EEXIST; only a missing one is a failure.
      const int error = errno;
      struct stat st {};
      if (::stat(part.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return part + ": " + std::strerror(error);
      }
    }
    // The final part is the whole of dir, made after every folder above it.
    if (slash == std::string::npos) break;
  }
  if (::chdir(dir.c_str()) != 0) return dir + ": " + std::strerror(errno);
  return {};
}

std::string HelpText() {
  std::string text(kUsage);
  text +=
      "Ikona w obszarze powiadomień, która co pewien czas odbiera pocztę z jednego\n"
      "konta POP3 i zapisuje tematy wiadomości w dzienniku CSV.\n"
      "\n"
      "  --dir KATALOG  pracuj w KATALOGU: tam są plik ustawień KalVintMail.cnf\n"
      "                 i dziennik; brakujący katalog powstaje z prawami 0700\n"
      "  --dir          pracuj w katalogu danych użytkownika\n"
      "                 ($XDG_DATA_HOME/kalvintmail, zwykle ~/.local/share/kalvintmail)\n"
      "  --help         pokaż ten opis i zakończ\n"
      "  --version      pokaż wersję i zakończ\n"
      "\n"
      "Bez opcji --dir program pracuje w bieżącym katalogu.\n";
  return text;
}

std::string VersionText() { return "KalVintMail " KVMAIL_VERSION "\n"; }

std::string UsageErrorText(std::string_view offending) {
  std::string text = "kalvintmail: nieznana opcja „";
  text.append(offending).append("”\n").append(kUsage);
  text += "Więcej: kalvintmail --help\n";
  return text;
}

}  // namespace kvmail
