// The TCP transport over real loopback sockets. Every address used is in
// 127.0.0.0/8; name look-ups are either numeric or done by a test resolver.
#include "platform/tcp_socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <future>

#include "platform/io_handler.h"
#include "platform/net_errors.h"
#include "tests/support/scripted_server.h"

namespace kvmail {
namespace {

using testing::FullBacklogListener;
using testing::ScriptedServer;

// Parses a literal test address. A parse failure is recorded as a test failure and yields a
// default-constructed address, so the test carries on.
TIdIPAddress Address(const char* text) {
  const std::optional<TIdIPAddress> address = TIdIPAddress::Parse(text);
  EXPECT_TRUE(address.has_value()) << text;
  return address.value_or(TIdIPAddress{});
}

// A server on ::1, or nothing where the machine has no IPv6 loopback.
std::unique_ptr<ScriptedServer> IPv6Server() {
  // ScriptedServer's constructor throws when ::1 cannot be used; the nullptr lets the caller skip
  // instead of failing.
  try {
    return std::make_unique<ScriptedServer>(ScriptedServer::Family::kIPv6);
  } catch (const std::exception&) {
    return nullptr;
  }
}

TEST(TCPSocket, TalksToALoopbackPeer) {
  ScriptedServer server;
  // The script runs in order once started: a greeting, a wait for NOOP, a raw reply carrying its
  // own CR LF, and then a wait for the client to close.
  server.Send("+OK hello").Expect("NOOP").SendRaw("+OK\r\n").ExpectClosed();
  server.Start();
  TIdIOHandler io;
  io.Open("127.0.0.1", server.Port(), 2000);
  EXPECT_EQ(io.ReadLn(), "+OK hello");
  io.WriteLn("NOOP");
  EXPECT_EQ(io.ReadLn(), "+OK");
  io.Close();
  server.Finish();
}

TEST(TCPSocket, TriesEveryResolvedAddressInTurn) {
  ScriptedServer server;
  server.Send("+OK").ExpectClosed();
  server.Start();
  // Nothing listens on 127.0.0.2 at this port: refused, then the next address.
  const TIdResolver resolver = [](const std::string& host, TIdIPVersion version) {
    EXPECT_EQ(host, "mail.test");
    EXPECT_EQ(version, TIdIPVersion::Id_IPv4);
    // The first address refuses, so ConnectTCP must move on to 127.0.0.1. The resolver is handed
    // the host and version exactly as passed to ConnectTCP.
    return std::vector<TIdIPAddress>{Address("127.0.0.2"), Address("127.0.0.1")};
  };
  auto transport = ConnectTCP("mail.test", server.Port(), 2000, TIdIPVersion::Id_IPv4, resolver);
  char buffer[16];
  // "+OK" plus the CR LF that Send appends gives 5 bytes.
  EXPECT_EQ(transport->Receive(buffer, sizeof buffer, 2000), 5u);
  transport->Close();
  server.Finish();
}

TEST(TCPSocket, AnAddressThatNeverAnswersLeavesTimeForTheNext) {
  FullBacklogListener hanging;
  ASSERT_TRUE(hanging.Full()) << "this kernel answered every connect; no address hangs";
  // The same port on 127.0.0.2 accepts (the kernel completes the connect).
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(hanging.Port());
  address.sin_addr = Address("127.0.0.2").v4;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
      << std::strerror(errno);
  ASSERT_EQ(::listen(listener, 4), 0);
  const TIdResolver resolver = [](const std::string&, TIdIPVersion) {
    return std::vector<TIdIPAddress>{Address("127.0.0.1"), Address("127.0.0.2")};
  };
  // The first address gets half of the time, and the second the rest.
  auto transport =
      ConnectTCP("mail.test", hanging.Port(), 1000, TIdIPVersion::Id_IPAny, resolver);
  // With a 1000 ms budget, the pending first address uses up its share, and the second must still
  // connect in the time left. An exception or a null here fails the test.
  EXPECT_NE(transport, nullptr);
  transport->Close();
  ::close(listener);
}

TEST(TCPSocket, UsesANumericAddressWithoutLookup) {
  ScriptedServer server;
  server.ExpectClosed();
  server.Start();
  const TIdResolver must_not_run = [](const std::string&, TIdIPVersion) {
    ADD_FAILURE() << "resolver called for a numeric address";
    return std::vector<TIdIPAddress>{};
  };
  // A numeric host connects directly with no lookup; Close then lets the server's ExpectClosed
  // step finish.
  ConnectTCP("127.0.0.1", server.Port(), 0, TIdIPVersion::Id_IPv4, must_not_run)->Close();
  server.Finish();
}

TEST(TCPSocket, ParsesAddressesOfBothFamilies) {
  struct Row {
    const char* text;
    int family;  // 0: not an address
    const char* shown;
  };
  // Brackets are accepted only around IPv6. A bracketed IPv4 address, an unclosed bracket, a host
  // name and the empty string do not parse. ToString shows IPv6 without brackets.
  const Row rows[] = {
      {"127.0.0.1", AF_INET, "127.0.0.1"}, {"::1", AF_INET6, "::1"},
      {"[::1]", AF_INET6, "::1"},          {"[2001:db8::1]", AF_INET6, "2001:db8::1"},
      {"[127.0.0.1]", 0, ""},              {"[::1", 0, ""},
      {"localhost", 0, ""},                {"", 0, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const std::optional<TIdIPAddress> address = TIdIPAddress::Parse(row.text);
    ASSERT_EQ(address.has_value(), row.family != 0);
    if (address) {
      EXPECT_EQ(address->family, row.family);
      EXPECT_EQ(address->ToString(), row.shown);
    }
  }
}

TEST(TCPSocket, ConnectsToTheIPv6LoopbackWithOrWithoutBrackets) {
  for (const char* host : {"::1", "[::1]"}) {
    SCOPED_TRACE(host);
    auto server = IPv6Server();
    if (!server) GTEST_SKIP() << "this machine has no IPv6 loopback (::1); IPv6 is not tested";
    server->Send("+OK six").ExpectClosed();
    server->Start();
    // The handler's default connect uses IPv4 only, which refuses ::1 (see the next test), so this
    // connector allows both families.
    TIdIOHandler io([](const std::string& h, std::uint16_t port, int timeout) {
      return ConnectTCP(h, port, timeout, TIdIPVersion::Id_IPAny);
    });
    io.Open(host, server->Port(), 2000);
    EXPECT_EQ(io.ReadLn(), "+OK six");
    io.Close();
    server->Finish();
  }
}

TEST(TCPSocket, TheIPVersionDecidesWhichAddressesAreTried) {
  auto server = IPv6Server();
  if (!server) GTEST_SKIP() << "this machine has no IPv6 loopback (::1); IPv6 is not tested";
  server->ExpectClosed();
  server->Start();
  // IPv4, the default, refuses an IPv6 address outright.
  try {
    // Called without a version, ConnectTCP uses IPv4 and rejects the ::1 literal with
    // EAI_ADDRFAMILY as the error code.
    ConnectTCP("::1", server->Port(), 2000);
    ADD_FAILURE() << "connected over IPv6 under Id_IPv4";
  } catch (const EIdSocketError& error) {
    EXPECT_EQ(error.LastError(), EAI_ADDRFAMILY);
  }
  // A name resolving to an IPv4 address that refuses, then to ::1.
  std::vector<TIdIPVersion> asked;
  const TIdResolver resolver = [&asked](const std::string&, TIdIPVersion version) {
    asked.push_back(version);
    return std::vector<TIdIPAddress>{Address("127.0.0.1"), Address("::1")};
  };
  ConnectTCP("mail.test", server->Port(), 0, TIdIPVersion::Id_IPAny, resolver)->Close();
  EXPECT_EQ(asked, std::vector<TIdIPVersion>{TIdIPVersion::Id_IPAny});
  server->Finish();
}

TEST(TCPSocket, RefusedConnectIsASocketErrorWithTheSystemText) {
  try {
    // The error carries errno, and its text is formatted as "Socket Error # <n>: " followed by the
    // system's message for that code.
    ConnectTCP("127.0.0.1", testing::UnusedLoopbackPort(), 2000);
    FAIL() << "no exception";
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.LastError(), ECONNREFUSED);
    EXPECT_EQ(std::string(e.what()),
              "Socket Error # " + std::to_string(ECONNREFUSED) + ": " + std::strerror(ECONNREFUSED));
  }
}

TEST(TCPSocket, ConnectToAFullBacklogTimesOut) {
  FullBacklogListener listener;
  ASSERT_TRUE(listener.Full()) << "this kernel answered every connect; the time-out is not provoked";
  try {
    // A 300 ms connect time-out against a connect that stays pending raises EIdConnectTimeout
    // carrying kMsgConnectTimedOut.
    ConnectTCP("127.0.0.1", listener.Port(), 300);
    FAIL() << "no exception";
  } catch (const EIdConnectTimeout& e) {
    EXPECT_EQ(e.what(), kMsgConnectTimedOut);
  }
}

TEST(TCPSocket, ASlowLookupCountsAgainstTheConnectTimeout) {
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  const TIdResolver stuck = [released](const std::string&, TIdIPVersion) {
    // The resolver blocks until it is released, so only the 200 ms budget can end ConnectTCP; the
    // lookup time must count against it.
    released.wait();
    return std::vector<TIdIPAddress>{Address("127.0.0.1")};
  };
  EXPECT_THROW(ConnectTCP("slow.test", 110, 200, TIdIPVersion::Id_IPv4, stuck), EIdConnectTimeout);
  release->set_value();  // lets the abandoned worker finish
}

TEST(TCPSocket, ALookupFailurePassesOn) {
  const TIdResolver not_found = [](const std::string&, TIdIPVersion) -> std::vector<TIdIPAddress> {
    throw EIdSocketError(-2, "Name or service not known");
  };
  // With no time-out and with one, the resolver's EIdSocketError reaches the caller with its code
  // -2.
  for (int timeout : {0, 2000}) {
    try {
      ConnectTCP("nowhere.test", 110, timeout, TIdIPVersion::Id_IPv4, not_found);
      FAIL() << "no exception";
    } catch (const EIdSocketError& e) {
      EXPECT_EQ(e.LastError(), -2);
    }
  }
}

TEST(TCPSocket, ReadTimeoutOnASilentPeer) {
  ScriptedServer server;
  server.Send("+OK").Stall();
  server.Start();
  TIdIOHandler io;
  // After "+OK", Stall keeps the connection open but silent, so the second ReadLn can only end at
  // the 200 ms read time-out.
  io.SetReadTimeout(200);
  io.Open("127.0.0.1", server.Port(), 2000);
  EXPECT_EQ(io.ReadLn(), "+OK");
  EXPECT_THROW(io.ReadLn(), EIdReadTimeout);
  // A read time-out leaves the connection open.
  EXPECT_TRUE(io.Connected());
  io.Close();
  server.Finish();
}

TEST(TCPSocket, PeerCloseIsGracefulAndWritingToItRaisesNoSignal) {
  ScriptedServer server;
  // "part" has no line end; Drop then closes the peer's side.
  server.SendRaw("+OK\r\npart").Drop();
  server.Start();
  TIdIOHandler io;
  io.Open("127.0.0.1", server.Port(), 2000);
  EXPECT_EQ(io.ReadLn(), "+OK");
  // The peer has closed with an unfinished line, so ReadLn throws while "part" stays buffered.
  EXPECT_THROW(io.ReadLn(), EIdConnClosedGracefully);
  EXPECT_TRUE(io.Connected());  // "part" is still unread
  char rest[8];
  // ReadBytes returns the 4 buffered bytes, fewer than asked for, and only then does Connected
  // report false.
  EXPECT_EQ(io.ReadBytes(rest, sizeof rest), 4u);
  EXPECT_FALSE(io.Connected());
  // The peer is gone: a write fails with EPIPE or ECONNRESET instead of
  // killing the process with SIGPIPE.
  EXPECT_THROW(
      {
        for (int i = 0; i < 100; ++i) io.WriteLn(std::string(4096, 'x'));
      },
      EIdSocketError);
  // After the failed write, the handler is no longer open.
  EXPECT_FALSE(io.Opened());
  server.Finish();
}

}  // namespace
}  // namespace kvmail
