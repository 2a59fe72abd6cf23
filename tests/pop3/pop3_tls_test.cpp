// The POP3 session's TLS paths against the scripted server's TLS steps:
// implicit TLS, STLS required or taken when offered, the 110/995 switch, and
// the refusals, after which no credential may have reached the server.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/net_errors.h"
#include "pop3/pop3.h"
#include "tests/support/scripted_server.h"
#include "tests/support/test_certificates.h"

namespace kvmail {
namespace {

using testing::ScriptedServer;
using testing::TestCertificates;

// Whether any line the server received carries a credential.
bool SawCredentials(const std::vector<std::string>& lines) {
  // Matches each received line by prefix, case-sensitively, so any USER or PASS login step or an
  // APOP command counts as a credential.
  return std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.starts_with("USER") || line.starts_with("PASS") || line.starts_with("APOP");
  });
}

// Shared setup for the non-table tests: one scripted server and one client pointed at it, with
// 5-second timeouts and alice/secret. Each test scripts the server first, calls server_.Start(),
// then configures TLS and connects.
class POP3TLS : public ::testing::Test {
 protected:
  void SetUp() override {
    pop3_.SetHost("localhost");
    pop3_.SetPort(server_.Port());
    pop3_.SetConnectTimeout(5000);
    pop3_.SetReadTimeout(5000);
    pop3_.SetUsername("alice");
    pop3_.SetPassword("secret");
  }
  // The greeting and a capability listing with these lines.
  ScriptedServer& Greet(const std::string& capabilities) {
    // The CAPA answer is written raw as a multi-line reply: "+OK", the given lines (each already
    // ending in CRLF), then the "." terminator. Returning the server lets a test chain further
    // steps after the listing.
    return server_.Send("+OK ready <1.2@test>")
        .Expect("CAPA")
        .SendRaw("+OK\r\n" + capabilities + ".\r\n");
  }
  // Expects the plain USER/PASS login with the fixture's credentials, not APOP, even though the
  // greeting carries a timestamp.
  ScriptedServer& Login() {
    return server_.Expect("USER alice")
        .Send("+OK")
        .Expect("PASS secret")
        .Send("+OK logged in");
  }

  const TestCertificates& certs_ = TestCertificates::Get();
  ScriptedServer server_;
  TIdPOP3 pop3_;
};

TEST_F(POP3TLS, ImplicitTLSHandshakesBeforeTheGreeting) {
  // Starting TLS before the first Send makes the handshake the server's first step, so the
  // greeting and CAPA already travel encrypted.
  server_.StartTLS(certs_.Server());
  Greet("USER\r\n");
  Login().Expect("QUIT").Send("+OK bye").ExpectClosed();
  server_.Start();
  pop3_.SetUseTLS(TIdUseTLS::utUseImplicitTLS);
  // Set again after SetUseTLS, because switching to implicit TLS can move a 110 or 995 port (see
  // ImplicitTLSMovesThePortBetween110And995).
  pop3_.SetPort(server_.Port());
  pop3_.Connect();
  EXPECT_TRUE(pop3_.TLSActive());
  pop3_.Disconnect();
  server_.Finish();
}

TEST_F(POP3TLS, RequiredSTLSUpgradesAndAsksTheCapabilitiesAgainBeforeLogin) {
  // After "+OK begin TLS" the server handshakes, and the script then expects a second CAPA on the
  // encrypted channel.
  Greet("STLS\r\nUSER\r\n").Expect("STLS").Send("+OK begin TLS").StartTLS(certs_.Server());
  // Capabilities learnt in clear are forgotten: the encrypted list counts.
  server_.Expect("CAPA").SendRaw("+OK\r\nUSER\r\nUIDL\r\n.\r\n");
  Login().Expect("STAT").Send("+OK 0 0").Expect("QUIT").Send("+OK").ExpectClosed();
  server_.Start();
  pop3_.SetUseTLS(TIdUseTLS::utUseRequireTLS);
  pop3_.Connect();
  EXPECT_TRUE(pop3_.TLSActive());
  // Only the list received after the upgrade remains; STLS, which was offered in clear, is gone.
  EXPECT_EQ(pop3_.Capabilities(), (std::vector<std::string>{"USER", "UIDL"}));
  // The scripted "+OK 0 0" answer to STAT is what gives 0 here.
  EXPECT_EQ(pop3_.CheckMessages(), 0);
  pop3_.Disconnect();
  server_.Finish();
}

