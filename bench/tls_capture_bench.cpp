// What TLS costs a retrieval: capturing about 4 MiB of dot-terminated message
// data through the buffered connection over loopback TCP, in clear and over
// the TLS transport (TLS 1.3, the default cipher choice). A server thread on
// 127.0.0.1 sends the data for each iteration; the certificates are made at
// start by tests/support/make_test_certs.sh.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "bench/message_data.h"
#include "platform/io_handler.h"
#include "platform/text_encoding.h"

namespace kvmail {
namespace {

using bench::MessageData;

// The certificates, made once and removed at exit; SSL_CERT_FILE points at
// their CA.
struct Certificates {
  Certificates() {
    dir = (std::filesystem::temp_directory_path() / "kvmail-bench-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    const std::string command =
        "bash '" KVMAIL_SOURCE_DIR "/tests/support/make_test_certs.sh' '" + dir + "' >/dev/null";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("certificates not made");
    ::setenv("SSL_CERT_FILE", (dir + "/ca.pem").c_str(), 1);
  }
  ~Certificates() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  std::string dir;
};

const std::string& CertificateDir() {
  static const Certificates certificates;
  return certificates.dir;
}

// A loopback listener that serves `MessageData()` once to each of `count`
// connections, in clear or over TLS.
class Server {
 public:
  Server(bool tls, int count) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("no loopback listener");
    }
    port_ = ntohs(address.sin_port);
    if (tls) {
      context_ = SSL_CTX_new(TLS_server_method());
      const std::string dir = CertificateDir();
      SSL_CTX_use_certificate_chain_file(context_, (dir + "/server.pem").c_str());
      SSL_CTX_use_PrivateKey_file(context_, (dir + "/server.key").c_str(), SSL_FILETYPE_PEM);
    }
    thread_ = std::thread([this, count] {
      for (int i = 0; i < count; ++i) ServeOne();
    });
  }
  ~Server() {
    thread_.join();
    ::close(listener_);
    SSL_CTX_free(context_);
  }
  std::uint16_t Port() const { return port_; }

 private:
  void ServeOne() {
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    const std::string& data = MessageData();
    if (context_ != nullptr) {
      SSL* ssl = SSL_new(context_);
      SSL_set_fd(ssl, client);
      if (SSL_accept(ssl) == 1) {
        for (std::size_t sent = 0; sent < data.size();) {
          const int n = SSL_write(ssl, data.data() + sent,
                                  static_cast<int>(std::min<std::size_t>(data.size() - sent, 1 << 16)));
          if (n <= 0) break;
          sent += static_cast<std::size_t>(n);
        }
      }
      SSL_free(ssl);
    } else {
      for (std::size_t sent = 0; sent < data.size();) {
        const ssize_t n = ::send(client, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
    }
    // Wait for the client to finish reading and close first.
    char byte;
    while (::recv(client, &byte, 1, 0) > 0) {
    }
    ::close(client);
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  SSL_CTX* context_ = nullptr;
  std::thread thread_;
};

void Capture(benchmark::State& state, bool tls) {
  Server server(tls, static_cast<int>(state.max_iterations));
  for (auto _ : state) {
    TIdIOHandler io;
    io.SetReadTimeout(10000);
    io.Open("localhost", server.Port(), 10000);
    if (tls) io.StartTLS("localhost");
    std::vector<std::string> lines;
    io.Capture(lines, &EightBitEncoding());
    benchmark::DoNotOptimize(lines.data());
    io.Close();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(MessageData().size()));
}

void BM_CaptureInClear(benchmark::State& state) { Capture(state, false); }
void BM_CaptureOverTLS(benchmark::State& state) { Capture(state, true); }

// A fixed count, so the server knows how many connections to serve.
BENCHMARK(BM_CaptureInClear)->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaptureOverTLS)->Iterations(40)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kvmail
