// The TCP transport over real loopback sockets. Every address used is in
// 127.0.0.0/8; name look-ups are either numeric or done by a test resolver.
#include "platform/tcp_socket.h"

#include <arpa/inet.h>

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

in_addr Address(const char* text) {
  in_addr address{};
  EXPECT_EQ(::inet_pton(AF_INET, text, &address), 1);
  return address;
}

TEST(TCPSocket, TalksToALoopbackPeer) {
  ScriptedServer server;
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
  const TIdResolver resolver = [](const std::string& host) {
    EXPECT_EQ(host, "mail.test");
    return std::vector<in_addr>{Address("127.0.0.2"), Address("127.0.0.1")};
  };
  auto transport = ConnectTCP("mail.test", server.Port(), 2000, resolver);
  char buffer[16];
  EXPECT_EQ(transport->Receive(buffer, sizeof buffer, 2000), 5u);
  transport->Close();
  server.Finish();
}

TEST(TCPSocket, UsesANumericAddressWithoutLookup) {
  ScriptedServer server;
  server.ExpectClosed();
  server.Start();
  const TIdResolver must_not_run = [](const std::string&) -> std::vector<in_addr> {
    ADD_FAILURE() << "resolver called for a numeric address";
    return {};
  };
  ConnectTCP("127.0.0.1", server.Port(), 0, must_not_run)->Close();
  server.Finish();
}

TEST(TCPSocket, RefusedConnectIsASocketErrorWithTheSystemText) {
  try {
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
    ConnectTCP("127.0.0.1", listener.Port(), 300);
    FAIL() << "no exception";
  } catch (const EIdConnectTimeout& e) {
    EXPECT_EQ(e.what(), kMsgConnectTimedOut);
  }
}

TEST(TCPSocket, ASlowLookupCountsAgainstTheConnectTimeout) {
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  const TIdResolver stuck = [released](const std::string&) {
    released.wait();
    return std::vector<in_addr>{Address("127.0.0.1")};
  };
  EXPECT_THROW(ConnectTCP("slow.test", 110, 200, stuck), EIdConnectTimeout);
  release->set_value();  // lets the abandoned worker finish
}

TEST(TCPSocket, ALookupFailurePassesOn) {
  const TIdResolver not_found = [](const std::string&) -> std::vector<in_addr> {
    throw EIdSocketError(-2, "Name or service not known");
  };
  for (int timeout : {0, 2000}) {
    try {
      ConnectTCP("nowhere.test", 110, timeout, not_found);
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
  io.SetReadTimeout(200);
  io.Open("127.0.0.1", server.Port(), 2000);
  EXPECT_EQ(io.ReadLn(), "+OK");
  EXPECT_THROW(io.ReadLn(), EIdReadTimeout);
  EXPECT_TRUE(io.Connected());
  io.Close();
  server.Finish();
}

TEST(TCPSocket, PeerCloseIsGracefulAndWritingToItRaisesNoSignal) {
  ScriptedServer server;
  server.SendRaw("+OK\r\npart").Drop();
  server.Start();
  TIdIOHandler io;
  io.Open("127.0.0.1", server.Port(), 2000);
  EXPECT_EQ(io.ReadLn(), "+OK");
  EXPECT_THROW(io.ReadLn(), EIdConnClosedGracefully);
  EXPECT_TRUE(io.Connected());  // "part" is still unread
  char rest[8];
  EXPECT_EQ(io.ReadBytes(rest, sizeof rest), 4u);
  EXPECT_FALSE(io.Connected());
  // The peer is gone: a write fails with EPIPE or ECONNRESET instead of
  // killing the process with SIGPIPE.
  EXPECT_THROW(
      {
        for (int i = 0; i < 100; ++i) io.WriteLn(std::string(4096, 'x'));
      },
      EIdSocketError);
  EXPECT_FALSE(io.Opened());
  server.Finish();
}

}  // namespace
}  // namespace kvmail
