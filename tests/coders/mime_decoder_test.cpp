// The MIME part decoder: where parts start, how a part header is read and
// classified, how file names are found and cleaned, and what a part body
// writes under each transfer encoding and reading mode.
#include "coders/mime_decoder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "coders/transfer_decoders.h"
#include "message/message.h"
#include "platform/net_errors.h"
#include "platform/tcp_stream.h"
#include "tests/coders/test_encoders.h"
#include "tests/support/fake_transport.h"

namespace kvmail {
namespace {

using testing::FakeWire;

TEST(MIMERecogniser, StartsAPartAtADelimiterOfTheCurrentBoundary) {
  TIdMessage message;
  const TIdMessageDecoderInfoMIME info;
  // The stack holds the single boundary "abc". Push's second value is what ParentPart() reports
  // later; -1 is used wherever that index is not under test.
  message.MIMEBoundary().Push("abc", -1);

  auto decoder = info.CheckForStart(message, "--ABC");  // letter case ignored
  auto* mime = dynamic_cast<TIdMessageDecoderMIME*>(decoder.get());
  // ASSERT stops the test here, so the members of a null decoder are never read. The decoder keeps
  // the boundary in the case it was pushed, not the case seen on the line, and it is not
  // body-encoded because the message has no transfer encoding.
  ASSERT_NE(mime, nullptr);
  EXPECT_EQ(mime->MIMEBoundary(), "abc");
  EXPECT_FALSE(mime->BodyEncoded());

  EXPECT_EQ(info.CheckForStart(message, "--abc "), nullptr);  // the whole line must match
  EXPECT_EQ(info.CheckForStart(message, "-abc"), nullptr);
  EXPECT_EQ(info.CheckForStart(message, "--abcd"), nullptr);
  // Neither the match nor the three misses changed the stack. Only the close delimiter below pops
  // it.
  EXPECT_EQ(message.MIMEBoundary().Count(), 1);

  // A close delimiter between parts pops the stack and yields the ignore
  // decoder.
  decoder = info.CheckForStart(message, "--abc--");
  ASSERT_NE(dynamic_cast<TIdMessageDecoderMIMEIgnore*>(decoder.get()), nullptr);
  EXPECT_EQ(message.MIMEBoundary().Count(), 0);
  // The ignore decoder still answers the usual calls: ReadHeader marks it mcptIgnore, and ReadBody
  // writes nothing and returns no next decoder.
  decoder->ReadHeader();
  EXPECT_EQ(decoder->PartType(), TIdMessageCoderPartType::mcptIgnore);
  // end starts true, so the check that ReadBody sets it false actually tests something.
  bool end = true;
  EXPECT_EQ(decoder->ReadBody(nullptr, end), nullptr);
  EXPECT_FALSE(end);
  EXPECT_EQ(info.CheckForStart(message, "--abc"), nullptr);  // nothing left to match
}

TEST(MIMERecogniser, AWholeBodyInBase64OrQuotedPrintableStartsAtAnyLine) {
  struct Case {
    const char* transfer;
    bool starts;
  } cases[] = {{"base64", true},
               {"Quoted-Printable", true},
               {"7bit", false},
               {"", false},
               {"x-uuencode", false}};
  const TIdMessageDecoderInfoMIME info;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.transfer);
    TIdMessage message;
    message.SetContentTransferEncoding(c.transfer);
    auto decoder = info.CheckForStart(message, "first line");
    // Only base64 and quoted-printable, matched regardless of letter case, let a plain line start
    // a part. Any other value, including empty or x-uuencode, leaves the line unclaimed.
    ASSERT_EQ(decoder != nullptr, c.starts);
    if (decoder) {
      // BodyEncoded marks a decoder that will read no part header, as the header test further down
      // shows.
      EXPECT_TRUE(static_cast<TIdMessageDecoderMIME&>(*decoder).BodyEncoded());
    }
  }
}

// A MIME decoder of `message` reading `bytes` from a connection.
struct OnConnection {
  // split_at goes to the fake wire. TheSameBytesWhereverTheInputIsSplit sweeps it from 1 upward,
  // and every other caller leaves it at 0.
  OnConnection(TIdMessage& message, const std::string& bytes, std::size_t split_at = 0)
      : decoder(&message) {
    wire->incoming = bytes;
    wire->split_at = split_at;
    io = testing::OpenFakeIOHandler(wire);
    // The decoder's TIdTCPStream reads through *io, so io must outlive it. Members are destroyed
    // in reverse order, so decoder goes first.
    decoder.SetSourceStream(std::make_unique<TIdTCPStream>(*io));
  }
  // Rest reads the next line straight from io, bypassing the decoder, to show exactly where the
  // decoder stopped reading.
  std::string Rest() {
    try {
      return io->ReadLn();
    } catch (const EIdConnClosedGracefully&) {
      return "(closed)";
    }
  }

