// The POP3 session over TLS against a real server: the private Dovecot that
// the CTest fixture (tests/support/dovecot_fixture.sh ... tls) starts with STLS
// and implicit TLS listeners and a certificate under a CA made for the run,
// which the tests trust through SSL_CERT_FILE. Each test uses a user of its
// own, so they may run in parallel.
#include <dirent.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/byte_stream.h"
#include "pop3/pop3.h"
#include "tests/support/dovecot_fixture_env.h"

namespace kvmail {
namespace {

using Fixture = testing::DovecotFixtureEnv;

Fixture ReadFixture() { return Fixture::Read(KVMAIL_DOVECOT_TLS_STATE); }

// The bytes of a maildir's messages (new/ and cur/), in the order of their
// file names, which is the server's order of message numbers.
std::vector<std::string> MaildirMessages(const std::string& maildir) {
  std::map<std::string, std::string> files = testing::MaildirFiles(maildir);
  std::vector<std::string> messages;
  for (auto& [name, bytes] : files) messages.push_back(std::move(bytes));
  return messages;
}

class DovecotTLSSession : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture_ = ReadFixture();
    ASSERT_NE(fixture_.tls_port, 0)
        << "the Dovecot TLS fixture did not run (" KVMAIL_DOVECOT_TLS_STATE "/env)";
    ::setenv("SSL_CERT_FILE", fixture_.ca.c_str(), 1);
    pop3_.SetConnectTimeout(10000);
    pop3_.SetReadTimeout(20000);
  }
  // Logs in as `user` and checks that every message comes back byte-exact.
  void RetrieveAllByteExact(const std::string& user) {
    const std::vector<std::string> stored =
        MaildirMessages(fixture_.dir + "/mail/" + user + "/Maildir");
    ASSERT_FALSE(stored.empty());
    pop3_.SetUsername(user);
    pop3_.SetPassword(user == "alice" ? "secret" : "za\u017C\u00F3\u0142\u0107-g\u0119\u015Bl\u0105");
    pop3_.Connect();
    EXPECT_TRUE(pop3_.TLSActive());
    ASSERT_EQ(pop3_.CheckMessages(), static_cast<std::int32_t>(stored.size()));
    for (std::size_t n = 1; n <= stored.size(); ++n) {
      TIdMemoryStream raw;
      ASSERT_TRUE(pop3_.RetrieveRaw(static_cast<std::int32_t>(n), raw));
      EXPECT_EQ(raw.Bytes(), stored[n - 1]) << "message " << n;
    }
    pop3_.Disconnect();
    EXPECT_FALSE(pop3_.Connected());
  }

  Fixture fixture_;
  TIdPOP3 pop3_;
};

TEST_F(DovecotTLSSession, ImplicitTLSLogsInAndRetrievesByteExact) {
  pop3_.SetHost("localhost");  // checked as a name, and sent as SNI
  pop3_.SetUseTLS(TIdUseTLS::utUseImplicitTLS);
  pop3_.SetPort(fixture_.tls_port);
  RetrieveAllByteExact("alice");
}

TEST_F(DovecotTLSSession, STLSLogsInAndRetrievesByteExact) {
  pop3_.SetHost("127.0.0.1");  // checked as an address
  pop3_.SetPort(fixture_.port);
  pop3_.SetUseTLS(TIdUseTLS::utUseRequireTLS);
  RetrieveAllByteExact("bob");
}

}  // namespace
}  // namespace kvmail
