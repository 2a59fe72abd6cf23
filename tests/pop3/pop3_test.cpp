// The POP3 session against the scripted loopback server (exact commands,
// drops, stalls, over-long lines) and, for tables of replies and for failing
// every operation in turn, against the fake transport.
#include "pop3/pop3.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <utility>

#include "platform/net_errors.h"
#include "platform/strings.h"
#include "tests/support/fake_transport.h"
#include "tests/support/scripted_server.h"
#include "tests/support/test_files.h"

namespace kvmail {
namespace {

using testing::FakeWire;
using testing::ScriptedServer;

// Each test scripts server_, starts it and connects. Every test ends with server_.Finish(),
// including the ones that never start it.
class POP3Session : public ::testing::Test {
 protected:
  void SetUp() override {
    pop3_.SetHost("127.0.0.1");
    pop3_.SetPort(server_.Port());
    pop3_.SetConnectTimeout(5000);
    pop3_.SetReadTimeout(5000);
    pop3_.SetUsername("alice");
    pop3_.SetPassword("secret");
  }
  // Greeting, an empty capability listing, USER and PASS accepted.
  void ScriptLogin(const std::string& greeting = "+OK ready") {
    server_.Send(greeting)
        .Expect("CAPA")
        .Send("+OK")
        .Send(".")
        .Expect("USER alice")
        .Send("+OK")
        .Expect("PASS secret")
        .Send("+OK logged in");
  }

