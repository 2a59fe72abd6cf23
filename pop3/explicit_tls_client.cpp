#include "pop3/explicit_tls_client.h"

#include "platform/net_errors.h"

namespace kvmail {

void TIdExplicitTLSClient::SetUseTLS(TIdUseTLS value) {
  if (value == FUseTLS) return;
  if (value == TIdUseTLS::utUseImplicitTLS && Port() == FRegularProtPort) {
    SetPort(FImplicitTLSProtPort);
  } else if (FUseTLS == TIdUseTLS::utUseImplicitTLS && Port() == FImplicitTLSProtPort) {
    SetPort(FRegularProtPort);
  }
  FUseTLS = value;
}

void TIdExplicitTLSClient::Connect() {
  // Checked here too, so that a refused Connect leaves an open session's TLS
  // state as it was.
  if (Connected()) throw EIdAlreadyConnected();
  FTLSActive = false;
  TIdTCPClientCustom::Connect();
  if (FUseTLS == TIdUseTLS::utUseImplicitTLS) TLSHandshake();
}

void TIdExplicitTLSClient::TLSHandshake() {
  CheckConnected();
  IOHandler()->StartTLS(Host());
  FTLSActive = true;
}

bool TIdExplicitTLSClient::StartTLSBeforeLogin(std::string_view command, std::string_view ok) {
  if (FTLSActive) return false;
  if (FUseTLS != TIdUseTLS::utUseRequireTLS && FUseTLS != TIdUseTLS::utUseExplicitTLS) return false;
  if (!SupportsTLS()) {
    if (FUseTLS == TIdUseTLS::utUseExplicitTLS) return false;
    // Closed, so that no caller can go on to log in over this connection.
    CloseIOHandler();
    throw EIdTLSNotAvailable();
  }
  if (SendCmd(command) != ok) {
    std::string reply = LastCmdResult().TextAsMessage();
    while (!reply.empty() && (reply.back() == '\n' || reply.back() == '\r')) reply.pop_back();
    CloseIOHandler();
    throw EIdTLSNegCmdFailed(reply);
  }
  TLSHandshake();
  return true;
}

}  // namespace kvmail