  std::shared_ptr<FakeWire> wire = std::make_shared<FakeWire>();
  std::unique_ptr<TIdIOHandler> io;
  TIdMessageDecoderMIME decoder;
};

TEST(MIMEPartHeader, LinesBecomeNameValueEntries) {
  struct Case {
    std::string header;
    std::vector<std::string> entries;
    const char* source;
  } cases[] = {
      {"Content-Type : text/plain\r\n", {"Content-Type=text/plain"}, "blanks around the colon go"},
      {"Content-Type:text/plain\r\n", {"Content-Type=text/plain"}, "no blank at all"},
      {"Content-Type:\ttext/plain\r\n",
       {"Content-Type=\ttext/plain"},
       "a TAB after the colon stays"},
      {"Content-Type: multipart/mixed;\r\n\tboundary=b1\r\n",
       {"Content-Type=multipart/mixed; boundary=b1"},
       "a continuation joins with one space"},
      {"A: 1\r\n  two\r\n", {"A=1  two"}, "only the first blank of a continuation goes"},
      {" orphan: x\r\nB: 2\r\n", {"orphan=x", "B=2"}, "a continuation with nothing before it"},
      {"no colon here\r\n", {"no colon here"}, "a line without a colon is kept"},
      {"X: caf\xE9\r\n", {"X=caf?"}, "7-bit reading"},
      {"..X: y\r\n", {".X=y"}, "the dot rule"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    TIdMessage message;
    // A blank line ends the header and "body" follows it. Rest returning "body" proves that
    // ReadHeader consumed the header and its blank line, and nothing more.
    OnConnection on(message, c.header + "\r\nbody\r\n");
    on.decoder.ReadHeader();
    EXPECT_EQ(on.decoder.Headers(), c.entries);
    EXPECT_EQ(on.Rest(), "body");
  }
}

TEST(MIMEPartHeader, TheMessageEndingInsideIsTheEndOfTheMessage) {
  TIdMessage message;
  OnConnection on(message, "Content-Type: text/plain\r\n.\r\n");
  on.decoder.ReadHeader();
  // The lone dot arrives before any blank line, so it ends the whole message and the part type
  // becomes mcptEOF.
  EXPECT_EQ(on.decoder.PartType(), TIdMessageCoderPartType::mcptEOF);
}

TEST(MIMEPartHeader, AMultipartPartPushesItsBoundaryWithItsComingIndex) {
  TIdMessage message;
  message.MIMEBoundary().Push("outer", -1);
  message.MessageParts().Add<TIdText>();
  // With two parts already in the message, the part whose header is read next has index 2. That
  // index becomes the parent of the boundary it pushes.
  message.MessageParts().Add<TIdText>();
  {
    // The quotes are removed from the boundary, but the space inside them is kept.
    OnConnection on(message, "Content-Type: multipart/alternative; boundary=\"in ner\"\r\n\r\n");
    on.decoder.ReadHeader();
    EXPECT_EQ(on.decoder.MIMEBoundary(), "in ner");
    // A multipart part is classified as text.
    EXPECT_EQ(on.decoder.PartType(), TIdMessageCoderPartType::mcptText);
    EXPECT_EQ(message.MIMEBoundary().Boundary(), "in ner");
    EXPECT_EQ(message.MIMEBoundary().ParentPart(), 2);
  }
  {
    // Without a boundary of its own the current one is pushed again.
    OnConnection on(message, "Content-Type: multipart/digest\r\n\r\n");
    on.decoder.ReadHeader();
    EXPECT_EQ(on.decoder.MIMEBoundary(), "in ner");
    // The stack now holds outer, the first "in ner" and this second push. Both decoders work on
    // the same message, and nothing pops between them.
    EXPECT_EQ(message.MIMEBoundary().Count(), 3);
    // No part was added between the two headers, so the coming index is still 2.
    EXPECT_EQ(message.MIMEBoundary().ParentPart(), 2);
  }
}

TEST(MIMEPartHeader, ABodyEncodedDecoderReadsNoHeaderAndTakesTheMessagesFields) {
  TIdMessage message;
  message.SetContentType("application/pdf");
  message.SetContentTransferEncoding("base64");
  OnConnection on(message, "Content-Type: text/plain\r\n\r\n");
  // The message's own type and transfer encoding make the decoder body-encoded from the moment it
  // is constructed.
  EXPECT_TRUE(on.decoder.BodyEncoded());
  on.decoder.ReadHeader();
  // The part type comes from the message's application/pdf, not from the text/plain line on the
  // wire.
  EXPECT_EQ(on.decoder.PartType(), TIdMessageCoderPartType::mcptAttachment);
  EXPECT_TRUE(on.decoder.Headers().empty());
  // That line was left unread and is still on the wire, because for a body-encoded decoder it is
  // the first body line.
  EXPECT_EQ(on.Rest(), "Content-Type: text/plain");
}

TEST(MIMEClassification, TextAndMultipartAreTextUnlessSentAsAttachments) {
  struct Case {
    std::string type;
    std::string disposition;
    TIdMessageCoderPartType want;
  } cases[] = {
      {"", "", TIdMessageCoderPartType::mcptAttachment},
      {"text/plain", "attachment; filename=a.txt", TIdMessageCoderPartType::mcptAttachment},
      {"text/plain", "inline", TIdMessageCoderPartType::mcptText},
      {"multipart/alternative", "", TIdMessageCoderPartType::mcptText},
      {"TEXT/HTML", "", TIdMessageCoderPartType::mcptText},
      {"application/pdf", "inline", TIdMessageCoderPartType::mcptAttachment},
      {"textual/x", "", TIdMessageCoderPartType::mcptAttachment},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type + " / " + c.disposition);
    // No message is attached. The classification depends only on the two strings passed in.
    TIdMessageDecoderMIME decoder(nullptr);
    decoder.CheckAndSetType(c.type, c.disposition);
    // An empty type and any non-text type give an attachment, and so does a text type sent as an
    // attachment. "textual/x" shows that the test matches the whole "text" type, not a prefix.
    EXPECT_EQ(decoder.PartType(), c.want);
  }
}