// Only USER is advertised, so the script has no STLS step. The client must log in over the plain
// connection, and TLSActive stays false.
TEST_F(POP3TLS, ExplicitTLSUpgradesWhenOfferedAndGoesOnInClearWhenNot) {
  Greet("USER\r\n");
  Login().Expect("QUIT").Send("+OK").ExpectClosed();
  server_.Start();
  pop3_.SetUseTLS(TIdUseTLS::utUseExplicitTLS);
  pop3_.Connect();
  EXPECT_FALSE(pop3_.TLSActive());
  pop3_.Disconnect();
  server_.Finish();
}

// Which of the TLS failures a Connect raised.
enum class Failure { kNone, kNotAvailable, kNegCmdFailed, kCertificate, kHandshake, kOther };

// Returns kNone when Connect succeeds. The specific TLS exception types are caught before the
// std::exception fallback, so any other error becomes kOther.
Failure ConnectFailure(TIdPOP3& pop3) {
  try {
    pop3.Connect();
    return Failure::kNone;
  } catch (const EIdTLSNegCmdFailed&) {
    return Failure::kNegCmdFailed;
  } catch (const EIdTLSNotAvailable&) {
    return Failure::kNotAvailable;
  } catch (const EIdTLSCertificateNotTrusted&) {
    return Failure::kCertificate;
  } catch (const EIdTLSHandshakeFailed&) {
    return Failure::kHandshake;
  } catch (const std::exception&) {
    return Failure::kOther;
  }
}

// Each row builds its own server and client rather than using the fixture's. This keeps a failed
// or half-closed session from one row out of the next.
TEST_F(POP3TLS, RefusalsSendNoCredentialAndCloseTheConnection) {
  struct Row {
    const char* name;
    TIdUseTLS use_tls;
    std::function<void(ScriptedServer&)> script;
    Failure failure;
  };
  // Unlike Greet, this greeting has no timestamp.
  const auto greet = [](ScriptedServer& s, const std::string& capabilities) {
    s.Send("+OK ready").Expect("CAPA").SendRaw("+OK\r\n" + capabilities + ".\r\n");
  };
  const Row rows[] = {
      {"STLS required but not offered", TIdUseTLS::utUseRequireTLS,
       [&](ScriptedServer& s) {
         greet(s, "USER\r\n");
         s.ExpectClosed();
       },
       Failure::kNotAvailable},
      {"STLS required and refused", TIdUseTLS::utUseRequireTLS,
       [&](ScriptedServer& s) {
         greet(s, "STLS\r\n");
         s.Expect("STLS").Send("-ERR not now").ExpectClosed();
       },
       Failure::kNegCmdFailed},
      {"STLS offered, then refused, with explicit TLS", TIdUseTLS::utUseExplicitTLS,
       [&](ScriptedServer& s) {
         greet(s, "STLS\r\n");
         s.Expect("STLS").Send("-ERR not now").ExpectClosed();
       },
       Failure::kNegCmdFailed},
      {"STLS with a certificate from an unknown CA", TIdUseTLS::utUseRequireTLS,
       [&](ScriptedServer& s) {
         greet(s, "STLS\r\n");
         s.Expect("STLS").Send("+OK").RefuseTLS(certs_.Server("untrusted.pem"));
       },
       Failure::kCertificate},
      {"STLS answered with more than its reply", TIdUseTLS::utUseRequireTLS,
       [&](ScriptedServer& s) {
         greet(s, "STLS\r\n");
         // A second reply line arrives with "+OK", still in clear, before any handshake. The row
         // expects a handshake failure rather than letting those clear bytes carry on into the
         // session.
         s.Expect("STLS").SendRaw("+OK\r\n+OK smuggled\r\n").Ignore();
       },
       Failure::kHandshake},
      {"implicit TLS with an expired certificate", TIdUseTLS::utUseImplicitTLS,
       [&](ScriptedServer& s) { s.RefuseTLS(certs_.Server("expired.pem")); },
       Failure::kCertificate},
      {"implicit TLS against a server speaking in clear", TIdUseTLS::utUseImplicitTLS,
       [&](ScriptedServer& s) { s.Send("+OK ready").Ignore(); }, Failure::kHandshake},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedServer server;
    row.script(server);
    server.Start();
    TIdPOP3 pop3;
    pop3.SetHost("localhost");
    pop3.SetUseTLS(row.use_tls);
    pop3.SetPort(server.Port());
    pop3.SetReadTimeout(5000);
    pop3.SetUsername("alice");
    pop3.SetPassword("secret");
    // Whatever the failure, the client must end up disconnected. The server is finished before its
    // received lines are checked for USER, PASS or APOP.
    EXPECT_EQ(ConnectFailure(pop3), row.failure);
    EXPECT_FALSE(pop3.Connected());
    server.Finish();
    EXPECT_FALSE(SawCredentials(server.ReceivedLines()));
  }
  server_.Finish();
}

