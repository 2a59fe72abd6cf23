// The POP3 session against a real server: the private Dovecot that the CTest
// fixture (tests/support/dovecot_fixture.sh) starts on 127.0.0.1 with seeded
// maildirs. Each test uses a user of its own, so they may run in parallel.
#include <dirent.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "message/message.h"
#include "platform/net_errors.h"
#include "pop3/pop3.h"
#include "tests/support/dovecot_fixture_env.h"
#include "tests/support/message_dump.h"
#include "tests/support/test_files.h"

namespace kvmail {
namespace {

using Fixture = testing::DovecotFixtureEnv;

// KVMAIL_DOVECOT_STATE names the fixture's state directory. A port of zero means the fixture did
// not run, and SetUp fails on that.
Fixture ReadFixture() { return Fixture::Read(KVMAIL_DOVECOT_STATE); }

using testing::MaildirFiles;

class DovecotSession : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture_ = ReadFixture();
    ASSERT_NE(fixture_.port, 0) << "the Dovecot fixture did not run (" KVMAIL_DOVECOT_STATE "/env)";
    pop3_.SetHost("127.0.0.1");
    pop3_.SetPort(fixture_.port);
    pop3_.SetConnectTimeout(10000);
    pop3_.SetReadTimeout(20000);
  }
  // Each user's mail sits under the fixture directory, so tests read and check the server's files
  // directly.
  std::string Maildir(const std::string& user) const { return fixture_.dir + "/mail/" + user + "/Maildir"; }

  Fixture fixture_;
  TIdPOP3 pop3_;
};

TEST_F(DovecotSession, ReadsAndEmptiesAMailbox) {
  // The seeded messages sorted by file name are messages 1 to 3.
  const std::map<std::string, std::string> seeded = MaildirFiles(Maildir("alice"));
  // Message n is the n-th file in name order, and the sum of the file sizes must equal the mailbox
  // size the server reports.
  ASSERT_EQ(seeded.size(), 3u);
  std::vector<std::string> originals;
  std::int64_t total = 0;
  for (const auto& [name, bytes] : seeded) {
    originals.push_back(bytes);
    total += static_cast<std::int64_t>(bytes.size());
  }

  pop3_.SetUsername("alice");
  pop3_.SetPassword("secret");
  pop3_.Connect();
  EXPECT_TRUE(pop3_.HasCAPA());
  EXPECT_NE(std::find(pop3_.Capabilities().begin(), pop3_.Capabilities().end(), "UIDL"),
            pop3_.Capabilities().end());
  EXPECT_TRUE(pop3_.HasAPOP());

  ASSERT_EQ(pop3_.CheckMessages(), 3);
  for (std::int32_t n = 1; n <= 3; ++n) {
    // LIST n must give the exact byte length of the n-th stored file.
    EXPECT_EQ(pop3_.RetrieveMsgSize(n), static_cast<std::int32_t>(originals[n - 1].size()));
  }
  EXPECT_EQ(pop3_.RetrieveMailBoxSize(), total);

  std::vector<std::string> lines;
  ASSERT_TRUE(pop3_.UIDL(lines));
  ASSERT_EQ(lines.size(), 3u);
  // A UIDL line is "<number> <uid>", so the uid of message 2 starts after its first two
  // characters. The single-message form must give the same line.
  EXPECT_TRUE(lines[1].starts_with("2 "));
  const std::string uid2 = lines[1].substr(2);
  ASSERT_TRUE(pop3_.UIDL(lines, 2));
  EXPECT_EQ(lines, std::vector<std::string>{"2 " + uid2});

  // With zero body lines, TOP ends on the empty line that closes the header. With one body line,
  // the last line is the first line of the body.
  ASSERT_TRUE(pop3_.Top(1, lines, 0));
  EXPECT_EQ(lines.back(), "");  // the header block and its empty line, no body
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Subject: first"), lines.end());
  ASSERT_TRUE(pop3_.Top(1, lines, 1));
  EXPECT_EQ(lines.back(), "Hello Alice.");

  // Raw retrieval gives back the stored bytes, dot-stuffing undone.
  for (std::int32_t n = 1; n <= 3; ++n) {
    TIdMemoryStream raw;
    ASSERT_TRUE(pop3_.RetrieveRaw(n, raw));
    EXPECT_EQ(raw.Bytes(), originals[n - 1]) << "message " << n;
  }
  // This is the line overload rather than the stream. The last line of message 3 holds a non-ASCII
  // character.
  ASSERT_TRUE(pop3_.RetrieveRaw(3, lines));
  EXPECT_EQ(lines.back(), "byte \u00E9 in the body");

  // There is no message 4, so the refused DELE makes Delete return false without throwing.
  EXPECT_FALSE(pop3_.Delete(4));
  for (std::int32_t n = 1; n <= 3; ++n) EXPECT_TRUE(pop3_.Delete(n));
  // A deleted message is refused for the rest of the session. The QUIT sent by Disconnect makes
  // the deletions final, which the empty maildir then shows.
  EXPECT_FALSE(pop3_.RetrieveRaw(1, lines));  // deleted in this session
  pop3_.Disconnect();
  EXPECT_FALSE(pop3_.Connected());

  EXPECT_TRUE(MaildirFiles(Maildir("alice")).empty());
}