TEST(MIMEFileNames, TheNameIsFoundDecodedAndCleaned) {
  struct Case {
    std::string type;
    std::string disposition;
    std::string want;
    const char* source;
  } cases[] = {
      {"application/pdf; name=n.pdf", "attachment; filename=f.pdf", "f.pdf", "filename first"},
      {"application/pdf; name=n.pdf", "attachment", "n.pdf", "else the type's name"},
      {"application/pdf", "", "", "neither"},
      {"", "attachment; filename=\"C:\\\\docs\\\\a:b?.txt\"", "a_b_.txt", "a Windows path"},
      {"", "attachment; filename=\"../x/y.txt\"", "y.txt", "a relative path"},
      {"", "attachment; filename=\"=?utf-8?Q?x=3Fy_=C5=BC.txt?=\"", "x_y \u017C.txt",
       "decoded before characters are replaced"},
      {"", "attachment; filename=\"=?utf-8?Q?a=2Fb.txt?=\"", "b.txt",
       "a slash from an encoded word cuts too"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    // filename= in the disposition wins over name= in the type. Encoded words are decoded first,
    // so a decoded "?" or "/" is then replaced or cut like a literal one. Only the part after the
    // last slash or backslash is kept.
    EXPECT_EQ(TIdMessageDecoderMIME::GetAttachmentFilename(c.type, c.disposition), c.want);
  }
  EXPECT_EQ(RemoveInvalidCharsFromFilename("a*b\"c<d>e|f"), "a_b_c_d_e_f");
  // Nothing follows the final slash, so the cut leaves an empty name.
  EXPECT_EQ(RemoveInvalidCharsFromFilename("dir/"), "");
}

// What ReadBody of a part with these header entries writes for `body`, which
// ends in the delimiter "--b" or another ending.
struct BodyResult {
  // What ReadBody wrote to the memory stream.
  std::string bytes;
  // Whether ReadBody returned a decoder for a following part.
  bool next = false;
  bool msg_end = false;
  // Boundaries left on the stack: 1 if it is untouched, 0 once a close delimiter has popped "b".
  int boundaries = 0;
  // The next line on the wire after ReadBody, or "(closed)" if none is left.
  std::string rest;
};

BodyResult ReadPartBody(const std::vector<std::string>& header, const std::string& body,
                        std::size_t split_at = 0) {
  TIdMessage message;
  // "b" is the only boundary, so "--b" is the delimiter that every caller's body ends on.
  message.MIMEBoundary().Push("b", -1);
  std::string wire;
  for (const std::string& line : header) wire += line + "\r\n";
  OnConnection on(message, wire + "\r\n" + body, split_at);
  on.decoder.ReadHeader();
  TIdMemoryStream out;
  BodyResult result;
  const auto next = on.decoder.ReadBody(&out, result.msg_end);
  result.bytes = out.Bytes();
  result.next = next != nullptr;
  if (next) {
    // A returned decoder belongs to the next part under the same boundary.
    EXPECT_EQ(static_cast<const TIdMessageDecoderMIME&>(*next).MIMEBoundary(), "b");
  }
  result.boundaries = message.MIMEBoundary().Count();
  result.rest = on.Rest();
  return result;
}

TEST(MIMEPartBody, EachTransferEncodingWritesItsContent) {
  const std::string data = testing::FixtureBytes();
  std::string base64;
  for (const std::string& line : testing::Base64Lines(data)) base64 += line + "\r\n";
  std::string qp;
  for (const std::string& line : testing::QuotedPrintableLines(data)) qp += line + "\r\n";
  // The block carries "mac data" in the data fork under the name "x", with an empty resource fork,
  // packed and wrapped as a sender would do it.
  const std::string binhex =
      testing::BinHexText(testing::PackRuns(testing::BinHexStream("x", "mac data", "")));
  struct Case {
    std::vector<std::string> header;
    std::string body;
    std::string want;
    const char* source;
  } cases[] = {
      {{"Content-Transfer-Encoding: 8bit"},
       "a\r\nb\r\n--b\r\n",
       "a\r\nb",
       "8-bit: CR LF only between lines"},
      {{"Content-Transfer-Encoding: 7bit"},
       "a\r\nb\r\n--b\r\n",
       "a\r\nb\r\n",
       "7-bit: CR LF after every line"},
      {{"Content-Transfer-Encoding: 7bit"},
       "\xE9t\xE9\r\n--b\r\n",
       "?t?\r\n",
       "7-bit: bytes above 127 become ?"},
      {{"Content-Transfer-Encoding: 8bit"},
       "\xE9t\xE9\r\n--b\r\n",
       "\xE9t\xE9",
       "8-bit: bytes kept"},
      {{"Content-Transfer-Encoding: 8bit"},
       "a\nb\r\n--b\r\n",
       "a\nb",
       "8-bit: a bare LF stays inside the line"},
      {{"Content-Transfer-Encoding: x-unknown"},
       "a\r\n\r\n--b\r\n",
       "a\r\n",
       "an unknown encoding is copied in 8-bit lines"},
      {{}, "..x\r\n--b\r\n", ".x", "no encoding: 8-bit lines, dot rule applied"},
      {{"Content-Transfer-Encoding: BASE64"}, base64 + "--b\r\n", data, "base64"},
      {{"Content-Transfer-Encoding: quoted-printable"}, qp + "--b\r\n", data, "quoted-printable"},
      {{"Content-Type: multipart/mixed; boundary=b", "Content-Transfer-Encoding: base64"},
       "YWJj\r\n--b\r\n",
       "YWJj",
       "a multipart part's base64 is no encoding"},
      {{"Content-Type: application/mac-binhex40"},
       binhex + "--b\r\n",
       "mac data",
       "BinHex 4.0 by its type"},
      {{"Content-Transfer-Encoding: binhex40"},
       binhex + "--b\r\n",
       "mac data",
       "BinHex 4.0 by its name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    // A multipart part's base64 is copied undecoded. BinHex is chosen either by the content type
    // or by the encoding name.
    const BodyResult got = ReadPartBody(c.header, c.body);
    EXPECT_EQ(got.bytes, c.want);
    // Every body ends at "--b", so every case hands on a next decoder.
    EXPECT_TRUE(got.next);
  }
}

TEST(MIMEPartBody, APartEndsAtADelimiterACloseDelimiterOrTheEndLine) {
  struct Case {
    std::string body;
    BodyResult want;
    const char* source;
  } cases[] = {
      {"a\r\n--B\r\nnext\r\n", {"a", true, false, 1, "next"}, "a delimiter, letter case ignored"},
      {"a\r\n--b--\r\nafter\r\n", {"a", false, false, 0, "after"}, "a close delimiter pops"},
      {"a\r\n--b \r\n.\r\n",
       {"a\r\n--b ", false, true, 1, "(closed)"},
       "a delimiter with a blank after it is content; then the end line"},
      {"a\r\n.\r\nafter\r\n", {"a", false, true, 1, "after"}, "the end line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    // With no header entries the body is copied as 8-bit lines, so bytes shows where the part
    // stopped. A delimiter line is left out of the bytes, a close delimiter also pops the stack
    // and gives no next decoder, and "." ends the message.
    const BodyResult got = ReadPartBody({}, c.body);
    EXPECT_EQ(got.bytes, c.want.bytes);
    EXPECT_EQ(got.next, c.want.next);
    EXPECT_EQ(got.msg_end, c.want.msg_end);
    EXPECT_EQ(got.boundaries, c.want.boundaries);
    EXPECT_EQ(got.rest, c.want.rest);
  }
}

TEST(MIMEPartBody, TheSameBytesWhereverTheInputIsSplit) {
  const std::string data = testing::FixtureBytes().substr(0, 300);
  std::string base64;
  // Lines of 40 characters, fewer than the default 76, give more line breaks for the splits to
  // land on.
  for (const std::string& line : testing::Base64Lines(data, 40)) base64 += line + "\r\n";
  const std::string body8 = "line one\r\n..dot\r\n\r\nlast\r\n--b\r\nrest\r\n";
  for (std::size_t split = 1; split < body8.size() + 40; ++split) {
    SCOPED_TRACE(split);
    // For every split, "..dot" loses one dot, the blank line survives as CR LF between its
    // neighbours, and nothing after "--b" is written.
    EXPECT_EQ(ReadPartBody({}, body8, split).bytes, "line one\r\n.dot\r\n\r\nlast");
  }
  for (std::size_t split = 1; split < base64.size() + 40; ++split) {
    SCOPED_TRACE(split);
    EXPECT_EQ(ReadPartBody({"Content-Transfer-Encoding: base64"}, base64 + "--b\r\n", split).bytes,
              data);
  }
}

TEST(MIMEPartBody, SevenBitReadingTurnsHighBytesIntoQuestionMarksBeforeTheDelimiterTest) {
  // A base64 line "--b" and 0xE9 reads as "--b?": the delimiter of "b?".
  TIdMessage message;
  message.MIMEBoundary().Push("b?", -1);
  OnConnection on(message, "Content-Transfer-Encoding: base64\r\n\r\nYWJj\r\n--b\xE9\r\nnext\r\n");
  on.decoder.ReadHeader();
  TIdMemoryStream out;
  bool end = true;
  // The high byte is replaced before the line is compared, so "--b\xE9" ends the part instead of
  // being fed to base64. out holds only the decoded "abc", and Rest shows the line after the
  // delimiter.
  EXPECT_NE(on.decoder.ReadBody(&out, end), nullptr);
  EXPECT_FALSE(end);
  EXPECT_EQ(out.Bytes(), "abc");
  EXPECT_EQ(on.Rest(), "next");
}

TEST(MIMEPartBody, WithoutADestinationTheBodyIsStillRead) {
  TIdMessage message;
  message.MIMEBoundary().Push("b", -1);
  OnConnection on(message, "\r\nsome\r\ntext\r\n--b\r\nnext\r\n");
  on.decoder.ReadHeader();
  bool end = true;
  // With a null destination the body is still consumed up to "--b". The next decoder and Rest both
  // show that the read went that far.
  EXPECT_NE(on.decoder.ReadBody(nullptr, end), nullptr);
  EXPECT_FALSE(end);
  EXPECT_EQ(on.Rest(), "next");
}

TEST(MIMEPartBody, ABinHexErrorComesAfterThePartWasRead) {
  TIdMessage message;
  message.MIMEBoundary().Push("b", -1);
  OnConnection on(message,
                  "Content-Type: application/mac-binhex40\r\n\r\n"
                  ":no closing colon\r\n--b\r\nnext\r\n");
  on.decoder.ReadHeader();
  TIdMemoryStream out;
  bool end = false;
  // The missing closing colon is reported only after the part has been read to its delimiter.
  EXPECT_THROW(on.decoder.ReadBody(&out, end), EIdMissingColon);
  EXPECT_EQ(out.Size(), 0);
  // Nothing reached out, and the wire already stands at the line after "--b".
  EXPECT_EQ(on.Rest(), "next");
}

}  // namespace
}  // namespace kvmail
