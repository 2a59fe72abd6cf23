// The TCP transport over POSIX sockets, IPv4 only: name resolution and a
// non-blocking connect bounded together by one time-out, then reads that wait
// with poll. Sockets are close-on-exec and never raise SIGPIPE; EINTR is retried.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/transport.h"

namespace kvmail {

// Turns a host into the IPv4 addresses to try, in order. Raises EIdSocketError
// when the host is not found.
using TIdResolver = std::function<std::vector<in_addr>(const std::string& host)>;

// The system resolver: an IPv4 address written as text is used unchanged (no
// lookup); any other name is looked up for IPv4 addresses only. A failed lookup
// raises EIdSocketError with the resolver's EAI code and text.
std::vector<in_addr> ResolveIPv4(const std::string& host);

// Connects to host:port. With a positive `connect_timeout_ms` the look-up and
// the connect together end within it, else EIdConnectTimeout: a look-up that
// has not answered in time is left to finish on its own worker thread, and its
// result is dropped. With 0 or less, the system's own limits apply. Every
// address is tried in turn; when all fail, EIdSocketError for the last one.
std::unique_ptr<TIdTransport> ConnectTCP(const std::string& host, std::uint16_t port,
                                         int connect_timeout_ms,
                                         const TIdResolver& resolver = ResolveIPv4);

}  // namespace kvmail
