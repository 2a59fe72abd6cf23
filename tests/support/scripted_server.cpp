/*
 * Runs a scripted peer for client tests on a thread of its own. After Start, Run accepts the first
 * connection and executes the queued steps in order: it sends, reads and compares lines, drops,
 * stalls, floods, or runs a TLS server handshake on the same socket. The test thread and the
 * server thread share the received lines and the failures, both guarded by mutex_. Finish wakes
 * the thread through the stop pipe, joins it, and only then reports. Every wait is bounded by
 * kStepLimit or kWatchLimit, so a silent client cannot hang a test. FullBacklogListener and
 * UnusedLoopbackPort provide ports where a connect hangs or finds nobody listening.
 */
#include "tests/support/scripted_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/tls_transport.h"

namespace kvmail::testing {
namespace {

// How long the server waits for a line the script expects.
constexpr std::chrono::milliseconds kStepLimit{10000};
// How long it watches, after the script, for lines nobody expected.
constexpr std::chrono::milliseconds kWatchLimit{60000};

// Binding to port 0 (storage is zeroed) lets the kernel pick a free ephemeral port, which
// getsockname reads back into `port`. The caller owns the returned descriptor. Any failing call
// raises std::runtime_error after the socket is closed.
int LoopbackListener(int backlog, std::uint16_t& port, bool ipv6 = false) {
  const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (ipv6) {
    auto& address = reinterpret_cast<sockaddr_in6&>(storage);
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    length = sizeof address;
  } else {
    auto& address = reinterpret_cast<sockaddr_in&>(storage);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof address;
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
      ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
    // errno is saved first because close may overwrite it.
    const int error = errno;
    ::close(fd);
    throw std::runtime_error(std::string("loopback listener: ") + std::strerror(error));
  }
  port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6&>(storage).sin6_port
                    : reinterpret_cast<sockaddr_in&>(storage).sin_port);
  return fd;
}

// Indexed by the numeric value of Kind, so the names must follow the enum's order: kSend is 0 and
// kFlood, 9, is last.
const char* KindName(int kind) {
  static const char* const kNames[] = {"send",      "expect",     "drop",   "stall",
                                       "expect close", "accept", "start TLS", "refuse TLS",
                                       "ignore",    "flood"};
  return kNames[kind];
}

}  // namespace

// The stop pipe gives Finish a descriptor it can make readable, so the server thread wakes out of
// any poll.
ScriptedServer::ScriptedServer(Family family) {
  listener_ = LoopbackListener(8, port_, family == Family::kIPv6);
  if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
}

// finished_ makes Finish run once, so after an explicit Finish only the descriptors remain to be
// closed here.
ScriptedServer::~ScriptedServer() {
  Finish();
  if (listener_ >= 0) ::close(listener_);
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
}

ScriptedServer& ScriptedServer::Send(const std::string& line) {
  steps_.push_back({Kind::kSend, line + "\r\n"});
  return *this;
}
ScriptedServer& ScriptedServer::SendRaw(const std::string& bytes) {
  steps_.push_back({Kind::kSend, bytes});
  return *this;
}
ScriptedServer& ScriptedServer::Expect(const std::string& line) {
  steps_.push_back({Kind::kExpect, line});
  return *this;
}
ScriptedServer& ScriptedServer::Drop() {
  steps_.push_back({Kind::kDrop, {}});
  return *this;
}
ScriptedServer& ScriptedServer::Stall() {
  steps_.push_back({Kind::kStall, {}});
  return *this;
}
ScriptedServer& ScriptedServer::ExpectClosed() {
  steps_.push_back({Kind::kExpectClosed, {}});
  return *this;
}
ScriptedServer& ScriptedServer::Accept() {
  steps_.push_back({Kind::kAccept, {}});
  return *this;
}

ScriptedServer& ScriptedServer::StartTLS(const TLSServerOptions& options) {
  steps_.push_back({Kind::kStartTLS, {}, options});
  return *this;
}
ScriptedServer& ScriptedServer::RefuseTLS(const TLSServerOptions& options) {
  steps_.push_back({Kind::kRefuseTLS, {}, options});
  return *this;
}
ScriptedServer& ScriptedServer::Ignore() {
  steps_.push_back({Kind::kIgnore, {}});
  return *this;
}

ScriptedServer& ScriptedServer::Flood(const std::string& unit) {
  steps_.push_back({Kind::kFlood, unit});
  return *this;
}

// Run reads steps_ and next_step_ without the mutex, so every step has to be added before this
// call.
void ScriptedServer::Start() { thread_ = std::thread([this] { Run(); }); }

