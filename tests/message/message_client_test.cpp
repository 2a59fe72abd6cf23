// Message reception: whole messages of our own read through the in-memory
// entry (with CR LF, and with LF where the reading rules allow), the failure
// paths over the fake transport, and the text helpers.
#include "message/message_client.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "coders/mime_decoder.h"
#include "coders/transfer_decoders.h"
#include "coders/uue_decoder.h"
#include "platform/net_errors.h"
#include "tests/coders/test_encoders.h"
#include "tests/support/fake_transport.h"
#include "tests/support/message_dump.h"
#include "tests/support/test_files.h"

namespace kvmail {
namespace {

using testing::DumpMessage;
using testing::FakeWire;

// Puts a CR before every LF without checking for one already there. The fixtures are written with
// LF only, so each line gets exactly one CR LF.
std::string ToCRLF(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Drops a CR only when an LF follows it; a lone CR is kept, as in the BinHex text.
std::string ToLF(std::string text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

// line_ends picks how the stored bytes are split into lines. The tests use leAsStored for the
// bytes as written and leCRLF for reading LF-only text as if it had CR LF.
void Load(TIdMessage& message, const std::string& stored, TIdLineEnds line_ends) {
  TIdMemoryStream stream(stored);
  message.LoadFromStream(stream, false, line_ends);
}

// Files in a directory (the attachments' temporary directory).
int FileCount(const std::string& dir) {
  // Counts every entry in the directory; the tests use it to prove that attachment temporary files
  // are removed.
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++count;
  return count;
}

// Reads `wire`, the bytes as a server sends them after RETR's reply, with
// reception over the fake transport.
class Reception : public ::testing::Test {
 protected:
  // Attachments write their temporary files into the fixture's own directory, so FileCount sees
  // only files from this test.
  void SetUp() override { message_.SetAttachmentTempDirectory(dir_.path()); }
  // A fresh FakeWire per call keeps bytes left unread by one case out of the next. Clear resets
  // the message, which the loop-driven tests reuse.
  void Open(const std::string& wire) {
    wire_ = std::make_shared<FakeWire>();
    wire_->incoming = wire;
    client_.SetIOHandler(testing::OpenFakeIOHandler(wire_));
    message_.Clear();
  }
  void Receive(const std::string& wire) {
    Open(wire);
    // ProcessMessage reads from the fake connection up to the end line.
    client_.ProcessMessage(message_);
  }
  // Reads the line after the message, which shows reception stopped exactly at the end line and
  // took nothing beyond it.
  std::string Rest() { return client_.IOHandler()->ReadLn(); }

  test::TempDir dir_;
  std::shared_ptr<FakeWire> wire_ = std::make_shared<FakeWire>();
  TIdMessageClient client_;
  TIdMessage message_;
};

// expected is the text DumpMessage gives for the loaded message, compared whole.
struct Fixture {
  std::string name;
  std::string message;  // as stored, LF line ends
  bool lf_as_stored;    // no part is read in 8-bit lines, so bare LFs end its lines too
  std::string expected;
};

std::vector<Fixture> Fixtures() {
  // The BinHex block is built with the test encoders and then turned to LF, so it is stored like
  // the other fixtures and ToCRLF can restore CR LF.
  std::string binhex = testing::BinHexText(
      testing::PackRuns(testing::BinHexStream("file.txt", "binhex data\n", "")));
  binhex = ToLF(binhex);
  // Each fixture is a whole message stored with LF. The dumps show that a byte above 127 in
  // us-ascii text reads as "?", that ".dotted" keeps its dot when loaded from memory, and that
  // encoded file names are decoded and have ':', '?' and the path removed. The cut message ends
  // with boundaries=1, one boundary still open, while all others end with 0.
  return {
      {"plain message, no MIME",
       "From: Ann <ann@example.test>\n"
       "Subject: plain\n"
       "Date: Mon, 1 Jan 2024 10:00:00 +0000\n"
       "\n"
       "First line\n"
       ".dotted\n"
       "caf\xE9\n"
       "Last line\n"
       "\n",
       true,
       "subject=plain\n"
       "type=text/plain charset=us-ascii transfer= encoding=plain single=0\n"
       "body:\n"
       "| First line\n"
       "| .dotted\n"
       "| caf?\n"
       "| Last line\n"
       "boundaries=0\n"},
      {"plain message with a uuencoded block",
       "Subject: uu\n"
       "\n"
       "See the file:\n"
       "\n"
       "begin 644 hello.txt\n"
       ",:&5L;&\\@=V]R;&0*\n"
       "`\n"
       "end\n"
       "Thanks.\n",
       true,
       "subject=uu\n"
       "type=text/plain charset=us-ascii transfer= encoding=plain single=0\n"
       "body:\n"
       "| See the file:\n"
       "| Thanks.\n"
       "part 0 attachment type= charset= transfer=UUE parent=-1 name=hello.txt\n"
       "  data=hello world\\x0A\n"
       "boundaries=0\n"},
      {"multipart/mixed with text and a base64 attachment",
       "MIME-Version: 1.0\n"
       "Subject: mixed\n"
       "Content-Type: multipart/mixed; boundary=\"b1\"\n"
       "\n"
       "This is a multi-part message in MIME format.\n"
       "\n"
       "--b1\n"
       "Content-Type: text/plain; charset=us-ascii\n"
       "Content-Transfer-Encoding: 7bit\n"
       "\n"
       "Hello,\n"
       "the report is attached.\n"
       "\n"
       "--b1\n"
       "Content-Type: application/octet-stream; name=\"data.bin\"\n"
       "Content-Transfer-Encoding: base64\n"
       "Content-Disposition: attachment; filename=\"data.bin\"\n"
       "\n"
       "aGVsbG8A/w==\n"
       "--b1--\n"
       "\n"
       "Epilogue line.\n",
       true,
       "subject=mixed\n"
       "type=multipart/mixed charset= transfer= encoding=mime single=0\n"
       "body:\n"
       "| This is a multi-part message in MIME format.\n"
       "| \n"
       "| Epilogue line.\n"
       "part 0 text type=text/plain charset=us-ascii transfer=7bit parent=-1 name=\n"
       "| Hello,\n"
       "| the report is attached.\n"
       "part 1 attachment type=application/octet-stream charset= transfer=base64 parent=-1 "
       "name=data.bin\n"
       "  data=hello\\x00\\xFF\n"
       "boundaries=0\n"},
      {"multipart/alternative nested in multipart/mixed",
       "MIME-Version: 1.0\n"
       "Subject: nested\n"
       "Content-Type: multipart/mixed; boundary=outer\n"
       "\n"
       "--outer\n"
       "Content-Type: multipart/alternative; boundary=inner\n"
       "\n"
       "--inner\n"
       "Content-Type: text/plain; charset=utf-8\n"
       "Content-Transfer-Encoding: quoted-printable\n"
       "\n"
       "Za=C5=BC=C3=B3=C5=82=C4=87\n"
       "--inner\n"
       "Content-Type: text/html; charset=utf-8\n"
       "Content-Transfer-Encoding: quoted-printable\n"
       "\n"
       "<p>Za=C5=BC=C3=B3=C5=82=C4=87</p>\n"
       "--inner--\n"
       "\n"
       "--outer\n"
       "Content-Type: image/png; name=dot.png\n"
       "Content-Transfer-Encoding: base64\n"
       "\n"
       "iVBORw0K\n"
       "--outer--\n",
       false,  // the container has no transfer encoding: 8-bit lines
       "subject=nested\n"
       "type=multipart/mixed charset= transfer= encoding=mime single=0\n"
       "body:\n"
       "part 0 text type=multipart/alternative charset= transfer= parent=-1 name=\n"
       "part 1 text type=text/plain charset=utf-8 transfer=quoted-printable parent=0 name=\n"
       "| Za\u017C\u00F3\u0142\u0107\n"
       "part 2 text type=text/html charset=utf-8 transfer=quoted-printable parent=0 name=\n"
       "| <p>Za\u017C\u00F3\u0142\u0107</p>\n"
       "part 3 attachment type=image/png charset= transfer=base64 parent=-1 name=dot.png\n"
       "  data=\\x89PNG\\x0D\\x0A\n"
       "boundaries=0\n"},
      {"single-part MIME text in quoted-printable",
       "MIME-Version: 1.0\n"
       "Subject: single qp\n"
       "Content-Type: text/plain; charset=iso-8859-2\n"
       "Content-Transfer-Encoding: quoted-printable\n"
       "\n"
       "Za=BF=F3=B3=E6 g=EA=B6l=B1 ja=BC=F1\n"
       "soft=\n"
       " break\n",
       true,
       "subject=single qp\n"
       "type=text/plain charset=iso-8859-2 transfer=quoted-printable encoding=mime single=1\n"
       "body:\n"
       "| Za\u017C\u00F3\u0142\u0107 g\u0119\u015Bl\u0105 ja\u017A\u0144\n"
       "| soft break\n"
       "boundaries=0\n"},
      {"single-part MIME text in base64",
       "MIME-Version: 1.0\n"
       "Subject: single base64\n"
       "Content-Type: text/plain; charset=utf-8\n"
       "Content-Transfer-Encoding: base64\n"
       "\n"
       "TGluZSBvbmUNCkxpbmUgdHdvIMW8DQo=\n",
       true,
       "subject=single base64\n"
       "type=text/plain charset=utf-8 transfer=base64 encoding=mime single=1\n"
       "body:\n"
       "| Line one\n"
       "| Line two \u017C\n"
       "boundaries=0\n"},
      {"single-part attachment",
       "MIME-Version: 1.0\n"
       "Subject: single attachment\n"
       "Content-Type: application/pdf; name=\"scan.pdf\"\n"
       "Content-Transfer-Encoding: base64\n"
       "Content-Disposition: attachment; filename=\"scan.pdf\"\n"
       "\n"
       "JVBERi0xLjQK\n",
       true,
       "subject=single attachment\n"
       "type=application/pdf; name=scan.pdf charset= transfer=base64 encoding=mime single=1\n"
       "body:\n"
       "part 0 attachment type=application/pdf charset= transfer=base64 parent=-1 "
       "name=scan.pdf\n"
       "  data=%PDF-1.4\\x0A\n"
       "boundaries=0\n"},
      {"multipart sent with a base64 transfer encoding; 8bit and 7bit copies",
       "MIME-Version: 1.0\n"
       "Subject: multipart base64\n"
       "Content-Type: multipart/mixed; boundary=zz\n"
       "Content-Transfer-Encoding: base64\n"
       "\n"
       "--zz\n"
       "Content-Type: text/plain\n"
       "\n"
       "plain text\n"
       "--zz\n"
       "Content-Type: application/octet-stream\n"
       "Content-Transfer-Encoding: 8bit\n"
       "\n"
       "a\xE9\n"
       "b\n"
       "--zz\n"
       "Content-Type: application/octet-stream\n"
       "Content-Transfer-Encoding: 7bit\n"
       "\n"
       "a\xE9\n"
       "b\n"
       "--zz--\n",
       false,
       "subject=multipart base64\n"
       "type=multipart/mixed charset= transfer= encoding=mime single=0\n"
       "body:\n"
       "part 0 text type=text/plain charset= transfer= parent=-1 name=\n"
       "| plain text\n"
       "part 1 attachment type=application/octet-stream charset= transfer=8bit parent=-1 name=\n"
       "  data=a\\xE9\\x0D\\x0Ab\n"
       "part 2 attachment type=application/octet-stream charset= transfer=7bit parent=-1 name=\n"
       "  data=a?\\x0D\\x0Ab\\x0D\\x0A\n"
       "boundaries=0\n"},
      {"file names: none, from name, from filename, encoded; a part without Content-Type",
       "MIME-Version: 1.0\n"
       "Subject: names\n"
       "Content-Type: multipart/mixed; boundary=\"sep\"\n"
       "\n"
       "--sep\n"
       "Content-Transfer-Encoding: 7bit\n"
       "\n"
       "no type here\n"
       "--sep\n"
       "Content-Type: application/octet-stream; name=\"from-name.bin\"\n"
       "Content-Transfer-Encoding: base64\n"
       "\n"
       "AAEC\n"
       "--sep\n"
       "Content-Type: application/octet-stream; name=\"ignored.bin\"\n"
       "Content-Disposition: attachment; filename=\"C:\\\\docs\\\\a:b?.txt\"\n"
       "Content-Transfer-Encoding: base64\n"
       "\n"
       "AAEC\n"
       "--sep\n"
       "Content-Type: text/plain; charset=us-ascii\n"
       "Content-Disposition: attachment;\n"
       "\tfilename=\"=?UTF-8?Q?zdj=C4=99cie.txt?=\"\n"
       "Content-Transfer-Encoding: 7bit\n"
       "\n"
       "text sent as a file\n"
       "--sep--\n",
       true,
       "subject=names\n"
       "type=multipart/mixed charset= transfer= encoding=mime single=0\n"
       "body:\n"
       "part 0 attachment type=text/plain charset= transfer=7bit parent=-1 name=\n"
       "  data=no type here\\x0D\\x0A\n"
       "part 1 attachment type=application/octet-stream charset= transfer=base64 parent=-1 "
       "name=from-name.bin\n"
       "  data=\\x00\\x01\\x02\n"
       "part 2 attachment type=application/octet-stream charset= transfer=base64 parent=-1 "
       "name=a_b_.txt\n"
       "  data=\\x00\\x01\\x02\n"
       "part 3 attachment type=text/plain charset=us-ascii transfer=7bit parent=-1 "
       "name=zdj\u0119cie.txt\n"
       "  data=text sent as a file\\x0D\\x0A\n"
       "boundaries=0\n"},
      {"BinHex 4.0 by its media type, without a transfer encoding",
       "MIME-Version: 1.0\n"
       "Subject: binhex\n"
       "Content-Type: multipart/mixed; boundary=bh\n"
       "\n"
       "--bh\n"
       "Content-Type: application/mac-binhex40; name=\"file.hqx\"\n"
       "\n" +
           binhex + "--bh--\n",
       false,
       "subject=binhex\n"
       "type=multipart/mixed charset= transfer= encoding=mime single=0\n"
       "body:\n"
       "part 0 attachment type=application/mac-binhex40 charset= transfer=binhex40 parent=-1 "
       "name=file.hqx\n"
       "  data=binhex data\\x0A\n"
       "boundaries=0\n"},
      {"end of the data inside a part header",
       "MIME-Version: 1.0\n"
       "Subject: cut\n"
       "Content-Type: multipart/mixed; boundary=cut\n"
       "\n"
       "before\n"
       "--cut\n"
       "Content-Type: text/plain\n",
       true,
       "subject=cut\n"
       "type=multipart/mixed charset= transfer= encoding=mime single=0\n"
       "body:\n"
       "| before\n"
       "boundaries=1\n"},
      {"a message whose body is empty",
       "Subject: empty\n"
       "\n",
       true,
       "subject=empty\n"
       "type=text/plain charset=us-ascii transfer= encoding=plain single=0\n"
       "body:\n"
       "boundaries=0\n"},
  };
}

TEST(WholeMessages, EachFixtureReadsAsExpectedWithCRLFAndWithLF) {
  test::TempDir dir;
  TIdMessage message;
  message.SetAttachmentTempDirectory(dir.path());
  // Every fixture is read as CR LF, as LF promoted to CR LF, and as bare LF only where
  // lf_as_stored allows. The same message object is reused, so each Load must replace what the
  // previous one left.
  for (const Fixture& fixture : Fixtures()) {
    SCOPED_TRACE(fixture.name);
    {
      SCOPED_TRACE("CR LF as stored");
      Load(message, ToCRLF(fixture.message), TIdLineEnds::leAsStored);
      EXPECT_EQ(DumpMessage(message), fixture.expected);
    }
    {
      SCOPED_TRACE("LF served as CR LF");
      Load(message, fixture.message, TIdLineEnds::leCRLF);
      EXPECT_EQ(DumpMessage(message), fixture.expected);
    }
    if (fixture.lf_as_stored) {
      SCOPED_TRACE("LF as stored");
      Load(message, fixture.message, TIdLineEnds::leAsStored);
      EXPECT_EQ(DumpMessage(message), fixture.expected);
    }
  }
  // After Clear, no attachment temporary file may remain from any of the reads.
  message.Clear();
  EXPECT_EQ(FileCount(dir.path()), 0);
}

TEST(WholeMessages, NoDecodeKeepsTheBodyLinesUndecoded) {
  TIdMessage message;
  // With NoDecode set, the body is kept as raw lines and no parts are built.
  message.SetNoDecode(true);
  Load(message,
       ToCRLF("MIME-Version: 1.0\n"
              "Content-Type: multipart/mixed; boundary=b\n"
              "\n"
              "--b\n"
              "Content-Type: application/octet-stream\n"
              "Content-Transfer-Encoding: base64\n"
              "\n"
              "aGk=\n"
              ".dot\n"
              "\xE9t\xE9\n"
              "--b--\n"),
       TIdLineEnds::leAsStored);
  // Zero parts shows that the boundary lines were not acted on.
  EXPECT_EQ(message.MessageParts().Count(), 0);
  // The multipart body is read in 8-bit lines and loaded with the 8-bit
  // encoding (no charset): every byte comes back as the same code point.
  EXPECT_EQ(message.Body(),
            (std::vector<std::string>{"--b", "Content-Type: application/octet-stream",
                                      "Content-Transfer-Encoding: base64", "", "aGk=", ".dot",
                                      "\u00E9t\u00E9", "--b--"}));
}

TEST(WholeMessages, PartHeadersGoToTheirFieldsAndTheRestToExtraHeaders) {
  test::TempDir dir;
  TIdMessage message;
  message.SetAttachmentTempDirectory(dir.path());
  // Content-ID, Content-Location, Content-Description and Content-Disposition go to the part's own
  // fields. A header the part does not know goes to ExtraHeaders.
  Load(message,
       ToCRLF("MIME-Version: 1.0\n"
              "Content-Type: multipart/related; boundary=r\n"
              "\n"
              "--r\n"
              "Content-Type: text/html; charset=utf-8\n"
              "Content-ID: <body@x>\n"
              "X-Mailer-Part: one\n"
              "\n"
              "<img src=cid:logo@x>\n"
              "--r\n"
              "Content-Type: image/gif\n"
              "Content-Transfer-Encoding: base64\n"
              "Content-ID: <logo@x>\n"
              "Content-Location: logo.gif\n"
              "Content-Description: the logo\n"
              "Content-Disposition: inline\n"
              "X-Note: kept\n"
              "\n"
              "R0lG\n"
              "--r--\n"),
       TIdLineEnds::leAsStored);
  ASSERT_EQ(message.MessageParts().Count(), 2);
  const TIdMessagePart& text = message.MessageParts().Items(0);
  EXPECT_EQ(text.ContentID(), "<body@x>");
  // Extra headers are stored as name=value lines, and Values looks one up by name.
  EXPECT_EQ(text.ExtraHeaders().Lines(), std::vector<std::string>{"X-Mailer-Part=one"});
  EXPECT_EQ(text.ExtraHeaders().Values("X-Mailer-Part"), "one");
  const TIdMessagePart& image = message.MessageParts().Items(1);
  EXPECT_EQ(image.ContentID(), "<logo@x>");
  EXPECT_EQ(image.ContentLocation(), "logo.gif");
  EXPECT_EQ(image.ContentDescription(), "the logo");
  EXPECT_EQ(image.ContentDisposition(), "inline");
  EXPECT_EQ(image.ExtraHeaders().Lines(), std::vector<std::string>{"X-Note=kept"});
}

TEST(WholeMessages, AnAttachmentHandlerSuppliesTheObjectReceptionFills) {
  test::TempDir dir;
  TIdMessage message;
  message.SetAttachmentTempDirectory(dir.path());
  std::vector<std::string> seen;
  // The handler receives the part's header lines as name=value and must set attachment. Here it
  // adds a TIdAttachmentFile to the message's own parts.
  message.SetOnCreateAttachment(
      [&](TIdMessage& msg, const std::vector<std::string>& headers, TIdAttachment*& attachment) {
        seen = headers;
        attachment = &msg.MessageParts().Add<TIdAttachmentFile>();
      });
  Load(message,
       ToCRLF("MIME-Version: 1.0\n"
              "Content-Type: multipart/mixed; boundary=h\n"
              "\n"
              "--h\n"
              "Content-Type : application/zip\n"
              "Content-Transfer-Encoding:\tbase64\n"
              "\n"
              "UEsD\n"
              "--h--\n"),
       TIdLineEnds::leAsStored);
  // Blanks around the colon go, a TAB after it stays.
  EXPECT_EQ(seen, (std::vector<std::string>{"Content-Type=application/zip",
                                            "Content-Transfer-Encoding=\tbase64"}));
  // A count of 1 shows reception filled the object the handler supplied and added no part of its
  // own.
  ASSERT_EQ(message.MessageParts().Count(), 1);
  // The cast holds because the handler created this exact type.
  auto& part = static_cast<TIdAttachmentFile&>(message.MessageParts().Items(0));
  EXPECT_EQ(part.ContentType(), "application/zip");
  // "\tbase64" is no transfer encoding the decoder knows: copied unchanged.
  EXPECT_EQ(testing::AttachmentData(part), "UEsD");
}

TEST(WholeMessages, DecoderLinesOverTwiceTheLineLimitComeBackWhole) {
  // The line is more than twice kMaxLineLength, yet in these three transfer encodings it must come
  // back as one Body line. A header or plain body line just over the limit throws instead, as the
  // later test shows.
  const std::string long_text(2 * kMaxLineLength + 1234, 'a');
  struct Case {
    const char* transfer;
    std::string content;
  } cases[] = {
      {"8bit", long_text},
      {"7bit", long_text},
      {"quoted-printable", long_text},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.transfer);
    TIdMessage message;
    Load(message,
         ToCRLF("MIME-Version: 1.0\n"
                "Content-Type: multipart/mixed; boundary=L\n"
                "\n"
                "--L\n"
                "Content-Type: text/plain\n"
                "Content-Transfer-Encoding: " +
                std::string(c.transfer) + "\n\n" + c.content + "\nshort\n--L--\n"),
         TIdLineEnds::leAsStored);
    ASSERT_EQ(message.MessageParts().Count(), 1);
    const auto& text = static_cast<const TIdText&>(message.MessageParts().Items(0));
    // The short line after it shows that reading resumes correctly after the long line.
    EXPECT_EQ(text.Body(), (std::vector<std::string>{long_text, "short"}));
  }
}

TEST(WholeMessages, ALongBase64LineDecodesAsItsPieces) {
  test::TempDir dir;
  TIdMessage message;
  message.SetAttachmentTempDirectory(dir.path());
  // Ten copies of the fixture bytes are encoded with no line breaks, giving one base64 line.
  const std::string data = testing::FixtureBytes() + testing::FixtureBytes() +
                           testing::FixtureBytes() + testing::FixtureBytes() +
                           testing::FixtureBytes() + testing::FixtureBytes() +
                           testing::FixtureBytes() + testing::FixtureBytes() +
                           testing::FixtureBytes() + testing::FixtureBytes();
  const std::string one_line =
      testing::EncodeSixBit(data, testing::kBase64Alphabet, testing::LastGroup::kFillChar);
  // This guards the test's premise: the encoded line really is over twice the limit.
  ASSERT_GT(one_line.size(), 2 * kMaxLineLength);
  Load(message,
       ToCRLF("MIME-Version: 1.0\n"
              "Content-Type: application/octet-stream\n"
              "Content-Transfer-Encoding: base64\n"
              "\n" +
              one_line + "\n"),
       TIdLineEnds::leAsStored);
  ASSERT_EQ(message.MessageParts().Count(), 1);
  // The decoded attachment must equal the source bytes exactly.
  EXPECT_EQ(testing::AttachmentData(static_cast<TIdAttachment&>(message.MessageParts().Items(0))),
            data);
}

TEST(WholeMessages, OverLongHeaderAndPlainBodyLinesRaise) {
  // One character over kMaxLineLength is enough to throw, whether the line is in the header or in
  // a plain body.
  const std::string long_line(kMaxLineLength + 1, 'x');
  for (const std::string& stored :
       {"Subject: " + long_line + "\n\nbody\n", "Subject: s\n\n" + long_line + "\n"}) {
    TIdMessage message;
    EXPECT_THROW(Load(message, stored, TIdLineEnds::leAsStored), EIdReadLnMaxLineLengthExceeded);
  }
}

// Found by fuzzing: the body's text encoding came from a per-thread cache of
// sixteen, and the parts of the same message could name enough charsets to
// push it out while the body still read lines with it.
TEST(WholeMessages, PartsOfManyCharsetsLeaveTheBodysEncodingAlive) {
  // The body's charset is iso-8859-2, in which the \xB1 byte reads as ą, as the expected text
  // shows.
  std::string stored =
      "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b; charset=iso-8859-2\n\n"
      "pre \xB1\n";
  // Forty parts each name a different unknown charset, far more than the sixteen the cache held.
  for (int i = 0; i < 40; ++i) {
    stored += "--b\nContent-Type: text/plain; charset=x-unknown-" + std::to_string(i) +
              "\n\npart " + std::to_string(i) + "\n";
  }
  stored += "--b--\nafter \xB1\n";
  TIdMessage message;
  Load(message, stored, TIdLineEnds::leCRLF);
  EXPECT_EQ(message.MessageParts().Count(), 40);
  ASSERT_FALSE(message.Body().empty());
  // The line after the closing boundary must still decode with the body's own charset.
  EXPECT_EQ(message.Body().back(), "after \u0105");
}

TEST_F(Reception, AHeaderBlockEndedByTheEndLineReadsNoBody) {
  // The doubled dot comes back as a single dot, the header byte above 127 reads as "?", and the
  // end line, reached before any empty line, closes the message with no body.
  Receive("Subject: only a header\r\n..dots\r\nX-Byte: caf\xE9\r\n.\r\n+OK next\r\n");
  EXPECT_EQ(message_.Subject(), "only a header");
  EXPECT_EQ(message_.Headers().Lines(),
            (std::vector<std::string>{"Subject: only a header", ".dots", "X-Byte: caf?"}));
  EXPECT_TRUE(message_.Body().empty());
  EXPECT_EQ(Rest(), "+OK next");
}

TEST_F(Reception, HeaderReadingReturnsWhatEndedTheBlock) {
  struct Case {
    std::string wire;
    std::string alt;
    std::string returned;
    std::vector<std::string> headers;
    const char* source;
  } cases[] = {
      {"A: 1\r\n\r\nbody\r\n", "", "", {"A: 1"}, "an empty line ends the header"},
      {"A: 1\r\n.\r\n", "", ".", {"A: 1"}, "the end line ends it"},
      {"A: 1\r\n\r\nB: 2\r\n.\r\n",
       ".",
       ".",
       {"A: 1", "B: 2"},
       "with an alternate terminator empty lines are dropped (TOP n 0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    Open(c.wire);
    EXPECT_EQ(client_.ReadMessageHeader(message_, c.alt), c.returned);
    EXPECT_EQ(message_.Headers().Lines(), c.headers);
  }
}

TEST_F(Reception, AnEncodedSubjectCarriesLettersTheHeaderBytesCannot) {
  // The encoded word decodes to the letters in the expected text. The raw \xA3 byte outside it
  // reads as "?" because header bytes above 127 are not taken as letters.
  Receive("Subject: =?iso-8859-2?Q?=A3=F3d=BC?= \xA3\r\n\r\n.\r\n");
  EXPECT_EQ(message_.Subject(), "\u0141\u00F3d\u017A ?");
}

TEST_F(Reception, ASinglePartEndedByABoundaryLeavesNothingOnTheConnection) {
  // A boundary parameter on a type that is not multipart: the single part
  // ends at the boundary line, before the end line.
  Receive(
      "Content-Type: text/plain; boundary=x\r\n"
      "Content-Transfer-Encoding: base64\r\n"
      "\r\n"
      "aGk=\r\n"
      "--x\r\n"
      "after the boundary\r\n"
      ".\r\n"
      "+OK next\r\n");
  // The expected "hi" is the decoded base64 body. Rest then shows that the lines after the
  // boundary, up to the end line, were consumed.
  EXPECT_TRUE(message_.IsMsgSinglePartMime());
  EXPECT_EQ(message_.Body(), std::vector<std::string>{"hi"});
  EXPECT_EQ(Rest(), "+OK next");
}

TEST_F(Reception, AFirstBodyLineTakenByTheRecogniserIsNotDotRuledTwice) {
  // A whole-body quoted-printable message in the line loop (a boundary on the
  // stack): its first line reaches the decoder through the recogniser.
  Receive(
      "MIME-Version: 1.0\r\n"
      "Content-Type: text/plain; boundary=unused\r\n"
      "Content-Transfer-Encoding: quoted-printable\r\n"
      "\r\n"
      "..\r\n"
      "second\r\n"
      ".\r\n"
      "+OK next\r\n");
  ASSERT_EQ(message_.MessageParts().Count(), 1);
  // The expected "." shows the leading dot of ".." was removed once; removing it again would leave
  // an empty line.
  EXPECT_EQ(static_cast<const TIdText&>(message_.MessageParts().Items(0)).Body(),
            (std::vector<std::string>{".", "second"}));
  EXPECT_EQ(Rest(), "+OK next");
}

TEST_F(Reception, AConnectionLostInsideAnAttachmentFreesThatPartAndItsFile) {
  int begun = 0;
  int ended = 0;
  // The counters check that every work period begun is also ended, even when reception stops with
  // an exception.
  client_.SetOnWorkBegin([&](TIdWorkMode) { ++begun; });
  client_.SetOnWorkEnd([&](TIdWorkMode) { ++ended; });
  // The fake wire runs out inside the base64 attachment, before any end line, and this surfaces as
  // EIdConnClosedGracefully.
  EXPECT_THROW(Receive("MIME-Version: 1.0\r\n"
                       "Content-Type: multipart/mixed; boundary=b\r\n"
                       "\r\n"
                       "--b\r\n"
                       "Content-Type: text/plain\r\n"
                       "\r\n"
                       "kept\r\n"
                       "--b\r\n"
                       "Content-Type: application/octet-stream\r\n"
                       "Content-Transfer-Encoding: base64\r\n"
                       "\r\n"
                       "AAAA\r\n"
                       "AAAA\r\n"),
               EIdConnClosedGracefully);
  // The text part stored before stays; the attachment being stored is gone
  // with its file at once.
  ASSERT_EQ(message_.MessageParts().Count(), 1);
  EXPECT_EQ(message_.MessageParts().Items(0).PartType(), TIdMessagePartType::mptText);
  EXPECT_EQ(FileCount(dir_.path()), 0);
  EXPECT_EQ(begun, 2);  // header and body
  EXPECT_EQ(ended, 2);
  // Clearing afterwards must also leave no file behind.
  message_.Clear();
  EXPECT_EQ(FileCount(dir_.path()), 0);
}

TEST_F(Reception, DecoderFailuresFreeThePartBeingStored) {
  struct Case {
    std::string wire;
    std::string message;
    const char* source;
  } cases[] = {
      {"Subject: uu\r\n\r\nbegin 644 x.bin\r\nzzz\r\nend\r\n.\r\n",
       std::string(kMsgUnrecognizedUUEEncodingScheme), "a begin line with no uuencode after it"},
      {"MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
       "Content-Type: application/mac-binhex40\r\n\r\nno colon at all\r\n--b--\r\n.\r\n",
       std::string(kMsgBinHexMissingStartingColon), "BinHex 4.0 without its colons"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    try {
      Receive(c.wire);
      // Reached only if Receive returned normally, which counts as a failure.
      ADD_FAILURE() << "no exception";
    } catch (const EIdException& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    // The failing part must not stay in the message, and its temporary file must be gone.
    EXPECT_EQ(message_.MessageParts().Count(), 0);
    EXPECT_EQ(FileCount(dir_.path()), 0);
  }
}

TEST(LoadText, BytesBecomeLinesOnceInTheCharsetsEncoding) {
  struct Case {
    std::string bytes;
    std::string charset;
    std::vector<std::string> lines;
    const char* source;
  } cases[] = {
      {"a\r\nb\nc\rd", "us-ascii", {"a", "b", "c", "d"}, "CR LF, LF and CR all end lines"},
      {"a\rb\r\nc\rd\n\re", "us-ascii", {"a", "b", "c", "d", "", "e"},
       "lone CRs before and after an LF"},
      {"a\r\n", "us-ascii", {"a"}, "a final line break adds no empty line"},
      {"a\r\n\r\n", "us-ascii", {"a", ""}, "an empty line before it stays"},
      {"", "us-ascii", {}, "no bytes, no lines"},
      {"\xEF\xBB\xBFz\xC5\xBC", "utf-8", {"z\u017C"}, "the UTF-8 byte-order mark is skipped"},
      {"a\0b\nc", "us-ascii", {"a"}, "the text ends at a NUL"},
      {"\xE9", "no-such-charset", {"\u00E9"}, "an unknown charset reads 8-bit"},
      {"\xE9", "", {"\u00E9"}, "so does an empty one"},
      {"\xE9", "us-ascii", {"?"}, "ASCII turns bytes above 127 into ?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    TIdMemoryStream stream(c.bytes);
    std::vector<std::string> lines = {"old"};
    TIdMessageClient::LoadTextForCharSet(stream, lines, c.charset);
    EXPECT_EQ(lines, c.lines);
  }
  // Reading starts at position 2, so only "y\xB1" is read, and \xB1 becomes ą in iso-8859-2.
  TIdMemoryStream stream(std::string("x\ny\xB1"));
  stream.SetPosition(2);  // from the position on
  std::vector<std::string> lines;
  // The charset comes from the quoted parameter in the Content-Type, with its quotes removed.
  TIdMessageClient::LoadTextForContentType(stream, lines, "text/plain; charset=\"iso-8859-2\"",
                                           TIdHeaderQuotingType::QuoteMIME);
  EXPECT_EQ(lines, std::vector<std::string>{"y\u0105"});
}

TEST(LoadText, DropTrailingEmptyLineRemovesOneLineAtMost) {
  // Only the last line is removed, and only when it is empty; a non-empty last line, an empty list
  // and a null pointer leave everything as it was.
  std::vector<std::string> lines = {"a", "", ""};
  TIdMessageClient::DropTrailingEmptyLine(&lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"a", ""}));
  lines = {"a"};
  TIdMessageClient::DropTrailingEmptyLine(&lines);
  EXPECT_EQ(lines, std::vector<std::string>{"a"});
  lines.clear();
  TIdMessageClient::DropTrailingEmptyLine(&lines);
  EXPECT_TRUE(lines.empty());
  TIdMessageClient::DropTrailingEmptyLine(nullptr);
}

TEST(InMemoryEntry, AFileThatCannotBeReadIsAnErrorAndLeavesAnEmptyMessage) {
  TIdMessage message;
  message.SetSubject("earlier");
  // A missing file throws EIdFileError, and the message has been emptied anyway: the earlier
  // subject is gone.
  EXPECT_THROW(message.LoadFromFile("/nonexistent/kvmail/message.eml"), EIdFileError);
  EXPECT_EQ(message.Subject(), "");
}

TEST(InMemoryEntry, HeadersOnlyStopsAfterTheHeaderBlock) {
  test::TempDir dir;
  test::WriteFile(dir / "m.eml", "Subject: file\r\n\r\nbody\r\n");
  TIdMessage message;
  // The second argument true reads only the header block. Loading again without it reads the body
  // as well, replacing the earlier result.
  message.LoadFromFile(dir / "m.eml", true);
  EXPECT_EQ(message.Subject(), "file");
  EXPECT_TRUE(message.Body().empty());
  message.LoadFromFile(dir / "m.eml");
  EXPECT_EQ(message.Body(), std::vector<std::string>{"body"});
}

}  // namespace
}  // namespace kvmail
