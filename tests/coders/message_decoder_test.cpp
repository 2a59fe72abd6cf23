// The decoder framework: the registry's order and lookup, and the line
// reading every decoder shares, from a connection (split reads joined) and
// from a plain stream (any line end).
#include "coders/message_decoder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "coders/mime_decoder.h"
#include "coders/uue_decoder.h"
#include "message/message.h"
#include "platform/net_errors.h"
#include "platform/tcp_stream.h"
#include "tests/support/fake_transport.h"

namespace kvmail {
namespace {

using testing::FakeWire;

// A decoder with nothing of its own, for the shared line reading.
class LineDecoder final : public TIdMessageDecoder {
 public:
  explicit LineDecoder(std::string name = {})
      : TIdMessageDecoder(nullptr), name_(std::move(name)) {}
  std::unique_ptr<TIdMessageDecoder> ReadBody(TIdStream*, bool& VMsgEnd) override {
    VMsgEnd = false;
    return nullptr;
  }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

// Recognises lines that begin with its prefix; the decoder carries its name.
class PrefixInfo final : public TIdMessageDecoderInfo {
 public:
  PrefixInfo(std::string prefix, std::string name)
      : prefix_(std::move(prefix)), name_(std::move(name)) {}
  std::unique_ptr<TIdMessageDecoder> CheckForStart(TIdMessage&,
                                                   std::string_view line) const override {
    if (!line.starts_with(prefix_)) return nullptr;
    return std::make_unique<LineDecoder>(name_);
  }

