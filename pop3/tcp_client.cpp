#include "pop3/tcp_client.h"

#include "platform/net_errors.h"

namespace kvmail {

void TIdTCPClientCustom::SetReadTimeout(int milliseconds) {
  FReadTimeout = milliseconds;
  if (IOHandler() != nullptr) IOHandler()->SetReadTimeout(milliseconds);
}

void TIdTCPClientCustom::SetIOHandler(std::unique_ptr<TIdIOHandler> handler) {
  TIdTCPConnection::SetIOHandler(std::move(handler));
  FIOHandlerCreated = false;
}

std::unique_ptr<TIdIOHandler> TIdTCPClientCustom::MakeImplicitClientHandler() {
  return std::make_unique<TIdIOHandler>();
}

void TIdTCPClientCustom::Connect() {
  if (Connected()) throw EIdAlreadyConnected();
  if (FHost.empty()) throw EIdHostRequired();
  if (FPort == 0) throw EIdPortRequired();
  if (IOHandler() == nullptr) {
    SetIOHandler(MakeImplicitClientHandler());
    FIOHandlerCreated = true;
  }
  IOHandler()->SetReadTimeout(FReadTimeout);
  try {
    IOHandler()->Open(FHost, FPort, FConnectTimeout);
  } catch (...) {
    CloseIOHandler();
    if (FIOHandlerCreated) {
      ReleaseIOHandler();
      FIOHandlerCreated = false;
    }
    throw;
  }
}

}  // namespace kvmail
