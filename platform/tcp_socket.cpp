#include "platform/tcp_socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "platform/net_errors.h"

namespace kvmail {
namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline` for poll(): -1 without a deadline.
int RemainingMs(const std::optional<Clock::time_point>& deadline) {
  if (!deadline) return -1;
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// Waits for `events` on fd; false when the deadline passed first.
bool WaitFor(int fd, short events, const std::optional<Clock::time_point>& deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int rc = ::poll(&p, 1, RemainingMs(deadline));
    if (rc > 0) return true;
    if (rc == 0) return false;
    if (errno != EINTR) RaiseSocketError(errno);
  }
}

class SocketTransport final : public TIdTransport {
 public:
  explicit SocketTransport(int fd) : fd_(fd) {}
  ~SocketTransport() override { Close(); }

  std::optional<std::size_t> Receive(char* buffer, std::size_t capacity,
                                     int timeout_ms) override {
    std::optional<Clock::time_point> deadline;
    if (timeout_ms >= 0) deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer, capacity, 0);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) RaiseSocketError(errno);
      if (timeout_ms == 0 || !WaitFor(fd_, POLLIN, deadline)) return std::nullopt;
    }
  }

  void Send(std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n >= 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        WaitFor(fd_, POLLOUT, std::nullopt);
      } else if (errno != EINTR) {
        RaiseSocketError(errno);
      }
    }
  }

  void Close() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// What a look-up worker hands back. Shared, so that a worker that outlives the
// wait still has somewhere to put its result.
struct Lookup {
  std::mutex mutex;
  std::condition_variable done_signal;
  bool done = false;
  std::vector<in_addr> addresses;
  std::exception_ptr error;
};

std::vector<in_addr> ResolveWithDeadline(const std::string& host, const TIdResolver& resolver,
                                         const std::optional<Clock::time_point>& deadline) {
  in_addr literal{};
  if (::inet_pton(AF_INET, host.c_str(), &literal) == 1) return {literal};
  if (!deadline) return resolver(host);

  auto lookup = std::make_shared<Lookup>();
  std::thread([lookup, host, resolver] {
    std::vector<in_addr> addresses;
    std::exception_ptr error;
    try {
      addresses = resolver(host);
    } catch (...) {
      error = std::current_exception();
    }
    const std::lock_guard lock(lookup->mutex);
    lookup->addresses = std::move(addresses);
    lookup->error = error;
    lookup->done = true;
    lookup->done_signal.notify_all();
  }).detach();

  std::unique_lock lock(lookup->mutex);
  if (!lookup->done_signal.wait_until(lock, *deadline, [&] { return lookup->done; })) {
    throw EIdConnectTimeout();
  }
  if (lookup->error) std::rethrow_exception(lookup->error);
  return std::move(lookup->addresses);
}

// One connect attempt: the connected socket, or -1 with `error` set.
int TryConnect(const in_addr& address, std::uint16_t port,
               const std::optional<Clock::time_point>& deadline, int& error) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) RaiseSocketError(errno);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  peer.sin_addr = address;
  int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
  if (rc == 0) return fd;
  // An interrupted connect goes on in the background, like one in progress.
  if (errno != EINPROGRESS && errno != EINTR) {
    error = errno;
    ::close(fd);
    return -1;
  }
  bool ready;
  try {
    ready = WaitFor(fd, POLLOUT, deadline);
  } catch (...) {
    ::close(fd);
    throw;
  }
  if (!ready) {
    ::close(fd);
    throw EIdConnectTimeout();
  }
  socklen_t len = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
  if (error == 0) return fd;
  ::close(fd);
  return -1;
}

}  // namespace

std::vector<in_addr> ResolveIPv4(const std::string& host) {
  in_addr literal{};
  if (::inet_pton(AF_INET, host.c_str(), &literal) == 1) return {literal};
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc == EAI_SYSTEM) RaiseSocketError(errno);
  if (rc != 0) throw EIdSocketError(rc, ::gai_strerror(rc));
  std::vector<in_addr> addresses;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    addresses.push_back(reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr);
  }
  ::freeaddrinfo(found);
  return addresses;
}

std::unique_ptr<TIdTransport> ConnectTCP(const std::string& host, std::uint16_t port,
                                         int connect_timeout_ms, const TIdResolver& resolver) {
  std::optional<Clock::time_point> deadline;
  if (connect_timeout_ms > 0) {
    deadline = Clock::now() + std::chrono::milliseconds(connect_timeout_ms);
  }
  const std::vector<in_addr> addresses = ResolveWithDeadline(host, resolver, deadline);
  int error = EHOSTUNREACH;  // stands for "no address" if the resolver found none
  for (const in_addr& address : addresses) {
    const int fd = TryConnect(address, port, deadline, error);
    if (fd >= 0) return std::make_unique<SocketTransport>(fd);
  }
  RaiseSocketError(error);
}

}  // namespace kvmail
