#include "platform/tls_transport.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <chrono>
#include <optional>

#include "platform/net_errors.h"

namespace kvmail {
namespace {

using Clock = std::chrono::steady_clock;

struct SslCtxFree {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// Ciphertext moved per receive from the connection below.
constexpr std::size_t kCipherChunk = 16384 + 512;

std::optional<Clock::time_point> DeadlineAfter(int timeout_ms) {
  if (timeout_ms < 0) return std::nullopt;
  return Clock::now() + std::chrono::milliseconds(timeout_ms);
}

// Milliseconds left for a receive: kTimeoutInfinite without a deadline, 0
// once it has passed.
int RemainingMs(const std::optional<Clock::time_point>& deadline) {
  if (!deadline) return kTimeoutInfinite;
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// The host as the certificate must name it: brackets around an IPv6 address
// removed. `is_address` tells whether it is an IP address rather than a name.
std::string PeerName(const std::string& host, bool& is_address) {
  std::string name = host;
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
  }
  unsigned char scratch[sizeof(in6_addr)];
  is_address = ::inet_pton(AF_INET, name.c_str(), scratch) == 1 ||
               ::inet_pton(AF_INET6, name.c_str(), scratch) == 1;
  return name;
}

// TLS kept in memory: OpenSSL reads ciphertext from one memory buffer and
// writes it to another, and this class moves it to and from the transport
// below. So every wait happens in that transport's Receive, with its time-out,
// and OpenSSL never touches a socket (no SIGPIPE, no blocking of its own).
class TLSTransport final : public TIdTransport {
 public:
  explicit TLSTransport(std::unique_ptr<TIdTransport> plain) : plain_(std::move(plain)) {}
  ~TLSTransport() override { Close(); }

  void Handshake(const std::string& host, int timeout_ms);

  std::optional<std::size_t> Receive(char* buffer, std::size_t capacity,
                                     int timeout_ms) override;
  void Send(std::string_view bytes) override;
  void Close() override;

 private:
  // Sends whatever OpenSSL has written for the peer.
  void Flush();
  // One receive from below into OpenSSL: the count (0: the peer closed), or
  // nothing when the time ran out.
  std::optional<std::size_t> Fill(int timeout_ms);
  [[noreturn]] void RaiseBroken(const char* what);

