/*
 * Opens TCP connections and serves them as transports. ConnectTCP turns an optional time-out into
 * one deadline and resolves the host through ResolveWithDeadline, which runs the resolver on a
 * detached worker thread when the time is bounded. It then calls TryConnect on each address with a
 * slice of the remaining time and wraps the first connected socket in SocketTransport. Sockets are
 * non-blocking, so Receive and Send try the call first and wait in WaitFor only on EAGAIN.
 * ResolveHost, the default resolver, accepts literal addresses before calling getaddrinfo.
 */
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
  // Without a deadline poll gets -1, its endless wait.
  if (!deadline) return -1;
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  // Rounding up keeps a wait of 0.4 ms from becoming 0, which would poll without waiting. A passed
  // deadline gives 0, and the 2^30 ms cap keeps the count inside int.
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// Waits for `events` on fd; false when the deadline passed first.
bool WaitFor(int fd, short events, const std::optional<Clock::time_point>& deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    // The remaining time is recomputed on each pass, so a poll cut short by a signal resumes with
    // what is left rather than the full time.
    const int rc = ::poll(&p, 1, RemainingMs(deadline));
    // Any reported event counts as ready, errors included; the caller meets a socket error on its
    // next recv, send or getsockopt.
    if (rc > 0) return true;
    if (rc == 0) return false;
    if (errno != EINTR) RaiseSocketError(errno);
  }
}

class SocketTransport final : public TIdTransport {
 public:
  // Takes ownership of fd: Close, called again by the destructor, closes it.
  explicit SocketTransport(int fd) : fd_(fd) {}
  ~SocketTransport() override { Close(); }

  std::optional<std::size_t> Receive(char* buffer, std::size_t capacity,
                                     int timeout_ms) override {
    std::optional<Clock::time_point> deadline;
    // A negative time-out waits without end; 0 makes a single try with no wait.
    if (timeout_ms >= 0) deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer, capacity, 0);
      // A result of 0 passes through as the peer's orderly close.
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) RaiseSocketError(errno);
      // On EAGAIN the loop waits for input, then retries recv. A time-out of 0 or a passed
      // deadline gives nullopt: no data arrived in time.
      if (timeout_ms == 0 || !WaitFor(fd_, POLLIN, deadline)) return std::nullopt;
    }
  }

  void Send(std::string_view bytes) override {
    while (!bytes.empty()) {
      // MSG_NOSIGNAL turns a write to a closed peer into EPIPE, raised below, instead of a
      // SIGPIPE.
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n >= 0) {
        // A partial send drops only what went out; the rest goes in the next pass.
        bytes.remove_prefix(static_cast<std::size_t>(n));
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // Sends have no deadline: a full send buffer waits until the peer reads.
        WaitFor(fd_, POLLOUT, std::nullopt);
      } else if (errno != EINTR) {
        RaiseSocketError(errno);
      }
    }
  }

  void Close() override {
    if (fd_ >= 0) ::close(fd_);
    // Setting -1 makes a later Close, including the destructor's, do nothing.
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
  std::vector<TIdIPAddress> addresses;
  std::exception_ptr error;
};

bool FamilyAllowed(int family, TIdIPVersion version) {
  switch (version) {
    case TIdIPVersion::Id_IPv4:
      return family == AF_INET;
    case TIdIPVersion::Id_IPv6:
      return family == AF_INET6;
    case TIdIPVersion::Id_IPAny:
      return true;
  }
  // Reached only for a value outside the enum's three members.
  return false;
}

std::vector<TIdIPAddress> ResolveWithDeadline(const std::string& host, TIdIPVersion version,
                                              const TIdResolver& resolver,
                                              const std::optional<Clock::time_point>& deadline) {
  // A literal of an allowed family needs no look-up. A literal of another family is handed to the
  // resolver.
  if (const auto literal = TIdIPAddress::Parse(host)) {
    if (FamilyAllowed(literal->family, version)) return {*literal};
  }
  // Without a deadline the resolver runs on the calling thread.
  if (!deadline) return resolver(host, version);

  auto lookup = std::make_shared<Lookup>();
  // The worker copies host, version and resolver and holds a shared_ptr to lookup, so its data
  // stays valid after this function has thrown and returned.
  std::thread([lookup, host, version, resolver] {
    std::vector<TIdIPAddress> addresses;
    std::exception_ptr error;
    try {
      addresses = resolver(host, version);
    } catch (...) {
      error = std::current_exception();
    }
    // The result is stored and done is set under the mutex before the notification, so the waiting
    // predicate never sees a half-written result.
    const std::lock_guard lock(lookup->mutex);
    lookup->addresses = std::move(addresses);
    lookup->error = error;
    lookup->done = true;
    lookup->done_signal.notify_all();
  }).detach();

  std::unique_lock lock(lookup->mutex);
  // The predicate guards against spurious wake-ups. On time-out the worker is abandoned, and its
  // later result goes with the last shared_ptr.
  if (!lookup->done_signal.wait_until(lock, *deadline, [&] { return lookup->done; })) {
    throw EIdConnectTimeout();
  }
  if (lookup->error) std::rethrow_exception(lookup->error);
  return std::move(lookup->addresses);
}

