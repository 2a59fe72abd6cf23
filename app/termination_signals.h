// Turns SIGTERM, SIGINT and SIGHUP into a Qt signal on the event loop, so that
// a service manager, Ctrl+C or a closed terminal end the program through its
// ordinary ending path. The handler only writes the signal number into a pipe;
// nothing else happens in signal context.
#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <csignal>
#include <memory>

namespace kvmail {

class TerminationSignals : public QObject {
  Q_OBJECT

 public:
  // Installs the handlers, leaving a signal the process was started with
  // ignored as it is; nullptr when another instance is installed or the pipe
  // cannot be made. After the first of these signals, the default action is
  // back, so a second one ends a program that cannot end cleanly (say, one
  // waiting for a server) the hard way.
  static std::unique_ptr<TerminationSignals> Install();

  // Puts back the actions found at Install.
  ~TerminationSignals() override;

 signals:
  void Received(int signal_number);

 private:
  TerminationSignals(int read_fd, int write_fd);
  void Drain();

  int read_fd_;
  int write_fd_;
  QSocketNotifier notifier_;
  struct sigaction previous_[3]{};
};

}  // namespace kvmail
