/*
 * Tests TIdTCPConnection's command and reply loop over a FakeWire. The wire's incoming string is
 * what the server says, and its written string collects what the client writes. POP3Connection
 * plugs in the POP3 reply factory, while a plain TIdTCPConnection parses numeric replies. The
 * cases cover calls without a transport, multi-line reads, expected and unexpected codes, chosen
 * exceptions, refused embedded line breaks and the PrepareCmd hook.
 */
#include "pop3/tcp_connection.h"

#include <gtest/gtest.h>

#include "platform/net_errors.h"
#include "pop3/reply_pop3.h"
#include "tests/support/fake_transport.h"

namespace kvmail {
namespace {

using testing::FakeWire;
using testing::OpenFakeIOHandler;

class POP3Connection : public TIdTCPConnection {
 public:
  POP3Connection() : TIdTCPConnection(&TIdReplyPOP3::Create) {}
};

// Returns the wire so a test can inspect what was written after its calls.
std::shared_ptr<FakeWire> Attach(TIdTCPConnection& connection, std::string incoming) {
  auto wire = std::make_shared<FakeWire>();
  wire->incoming = std::move(incoming);
  connection.SetIOHandler(OpenFakeIOHandler(wire));
  return wire;
}

TEST(TCPConnection, WithoutATransportNothingIsSent) {
  POP3Connection connection;
  // The unary plus turns each captureless lambda into a plain function pointer, giving the braced
  // list a single element type.
  for (auto call : {+[](TIdTCPConnection& c) { c.SendCmd("NOOP"); },
                    +[](TIdTCPConnection& c) { c.SendCmd("NOOP", 250); },
                    +[](TIdTCPConnection& c) { c.GetResponse("+OK"); }}) {
    try {
      call(connection);
      FAIL() << "no exception";
    } catch (const EIdNotConnected& e) {
      EXPECT_EQ(e.what(), kMsgNotConnected);
    }
  }
  EXPECT_FALSE(connection.Connected());
}

TEST(TCPConnection, ReadsAWholeReplyIntoLastCmdResult) {
  POP3Connection connection;
  // Blank lines and spaces around a line are skipped, and "+OK-first" continues into the next
  // reply line. The byte 0xE9 comes back as '?'. Only this one reply is consumed, leaving "+OK
  // next" for GetResponse.
  auto wire = Attach(connection, "\r\n  +OK-first  \r\n\r\n+OK caf\xE9\r\n+OK next\r\n");
  EXPECT_EQ(connection.SendCmd("CAPA", "+OK"), "+OK");
  EXPECT_EQ(wire->written, "CAPA\r\n");
  EXPECT_EQ(connection.LastCmdResult().Text(), (std::vector<std::string>{"first", "caf?"}));
  EXPECT_EQ(connection.GetResponse("+ok"), "+OK");  // expected codes ignore case
  EXPECT_EQ(connection.LastCmdResult().Text(), std::vector<std::string>{"next"});
}

TEST(TCPConnection, AnUnexpectedCodeRaisesAndLeavesTheConnectionOpen) {
  POP3Connection connection;
  // The replies are read in order by the calls below: "-ERR bad" fails STAT, "OK fine" has no
  // valid code, the IN-USE line answers DELE, and the bare "+OK" answers NOOP.
  Attach(connection, "-ERR bad\r\nOK fine\r\n-ERR [IN-USE] locked\r\n+OK\r\n");
  try {
    connection.SendCmd("STAT", "+OK");
    FAIL() << "no exception";
  } catch (const EIdReplyPOP3Error& e) {
    EXPECT_EQ(e.ErrorCode(), "-ERR");
    EXPECT_STREQ(e.what(), "bad\r\n");
  }
  EXPECT_TRUE(connection.Connected());
  EXPECT_EQ(connection.LastCmdResult().Code(), "-ERR");

  // Without a valid code the reply is a refusal.
  EXPECT_THROW(connection.GetResponse("+OK"), EIdReplyPOP3Error);
  // No expected code: nothing raises; the caller compares.
  EXPECT_EQ(connection.SendCmd("DELE 1"), "-ERR");
  // An empty expected code, like no expected code, turns off the check.
  EXPECT_EQ(connection.SendCmd("NOOP", ""), "+OK");
}

TEST(TCPConnection, NumericRepliesCheckAgainstAllowedCodes) {
  TIdTCPConnection connection;  // numeric replies by default
  // "250-a" and "250 b" form one reply, so the second NOOP reads "250 c".
  Attach(connection, "250-a\r\n250 b\r\n250 c\r\n354 go\r\n421 bye\r\n");
  EXPECT_EQ(connection.SendCmd("NOOP", 250), 250);
  EXPECT_EQ(connection.LastCmdResult().Text(), (std::vector<std::string>{"a", "b"}));
  try {
    connection.SendCmd("NOOP", 251);
    FAIL() << "no exception";
  } catch (const EIdReplyRFCError& e) {
    EXPECT_EQ(e.ErrorCode(), 250);
    EXPECT_STREQ(e.what(), "c\r\n");
  }
  EXPECT_EQ(connection.GetResponse(std::vector<std::int32_t>{250, 354}), 354);
  // -1 accepts any code; here it is 421.
  EXPECT_EQ(connection.SendCmd("QUIT", -1), 421);
}

TEST(TCPConnection, RaisesAChosenExceptionWithTheReplyText) {
  POP3Connection connection;
  Attach(connection, "+OK one\r\n");
  connection.GetResponse("");
  try {
    connection.RaiseExceptionForLastCmdResult<EIdReplyError>();
  } catch (const EIdReplyError& e) {
    EXPECT_STREQ(e.what(), "one\r\n");
  }
}

TEST(TCPConnection, RefusesACommandThatWouldBeTwoLines) {
  POP3Connection connection;
  auto wire = Attach(connection, "+OK\r\n");
  for (std::string command : {std::string("USER a\r\nDELE 1"), std::string("PASS x\ny"),
                              std::string("USER a\rb"), std::string("USER a\0b", 8)}) {
    EXPECT_THROW(connection.SendCmd(command, "+OK"), EIdException);
  }
  EXPECT_EQ(wire->written, "");
}

class UpperCasing : public POP3Connection {
 protected:
  // Upper-cases in place, so the hook's result is what goes on the wire.
  void PrepareCmd(std::string& command) override {
    for (char& c : command) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
};

TEST(TCPConnection, EveryCommandPassesThePreparationHook) {
  UpperCasing connection;
  auto wire = Attach(connection, "+OK\r\n");
  connection.SendCmd("noop", "+OK");
  EXPECT_EQ(wire->written, "NOOP\r\n");
}

}  // namespace
}  // namespace kvmail
