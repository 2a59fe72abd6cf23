// TIdTCPClientCustom: a command connection that opens its own transport to
// Host:Port, over IPv4 unless told otherwise, with a connect time-out and a
// read time-out.
#pragma once

#include <cstdint>
#include <string>

#include "platform/tcp_socket.h"
#include "pop3/tcp_connection.h"

namespace kvmail {

class TIdTCPClientCustom : public TIdTCPConnection {
 public:
  const std::string& Host() const { return FHost; }
  virtual void SetHost(const std::string& host) { FHost = host; }
  std::uint16_t Port() const { return FPort; }
  virtual void SetPort(std::uint16_t port) { FPort = port; }
  // Milliseconds for name resolution and TCP connect together; 0: the
  // system's own limit.
  int ConnectTimeout() const { return FConnectTimeout; }
  void SetConnectTimeout(int milliseconds) { FConnectTimeout = milliseconds; }
  // Milliseconds a read waits for data; kTimeoutInfinite (-1, the default)
  // waits without limit. Passed on to the transport.
  int ReadTimeout() const { return FReadTimeout; }
  void SetReadTimeout(int milliseconds);

  // The address families the transport this component makes may use
  // (Id_IPv4 unless changed); a transport given with SetIOHandler connects as
  // it was made to.
  TIdIPVersion IPVersion() const { return FIPVersion; }
  virtual void SetIPVersion(TIdIPVersion value) { FIPVersion = value; }

  void SetIOHandler(std::unique_ptr<TIdIOHandler> handler) override;

  // Opens the TCP connection. Raises EIdAlreadyConnected (the open connection
  // untouched), EIdHostRequired, EIdPortRequired, EIdConnectTimeout or
  // EIdSocketError; after a failed connect the transport is closed, and one
  // this component created itself is discarded.
  virtual void Connect();

 protected:
  TIdTCPClientCustom(TIdReplyClass reply_class, std::uint16_t default_port)
      : TIdTCPConnection(reply_class), FPort(default_port) {}

  // The transport made when none was given: TCP over the system's sockets.
  virtual std::unique_ptr<TIdIOHandler> MakeImplicitClientHandler();

 private:
  std::string FHost;
  std::uint16_t FPort;
  int FConnectTimeout = 0;
  int FReadTimeout = kTimeoutInfinite;
  TIdIPVersion FIPVersion = TIdIPVersion::Id_IPv4;
  bool FIOHandlerCreated = false;  // made by Connect, not given by the owner
};

}  // namespace kvmail
