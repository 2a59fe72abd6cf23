// Uuencoded and xxencoded blocks: which lines start one, and how a block's
// lines are decoded and where it ends.
#include "coders/uue_decoder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "message/message.h"
#include "platform/net_errors.h"
#include "platform/tcp_stream.h"
#include "tests/coders/test_encoders.h"
#include "tests/support/fake_transport.h"

namespace kvmail {
namespace {

TEST(UUERecogniser, StartsABlockAtAWellFormedBeginLine) {
  // A start line needs "begin" in any letter case, a space, a mode number that is not 0, and a
  // space as the tenth character. The name is everything after that space. Four mode digits push
  // the space off the tenth position, and a mode that is not a number counts as 0.
  struct Case {
    std::string line;
    bool starts;
    std::string filename;
    const char* source;
  } cases[] = {
      {"begin 644 photo.jpg", true, "photo.jpg", "the usual form"},
      {"BEGIN 600 a b.txt", true, "a b.txt", "any letter case; the rest of the line is the name"},
      {"begin  64 x", true, "x", "the mode is trimmed"},
      {"begin 644 ", true, "", "a name may be empty"},
      {"begin 0644 x", false, "", "four digits put no space at the 10th character"},
      {"begin abc x", false, "", "no number counts 0"},
      {"begin 000 x", false, "", "0 starts nothing"},
      {"begin 644", false, "", "too short for the space"},
      {"begin-644 x", false, "", "no space after begin"},
      {" begin 644 x", false, "", "not at the start of the line"},
  };
  TIdMessage message;
  const TIdMessageDecoderInfoUUE info;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    // A start line yields a decoder for an attachment, owned by the message passed in; any other
    // line yields null.
    const std::unique_ptr<TIdMessageDecoder> decoder = info.CheckForStart(message, c.line);
    ASSERT_EQ(decoder != nullptr, c.starts);
    if (!decoder) continue;
    EXPECT_EQ(decoder->Filename(), c.filename);
    EXPECT_EQ(decoder->PartType(), TIdMessageCoderPartType::mcptAttachment);
    EXPECT_EQ(decoder->Owner(), &message);
  }
}

// The block after its "begin" line, read from a connection.
struct Block {
  std::string bytes;  // decoded
  // Set when the message's terminating "." line ends the block.
  bool msg_end = false;
  std::string coding;
  std::string next_line;  // what the reader reads next, or "(closed)"
};

// Feeds wire_bytes through a fake connection, reads the header and then the body, and then reads
// one more line to see where the decoder left the reader.
Block ReadBlock(const std::string& wire_bytes) {
  auto wire = std::make_shared<testing::FakeWire>();
  wire->incoming = wire_bytes;
  auto io = testing::OpenFakeIOHandler(wire);
  TIdMessage message;
  TIdMessageDecoderUUE decoder(&message, "f");
  decoder.SetSourceStream(std::make_unique<TIdTCPStream>(*io));
  decoder.ReadHeader();
  TIdMemoryStream out;
  Block block;
  // Reading a block's body hands back no further decoder.
  EXPECT_EQ(decoder.ReadBody(&out, block.msg_end), nullptr);
  block.bytes = out.Bytes();
  block.coding = decoder.CodingType();
  // A closed connection becomes the "(closed)" marker, showing that the decoder consumed every
  // line.
  try {
    block.next_line = io->ReadLn();
  } catch (const EIdConnClosedGracefully&) {
    block.next_line = "(closed)";
  }
  return block;
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
}

TEST(UUEBlock, DecodesUntilItsEndLine) {
  const std::string data = testing::FixtureBytes();
  const std::string uue = Lines(testing::LengthPrefixedLines(data, testing::kUUEAlphabet));
  const std::string xxe = Lines(testing::LengthPrefixedLines(data, testing::kXXEAlphabet));
  struct Case {
    std::string wire;
    Block want;
    const char* source;
  } cases[] = {
      {uue + "`\r\nend\r\nafter\r\n",
       {data, false, "UUE", "after"},
       "uuencode, chosen by the first line's M; the fill line is skipped"},
      {xxe + "+\r\nend\r\nafter\r\n",
       {data, false, "XXE", "after"},
       "xxencode, chosen by its h; its fill line is skipped"},
      {"\"2&D \r\n  End \t\r\nafter\r\n",
       {"Hi", false, "UUE", "after"},
       "end in any letter case, with blanks around it"},
      {"\"2&D \r\n\r\n  \r\n`\r\nend\r\n",
       {"Hi", false, "UUE", "(closed)"},
       "blank lines inside the block are skipped"},
      {"\"2&D \r\n.\r\nafter\r\n",
       {"Hi", true, "UUE", "after"},
       "the end of the message ends the block"},
      {".\r\nafter\r\n", {"", true, "", "after"}, "a block cut off at once"},
      {"\r\n\"2&D \r\nend\r\n",
       {"", false, "", "\"2&D "},
       "an empty first line: nothing decoded, the lines go back to the reader"},
      {"`\r\nend\r\nafter\r\n", {"", false, "UUE", "after"}, "an empty file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const Block got = ReadBlock(c.wire);
    EXPECT_EQ(got.bytes, c.want.bytes);
    EXPECT_EQ(got.msg_end, c.want.msg_end);
    EXPECT_EQ(got.coding, c.want.coding);
    EXPECT_EQ(got.next_line, c.want.next_line);
  }
}

TEST(UUEBlock, AFirstLineOfNeitherCodingRaisesOnceItIsRead) {
  // "V" is the first character above the uuencode range, "z" the usual test.
  for (const char* first : {"z123", "V123", "{abc"}) {
    SCOPED_TRACE(first);
    auto wire = std::make_shared<testing::FakeWire>();
    wire->incoming = std::string(first) + "\r\nnext\r\n";
    auto io = testing::OpenFakeIOHandler(wire);
    TIdMessageDecoderUUE decoder(nullptr, "f");
    decoder.SetSourceStream(std::make_unique<TIdTCPStream>(*io));
    TIdMemoryStream out;
    bool end = false;
    try {
      decoder.ReadBody(&out, end);
      ADD_FAILURE() << "no exception";
    } catch (const EIdException& e) {
      EXPECT_EQ(e.what(), kMsgUnrecognizedUUEEncodingScheme);
    }
    // Only the line that failed is consumed; the reader still delivers the next one.
    EXPECT_EQ(io->ReadLn(), "next");
  }
}

}  // namespace
}  // namespace kvmail