  std::unique_ptr<TIdTransport> plain_;
  std::unique_ptr<SSL_CTX, SslCtxFree> ctx_;
  std::unique_ptr<SSL, SslFree> ssl_;
  BIO* network_in_ = nullptr;   // owned by ssl_
  BIO* network_out_ = nullptr;  // owned by ssl_
  bool established_ = false;
  bool peer_closed_ = false;
};

void TLSTransport::Flush() {
  char chunk[kCipherChunk];
  while (BIO_ctrl_pending(network_out_) > 0) {
    const int n = BIO_read(network_out_, chunk, sizeof chunk);
    if (n <= 0) break;
    plain_->Send(std::string_view(chunk, static_cast<std::size_t>(n)));
  }
}

std::optional<std::size_t> TLSTransport::Fill(int timeout_ms) {
  char chunk[kCipherChunk];
  const std::optional<std::size_t> received = plain_->Receive(chunk, sizeof chunk, timeout_ms);
  if (received && *received > 0) BIO_write(network_in_, chunk, static_cast<int>(*received));
  return received;
}

void TLSTransport::Handshake(const std::string& host, int timeout_ms) {
  ERR_clear_error();
  ctx_.reset(SSL_CTX_new(TLS_client_method()));
  if (!ctx_) throw EIdTLSHandshakeFailed(OpenSSLErrors("SSL_CTX_new failed"));
  SSL_CTX_set_min_proto_version(ctx_.get(), TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx_.get(), SSL_VERIFY_PEER, nullptr);
  // A machine without a certificate store still fails safely: nothing verifies.
  SSL_CTX_set_default_verify_paths(ctx_.get());
  ERR_clear_error();

  ssl_.reset(SSL_new(ctx_.get()));
  if (!ssl_) throw EIdTLSHandshakeFailed(OpenSSLErrors("SSL_new failed"));
  network_in_ = BIO_new(BIO_s_mem());
  network_out_ = BIO_new(BIO_s_mem());
  if (network_in_ == nullptr || network_out_ == nullptr) {
    BIO_free(network_in_);
    BIO_free(network_out_);
    network_in_ = network_out_ = nullptr;
    throw EIdTLSHandshakeFailed("out of memory");
  }
  SSL_set_bio(ssl_.get(), network_in_, network_out_);

  bool is_address = false;
  const std::string name = PeerName(host, is_address);
  if (name.empty()) throw EIdTLSHandshakeFailed("no server name to check the certificate against");
  bool named = false;
  if (is_address) {
    named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_.get()), name.c_str()) == 1;
  } else {
    SSL_set_hostflags(ssl_.get(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // SNI carries names only; RFC 6066 leaves addresses out.
    named = SSL_set1_host(ssl_.get(), name.c_str()) == 1 &&
            SSL_set_tlsext_host_name(ssl_.get(), name.c_str()) == 1;
  }
  if (!named) throw EIdTLSHandshakeFailed(OpenSSLErrors("cannot check a certificate for " + name));

  // One deadline for the whole handshake: a server that answers each record
  // just in time must not hold it open for ever.
  const std::optional<Clock::time_point> deadline = DeadlineAfter(timeout_ms);
  try {
    for (;;) {
      ERR_clear_error();
      const int rc = SSL_connect(ssl_.get());
      const int error = rc == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_.get(), rc);
      Flush();
      if (rc == 1) break;
      if (error != SSL_ERROR_WANT_READ) {
        const long verified = SSL_get_verify_result(ssl_.get());
        if (verified != X509_V_OK) {
          ERR_clear_error();
          throw EIdTLSCertificateNotTrusted(X509_verify_cert_error_string(verified));
        }
        throw EIdTLSHandshakeFailed(OpenSSLErrors("the handshake was broken off"));
      }
      const std::optional<std::size_t> received = Fill(RemainingMs(deadline));
      if (!received) {
        throw EIdTLSHandshakeFailed("no answer within " + std::to_string(timeout_ms) + " ms");
      }
      if (*received == 0) {
        throw EIdTLSHandshakeFailed("the server closed the connection during the handshake");
      }
    }
  } catch (const EIdSocketError& error) {
    throw EIdTLSHandshakeFailed(error.what());
  }
  // SSL_VERIFY_PEER already ends the handshake on a failed check; this holds
  // even if a callback were ever to relax it.
  if (SSL_get_verify_result(ssl_.get()) != X509_V_OK) {
    throw EIdTLSCertificateNotTrusted(X509_verify_cert_error_string(SSL_get_verify_result(ssl_.get())));
  }
  established_ = true;
}

void TLSTransport::RaiseBroken(const char* what) {
  // A connection whose records no longer decrypt is as good as reset.
  throw EIdSocketError(EPROTO, std::string(what) + ": " + OpenSSLErrors("TLS failure"));
}

std::optional<std::size_t> TLSTransport::Receive(char* buffer, std::size_t capacity,
                                                 int timeout_ms) {
  if (!ssl_ || !established_) return 0;
  const int want = static_cast<int>(std::min<std::size_t>(capacity, 1 << 30));
  for (;;) {
    ERR_clear_error();
    const int n = SSL_read(ssl_.get(), buffer, want);
    const int error = n > 0 ? SSL_ERROR_NONE : SSL_get_error(ssl_.get(), n);
    Flush();  // a key update may want an answer
    if (n > 0) return static_cast<std::size_t>(n);
    if (error == SSL_ERROR_ZERO_RETURN) return 0;
    if (error != SSL_ERROR_WANT_READ) RaiseBroken("TLS read failed");
    if (peer_closed_) return 0;
    // As for the plain transport, the wait restarts whenever bytes arrive,
    // also when they are only part of a record.
    const std::optional<std::size_t> received = Fill(timeout_ms);
    if (!received) return std::nullopt;
    if (*received == 0) {
      // Closed without close_notify: to POP3, whose data ends at ".", that
      // is a closed connection like any other.
      peer_closed_ = true;
      return 0;
    }
  }
}

void TLSTransport::Send(std::string_view bytes) {
  if (!ssl_ || !established_) RaiseSocketError(ENOTCONN);
  while (!bytes.empty()) {
    ERR_clear_error();
    const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20));
    const int n = SSL_write(ssl_.get(), bytes.data(), chunk);
    if (n <= 0) RaiseBroken("TLS write failed");  // memory buffers never ask to wait
    bytes.remove_prefix(static_cast<std::size_t>(n));
    Flush();
  }
}

void TLSTransport::Close() {
  if (ssl_ && established_ && plain_) {
    // Best effort: tell the peer we are done, without waiting for its answer.
    try {
      ERR_clear_error();
      SSL_shutdown(ssl_.get());
      Flush();
    } catch (const EIdException&) {
    }
    ERR_clear_error();
  }
  established_ = false;
  if (plain_) plain_->Close();
}

}  // namespace

std::unique_ptr<TIdTransport> StartTLSClient(std::unique_ptr<TIdTransport> plain,
                                             const std::string& host, int timeout_ms) {
  auto tls = std::make_unique<TLSTransport>(std::move(plain));
  // A failed handshake leaves nothing open: the destructor closes the
  // connection below.
  tls->Handshake(host, timeout_ms);
  return tls;
}

std::string OpenSSLErrors(std::string fallback) {
  std::string text;
  while (const unsigned long code = ERR_get_error()) {
    char line[256];
    ERR_error_string_n(code, line, sizeof line);
    if (!text.empty()) text += "; ";
    text += line;
  }
  return text.empty() ? fallback : text;
}

}  // namespace kvmail
