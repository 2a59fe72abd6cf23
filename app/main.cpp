// Program entry: the command line, the application object, the settings
// window created hidden, and the message loop. Nothing but the tray icon is
// shown.
#include <QApplication>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/command_line.h"

#include "app/termination_signals.h"
#include "app/tmails.h"

int main(int argc, char* argv[]) {
  // First of all, since the settings file is found in the working directory.
  const kvmail::CommandLine line = kvmail::ParseCommandLine(
      std::vector<std::string>(argv + 1, argv + argc),
      kvmail::DefaultDataDir(std::getenv("XDG_DATA_HOME"), std::getenv("HOME")));
  switch (line.action) {
    case kvmail::CommandLine::Action::kHelp:
      std::fputs(kvmail::HelpText().c_str(), stdout);
      return 0;
    case kvmail::CommandLine::Action::kVersion:
      std::fputs(kvmail::VersionText().c_str(), stdout);
      return 0;
    case kvmail::CommandLine::Action::kUsageError:
      std::fputs(kvmail::UsageErrorText(line.offending).c_str(), stderr);
      return 2;
    case kvmail::CommandLine::Action::kRun:
      break;
  }
  if (line.dir) {
    const std::string error = line.dir->empty()
                                  ? std::string("neither XDG_DATA_HOME nor HOME is set")
                                  : kvmail::EnterDataDir(*line.dir);
    if (!error.empty()) {
      std::fprintf(stderr, "kalvintmail: nie mogę pracować w katalogu danych: %s\n",
                   error.c_str());
      return 1;
    }
  }

  // The journal's date, time and charset follow the user's locale.
  std::setlocale(LC_ALL, "");
  // A file size limit must fail the journal write (which then cuts the line
  // off again), not kill the program.
  std::signal(SIGXFSZ, SIG_IGN);

  // The arguments are ours, all handled above; Qt gets none to reinterpret.
  int qt_argc = 1;
  QApplication app(qt_argc, argv);
  QApplication::setApplicationName("KalVintMail");
  // The program lives in the tray: hiding or closing a window never ends it.
  QApplication::setQuitOnLastWindowClosed(false);

  kvmail::TMails mails;

  const auto termination = kvmail::TerminationSignals::Install();
  if (termination) {
    QObject::connect(termination.get(), &kvmail::TerminationSignals::Received, &mails,
                     &kvmail::TMails::Zakocz1Click);
  }
  return app.exec();
}
