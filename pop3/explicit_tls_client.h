// TIdExplicitTLSClient: the client layer where TLS is negotiated. It holds the
// TLS setting and the ports that go with it, runs the handshake right after
// connect for implicit TLS, and offers the upgrade of an open connection with
// a protocol's own command (STLS for POP3) before any login.
//
// Failure channel: EIdTLSNotAvailable when TLS is required and the server does
// not offer it, EIdTLSNegCmdFailed when it refuses the upgrade command (both
// close the connection), and the TLS transport's EIdTLSCertificateNotTrusted
// and EIdTLSHandshakeFailed (tls_transport.h), after which the connection is
// closed too. Once TLS was asked for, nothing is ever sent in clear past these.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/tls_transport.h"
#include "pop3/tcp_client.h"

namespace kvmail {

enum class TIdUseTLS { utNoTLSSupport, utUseImplicitTLS, utUseRequireTLS, utUseExplicitTLS };

inline constexpr std::string_view kMsgTLSNotAvailable = "The server does not offer TLS.";
inline constexpr std::string_view kMsgTLSNegCmdFailed = "The server refused to start TLS.";

// TLS is required and the server's capabilities do not offer the upgrade.
class EIdTLSNotAvailable : public EIdException {
 public:
  EIdTLSNotAvailable() : EIdException(std::string(kMsgTLSNotAvailable)) {}

 protected:
  explicit EIdTLSNotAvailable(std::string_view message) : EIdException(std::string(message)) {}
};

// The server answered the upgrade command with a refusal; Reason() is its
// reply text, for the log.
class EIdTLSNegCmdFailed : public EIdTLSNotAvailable {
 public:
  explicit EIdTLSNegCmdFailed(std::string reason)
      : EIdTLSNotAvailable(kMsgTLSNegCmdFailed), reason_(std::move(reason)) {}
  const std::string& Reason() const { return reason_; }

 private:
  std::string reason_;
};

class TIdExplicitTLSClient : public TIdTCPClientCustom {
 public:
  TIdUseTLS UseTLS() const { return FUseTLS; }
  // Switching to utUseImplicitTLS while Port is the protocol's regular port
  // (110) sets the implicit TLS port (995); switching away from it while Port
  // is that port sets the regular one again. Other ports stay as they are.
  virtual void SetUseTLS(TIdUseTLS value);
  // The server offers the TLS upgrade (its last capabilities say so).
  virtual bool SupportsTLS() const { return false; }
  // The connection is encrypted.
  bool TLSActive() const { return FTLSActive; }

  // Opens the TCP connection and, with utUseImplicitTLS, runs the handshake
  // before anything is read. Raises what TIdTCPClientCustom::Connect raises and
  // the handshake's exceptions.
  void Connect() override;

 protected:
  TIdExplicitTLSClient(TIdReplyClass reply_class, std::uint16_t regular_port,
                       std::uint16_t implicit_tls_port)
      : TIdTCPClientCustom(reply_class, regular_port),
        FRegularProtPort(regular_port),
        FImplicitTLSProtPort(implicit_tls_port) {}

  // The handshake over the open connection, checked against Host.
  virtual void TLSHandshake();
  // The upgrade before login, as UseTLS asks: with utUseRequireTLS or
  // utUseExplicitTLS, when the connection is not yet encrypted, sends
  // `command` and, when the reply's code is `ok`, runs the handshake. Returns
  // whether it did. Without SupportsTLS, utUseRequireTLS raises
  // EIdTLSNotAvailable and utUseExplicitTLS goes on in clear; a refused command
  // raises EIdTLSNegCmdFailed.
  bool StartTLSBeforeLogin(std::string_view command, std::string_view ok);

 private:
  TIdUseTLS FUseTLS = TIdUseTLS::utNoTLSSupport;
  std::uint16_t FRegularProtPort;
  std::uint16_t FImplicitTLSProtPort;
  bool FTLSActive = false;
};

}  // namespace kvmail