  ScriptedServer server_;
  TIdPOP3 pop3_;
};

TEST_F(POP3Session, TheRoadOfOnePoll) {
  // The angle-bracket time stamp in the greeting makes HasAPOP true even though this login uses
  // USER and PASS. Connect always sends CAPA before logging in.
  server_.Send("+OK POP3 ready <1896.697170952@dbc.mtview.ca.us>")
      .Expect("CAPA")
      .SendRaw("+OK Capability list follows\r\nTOP\r\nUIDL\r\nSTLS\r\nUSER\r\n.\r\n")
      .Expect("USER alice")
      .Send("+OK")
      .Expect("PASS secret")
      .Send("+OK maildrop has 2 messages")
      .Expect("STAT")
      .Send("+OK 2 5000")
      .Expect("LIST 1")
      .Send("+OK 1 4097")
      .Expect("DELE 1")
      .Send("+OK message 1 deleted")
      .Expect("LIST 2")
      .Send("+OK 2 903")
      .Expect("RETR 2")
      .SendRaw("+OK 903 octets\r\nSubject: hi\r\n\r\n..dot\r\n.\r\n")
      .Expect("DELE 2")
      .Send("+OK")
      .Expect("QUIT")
      .Send("+OK bye")
      .ExpectClosed();
  server_.Start();

  pop3_.Connect();
  EXPECT_TRUE(pop3_.Connected());
  EXPECT_TRUE(pop3_.HasAPOP());
  EXPECT_TRUE(pop3_.HasCAPA());
  // The lines of the CAPA listing become Capabilities in order. The STLS entry is what makes
  // SupportsTLS true.
  EXPECT_EQ(pop3_.Capabilities(), (std::vector<std::string>{"TOP", "UIDL", "STLS", "USER"}));
  EXPECT_TRUE(pop3_.SupportsTLS());
  EXPECT_EQ(pop3_.CheckMessages(), 2);
  // RetrieveMsgSize sends LIST n and takes the size from the one-line reply.
  EXPECT_EQ(pop3_.RetrieveMsgSize(1), 4097);
  EXPECT_TRUE(pop3_.Delete(1));
  EXPECT_EQ(pop3_.RetrieveMsgSize(2), 903);
  std::vector<std::string> lines;
  EXPECT_TRUE(pop3_.RetrieveRaw(2, lines));
  // The doubled leading dot comes back as one dot. The terminating "." line is not part of the
  // result.
  EXPECT_EQ(lines, (std::vector<std::string>{"Subject: hi", "", ".dot"}));
  EXPECT_TRUE(pop3_.Delete(2));
  pop3_.Disconnect();
  EXPECT_FALSE(pop3_.Connected());
  server_.Finish();
}

TEST_F(POP3Session, DefaultsOfANewComponent) {
  TIdPOP3 fresh;
  EXPECT_EQ(fresh.Port(), 110);
  EXPECT_EQ(fresh.Host(), "");
  EXPECT_TRUE(fresh.AutoLogin());
  EXPECT_EQ(fresh.AuthType(), TIdPOP3AuthenticationType::patUserPass);
  EXPECT_EQ(fresh.UseTLS(), TIdUseTLS::utNoTLSSupport);
  EXPECT_EQ(fresh.IPVersion(), TIdIPVersion::Id_IPv4);
  EXPECT_EQ(fresh.ConnectTimeout(), 0);
  // A fresh component has no connect timeout and an infinite read timeout.
  EXPECT_EQ(fresh.ReadTimeout(), kTimeoutInfinite);
  EXPECT_EQ(fresh.IOHandler(), nullptr);
  EXPECT_FALSE(fresh.Connected());
  EXPECT_FALSE(fresh.HasAPOP());
  EXPECT_FALSE(fresh.HasCAPA());
  EXPECT_EQ(fresh.MaxMessageBytes(), kMaxMessageBytes);
  server_.Finish();
}

TEST_F(POP3Session, SASLIsRefusedClearly) {
  // The setter refuses SASL at once and keeps the previous authentication type.
  EXPECT_THROW(pop3_.SetAuthType(TIdPOP3AuthenticationType::patSASL), EIdSASLNotAvailable);
  EXPECT_EQ(pop3_.AuthType(), TIdPOP3AuthenticationType::patUserPass);
  server_.Finish();
}

TEST_F(POP3Session, AccountGoesOutAsUTF8) {
  pop3_.SetUsername("j\u00FCrgen");
  pop3_.SetPassword("za\u017C\u00F3\u0142\u0107 g\u0119\u015Bl\u0105");
  // A refused CAPA does not stop the login. Name and password go out as their UTF-8 bytes.
  server_.Send("+OK")
      .Expect("CAPA")
      .Send("-ERR")
      .Expect("USER j\xC3\xBCrgen")
      .Send("+OK")
      .Expect("PASS za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 g\xC4\x99\xC5\x9Bl\xC4\x85")
      .Send("+OK")
      .Expect("QUIT")
      .Send("+OK");
  server_.Start();
  pop3_.Connect();
  pop3_.Disconnect();
  server_.Finish();
}

TEST_F(POP3Session, RefusedCAPAIsNoFailure) {
  server_.Send("+OK")
      .Expect("CAPA")
      .Send("-ERR unknown command")
      .Expect("USER alice")
      .Send("+OK")
      .Expect("PASS secret")
      .Send("+OK");
  server_.Start();
  pop3_.Connect();
  EXPECT_FALSE(pop3_.HasCAPA());
  EXPECT_TRUE(pop3_.Capabilities().empty());
  EXPECT_FALSE(pop3_.SupportsTLS());
  EXPECT_TRUE(pop3_.Connected());
  // Disconnect(false) closes without QUIT, which matches this script since it expects none.
  pop3_.Disconnect(false);
  server_.Finish();
}

TEST_F(POP3Session, APOPSendsTheDigestOfTheTimeStamp) {
  pop3_.SetAuthType(TIdPOP3AuthenticationType::patAPOP);
  pop3_.SetUsername("mrose");
  pop3_.SetPassword("tanstaaf");
  // The example of RFC 1939, section 7.
  server_.Send("+OK POP3 server ready <1896.697170952@dbc.mtview.ca.us>")
      .Expect("CAPA")
      .Send("-ERR")
      .Expect("APOP mrose c4c9334bac560ecc979e58001b3e22fb")
      .Send("+OK maildrop has 1 message");
  server_.Start();
  // The digest is taken over the whole time stamp, angle brackets included, together with the
  // password. APOPDigest in the greeting table is checked against the same rule.
  pop3_.Connect();
  EXPECT_TRUE(pop3_.Connected());
  pop3_.Disconnect(false);
  server_.Finish();
}

TEST_F(POP3Session, APOPWithoutATimeStampFailsAndClosesWithoutQUIT) {
  pop3_.SetAuthType(TIdPOP3AuthenticationType::patAPOP);
  // Connect fails after CAPA and before any login command, and the server sees the line close with
  // no QUIT.
  server_.Send("+OK ready").Expect("CAPA").Send("-ERR").ExpectClosed();
  server_.Start();
  try {
    pop3_.Connect();
    FAIL() << "no exception";
  } catch (const EIdDoesNotSupportAPOP& e) {
    EXPECT_STREQ(e.what(), "Server do not support APOP (no timestamp)");
  }
  EXPECT_FALSE(pop3_.Connected());
  server_.Finish();
}

TEST(POP3Greeting, TakesTheAPOPTimeStamp) {
  struct Case {
    std::string greeting;
    bool has_apop;
    std::string digest_of;  // the time stamp, when there is one
  };
  // The time stamp runs from the first '<' to the first '>' after it. So "a<b", which has no
  // closing bracket, gives none, and "x <a>b> <c>" gives "<a>".
  const Case cases[] = {
      {"+OK ready <abc>", true, "<abc>"},
      {"+OK ready", false, ""},
      {"+OK a<b", false, ""},
      {"+OK x <a>b> <c>", true, "<a>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.greeting);
    auto wire = std::make_shared<FakeWire>();
    // The three replies are the greeting, a refused CAPA, and the answer to APOP. With AutoLogin
    // off, Connect reads only the first two, and Login reads the third.
    wire->incoming = c.greeting + "\r\n-ERR\r\n+OK\r\n";
    TIdPOP3 pop3;
    pop3.SetHost("fake");
    pop3.SetIOHandler(std::make_unique<TIdIOHandler>(testing::FakeConnector(wire)));
    pop3.SetAutoLogin(false);
    pop3.Connect();
    EXPECT_EQ(pop3.HasAPOP(), c.has_apop);
    if (c.has_apop) {
      pop3.SetAuthType(TIdPOP3AuthenticationType::patAPOP);
      pop3.SetUsername("u");
      pop3.SetPassword("p");
      pop3.Login();
      EXPECT_EQ(wire->WrittenLines().back(), "APOP u " + APOPDigest(c.digest_of, "p"));
    }
  }
}

TEST_F(POP3Session, RefusedGreetingOrLoginClosesWithoutQUIT) {
  // Each refusal point gets its own server, and pop3_ is pointed at that server's port before
  // Connect.
  for (const char* refused : {"greeting", "USER", "PASS"}) {
    SCOPED_TRACE(refused);
    ScriptedServer server;
    const std::string what = refused;
    if (what == "greeting") {
      server.Send("-ERR [SYS/TEMP] too busy");
    } else {
      server.Send("+OK").Expect("CAPA").Send("-ERR").Expect("USER alice");
      if (what == "PASS") server.Send("+OK").Expect("PASS secret");
      server.Send("-ERR [AUTH] invalid login");
    }
    server.ExpectClosed();
    server.Start();
    pop3_.SetPort(server.Port());
    try {
      pop3_.Connect();
      FAIL() << "no exception";
    } catch (const EIdReplyPOP3Error& e) {
      EXPECT_EQ(e.ErrorCode(), "-ERR");
      // ErrorCode keeps the status word. what() holds the rest of the line after the bracketed
      // enhanced code, with its CRLF still on it.
      EXPECT_EQ(std::string(e.what()), what == "greeting" ? "too busy\r\n" : "invalid login\r\n");
    }
    EXPECT_FALSE(pop3_.Connected());
    server.Finish();
  }
  server_.Finish();
}

TEST_F(POP3Session, RefusalsThatBelongToNormalFlowReturnFalse) {
  ScriptLogin();
  // Each of these refusals is a normal answer, so the method returns false instead of throwing.
  for (const char* command : {"DELE 9", "RSET", "UIDL", "UIDL 9", "TOP 9 0", "RETR 9"}) {
    server_.Expect(command).Send("-ERR no such message");
  }
  server_.Expect("NOOP").Send("+OK").Expect("QUIT").Send("+OK").ExpectClosed();
  server_.Start();
  pop3_.Connect();
  // The vector starts non-empty to show that the refused calls clear it.
  std::vector<std::string> lines = {"stale"};
  TIdMemoryStream stream;
  EXPECT_FALSE(pop3_.Delete(9));
  EXPECT_FALSE(pop3_.Reset());
  EXPECT_FALSE(pop3_.UIDL(lines));
  EXPECT_FALSE(pop3_.UIDL(lines, 9));
  EXPECT_FALSE(pop3_.Top(9, lines));
  EXPECT_FALSE(pop3_.RetrieveRaw(9, stream));
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(stream.Size(), 0);
  // KeepAlive sends NOOP and reads its reply, which only works if no refusal left a reply unread.
  pop3_.KeepAlive();  // still in step with the server
  pop3_.Disconnect();
  server_.Finish();
}

TEST_F(POP3Session, RetrieveReadsAMessageAndARefusalLeavesThePreviousOne) {
  ScriptLogin();
  server_.Expect("RETR 1")
      .SendRaw(
          "+OK 120 octets\r\n"
          "Subject: =?utf-8?Q?za=C5=BC=C3=B3=C5=82=C4=87?=\r\n"
          "MIME-Version: 1.0\r\n"
          "Content-Type: multipart/mixed; boundary=b\r\n"
          "\r\n"
          "--b\r\n"
          "Content-Type: text/plain\r\n"
          "\r\n"
          "..dot\r\n"
          "--b\r\n"
          "Content-Type: application/octet-stream\r\n"
          "Content-Transfer-Encoding: base64\r\n"
          "\r\n"
          "aGk=\r\n"
          "--b--\r\n"
          ".\r\n")
      .Expect("RETR 2")
      .Send("-ERR no such message")
      .Expect("RETR 3")
      .SendRaw("+OK\r\nSubject: header only\r\n.\r\n")
      .Expect("RETR 4")
      .SendRaw("+OK\r\nSubject: empty body\r\n\r\n.\r\n")
      .Expect("TOP 1 0")
      .SendRaw("+OK\r\nSubject: from TOP\r\nX-A: 1\r\n\r\n.\r\n")
      .Expect("QUIT")
      .Send("+OK")
      .ExpectClosed();
  server_.Start();
  pop3_.Connect();
  TIdMessage message;
  // The encoded subject is decoded. The base64 part becomes an attachment stored as a file that
  // exists on disk.
  ASSERT_TRUE(pop3_.Retrieve(1, message));
  EXPECT_EQ(message.Subject(), "za\u017C\u00F3\u0142\u0107");
  ASSERT_EQ(message.MessageParts().Count(), 2);
  EXPECT_EQ(static_cast<const TIdText&>(message.MessageParts().Items(0)).Body(),
            std::vector<std::string>{".dot"});
  const auto& attachment = static_cast<const TIdAttachmentFile&>(message.MessageParts().Items(1));
  const std::string path = attachment.StoredPathName();
  EXPECT_EQ(::access(path.c_str(), F_OK), 0);

  // A refused RETR returns false and leaves the previous message untouched, subject and parts
  // alike.
  EXPECT_FALSE(pop3_.Retrieve(2, message));
  EXPECT_EQ(message.Subject(), "za\u017C\u00F3\u0142\u0107");
  EXPECT_EQ(message.MessageParts().Count(), 2);

  // A message that ends inside its header: nothing of a body is read.
  ASSERT_TRUE(pop3_.Retrieve(3, message));
  // A successful Retrieve clears the message first, and clearing deleted the earlier attachment's
  // file.
  EXPECT_EQ(::access(path.c_str(), F_OK), -1);  // the earlier attachment went with Clear
  EXPECT_EQ(message.Subject(), "header only");
  EXPECT_TRUE(message.Body().empty());
  ASSERT_TRUE(pop3_.Retrieve(4, message));
  EXPECT_EQ(message.Subject(), "empty body");
  EXPECT_TRUE(message.Body().empty());
  EXPECT_EQ(message.MessageParts().Count(), 0);

  // RetrieveHeader reads TOP n 0 and fills only the headers.
  ASSERT_TRUE(pop3_.RetrieveHeader(1, message));
  EXPECT_EQ(message.Subject(), "from TOP");
  EXPECT_EQ(message.Headers().Lines(), (std::vector<std::string>{"Subject: from TOP", "X-A: 1"}));
  pop3_.Disconnect();
  server_.Finish();
}

TEST_F(POP3Session, ARefusedTOPForTheHeaderRaises) {
  ScriptLogin();
  server_.Expect("TOP 7 0").Send("-ERR no such message").Expect("QUIT").Send("+OK");
  server_.Start();
  pop3_.Connect();
  TIdMessage message;
  // Unlike Top, RetrieveHeader throws when TOP is refused.
  EXPECT_THROW(pop3_.RetrieveHeader(7, message), EIdReplyPOP3Error);
  pop3_.Disconnect();
  server_.Finish();
}

TEST_F(POP3Session, ListingsAndRawMessages) {
  ScriptLogin();
  // UIDL lines pass through as sent, characters such as ':' included.
  server_.Expect("UIDL")
      .SendRaw("+OK\r\n1 whqtswO00WBw418f9t5JxYwZ\r\n2 QhdPYR:00WBw1Ph7x7\r\n.\r\n")
      .Expect("UIDL 2")
      .Send("+OK 2 QhdPYR:00WBw1Ph7x7")
      .Expect("TOP 1 1")
      .SendRaw("+OK\r\nSubject: caf\xE9\r\n\r\nfirst line\r\n.\r\n")
      .Expect("RETR 1")
      .SendRaw("+OK\r\nSubject: caf\xE9\r\n\r\n..\r\n.x\r\n.\r\n")
      .Expect("LIST")
      .SendRaw("+OK 2 messages\r\n1 120\r\n2 200 extra\r\n3 x\r\n.\r\n")
      .Expect("LIST")
      .Send("-ERR busy")
      .Expect("QUIT")
      .Send("+OK");
  server_.Start();
  pop3_.Connect();

  std::vector<std::string> lines;
  EXPECT_TRUE(pop3_.UIDL(lines));
  EXPECT_EQ(lines, (std::vector<std::string>{"1 whqtswO00WBw418f9t5JxYwZ", "2 QhdPYR:00WBw1Ph7x7"}));
  EXPECT_TRUE(pop3_.UIDL(lines, 2));
  EXPECT_EQ(lines, std::vector<std::string>{"2 QhdPYR:00WBw1Ph7x7"});
  EXPECT_TRUE(pop3_.Top(1, lines, 1));
  // Read with the 8-bit encoding: byte E9 is the character U+00E9.
  EXPECT_EQ(lines, (std::vector<std::string>{"Subject: caf\u00E9", "", "first line"}));
  TIdMemoryStream raw;
  EXPECT_TRUE(pop3_.RetrieveRaw(1, raw));
  // The stream holds the raw bytes: byte E9 is unchanged, ".." becomes ".", ".x" stays as it is,
  // and the terminator is dropped.
  EXPECT_EQ(raw.Bytes(), "Subject: caf\xE9\r\n\r\n.\r\n.x\r\n");
  // LIST sums the sizes that parse: 120 + 200 = 320. The extra word after 200 is ignored and "3 x"
  // is skipped. The second LIST is refused, which gives -1 rather than an exception.
  EXPECT_EQ(pop3_.RetrieveMailBoxSize(), 320);
  EXPECT_EQ(pop3_.RetrieveMailBoxSize(), -1);
  pop3_.Disconnect();
  server_.Finish();
}

TEST_F(POP3Session, RefusedQUITStillCloses) {
  ScriptLogin();
  // Disconnect throws on the refused QUIT but still closes the line first. The bracketed code is
  // kept apart in EnhancedCode.
  server_.Expect("QUIT").Send("-ERR [SYS/PERM] could not remove messages").ExpectClosed();
  server_.Start();
  pop3_.Connect();
  try {
    pop3_.Disconnect();
    FAIL() << "no exception";
  } catch (const EIdReplyPOP3Error& e) {
    EXPECT_STREQ(e.what(), "could not remove messages\r\n");
    EXPECT_EQ(e.EnhancedCode(), "[SYS/PERM]");
  }
  EXPECT_FALSE(pop3_.Connected());
  server_.Finish();
}

TEST_F(POP3Session, ConnectWhileConnectedLeavesTheConnectionAlone) {
  ScriptLogin("+OK ready <1.2@host>");
  server_.Expect("NOOP").Send("+OK").Expect("QUIT").Send("+OK");
  server_.Start();
  pop3_.Connect();
  try {
    // The second Connect throws before touching the line, so the APOP state and the session stay
    // as they were, as NOOP shows.
    pop3_.Connect();
    FAIL() << "no exception";
  } catch (const EIdAlreadyConnected& e) {
    EXPECT_EQ(e.what(), kMsgAlreadyConnected);
  }
  EXPECT_TRUE(pop3_.HasAPOP());
  pop3_.KeepAlive();
  pop3_.Disconnect();
  server_.Finish();
}

TEST_F(POP3Session, ReconnectsAfterADisconnect) {
  ScriptLogin();
  // Accept lets the server take the second connection, which then runs the second login script.
  server_.Expect("QUIT").Send("+OK").Accept();
  ScriptLogin("+OK again");
  server_.Expect("QUIT").Send("+OK");
  server_.Start();
  pop3_.Connect();
  pop3_.Disconnect();
  pop3_.Connect();
  // After reconnecting, the last reply is the second login's PASS reply, with its status word
  // removed.
  EXPECT_EQ(pop3_.LastCmdResult().Text(), std::vector<std::string>{"logged in"});
  pop3_.Disconnect();
  server_.Finish();
}

TEST_F(POP3Session, HostAndPortAreRequired) {
  TIdPOP3 pop3;
  // The host is checked before the port, and Connect fails before any connection is attempted.
  EXPECT_THROW(pop3.Connect(), EIdHostRequired);
  pop3.SetHost("127.0.0.1");
  pop3.SetPort(0);
  EXPECT_THROW(pop3.Connect(), EIdPortRequired);
  EXPECT_FALSE(pop3.Connected());
  server_.Finish();
}

TEST_F(POP3Session, ConnectTimeOutDiscardsTheTransportItMade) {
  // The listener's backlog is full, so the connect cannot complete and runs into the 300 timeout.
  // The handler that Connect made is then dropped, leaving IOHandler null.
  testing::FullBacklogListener listener;
  ASSERT_TRUE(listener.Full());
  pop3_.SetPort(listener.Port());
  pop3_.SetConnectTimeout(300);
  try {
    pop3_.Connect();
    FAIL() << "no exception";
  } catch (const EIdConnectTimeout& e) {
    EXPECT_EQ(e.what(), kMsgConnectTimedOut);
  }
  EXPECT_FALSE(pop3_.Connected());
  EXPECT_EQ(pop3_.IOHandler(), nullptr);
  server_.Finish();
}

TEST_F(POP3Session, RefusedConnectIsASocketError) {
  pop3_.SetPort(testing::UnusedLoopbackPort());
  // Nothing listens on the port, so the refused connect surfaces as EIdSocketError.
  EXPECT_THROW(pop3_.Connect(), EIdSocketError);
  EXPECT_FALSE(pop3_.Connected());
  server_.Finish();
}

TEST_F(POP3Session, ServerDroppingMidReplyIsAGracefulClose) {
  ScriptLogin();
  // The server sends "+OK 2" with no line end and then drops the line, so the reply read ends at
  // the close.
  server_.Expect("STAT").SendRaw("+OK 2").Drop();
  server_.Start();
  pop3_.Connect();
  EXPECT_THROW(pop3_.CheckMessages(), EIdConnClosedGracefully);
  // Either the session is closed, or it still holds the unread bytes. It is never left looking
  // like a clean, empty connection.
  EXPECT_FALSE(pop3_.Connected() && pop3_.IOHandler()->InputBufferSize() == 0);
  pop3_.Disconnect(false);
  server_.Finish();
}

TEST_F(POP3Session, SilentServerRunsIntoTheReadTimeout) {
  pop3_.SetReadTimeout(200);
  server_.Send("+OK").Expect("CAPA").Stall();
  server_.Start();
  // The read timeout hits while waiting for the CAPA reply inside Connect, and Connect closes the
  // session.
  EXPECT_THROW(pop3_.Connect(), EIdReadTimeout);
  EXPECT_FALSE(pop3_.Connected());
  server_.Finish();
}

TEST_F(POP3Session, OverLongReplyLineFailsAndTheNextReplyStillReads) {
  ScriptLogin();
  // The first line is kMaxLineLength nines after "+OK ", which is over the limit. The second line
  // is a normal reply.
  server_.Expect("STAT")
      .SendRaw("+OK " + std::string(kMaxLineLength, '9') + "\r\n+OK 1 2\r\n")
      .Expect("QUIT")
      .Send("+OK");
  server_.Start();
  pop3_.Connect();
  try {
    pop3_.CheckMessages();
    FAIL() << "no exception";
  } catch (const EIdReadLnMaxLineLengthExceeded& e) {
    EXPECT_EQ(e.what(), kMsgMaxLineLengthExceeded);
  }
  // The over-long line was discarded whole, so reading the next reply directly gives "+OK 1 2".
  // The Text excludes the status word.
  pop3_.GetResponse("+OK");
  EXPECT_EQ(pop3_.LastCmdResult().Text(), std::vector<std::string>{"1 2"});
  pop3_.Disconnect();
  server_.Finish();
}

// --- Tables over the fake transport -------------------------------------

constexpr std::string_view kLoginReplies = "+OK ready\r\n-ERR\r\n+OK\r\n+OK\r\n";

struct FakeSession {
  // read_cap caps the bytes each receive returns, so one reply can be split over several reads.
  explicit FakeSession(std::string_view replies,
                       std::size_t read_cap = std::numeric_limits<std::size_t>::max()) {
    // kLoginReplies feeds the greeting, a refused CAPA, and the USER and PASS acceptances, so
    // Connect logs in before the case's own replies are read.
    wire->incoming = std::string(kLoginReplies) + std::string(replies);
    wire->read_cap = read_cap;
    wire->at_end = FakeWire::AtEnd::kStall;  // the server keeps the line open
    pop3.SetHost("fake");
    pop3.SetIOHandler(std::make_unique<TIdIOHandler>(testing::FakeConnector(wire)));
    pop3.Connect();
  }
  std::shared_ptr<FakeWire> wire = std::make_shared<FakeWire>();
  TIdPOP3 pop3;
};

TEST(POP3Replies, STATGivesTheCount) {
  struct Case {
    std::string_view reply;
    std::int32_t count;
  };
  // A bare "+OK" counts 0, the status is matched regardless of case, and a negative count passes
  // through as it is.
  for (const Case& c : {Case{"+OK 0 0", 0}, Case{"+OK", 0}, Case{"+OK 17 4500", 17},
                        Case{"+ok 2 10", 2}, Case{"+OK -3 0", -3}}) {
    SCOPED_TRACE(c.reply);
    FakeSession session(std::string(c.reply) + "\r\n");
    EXPECT_EQ(session.pop3.CheckMessages(), c.count);
    EXPECT_EQ(session.wire->WrittenLines().back(), "STAT");
  }
  // No space after the count: nothing to convert.
  EXPECT_THROW(FakeSession("+OK 3\r\n").pop3.CheckMessages(), EConvertError);
  EXPECT_THROW(FakeSession("+OK x 3\r\n").pop3.CheckMessages(), EConvertError);
  // 4294967297 does not fit 32 bits, so it throws instead of wrapping.
  EXPECT_THROW(FakeSession("+OK 4294967297 3\r\n").pop3.CheckMessages(), EConvertError);
  FakeSession refused("-ERR locked\r\n");
  EXPECT_THROW(refused.pop3.CheckMessages(), EIdReplyPOP3Error);
  // A refused STAT throws but keeps the connection open.
  EXPECT_TRUE(refused.pop3.Connected());
}

TEST(POP3Replies, LISTGivesTheSizeOrMinusOne) {
  struct Case {
    std::string_view reply;
    std::int32_t size;
  };
  constexpr std::int32_t kHuge = std::numeric_limits<std::int32_t>::max();
  // A missing, non-numeric or double-spaced size gives -1, and words after the size are ignored. A
  // positive overflow clamps to the 32-bit maximum, while a large negative gives -1.
  for (const Case& c :
       {Case{"+OK 2 4097", 4097}, Case{"+OK 2", -1}, Case{"+OK 2  4097", -1}, Case{"+OK", -1},
        Case{"+OK 2 abc", -1}, Case{"+OK 2 120 octets", 120}, Case{"+OK 2 -7", -7},
        // Too large for 32 bits is still too large, never unknown.
        Case{"+OK 2 2147483648", kHuge}, Case{"+OK 2 99999999999999999999", kHuge},
        Case{"+OK 2 +4294967296", kHuge}, Case{"+OK 2 -99999999999", -1},
        Case{"+OK 2 12x", -1}}) {
    SCOPED_TRACE(c.reply);
    FakeSession session(std::string(c.reply) + "\r\n");
    EXPECT_EQ(session.pop3.RetrieveMsgSize(2), c.size);
    EXPECT_EQ(session.wire->WrittenLines().back(), "LIST 2");
  }
  FakeSession refused("-ERR no such message\r\n");
  EXPECT_THROW(refused.pop3.RetrieveMsgSize(2), EIdReplyPOP3Error);
  EXPECT_TRUE(refused.pop3.Connected());
}

// A message that brings more than MaxMessageBytes fails with the connection
// closed, whichever way it is read; one within the limit reads whole.
TEST(POP3Replies, AMessageIsBoundedByTheMessageLimit) {
  // The reply is 124 bytes: 5 for the status line, 12 for the header, 2 for the empty line, 102
  // for the body and 3 for the terminator. That is over a 60-byte limit and within a limit of its
  // own length.
  const std::string message = "+OK\r\nSubject: s\r\n\r\n" + std::string(100, 'b') + "\r\n.\r\n";
  const std::vector<std::pair<const char*, std::function<void(TIdPOP3&)>>> reads = {
      {"Retrieve",
       [](TIdPOP3& pop3) {
         TIdMessage m;
         pop3.Retrieve(1, m);
       }},
      {"RetrieveHeader",
       [](TIdPOP3& pop3) {
         TIdMessage m;
         pop3.RetrieveHeader(1, m);
       }},
      {"RetrieveRaw",
       [](TIdPOP3& pop3) {
         std::vector<std::string> lines;
         pop3.RetrieveRaw(1, lines);
       }},
      {"Top",
       [](TIdPOP3& pop3) {
         std::vector<std::string> lines;
         pop3.Top(1, lines, 5);
       }},
  };
  for (const auto& [name, read] : reads) {
    SCOPED_TRACE(name);
    // With 16 bytes per receive, the limit has to be enforced across several reads.
    FakeSession over(message, 16);
    over.pop3.SetMaxMessageBytes(60);
    EXPECT_THROW(read(over.pop3), EIdReadLimitExceeded);
    // Going over the limit closes the connection, both in the session and on the wire.
    EXPECT_FALSE(over.pop3.Connected());
    EXPECT_TRUE(over.wire->closed);

    // The extra "+OK" answers the DELE that follows the read.
    FakeSession within(message + "+OK\r\n", 16);
    within.pop3.SetMaxMessageBytes(message.size());
    read(within.pop3);
    // The DELE reply only reads correctly if the whole message, terminator included, was consumed.
    EXPECT_TRUE(within.pop3.Delete(1)) << "the next reply reads as ever";
  }
}

// Fails each operation of a poll in turn (connect, every receive, every
// send): the failure reaches the caller, a failed Connect leaves the session
// closed without QUIT, and nothing is sent that the full conversation would
// not have sent.
TEST(POP3Faults, EveryOperationOfAPollCanFail) {
  // These replies cover the full poll. RETR 1 carries a multipart message whose second part is a
  // base64 attachment written to dir.
  const std::string replies =
      "+OK ready\r\n+OK\r\nUSER\r\n.\r\n+OK\r\n+OK\r\n"  // greeting, CAPA, USER, PASS
      "+OK 1 10\r\n+OK 1 10\r\n"                          // STAT, LIST 1
      "+OK\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
      "--b\r\nContent-Type: text/plain\r\n\r\ntext\r\n--b\r\n"
      "Content-Type: image/gif\r\nContent-Transfer-Encoding: base64\r\n\r\n"
      "R0lGODlhAQABAAAAACw=\r\nAAAAAAEAAQAAAgJEAQA7\r\n--b--\r\n.\r\n"  // RETR 1
      "+OK\r\n+OK\r\n";
  const std::vector<std::string> full = {"CAPA", "USER alice", "PASS secret", "STAT",
                                         "LIST 1", "RETR 1", "DELE 1", "QUIT"};
  test::TempDir dir;
  TIdMessage message;
  message.SetAttachmentTempDirectory(dir.path());
  // If a step after Connect throws, the session closes without QUIT. The flag is cleared before
  // Disconnect so that a failure inside Disconnect is not followed by a second close.
  auto poll = [&message](TIdPOP3& pop3) {
    pop3.Connect();
    bool connected = true;
    try {
      ASSERT_EQ(pop3.CheckMessages(), 1);
      ASSERT_EQ(pop3.RetrieveMsgSize(1), 10);
      ASSERT_TRUE(pop3.Retrieve(1, message));
      ASSERT_EQ(message.MessageParts().Count(), 2);
      ASSERT_TRUE(pop3.Delete(1));
      connected = false;
      pop3.Disconnect();
    } catch (...) {
      if (connected) pop3.Disconnect(false);
      throw;
    }
  };

  // Returns the lines sent; `failed` tells whether the socket error escaped.
  auto run = [&](int fail_at, bool& failed, std::shared_ptr<FakeWire>& wire) {
    wire = std::make_shared<FakeWire>();
    wire->incoming = replies;
    // At 7 bytes per receive, every reply takes several receive operations, each of which can be
    // made to fail.
    wire->read_cap = 7;  // several receives per reply
    wire->at_end = FakeWire::AtEnd::kStall;
    // fail_at picks which transport operation fails; -1 fails none.
    wire->fail_at = fail_at;
    TIdPOP3 pop3;
    pop3.SetHost("fake");
    pop3.SetUsername("alice");
    pop3.SetPassword("secret");
    pop3.SetIOHandler(std::make_unique<TIdIOHandler>(testing::FakeConnector(wire)));
    failed = false;
    try {
      poll(pop3);
    } catch (const EIdSocketError&) {
      failed = true;
    }
    EXPECT_FALSE(pop3.Connected());
    return wire->WrittenLines();
  };

  bool failed = false;
  std::shared_ptr<FakeWire> wire;
  // The clean run records the full list of sent lines and the number of operations, which bounds
  // the loop below.
  ASSERT_EQ(run(-1, failed, wire), full);
  const int operations = wire->operations;
  ASSERT_GT(operations, 20);

  for (int fail_at = 0; fail_at < operations; ++fail_at) {
    SCOPED_TRACE("failing operation " + std::to_string(fail_at));
    const std::vector<std::string> sent = run(fail_at, failed, wire);
    ASSERT_LE(sent.size(), full.size());
    // Whatever fails, the lines sent must be a prefix of the full conversation.
    EXPECT_TRUE(std::equal(sent.begin(), sent.end(), full.begin()));
    // Either the wire was closed, or the failure was the connect itself, in which case no
    // connection was made.
    EXPECT_TRUE(wire->closed || wire->connects == 0);
    // A failure inside the attachment took its file with it; the others go
    // with the next Clear.
    message.Clear();
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    // The one failure that does not escape: Disconnect's look at the line
    // finds it broken and closes without QUIT.
    if (!failed) {
      // The only failure that does not escape is the one that Disconnect finds and handles by
      // closing without QUIT, so everything but QUIT was sent.
      EXPECT_EQ(sent.size(), full.size() - 1);
    }
  }
}

}  // namespace
}  // namespace kvmail