TEST_F(POP3TLS, RequiredSTLSRefusedByTheServerKeepsItsReplyForTheLog) {
  // "[SYS/TEMP]" is an enhanced code, so the reason kept is only the text after it; what() stays
  // the fixed kMsgTLSNegCmdFailed message.
  Greet("STLS\r\n").Expect("STLS").Send("-ERR [SYS/TEMP] TLS is broken today").ExpectClosed();
  server_.Start();
  pop3_.SetUseTLS(TIdUseTLS::utUseRequireTLS);
  try {
    pop3_.Connect();
    ADD_FAILURE() << "no exception";
  } catch (const EIdTLSNegCmdFailed& error) {
    EXPECT_EQ(error.what(), kMsgTLSNegCmdFailed);
    EXPECT_EQ(error.Reason(), "TLS is broken today");
  }
  server_.Finish();
}

TEST_F(POP3TLS, ImplicitTLSMovesThePortBetween110And995) {
  struct Row {
    std::uint16_t port_before;
    TIdUseTLS from;
    TIdUseTLS to;
    std::uint16_t port_after;
  };
  using enum TIdUseTLS;
  // The port moves only when the implicit-ness of the mode changes and the port is the old mode's
  // default. For example, 110 goes to 995 on entering implicit TLS, while 2110 stays put and 995
  // stays when switching to explicit TLS from a non-implicit mode.
  const Row rows[] = {
      {110, utNoTLSSupport, utUseImplicitTLS, 995},  {995, utUseImplicitTLS, utNoTLSSupport, 110},
      {995, utUseImplicitTLS, utUseRequireTLS, 110}, {2110, utNoTLSSupport, utUseImplicitTLS, 2110},
      {2995, utUseImplicitTLS, utNoTLSSupport, 2995}, {110, utNoTLSSupport, utUseRequireTLS, 110},
      {995, utNoTLSSupport, utUseExplicitTLS, 995},  {995, utUseImplicitTLS, utUseImplicitTLS, 995},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.port_before << " " << static_cast<int>(row.from)
                                      << " -> " << static_cast<int>(row.to));
    TIdPOP3 pop3;
    // The mode is set before the port, so the port being checked counts as set under the "from"
    // mode.
    pop3.SetUseTLS(row.from);
    pop3.SetPort(row.port_before);
    pop3.SetUseTLS(row.to);
    EXPECT_EQ(pop3.Port(), row.port_after);
    EXPECT_EQ(pop3.UseTLS(), row.to);
  }
  server_.Finish();
}

}  // namespace
}  // namespace kvmail
