// The TCP transport over POSIX sockets, IPv4 and IPv6: name resolution and a
// non-blocking connect bounded together by one time-out, then reads that wait
// with poll. Sockets are close-on-exec and never raise SIGPIPE; EINTR is retried.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/transport.h"

namespace kvmail {

// Which address families a connect may use. Id_IPv4 is the default of every
// client; Id_IPAny takes IPv6 and IPv4 addresses in the resolver's order.
enum class TIdIPVersion { Id_IPv4, Id_IPv6, Id_IPAny };

// One IPv4 or IPv6 address.
struct TIdIPAddress {
  int family = AF_INET;  // AF_INET or AF_INET6
  in_addr v4{};
  in6_addr v6{};

  // An address written as text: IPv4 dotted, or IPv6 with or without
  // brackets. Nothing for anything else (a name).
  static std::optional<TIdIPAddress> Parse(std::string_view text);
  std::string ToString() const;
};

// Turns a host into the addresses to try, in order, of the families `version`
// allows. Raises EIdSocketError when the host is not found.
using TIdResolver =
    std::function<std::vector<TIdIPAddress>(const std::string& host, TIdIPVersion version)>;

// The system resolver: an address written as text is used unchanged (no
// lookup), or refused with EIdSocketError (EAI_ADDRFAMILY) when its family is
// not allowed; any other name is looked up with getaddrinfo for the allowed
// families. A failed lookup raises EIdSocketError with the resolver's EAI
// code and text.
std::vector<TIdIPAddress> ResolveHost(const std::string& host, TIdIPVersion version);

// Connects to host:port. With a positive `connect_timeout_ms` the look-up and
// the connects together end within it, else EIdConnectTimeout: a look-up that
// has not answered in time is left to finish on its own worker thread, and its
// result is dropped. Every address is tried in turn, each within an equal share
// of the time still left (so one that never answers cannot starve the rest,
// and time one refusing at once does not use passes on to the next). When all
// fail, the last one's failure is raised: EIdConnectTimeout or EIdSocketError.
// With a time-out of 0 or less, the system's own limits apply to each address.
std::unique_ptr<TIdTransport> ConnectTCP(const std::string& host, std::uint16_t port,
                                         int connect_timeout_ms,
                                         TIdIPVersion version = TIdIPVersion::Id_IPv4,
                                         const TIdResolver& resolver = ResolveHost);

}  // namespace kvmail