// One connect attempt: the connected socket, or -1 with `error` set (and
// `timed_out` when the deadline passed first).
int TryConnect(const TIdIPAddress& address, std::uint16_t port,
               const std::optional<Clock::time_point>& deadline, int& error, bool& timed_out) {
  timed_out = false;
  sockaddr_storage peer{};
  socklen_t peer_length = 0;
  if (address.family == AF_INET6) {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(peer);
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    v6.sin6_addr = address.v6;
    peer_length = sizeof v6;
  } else {
    auto& v4 = reinterpret_cast<sockaddr_in&>(peer);
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    v4.sin_addr = address.v4;
    peer_length = sizeof v4;
  }
  // Non-blocking, so connect returns at once with EINPROGRESS and poll can bound the wait.
  const int fd = ::socket(address.family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    // A machine without IPv6 at all: this address cannot be reached.
    error = errno;
    return -1;
  }
  int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&peer), peer_length);
  if (rc == 0) return fd;
  // An interrupted connect goes on in the background, like one in progress.
  if (errno != EINPROGRESS && errno != EINTR) {
    error = errno;
    ::close(fd);
    return -1;
  }
  bool ready;
  try {
    // WaitFor raises on a failed poll; the socket is closed before the exception goes on, so it
    // does not leak.
    ready = WaitFor(fd, POLLOUT, deadline);
  } catch (...) {
    ::close(fd);
    throw;
  }
  if (!ready) {
    ::close(fd);
    timed_out = true;
    return -1;
  }
  socklen_t len = sizeof error;
  // SO_ERROR holds the outcome of the background connect: 0 for success, otherwise an error such
  // as ECONNREFUSED, which becomes this attempt's error.
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
  if (error == 0) return fd;
  ::close(fd);
  return -1;
}

}  // namespace

std::optional<TIdIPAddress> TIdIPAddress::Parse(std::string_view text) {
  TIdIPAddress address;
  const std::string plain(text);
  if (::inet_pton(AF_INET, plain.c_str(), &address.v4) == 1) return address;
  std::string inner = plain;
  if (inner.size() >= 2 && inner.front() == '[' && inner.back() == ']') {
    inner = inner.substr(1, inner.size() - 2);
  }
  if (::inet_pton(AF_INET6, inner.c_str(), &address.v6) == 1) {
    address.family = AF_INET6;
    return address;
  }
  return std::nullopt;
}

std::string TIdIPAddress::ToString() const {
  // Zero-filled, so a failed inet_ntop yields an empty string.
  char text[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(family, family == AF_INET6 ? static_cast<const void*>(&v6) : &v4, text, sizeof text);
  return text;
}

std::vector<TIdIPAddress> ResolveHost(const std::string& host, TIdIPVersion version) {
  if (const auto literal = TIdIPAddress::Parse(host)) {
    if (!FamilyAllowed(literal->family, version)) {
      throw EIdSocketError(EAI_ADDRFAMILY, ::gai_strerror(EAI_ADDRFAMILY));
    }
    return {*literal};
  }
  addrinfo hints{};
  // Id_IPAny becomes AF_UNSPEC, keeping getaddrinfo's own order of families.
  hints.ai_family = version == TIdIPVersion::Id_IPv4   ? AF_INET
                    : version == TIdIPVersion::Id_IPv6 ? AF_INET6
                                                       : AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  // EAI_SYSTEM carries its cause in errno, so it is raised as that socket error.
  if (rc == EAI_SYSTEM) RaiseSocketError(errno);
  if (rc != 0) throw EIdSocketError(rc, ::gai_strerror(rc));
  std::vector<TIdIPAddress> addresses;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    TIdIPAddress address;
    address.family = a->ai_family;
    if (a->ai_family == AF_INET) {
      address.v4 = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
    } else if (a->ai_family == AF_INET6) {
      address.v6 = reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr;
    } else {
      // Entries of other families are skipped, so the list can come back empty; ConnectTCP then
      // raises EHOSTUNREACH.
      continue;
    }
    addresses.push_back(address);
  }
  ::freeaddrinfo(found);
  return addresses;
}

std::unique_ptr<TIdTransport> ConnectTCP(const std::string& host, std::uint16_t port,
                                         int connect_timeout_ms, TIdIPVersion version,
                                         const TIdResolver& resolver) {
  std::optional<Clock::time_point> deadline;
  // Zero or a negative value sets no deadline, either for the look-up or for the connects.
  if (connect_timeout_ms > 0) {
    deadline = Clock::now() + std::chrono::milliseconds(connect_timeout_ms);
  }
  const std::vector<TIdIPAddress> addresses =
      ResolveWithDeadline(host, version, resolver, deadline);
  int error = EHOSTUNREACH;  // stands for "no address" if the resolver found none
  bool timed_out = false;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    // Each address gets an equal share of what is left; the last gets it all.
    std::optional<Clock::time_point> slot;
    if (deadline) {
      const auto now = Clock::now();
      const auto left = *deadline > now ? *deadline - now : Clock::duration::zero();
      // With 9 s left and three addresses, the first gets 3 s. If it is refused after 1 s, the
      // second gets 8/2 = 4 s, and the last gets whatever remains.
      slot = now + left / static_cast<long>(addresses.size() - i);
    }
    const int fd = TryConnect(addresses[i], port, slot, error, timed_out);
    if (fd >= 0) return std::make_unique<SocketTransport>(fd);
  }
  // timed_out reflects only the last attempt: a time-out on an earlier address followed by a
  // refusal raises the refusal.
  if (timed_out) throw EIdConnectTimeout();
  RaiseSocketError(error);
}

}  // namespace kvmail
