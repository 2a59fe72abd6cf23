// The program's command line: --dir [DIR], --help, --version. Parsing and the
// texts are pure functions; EnterDataDir does the one thing --dir asks, before
// anything else of the program runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvmail {

struct CommandLine {
  enum class Action { kRun, kHelp, kVersion, kUsageError };
  Action action = Action::kRun;
  // The folder to work in; nothing: stay in the working directory.
  std::optional<std::string> dir;
  // For kUsageError: the argument that was not understood.
  std::string offending;
};

// `arguments` without the program name. "--dir DIR" and "--dir=DIR" give DIR;
// "--dir" as the last argument, or before another option, gives
// `default_dir` (which the caller reports when it is empty). Every other
// argument ("--dir=" included) is a usage error; of several actions the first
// decides.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments,
                             const std::string& default_dir);

// The per-user data folder: $XDG_DATA_HOME/kalvintmail when that is an
// absolute path, else $HOME/.local/share/kalvintmail; empty when neither is
// known.
std::string DefaultDataDir(const char* xdg_data_home, const char* home);

// Makes `dir` (and any missing folder above it) with mode 0700 where it is
// missing, and changes the working directory to it. Returns an empty text on
// success, else what went wrong.
std::string EnterDataDir(const std::string& dir);

// The texts, in Polish, each ending in a line break.
std::string HelpText();
std::string VersionText();
// The usage line after an unknown argument, for standard error.
std::string UsageErrorText(std::string_view offending);

}  // namespace kvmail
