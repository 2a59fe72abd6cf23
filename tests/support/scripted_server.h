// An in-process scripted server on 127.0.0.1 with an ephemeral port, for
// conversations over real loopback sockets. The script is a list of steps:
// lines the client must send (compared exactly), replies and raw bytes to
// send, dropping the connection, stalling, waiting for the client to close,
// accepting the next connection, and TLS: a handshake as the server, after
// which the conversation goes on encrypted (implicit TLS, or STLS after a
// reply). It listens on 127.0.0.1, or on ::1 when asked. Mismatches, lines the
// script did not expect and steps never reached become test failures in
// Finish().
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct ssl_st;
struct ssl_ctx_st;

namespace kvmail::testing {

// What one Flood step sends at most: far beyond every read limit of the client.
inline constexpr std::size_t kFloodLimitBytes = std::size_t{1} << 30;

// How the server side of a TLS handshake presents itself.
struct TLSServerOptions {
  std::string certificate_file;  // PEM, the chain the server sends
  std::string key_file;          // PEM
  // Protocol versions (TLS1_VERSION ...); 0 leaves OpenSSL's defaults.
  int min_version = 0;
  int max_version = 0;
  // OpenSSL's security level; -1 leaves the default. 0 lets TLS 1.0 through.
  int security_level = -1;
};

class ScriptedServer {
 public:
  enum class Family { kIPv4, kIPv6 };

  // Listens on 127.0.0.1, or on ::1 (raises std::runtime_error where the
  // machine has no IPv6 loopback).
  explicit ScriptedServer(Family family = Family::kIPv4);
  // Finishes the script (reporting) if Finish was not called.
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  std::uint16_t Port() const { return port_; }

  // Script steps, added before Start. The first connection is accepted first.
  ScriptedServer& Send(const std::string& line);  // the line and CR LF
  ScriptedServer& SendRaw(const std::string& bytes);
  ScriptedServer& Expect(const std::string& line);  // one client line, CR LF removed
  ScriptedServer& Drop();                           // close the connection now
  ScriptedServer& Stall();          // send nothing more until the client leaves
  ScriptedServer& ExpectClosed();   // the client closes without another line
  ScriptedServer& Accept();         // close this connection, accept the next
  // Runs the server's handshake; the rest of this connection is encrypted. A
  // handshake that fails is a test failure.
  ScriptedServer& StartTLS(const TLSServerOptions& options);
  // Runs the server's handshake and requires it to fail (the client refuses
  // the certificate or the protocol); then waits for the client to close.
  ScriptedServer& RefuseTLS(const TLSServerOptions& options);
  // Reads and drops whatever arrives (a handshake, say) until the client
  // closes, answering nothing.
  ScriptedServer& Ignore();
  // Sends `unit` over and over, as fast as the client reads, until the client
  // closes the connection (a server that never stops talking); bounded by
  // kFloodLimitBytes and by time, so a client that neither reads nor closes
  // ends the step too, as a failure. Plain connections only.
  ScriptedServer& Flood(const std::string& unit);
  // Bytes the Flood steps handed to the socket so far.
  std::size_t FloodedBytes() const { return flooded_bytes_.load(); }

  void Start();
  // Stops the server (after a stall or a close it waits no longer), then
  // reports every mismatch and every step not reached as a test failure.
  void Finish();
  // Every line the client sent, in order.
  std::vector<std::string> ReceivedLines();

 private:
  enum class Kind {
    kSend, kExpect, kDrop, kStall, kExpectClosed, kAccept, kStartTLS, kRefuseTLS, kIgnore,
    kFlood
  };
  struct Step {
    Kind kind;
    std::string text;
    TLSServerOptions tls{};
  };

  void Run();
  bool AcceptClient();
  void CloseClient();
  // Waits for the client's next line; false on close, stop or time-out.
  bool ReadLine(std::string& line, bool& closed);
  // Waits until fd is readable or the server is stopped; false when stopped
  // or the limit passed.
  bool WaitReadable(int fd, std::chrono::milliseconds limit);
  void RunFlood(const std::string& unit);
  void SendAll(const std::string& bytes);
  void Fail(const std::string& message);
  void DrainUnexpected();
  // The handshake as the server: true when it completed; `why` says why not.
  bool Handshake(const TLSServerOptions& options, std::string& why);
  // recv or SSL_read: > 0 bytes, 0 closed, < 0 failed.
  long ReceiveSome(char* buffer, std::size_t capacity);

  int listener_ = -1;
  int client_ = -1;
  ssl_ctx_st* tls_context_ = nullptr;
  ssl_st* tls_ = nullptr;  // non-null while the connection is encrypted
  int stop_pipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::vector<Step> steps_;
  std::size_t next_step_ = 0;
  std::string buffer_;
  std::thread thread_;
  bool finished_ = false;
  std::atomic<std::size_t> flooded_bytes_{0};

  std::mutex mutex_;  // guards failures_ and received_
  std::vector<std::string> failures_;
  std::vector<std::string> received_;
};

// A loopback listener whose accept queue is full: a connect to Port() is left
// unanswered (the kernel drops its SYN), so it hangs until the caller's
// time-out. Nothing is ever accepted.
class FullBacklogListener {
 public:
  FullBacklogListener();
  ~FullBacklogListener();
  FullBacklogListener(const FullBacklogListener&) = delete;
  FullBacklogListener& operator=(const FullBacklogListener&) = delete;

  std::uint16_t Port() const { return port_; }
  // The queue was seen full: a probe connect did not complete.
  bool Full() const { return full_; }

 private:
  int listener_ = -1;
  std::vector<int> fillers_;
  std::uint16_t port_ = 0;
  bool full_ = false;
};

// A loopback port with nothing listening on it (taken and released).
std::uint16_t UnusedLoopbackPort();

}  // namespace kvmail::testing
