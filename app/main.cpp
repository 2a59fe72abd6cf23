// Program entry: the application object, the settings window created hidden,
// and the message loop. Nothing but the tray icon is shown.
#include <QApplication>

#include <clocale>
#include <csignal>

#include "app/termination_signals.h"
#include "app/tmails.h"

int main(int argc, char* argv[]) {
  // The journal's date, time and charset follow the user's locale.
  std::setlocale(LC_ALL, "");
  // A file size limit must fail the journal write (which then cuts the line
  // off again), not kill the program.
  std::signal(SIGXFSZ, SIG_IGN);

  QApplication app(argc, argv);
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
