// TIdExplicitTLSClient: the client layer where TLS would be negotiated. The
// transport of this program speaks TCP in clear only, so the layer holds the
// TLS setting, refuses any value that would need encryption, and answers
// whether the server offers the upgrade.
#pragma once

#include "pop3/tcp_client.h"

namespace kvmail {

enum class TIdUseTLS { utNoTLSSupport, utUseImplicitTLS, utUseRequireTLS, utUseExplicitTLS };

// Raised when TLS is asked of a transport that cannot encrypt.
class EIdTLSNotAvailable : public EIdException {
 public:
  EIdTLSNotAvailable()
      : EIdException("TLS is not available: this connection can only speak in clear.") {}
};

class TIdExplicitTLSClient : public TIdTCPClientCustom {
 public:
  TIdUseTLS UseTLS() const { return FUseTLS; }
  // Only utNoTLSSupport is accepted; any other value raises EIdTLSNotAvailable
  // and leaves the setting as it was.
  virtual void SetUseTLS(TIdUseTLS value);
  // The server offers the TLS upgrade (its last capabilities say so).
  virtual bool SupportsTLS() const { return false; }

 protected:
  using TIdTCPClientCustom::TIdTCPClientCustom;

 private:
  TIdUseTLS FUseTLS = TIdUseTLS::utNoTLSSupport;
};

}  // namespace kvmail