TEST_F(DovecotSession, LogsInWithANonASCIIPasswordAndRefusesAWrongOne) {
  pop3_.SetUsername("bob");
  // The non-ASCII password has to reach the server byte for byte for the login to succeed.
  pop3_.SetPassword("za\u017C\u00F3\u0142\u0107-g\u0119\u015Bl\u0105");
  pop3_.Connect();
  EXPECT_EQ(pop3_.CheckMessages(), 1);
  EXPECT_TRUE(pop3_.Delete(1));
  // RSET clears the deletion mark, so the QUIT in Disconnect removes nothing and bob's one message
  // stays on disk.
  EXPECT_TRUE(pop3_.Reset());  // undoes the deletion
  pop3_.KeepAlive();
  pop3_.Disconnect();
  EXPECT_EQ(MaildirFiles(Maildir("bob")).size(), 1u);

  pop3_.SetPassword("za\?\?\?\?\?-g\?\?\?\?l\?");  // what an ASCII-only login sends
  // A refused login makes Connect throw and leaves the session closed.
  EXPECT_THROW(pop3_.Connect(), EIdReplyPOP3Error);
  EXPECT_FALSE(pop3_.Connected());
}

TEST_F(DovecotSession, RetrievedMessagesReadAsTheirFilesDo) {
  // Read before the session: Dovecot moves the files on.
  const std::map<std::string, std::string> seeded = MaildirFiles(Maildir("dave"));
  ASSERT_EQ(seeded.size(), 4u);
  test::TempDir dir;
  TIdMessage retrieved;
  TIdMessage stored;
  // Both messages write decoded attachments into the same temporary directory, which is removed
  // with it.
  retrieved.SetAttachmentTempDirectory(dir.path());
  stored.SetAttachmentTempDirectory(dir.path());

  pop3_.SetUsername("dave");
  pop3_.SetPassword("dave-secret");
  pop3_.Connect();
  ASSERT_EQ(pop3_.CheckMessages(), 4);
  std::vector<std::string> subjects;
  std::int32_t n = 0;
  for (const auto& [name, bytes] : seeded) {
    SCOPED_TRACE(name);
    ++n;
    // The same TIdMessage is reused each round; Retrieve replaces its previous contents.
    ASSERT_TRUE(pop3_.Retrieve(n, retrieved));
    TIdMemoryStream file(bytes);
    stored.LoadFromStream(file);
    // The parse of the wire copy must match the parse of the file, so the session's line reading
    // and dot-unstuffing change nothing the parser sees.
    EXPECT_EQ(testing::DumpMessage(retrieved), testing::DumpMessage(stored));
    subjects.push_back(retrieved.Subject());
  }
  pop3_.Disconnect();

  EXPECT_EQ(subjects, (std::vector<std::string>{
                          "Faktura za us\u0142ugi - marzec; pilne",
                          "\u041F\u0440\u0438\u0432\u0435\u0442, \u043C\u0438\u0440 [ALARM;sensor 7]",
                          "log file as promised",
                          "\u017Byczenia \u015Bwi\u0105teczne",
                      }));
  // The last one, read whole: a single quoted-printable text.
  EXPECT_TRUE(retrieved.IsMsgSinglePartMime());
  EXPECT_EQ(retrieved.Body(),
            (std::vector<std::string>{"Weso\u0142ych \u015Awi\u0105t!", "Zdzis\u0142aw"}));
  // The display name of the first From address comes out decoded, like the subject.
  EXPECT_EQ(retrieved.FromList().GetItem(0).Name(), "Zdzis\u0142aw");
}

TEST_F(DovecotSession, LogsInWithAPOP) {
  pop3_.SetUsername("carol");
  pop3_.SetPassword("apop-secret");
  // APOP needs a time stamp in the greeting. HasAPOP being true shows the greeting had one, and
  // the login then succeeds without sending the password.
  pop3_.SetAuthType(TIdPOP3AuthenticationType::patAPOP);
  pop3_.Connect();
  EXPECT_TRUE(pop3_.HasAPOP());
  EXPECT_EQ(pop3_.CheckMessages(), 1);
  pop3_.Disconnect();
}

}  // namespace
}  // namespace kvmail
