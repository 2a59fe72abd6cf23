/*
 * Opens the client's transport on Connect; when the owner gave none it makes one, and undoes that
 * if the connect fails.
 */
#include "pop3/tcp_client.h"

#include "platform/net_errors.h"

namespace kvmail {

void TIdTCPClientCustom::SetReadTimeout(int milliseconds) {
  FReadTimeout = milliseconds;
  if (IOHandler() != nullptr) IOHandler()->SetReadTimeout(milliseconds);
}

void TIdTCPClientCustom::SetIOHandler(std::unique_ptr<TIdIOHandler> handler) {
  TIdTCPConnection::SetIOHandler(std::move(handler));
  // A handler given from outside is never discarded by a failed Connect.
  FIOHandlerCreated = false;
}

std::unique_ptr<TIdIOHandler> TIdTCPClientCustom::MakeImplicitClientHandler() {
  // The handler lives inside this component, so it may ask it for the IP
  // version at each connect.
  return std::make_unique<TIdIOHandler>(
      [this](const std::string& host, std::uint16_t port, int connect_timeout_ms) {
        // FIPVersion is read at each connect, so a SetIPVersion call takes effect on the next
        // Connect.
        return ConnectTCP(host, port, connect_timeout_ms, FIPVersion);
      });
}

void TIdTCPClientCustom::Connect() {
  if (Connected()) throw EIdAlreadyConnected();
  if (FHost.empty()) throw EIdHostRequired();
  if (FPort == 0) throw EIdPortRequired();
  if (IOHandler() == nullptr) {
    SetIOHandler(MakeImplicitClientHandler());
    // This must come after SetIOHandler, which resets the flag to false.
    FIOHandlerCreated = true;
  }
  // This passes the stored time-out to a handler made here, since SetReadTimeout could only reach
  // a handler that already existed.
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
