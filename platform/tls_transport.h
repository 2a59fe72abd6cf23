// The TLS transport: OpenSSL 3 over an open transport, itself a transport, so
// the buffered connection above keeps its line limit, read time-out and split
// reads unchanged. It trusts the system's certificates (SSL_CERT_FILE and
// SSL_CERT_DIR apply), checks the certificate against the server's name or
// address, sends SNI for names, and speaks TLS 1.2 or newer.
//
// Failure channel: exceptions. The handshake raises EIdTLSCertificateNotTrusted
// when the certificate fails verification and EIdTLSHandshakeFailed for any
// other failure, its time-out included; both close the connection. Afterwards
// Receive and Send behave as the plain transport's (EIdSocketError for a broken
// or tampered connection).
#pragma once

#include <memory>
#include <string>

#include "platform/id_exception.h"
#include "platform/transport.h"

namespace kvmail {

inline constexpr std::string_view kMsgTLSCertificateNotTrusted =
    "The server's TLS certificate is not trusted.";
inline constexpr std::string_view kMsgTLSHandshakeFailed =
    "The TLS handshake with the server failed.";

// A TLS failure. The message is fixed; Reason() says what exactly went wrong
// (OpenSSL's verification text or error, a time-out) for the log.
class EIdTLSError : public EIdException {
 public:
  EIdTLSError(std::string_view message, std::string reason)
      : EIdException(std::string(message)), reason_(std::move(reason)) {}
  const std::string& Reason() const { return reason_; }

 private:
  std::string reason_;
};

// The certificate chain does not verify: unknown issuer, expired, issued for
// another name or address, and the like.
class EIdTLSCertificateNotTrusted : public EIdTLSError {
 public:
  explicit EIdTLSCertificateNotTrusted(std::string reason)
      : EIdTLSError(kMsgTLSCertificateNotTrusted, std::move(reason)) {}
};

// Any other failure to set up TLS: no common protocol version or cipher, a
// peer that does not speak TLS, a closed connection, the time-out.
class EIdTLSHandshakeFailed : public EIdTLSError {
 public:
  explicit EIdTLSHandshakeFailed(std::string reason)
      : EIdTLSError(kMsgTLSHandshakeFailed, std::move(reason)) {}
};

// Runs the client side of a TLS handshake over `plain` (which it takes over)
// with the server named `host` (a name, an IPv4 address or an IPv6 address
// with or without brackets) and returns the transport that encrypts. The
// handshake ends within `timeout_ms` (kTimeoutInfinite: no limit). On failure
// `plain` is closed and the exceptions above are raised.
std::unique_ptr<TIdTransport> StartTLSClient(std::unique_ptr<TIdTransport> plain,
                                             const std::string& host, int timeout_ms);

// OpenSSL's queued errors of this thread as one line, the queue emptied; when
// there are none, `fallback`.
std::string OpenSSLErrors(std::string fallback = {});

}  // namespace kvmail
