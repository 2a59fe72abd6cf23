// The TLS transport against the scripted server's TLS steps on loopback, with
// certificates made for the test run: a trusted handshake and the buffered
// connection's rules over it, each kind of refusal, the handshake time-out,
// and bytes that arrived in clear before the handshake.
#include "platform/tls_transport.h"

#include <openssl/ssl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/io_handler.h"
#include "platform/net_errors.h"
#include "tests/support/scripted_server.h"
#include "tests/support/test_certificates.h"

namespace kvmail {
namespace {

using testing::ScriptedServer;
using testing::TestCertificates;

class TLSTransportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { TestCertificates::Get(); }
  const TestCertificates& certs_ = TestCertificates::Get();
};

TEST_F(TLSTransportTest, SpeaksThroughTheBufferedConnectionAfterAHandshake) {
  ScriptedServer server;
  std::string long_line(kMaxLineLength + 10, 'x');
  server.StartTLS(certs_.Server())
      .Send("+OK hello")
      .Expect("NOOP")
      .SendRaw("+OK split")
      .SendRaw(" across records\r\n" + long_line + "\r\nafter\r\n")
      .ExpectClosed();
  server.Start();
  TIdIOHandler io;
  io.SetReadTimeout(5000);
  io.Open("localhost", server.Port(), 5000);
  io.StartTLS("localhost");
  EXPECT_EQ(io.ReadLn(), "+OK hello");
  io.WriteLn("NOOP");
  EXPECT_EQ(io.ReadLn(), "+OK split across records");
  // The line limit holds over TLS as in clear.
  EXPECT_THROW(io.ReadLn(), EIdReadLnMaxLineLengthExceeded);
  EXPECT_EQ(io.ReadLn(), "after");
  io.Close();
  server.Finish();
  EXPECT_EQ(server.ReceivedLines(), std::vector<std::string>{"NOOP"});
}

TEST_F(TLSTransportTest, ChecksTheCertificateAgainstAnAddressToo) {
  ScriptedServer server;
  server.StartTLS(certs_.Server()).Send("+OK").ExpectClosed();
  server.Start();
  TIdIOHandler io;
  io.SetReadTimeout(5000);
  io.Open("127.0.0.1", server.Port(), 5000);
  io.StartTLS("127.0.0.1");
  EXPECT_EQ(io.ReadLn(), "+OK");
  io.Close();
  server.Finish();
}

TEST_F(TLSTransportTest, AReadOverTLSEndsAtTheReadTimeOutAndAtTheClose) {
  ScriptedServer server;
  server.StartTLS(certs_.Server()).SendRaw("+OK no line end").Expect("QUIT").Drop();
  server.Start();
  TIdIOHandler io;
  io.SetReadTimeout(300);
  io.Open("localhost", server.Port(), 5000);
  io.StartTLS("localhost");
  EXPECT_THROW(io.ReadLn(), EIdReadTimeout);
  io.WriteLn("QUIT");
  EXPECT_THROW(io.ReadLn(), EIdConnClosedGracefully);
  server.Finish();
}

TEST_F(TLSTransportTest, RefusesServersItCannotTrust) {
  struct Row {
    const char* name;
    std::string host;
    testing::TLSServerOptions server;
    bool certificate;  // EIdTLSCertificateNotTrusted, else EIdTLSHandshakeFailed
    const char* reason;
  };
  testing::TLSServerOptions tls10 = certs_.Server();
  tls10.min_version = TLS1_VERSION;
  tls10.max_version = TLS1_VERSION;
  tls10.security_level = 0;
  const Row rows[] = {
      {"a certificate for another name", "localhost", certs_.Server("other-name.pem"), true,
       "hostname mismatch"},
      {"the right certificate, asked for by another address", "127.0.0.2", certs_.Server(), true,
       "IP address mismatch"},
      {"an expired certificate", "localhost", certs_.Server("expired.pem"), true,
       "certificate has expired"},
      {"a certificate from an unknown CA", "localhost", certs_.Server("untrusted.pem"), true,
       "unable to get local issuer certificate"},
      {"a server speaking only TLS 1.0", "localhost", tls10, false, "protocol version"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedServer server;
    server.RefuseTLS(row.server);
    server.Start();
    TIdIOHandler io;
    io.SetReadTimeout(5000);
    // 127.0.0.2 is loopback too; the server listens on 127.0.0.1 only, so
    // the name checked differs from the address connected to.
    io.Open("127.0.0.1", server.Port(), 5000);
    try {
      io.StartTLS(row.host);
      ADD_FAILURE() << "the handshake succeeded";
    } catch (const EIdTLSCertificateNotTrusted& error) {
      EXPECT_TRUE(row.certificate) << error.Reason();
      EXPECT_NE(error.Reason().find(row.reason), std::string::npos) << error.Reason();
      EXPECT_EQ(error.what(), kMsgTLSCertificateNotTrusted);
    } catch (const EIdTLSHandshakeFailed& error) {
      EXPECT_FALSE(row.certificate) << error.Reason();
      EXPECT_NE(error.Reason().find(row.reason), std::string::npos) << error.Reason();
      EXPECT_EQ(error.what(), kMsgTLSHandshakeFailed);
    }
    // A failed handshake leaves the connection closed.
    EXPECT_FALSE(io.Opened());
    server.Finish();
  }
}

TEST_F(TLSTransportTest, TheHandshakeWithASilentServerEndsAtTheReadTimeOut) {
  ScriptedServer server;
  server.Ignore();
  server.Start();
  TIdIOHandler io;
  io.SetReadTimeout(300);
  io.Open("localhost", server.Port(), 5000);
  const auto start = std::chrono::steady_clock::now();
  try {
    io.StartTLS("localhost");
    ADD_FAILURE() << "the handshake succeeded";
  } catch (const EIdTLSHandshakeFailed& error) {
    EXPECT_NE(error.Reason().find("300 ms"), std::string::npos) << error.Reason();
  }
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_FALSE(io.Opened());
  server.Finish();
}

TEST_F(TLSTransportTest, BytesReceivedInClearBeforeTheHandshakeAreRefused) {
  // A server (or someone in between) that sends more after "+OK" to STLS:
  // those bytes would be taken as if they had come over TLS.
  ScriptedServer server;
  server.SendRaw("+OK begin TLS\r\n+OK injected\r\n").Ignore();
  server.Start();
  TIdIOHandler io;
  io.SetReadTimeout(5000);
  io.Open("localhost", server.Port(), 5000);
  EXPECT_EQ(io.ReadLn(), "+OK begin TLS");
  for (int i = 0; i < 200 && io.InputBufferSize() == 0; ++i) {
    io.Connected();  // takes in what has arrived
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GT(io.InputBufferSize(), 0u) << "the second line never arrived";
  EXPECT_THROW(io.StartTLS("localhost"), EIdTLSHandshakeFailed);
  EXPECT_FALSE(io.Opened());
  server.Finish();
}

}  // namespace
}  // namespace kvmail