void ScriptedServer::Finish() {
  if (finished_) return;
  finished_ = true;
  if (thread_.joinable()) {
    const char stop = 's';
    // The byte is never drained, so the pipe stays readable. Every later WaitReadable returns
    // false at once, the flood loop breaks, and Run falls through to its end.
    [[maybe_unused]] const ssize_t written = ::write(stop_pipe_[1], &stop, 1);
    thread_.join();
  }
  // The thread has been joined, so the client socket and the TLS state are torn down here without
  // a race.
  CloseClient();
  const std::lock_guard lock(mutex_);
  for (const std::string& failure : failures_) ADD_FAILURE() << "scripted server: " << failure;
  // A step is reported as never reached only when nothing else failed, because every failure
  // already ends Run before the remaining steps.
  if (failures_.empty() && next_step_ < steps_.size()) {
    const Step& step = steps_[next_step_];
    ADD_FAILURE() << "scripted server: step " << next_step_ << " ("
                  << KindName(static_cast<int>(step.kind)) << " \"" << step.text
                  << "\") was never reached";
  }
}

std::vector<std::string> ScriptedServer::ReceivedLines() {
  const std::lock_guard lock(mutex_);
  return received_;
}

void ScriptedServer::Fail(const std::string& message) {
  const std::lock_guard lock(mutex_);
  failures_.push_back(message);
}

// The deadline is absolute, so a poll interrupted by a signal retries with only the time left: a
// 10000 ms limit interrupted after 4000 ms polls again for about 6000 ms.
bool ScriptedServer::WaitReadable(int fd, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    const int rc = ::poll(fds, 2, static_cast<int>(left.count()));
    if (rc < 0 && errno == EINTR) continue;
    // rc 0 is the time-out; a failing poll other than EINTR also ends the wait.
    if (rc <= 0) return false;
    // Data already there is still read after a stop, so nothing sent is missed.
    if (fds[0].revents != 0) return true;
    // Only the stop pipe fired.
    return false;
  }
}

bool ScriptedServer::AcceptClient() {
  if (!WaitReadable(listener_, kStepLimit)) return false;
  client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (client_ < 0) return false;
  // Replies go out as the script sends them, not held back for coalescing.
  const int one = 1;
  ::setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return true;
}

void ScriptedServer::CloseClient() {
  // The OpenSSL free functions do nothing on null, so this also serves connections that never
  // started TLS. Clearing buffer_ keeps bytes of a dropped connection from being read as lines of
  // the next one.
  SSL_free(tls_);
  tls_ = nullptr;
  SSL_CTX_free(tls_context_);
  tls_context_ = nullptr;
  if (client_ >= 0) ::close(client_);
  client_ = -1;
  buffer_.clear();
}

