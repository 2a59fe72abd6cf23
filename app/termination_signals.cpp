#include "app/termination_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace kvmail {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The write end of the pipe, for the handler; -1 while nothing is installed.
std::atomic<int> g_write_fd{-1};

extern "C" void OnTerminationSignal(int signal_number) {
  const int saved_errno = errno;
  const auto byte = static_cast<unsigned char>(signal_number);
  const int fd = g_write_fd.load();
  if (fd >= 0) {
    // A full pipe already holds a wake-up; losing this byte loses nothing.
    [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
  }
  errno = saved_errno;
}

}  // namespace

std::unique_ptr<TerminationSignals> TerminationSignals::Install() {
  if (g_write_fd.load() >= 0) return nullptr;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return nullptr;
  std::unique_ptr<TerminationSignals> watcher(new TerminationSignals(fds[0], fds[1]));

  struct sigaction action {};
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    sigaction(kSignals[i], nullptr, &watcher->previous_[i]);
    // An ignored signal stays ignored: that is how nohup and background jobs
    // of a script ask a program to outlive a hang-up or a Ctrl+C.
    if (watcher->previous_[i].sa_handler == SIG_IGN) continue;
    sigaction(kSignals[i], &action, nullptr);
  }
  return watcher;
}

TerminationSignals::TerminationSignals(int read_fd, int write_fd)
    : read_fd_(read_fd), write_fd_(write_fd), notifier_(read_fd, QSocketNotifier::Read) {
  g_write_fd.store(write_fd_);
  connect(&notifier_, &QSocketNotifier::activated, this, &TerminationSignals::Drain);
}

TerminationSignals::~TerminationSignals() {
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    sigaction(kSignals[i], &previous_[i], nullptr);
  }
  g_write_fd.store(-1);
  ::close(write_fd_);
  ::close(read_fd_);
}

void TerminationSignals::Drain() {
  unsigned char bytes[16];
  ssize_t n;
  while ((n = ::read(read_fd_, bytes, sizeof bytes)) > 0) {
    for (ssize_t i = 0; i < n; ++i) emit Received(bytes[i]);
  }
}

}  // namespace kvmail