 private:
  std::string prefix_;
  std::string name_;
};

std::string NameOf(const std::unique_ptr<TIdMessageDecoder>& decoder) {
  return decoder ? static_cast<const LineDecoder&>(*decoder).name() : "none";
}

TEST(DecoderRegistry, AsksItsRowsInRegistrationOrder) {
  TIdMessage message;
  TIdMessageDecoderList list;
  EXPECT_EQ(NameOf(list.CheckForStart(message, "anything")), "none");  // nothing registered
  list.RegisterDecoder("Wide", std::make_unique<PrefixInfo>("be", "wide"));
  list.RegisterDecoder("Narrow", std::make_unique<PrefixInfo>("begin", "narrow"));
  EXPECT_EQ(NameOf(list.CheckForStart(message, "begin 644 x")), "wide");
  EXPECT_EQ(NameOf(list.CheckForStart(message, "plain text")), "none");
  EXPECT_EQ(list.Count(), 2);
}

TEST(DecoderRegistry, ByNameIgnoresCaseAndNamesWhatItLacks) {
  TIdMessageDecoderList list;
  list.RegisterDecoder("Narrow", std::make_unique<PrefixInfo>("begin", "narrow"));
  TIdMessage message;
  EXPECT_EQ(NameOf(list.ByName("NARROW").CheckForStart(message, "begin")), "narrow");
  try {
    list.ByName("XXE");
    ADD_FAILURE() << "no exception";
  } catch (const EIdException& e) {
    EXPECT_STREQ(e.what(), "Message decoder not found: XXE");
  }
}

TEST(DecoderRegistry, TheProcessRegistryHoldsMIMEThenUUE) {
  const TIdMessageDecoderList& registry = MessageDecoders();
  EXPECT_EQ(registry.Count(), 2);
  EXPECT_NE(dynamic_cast<const TIdMessageDecoderInfoMIME*>(&registry.ByName("mime")), nullptr);
  EXPECT_NE(dynamic_cast<const TIdMessageDecoderInfoUUE*>(&registry.ByName("uue")), nullptr);

  // A line both kinds would take goes to MIME: a message whose whole body is
  // base64 turns even a "begin" line into its first body line.
  TIdMessage message;
  message.SetContentTransferEncoding("base64");
  EXPECT_NE(dynamic_cast<TIdMessageDecoderMIME*>(
                registry.CheckForStart(message, "begin 644 x.bin").get()),
            nullptr);
  message.SetContentTransferEncoding("");
  EXPECT_NE(
      dynamic_cast<TIdMessageDecoderUUE*>(registry.CheckForStart(message, "begin 644 x.bin").get()),
      nullptr);
}

// A decoder reading `bytes` from a connection.
struct OnConnection {
  explicit OnConnection(const std::string& bytes, std::size_t read_cap = 4096) {
    wire->incoming = bytes;
    wire->read_cap = read_cap;
    io = testing::OpenFakeIOHandler(wire);
    decoder.SetSourceStream(std::make_unique<TIdTCPStream>(*io));
  }
  std::shared_ptr<FakeWire> wire = std::make_shared<FakeWire>();
  std::unique_ptr<TIdIOHandler> io;
  LineDecoder decoder;
};

TEST(DecoderLines, FromTheConnectionALineOfAnyLengthComesBackWhole) {
  const std::string long_line(2 * kMaxLineLength + 100, 'x');
  OnConnection on(long_line + "\r\n" + long_line + "\nnext\r\n", 1000);
  EXPECT_EQ(on.decoder.ReadLn("\r\n"), long_line);
  // With the terminator LF a CR before it goes too.
  EXPECT_EQ(on.decoder.ReadLn("\n"), long_line);
  EXPECT_EQ(on.decoder.ReadLn(), "next");
}

TEST(DecoderLines, FromTheConnectionTheTerminatorAndEncodingAreTheCallers) {
  OnConnection on("a\nb\r\nc\xE9\r\nd\xE9\r\n");
  EXPECT_EQ(on.decoder.ReadLn("\r\n"), "a\nb");  // a bare LF stays in the line
  EXPECT_EQ(on.decoder.ReadLn("\n"), "c?");      // the connection's default: 7-bit
  EXPECT_EQ(on.decoder.ReadLn("\n", &EightBitEncoding()), "d\u00E9");
}

TEST(DecoderLines, FromAPlainStreamAnyLineEndEndsALine) {
  TIdMemoryStream stream(std::string("crlf\r\nlf\ncr\rlast"));
  LineDecoder decoder;
  decoder.SetSourceStream(stream);
  EXPECT_FALSE(decoder.FreeSourceStream());
  for (const char* want : {"crlf", "lf", "cr", "last"}) {
    EXPECT_EQ(decoder.ReadLn("\r\n"), want);
  }
  // Past the end a read fails as a closed connection would, rather than
  // giving empty lines for ever.
  EXPECT_THROW(decoder.ReadLn(), EIdConnClosedGracefully);
}

TEST(DecoderLines, ReadLnRFCAppliesTheDotRule) {
  struct Case {
    std::string line;
    bool end;
    std::string want;
    const char* source;
  } cases[] = {
      {".", true, ".", "the end line, returned as it is"},
      {"..", false, ".", "a stuffed dot"},
      {"..x", false, ".x", "the first of two leading dots goes"},
      {".x", false, ".x", "a single leading dot stays"},
      {"x.", false, "x.", "dots elsewhere stay"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    auto stream = std::make_unique<TIdMemoryStream>(c.line + "\r\n");
    LineDecoder decoder;
    decoder.SetSourceStream(std::move(stream));
    EXPECT_TRUE(decoder.FreeSourceStream());
    bool end = !c.end;
    EXPECT_EQ(decoder.ReadLnRFC(end), c.want);
    EXPECT_EQ(end, c.end);
  }
  OnConnection on("x\r\n");
  bool end = false;
  EXPECT_EQ(on.decoder.ReadLnRFC(end, "\r\n", "x"), "x");  // another delimiter
  EXPECT_TRUE(end);
}

TEST(DecoderLines, ADecoderWithoutSourceRaises) {
  LineDecoder decoder;
  EXPECT_THROW(decoder.ReadLn(), EIdException);
}

}  // namespace
}  // namespace kvmail
