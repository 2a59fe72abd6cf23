// The transport: the narrow byte-moving interface under the buffered connection
// (TIdIOHandler). The TCP socket implements it; tests substitute scripted ones.
// A transport never parses: lines, limits and encodings live above it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kvmail {

// Time-outs in milliseconds; this value means "wait without limit".
inline constexpr int kTimeoutInfinite = -1;

class TIdTransport {
 public:
  virtual ~TIdTransport() = default;

  // Waits up to `timeout_ms` (kTimeoutInfinite: no limit; 0: no waiting) for
  // data and reads at most `capacity` bytes (capacity > 0). Returns the count
  // read (> 0), 0 when the peer has closed its side, std::nullopt when the time
  // ran out. Raises EIdSocketError when the system reports an error.
  virtual std::optional<std::size_t> Receive(char* buffer, std::size_t capacity,
                                             int timeout_ms) = 0;
  // Sends all of `bytes` or raises EIdSocketError.
  virtual void Send(std::string_view bytes) = 0;
  // Releases the connection. Further calls do nothing.
  virtual void Close() = 0;
};

// Opens a transport to host:port, giving up after `connect_timeout_ms` (0 or
// less: the system's own limit). Raises EIdConnectTimeout, EIdSocketError.
using TIdConnector = std::function<std::unique_ptr<TIdTransport>(
    const std::string& host, std::uint16_t port, int connect_timeout_ms)>;

}  // namespace kvmail
