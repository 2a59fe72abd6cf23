// The command line: parsing, the per-user data folder, entering it, and the
// program's answers to --help, --version and an unknown option.
#include "app/command_line.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/test_files.h"

namespace kvmail {
namespace {

namespace fs = std::filesystem;
using Action = CommandLine::Action;

// The rows show several rules. A bare --dir takes the default folder, even when another option
// follows it, while "--dir=" with nothing after the sign is refused. --version given before --help
// wins. A second value after the folder is refused, yet the folder is still reported.
TEST(CommandLineTest, ParsesTheThreeOptionsAndRefusesEverythingElse) {
  struct Row {
    std::vector<std::string> arguments;
    Action action;
    std::optional<std::string> dir;
    std::string offending;
  };
  const std::string home_dir = "/home/jan/.local/share/kalvintmail";
  const Row rows[] = {
      {{}, Action::kRun, std::nullopt, ""},
      {{"--dir", "/srv/mail"}, Action::kRun, "/srv/mail", ""},
      {{"--dir=/srv/mail"}, Action::kRun, "/srv/mail", ""},
      {{"--dir", "relative/folder"}, Action::kRun, "relative/folder", ""},
      {{"--dir"}, Action::kRun, home_dir, ""},
      {{"--dir", "--help"}, Action::kHelp, home_dir, ""},
      {{"--help"}, Action::kHelp, std::nullopt, ""},
      {{"--version", "--help"}, Action::kVersion, std::nullopt, ""},
      {{"--bogus"}, Action::kUsageError, std::nullopt, "--bogus"},
      {{"-platform", "offscreen"}, Action::kUsageError, std::nullopt, "-platform"},
      {{"stray"}, Action::kUsageError, std::nullopt, "stray"},
      {{"--dir="}, Action::kUsageError, std::nullopt, "--dir="},
      {{"--dir", "/a", "extra"}, Action::kUsageError, "/a", "extra"},
  };
  for (const Row& row : rows) {
    std::string joined;
    for (const std::string& a : row.arguments) joined += a + " ";
    // The joined arguments name the failing row in the test output.
    SCOPED_TRACE(joined);
    const CommandLine line = ParseCommandLine(row.arguments, home_dir);
    EXPECT_EQ(line.action, row.action);
    EXPECT_EQ(line.dir, row.dir);
    EXPECT_EQ(line.offending, row.offending);
  }
}

// An absolute data home is used as given. An unset, empty or relative one falls back to the home
// folder, and with neither set the result is empty.
TEST(CommandLineTest, TheDataFolderFollowsXDGDataHomeOrHome) {
  EXPECT_EQ(DefaultDataDir("/data", "/home/jan"), "/data/kalvintmail");
  EXPECT_EQ(DefaultDataDir(nullptr, "/home/jan"), "/home/jan/.local/share/kalvintmail");
  EXPECT_EQ(DefaultDataDir("", "/home/jan"), "/home/jan/.local/share/kalvintmail");
  EXPECT_EQ(DefaultDataDir("relative", "/home/jan"), "/home/jan/.local/share/kalvintmail");
  EXPECT_EQ(DefaultDataDir(nullptr, nullptr), "");
}

TEST(CommandLineTest, EnteringTheDataFolderMakesWhatIsMissingPrivate) {
  test::TempWorkDir dir;
  const fs::path existing = dir.path() / "existing";
  fs::create_directory(existing);
  ::chmod(existing.c_str(), 0755);
  const fs::path target = existing / "a" / "kalvintmail";
  // An empty string means success; a non-empty one is the error.
  EXPECT_EQ(EnterDataDir(target.string()), "");
  EXPECT_EQ(fs::current_path(), target);
  struct stat st {};
  for (const fs::path& made : {existing / "a", target}) {
    ASSERT_EQ(::stat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << made;
  }
  ASSERT_EQ(::stat(existing.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);  // an existing folder is left as it is

  EXPECT_EQ(EnterDataDir(existing.string()), "");  // no harm entering it again
  test::WriteFile(dir.path() / "file", "x");
  // A path below a regular file and the file itself are both refused.
  EXPECT_NE(EnterDataDir((dir.path() / "file" / "below").string()), "");
  EXPECT_NE(EnterDataDir((dir.path() / "file").string()), "");
  // The failed attempts leave the working folder where the last success put it.
  EXPECT_EQ(fs::current_path(), existing);
}

// Runs the program with `arguments`; its exit status, standard output and
// standard error.
struct ProgramRun {
  int status = -1;
  std::string out;
  std::string err;
};
ProgramRun RunProgram(const std::string& arguments) {
  test::TempWorkDir dir;
  // The redirections are relative, so out and err land in the temporary folder that the reads
  // below use. The program path is quoted against spaces, and standard input from /dev/null keeps
  // the program from waiting for input.
  const std::string command = std::string("'") + KVMAIL_PROGRAM + "' " + arguments +
                              " >out 2>err </dev/null";
  ProgramRun run;
  const int rc = std::system(command.c_str());
  // A program ended by a signal reports -1.
  run.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  run.out = test::ReadFile(dir.path() / "out");
  run.err = test::ReadFile(dir.path() / "err");
  return run;
}

TEST(CommandLineTest, TheProgramAnswersHelpVersionAndUnknownOptions) {
  const ProgramRun help = RunProgram("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, HelpText());
  // Checking a literal start as well as HelpText means the test still fails if HelpText itself
  // goes wrong.
  EXPECT_TRUE(help.out.starts_with("Użycie: kalvintmail")) << help.out;
  EXPECT_EQ(help.err, "");

  const ProgramRun version = RunProgram("--version");
  EXPECT_EQ(version.status, 0);
  // The adjacent literals join with the macro's value at compile time into one expected line.
  EXPECT_EQ(version.out, "KalVintMail " KVMAIL_VERSION "\n");

  const ProgramRun unknown = RunProgram("--verbose");
  // An unknown option exits with 2, writes nothing to standard output and puts its message on
  // standard error.
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err, UsageErrorText("--verbose"));
  EXPECT_NE(unknown.err.find("nieznana opcja „--verbose”"), std::string::npos) << unknown.err;
}

}  // namespace
}  // namespace kvmail