// Lines already buffered are returned before any wait, so one read carrying several lines serves
// several Expect steps. A trailing CR is stripped, so "USER a\r\n" and "USER a\n" both give "USER
// a".
bool ScriptedServer::ReadLine(std::string& line, bool& closed) {
  closed = false;
  for (;;) {
    const std::size_t end = buffer_.find('\n');
    if (end != std::string::npos) {
      line = buffer_.substr(0, end);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      buffer_.erase(0, end + 1);
      const std::lock_guard lock(mutex_);
      received_.push_back(line);
      return true;
    }
    if (client_ < 0) return false;
    // Decrypted bytes already held inside the SSL object do not make the socket readable, so
    // polling would wait on them in vain; SSL_pending lets them be read at once.
    const bool pending = tls_ != nullptr && SSL_pending(tls_) > 0;
    if (!pending && !WaitReadable(client_, kStepLimit)) return false;
    char chunk[4096];
    const long n = ReceiveSome(chunk, sizeof chunk);
    // Only a plain recv is retried on EINTR. Every other failure, like a zero read, is reported as
    // a close.
    if (n < 0 && errno == EINTR && tls_ == nullptr) continue;
    if (n <= 0) {
      closed = true;
      return false;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

long ScriptedServer::ReceiveSome(char* buffer, std::size_t capacity) {
  if (tls_ == nullptr) return ::recv(client_, buffer, capacity, 0);
  const int n = SSL_read(tls_, buffer, static_cast<int>(capacity));
  // A clean TLS close maps to 0, like a plain end of stream; every other SSL error becomes -1.
  return n > 0 ? n : (SSL_get_error(tls_, n) == SSL_ERROR_ZERO_RETURN ? 0 : -1);
}

bool ScriptedServer::Handshake(const TLSServerOptions& options, std::string& why) {
  ERR_clear_error();
  // A fresh context per handshake. On success tls_ stays set, and SendAll and ReceiveSome switch
  // to encryption; CloseClient frees both objects.
  tls_context_ = SSL_CTX_new(TLS_server_method());
  if (tls_context_ == nullptr) {
    why = "SSL_CTX_new: " + OpenSSLErrors();
    return false;
  }
  // -1 for the security level, and 0 for either version bound, leave OpenSSL's choice.
  if (options.security_level >= 0) {
    SSL_CTX_set_security_level(tls_context_, options.security_level);
  }
  if (options.min_version != 0) SSL_CTX_set_min_proto_version(tls_context_, options.min_version);
  if (options.max_version != 0) SSL_CTX_set_max_proto_version(tls_context_, options.max_version);
  if (SSL_CTX_use_certificate_chain_file(tls_context_, options.certificate_file.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(tls_context_, options.key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
    why = "certificate " + options.certificate_file + ": " + OpenSSLErrors();
    // Recorded here because a RefuseTLS step would otherwise take the broken setup for the refusal
    // it expects.
    Fail(why);  // a broken test setup, whatever the step expects
    return false;
  }
  tls_ = SSL_new(tls_context_);
  SSL_set_fd(tls_, client_);
  // The socket blocks; a client that stops half way must not hang the server.
  const timeval limit{static_cast<time_t>(kStepLimit.count() / 1000), 0};
  ::setsockopt(client_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  // SSL_accept returns once the client's handshake completes, fails, or the receive time-out
  // strikes.
  if (SSL_accept(tls_) == 1) return true;
  why = OpenSSLErrors();
  SSL_free(tls_);
  tls_ = nullptr;
  return false;
}

void ScriptedServer::SendAll(const std::string& bytes) {
  if (tls_ != nullptr) {
    // One SSL_write call carries the whole string; an empty string sends nothing.
    if (!bytes.empty() && SSL_write(tls_, bytes.data(), static_cast<int>(bytes.size())) <= 0) {
      Fail("sending over TLS failed: " + OpenSSLErrors());
    }
    return;
  }
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE, so
    // the test process survives and the failure is recorded.
    const ssize_t n = ::send(client_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Fail(std::string("sending failed: ") + std::strerror(errno));
      return;
    }
    sent += static_cast<std::size_t>(n);
  }
}

void ScriptedServer::RunFlood(const std::string& unit) {
  // Units batched, so that one send moves a socket buffer's worth.
  std::string batch;
  while (batch.size() < 64 * 1024) batch += unit;
  const auto deadline = std::chrono::steady_clock::now() + kWatchLimit;
  std::size_t sent = 0;
  // Ends when the client closes, when the byte limit is reached, on stop, or at the deadline.
  while (client_ >= 0 && flooded_bytes_.load() < kFloodLimitBytes) {
    if (std::chrono::steady_clock::now() > deadline) {
      Fail("the client neither read the flood nor closed");
      break;
    }
    pollfd fds[2] = {{client_, POLLOUT, 0}, {stop_pipe_[0], POLLIN, 0}};
    // The 100 ms poll makes sure the deadline is checked even while the client reads nothing.
    const int rc = ::poll(fds, 2, 100);
    if (rc < 0 && errno == EINTR) continue;
    if (fds[1].revents != 0) break;
    if (fds[0].revents & (POLLERR | POLLHUP)) break;  // the client has gone
    if (!(fds[0].revents & POLLOUT)) continue;
    // sent modulo the batch size is where the last send stopped inside the batch, so partial sends
    // resume mid-batch and the stream stays an unbroken repetition of the unit. With a 65540-byte
    // batch, after 70000 bytes sent the next send starts at offset 4460.
    const ssize_t n = ::send(client_, batch.data() + sent % batch.size(),
                             batch.size() - sent % batch.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    // MSG_DONTWAIT makes a buffer that filled between poll and send give EAGAIN and loop back to
    // poll, instead of blocking past the deadline.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) break;  // EPIPE or ECONNRESET: the client closed, as it should
    sent += static_cast<std::size_t>(n);
    flooded_bytes_ += static_cast<std::size_t>(n);
  }
  // A flood step always ends the connection, whatever stopped it.
  CloseClient();
}

void ScriptedServer::DrainUnexpected() {
  std::string line;
  bool closed = false;
  while (client_ >= 0) {
    // The buffer is checked first, because lines already buffered do not make the socket readable;
    // otherwise it waits up to 60 s for more.
    if (buffer_.find('\n') == std::string::npos && !WaitReadable(client_, kWatchLimit)) return;
    if (!ReadLine(line, closed)) return;
    Fail("unexpected line \"" + line + "\"");
  }
}

// A failing step returns at once and leaves next_step_ on that step. The unexpected-line watch
// then does not run, and Finish reports the failure alone.
void ScriptedServer::Run() {
  if (!AcceptClient()) {
    Fail("no client connected");
    return;
  }
  std::string line;
  bool closed = false;
  for (; next_step_ < steps_.size(); ++next_step_) {
    const Step& step = steps_[next_step_];
    switch (step.kind) {
      case Kind::kSend:
        SendAll(step.text);
        break;
      case Kind::kExpect:
        // On a time-out or stop the connection is left open; Finish closes it.
        if (!ReadLine(line, closed)) {
          Fail((closed ? "client closed; expected \"" : "no line; expected \"") + step.text + "\"");
          return;
        }
        if (line != step.text) {
          Fail("expected \"" + step.text + "\", got \"" + line + "\"");
          // Closing on a mismatch lets the client see the end at once instead of waiting for a
          // reply.
          CloseClient();
          return;
        }
        break;
      case Kind::kDrop:
        CloseClient();
        break;
      case Kind::kStall:
        // Nothing is sent. Every line is a failure. The loop ends when the client closes, on stop,
        // or after 60 s of silence, and the connection stays open.
        while (client_ >= 0 && WaitReadable(client_, kWatchLimit)) {
          if (!ReadLine(line, closed)) break;
          Fail("unexpected line during a stall \"" + line + "\"");
        }
        break;
      case Kind::kExpectClosed:
        if (ReadLine(line, closed)) {
          Fail("unexpected line \"" + line + "\"; expected the client to close");
          return;
        }
        // A false ReadLine without closed set is a time-out or stop, not a close.
        if (!closed) {
          Fail("the client did not close the connection");
          return;
        }
        CloseClient();
        break;
      case Kind::kStartTLS: {
        std::string why;
        if (!Handshake(step.tls, why)) {
          Fail("TLS handshake failed: " + why);
          return;
        }
        break;
      }
      case Kind::kRefuseTLS: {
        std::string why;
        if (Handshake(step.tls, why)) {
          Fail("the client completed a TLS handshake it should have refused");
          return;
        }
        // The client gives up: wait for it to close, whatever it still sends.
        char chunk[4096];
        // A raw recv is used because what follows a refused handshake is not lines; the loop ends
        // on a close, an error, stop, or 10 s of silence.
        while (client_ >= 0 && WaitReadable(client_, kStepLimit) &&
               ::recv(client_, chunk, sizeof chunk, 0) > 0) {
        }
        CloseClient();
        break;
      }
      case Kind::kIgnore: {
        char chunk[4096];
        // Bytes are discarded for as long as they arrive, with up to 60 s between them.
        while (client_ >= 0 && WaitReadable(client_, kWatchLimit) &&
               ::recv(client_, chunk, sizeof chunk, 0) > 0) {
        }
        CloseClient();
        break;
      }
      case Kind::kFlood:
        RunFlood(step.text);
        break;
      case Kind::kAccept:
        // The current connection is closed before the next one is awaited, for up to 10 s.
        CloseClient();
        if (!AcceptClient()) {
          Fail("no further client connected");
          return;
        }
        break;
    }
  }
  DrainUnexpected();
}

FullBacklogListener::FullBacklogListener() {
  // No accept is ever called, so every completed connect stays queued on this listener.
  listener_ = LoopbackListener(0, port_);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port_);
  // Connections complete until the accept queue is full; the first that does
  // not is the proof, and is abandoned again.
  for (int attempt = 0; attempt < 8 && !full_; ++attempt) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) break;
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    pollfd p{fd, POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof error;
    // A nonblocking connect has completed when the socket turns writable with SO_ERROR 0. Any
    // other outcome within 300 ms ends the probing as a full queue; at most 8 probes are made.
    if (::poll(&p, 1, 300) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 &&
        error == 0) {
      // Completed connections are kept open so that the queue stays full for the listener's
      // lifetime.
      fillers_.push_back(fd);
    } else {
      ::close(fd);
      full_ = true;
    }
  }
}

FullBacklogListener::~FullBacklogListener() {
  for (const int fd : fillers_) ::close(fd);
  ::close(listener_);
}

std::uint16_t UnusedLoopbackPort() {
  std::uint16_t port = 0;
  ::close(LoopbackListener(1, port));
  return port;
}

}  // namespace kvmail::testing
