/*
 * Tests TIdStreamTransport, which serves a stream's bytes as a dot-terminated message body. Lines
 * that begin with a dot are stuffed unless the stream is marked as already stuffed, a missing
 * final line end is supplied, and ".\r\n" closes the data. Each case is replayed through
 * CappedStream with several read and receive sizes, so chunk boundaries fall between a line end
 * and the dot after it. The last test drives the transport through TIdIOHandler and checks that it
 * reads from the stream's current position and rejects writes.
 */
#include "platform/stream_transport.h"

#include <gtest/gtest.h>

#include "platform/io_handler.h"

namespace kvmail {
namespace {

// A memory stream that hands out at most `cap` bytes per read, to move the
// stream's chunk boundaries across line starts.
class CappedStream final : public TIdStream {
 public:
  CappedStream(std::string bytes, std::size_t cap) : inner_(std::move(bytes)), cap_(cap) {}
  std::size_t Read(char* buffer, std::size_t count) override {
    // Clamping each read to cap_ makes the transport carry its line-start state across reads; with
    // a cap of 1, every byte arrives on its own.
    return inner_.Read(buffer, std::min(count, cap_));
  }
  void Write(std::string_view bytes) override { inner_.Write(bytes); }
  std::int64_t Position() const override { return inner_.Position(); }
  void SetPosition(std::int64_t position) override { inner_.SetPosition(position); }
  std::int64_t Size() const override { return inner_.Size(); }

 private:
  TIdMemoryStream inner_;
  std::size_t cap_;
};

// Everything the transport serves, taken `capacity` bytes per receive.
std::string Served(TIdStream& source, bool dot_stuffed, std::size_t capacity,
                   TIdLineEnds line_ends = TIdLineEnds::leAsStored) {
  TIdStreamTransport transport(source, dot_stuffed, line_ends);
  std::string out;
  char buffer[4096];
  // value() unwraps the received count. A zero count ends the loop, so the result holds everything
  // up to and including the closing end line.
  while (const std::size_t n = transport.Receive(buffer, capacity, kTimeoutInfinite).value()) {
    out.append(buffer, n);
  }
  return out;
}

TEST(StreamTransport, StuffsDotsAndSuppliesTheMissingEndLine) {
  struct Case {
    std::string stream;
    bool dot_stuffed;
    std::string served;
    const char* source;
  };
  // Worked example: "a\r\nb\r" ends in a lone CR, so the transport adds LF and then ".\r\n". An
  // empty stream gets a line end before the end line. A dot after a lone CR ("d\r.e") is not
  // stuffed, so only LF starts a new line.
  const Case cases[] = {
      {"a\r\nb\r\n", false, "a\r\nb\r\n.\r\n", "ends with CR LF: only the end line"},
      {"a\nb\n", false, "a\nb\n.\r\n", "ends with LF"},
      {"a\r\nb\r", false, "a\r\nb\r\n.\r\n", "ends with CR: LF and the end line"},
      {"a\r\nb", false, "a\r\nb\r\n.\r\n", "unfinished last line"},
      {"", false, "\r\n.\r\n", "empty stream"},
      {".\r\n..x\n.y\nz.\n", false, "..\r\n...x\n..y\nz.\n.\r\n", "lines starting with a dot"},
      {".", false, "..\r\n.\r\n", "a lone dot without line end"},
      {"a.b.\r\n.c..\r\nd\r.e\n", false, "a.b.\r\n..c..\r\nd\r.e\n.\r\n",
       "dots inside lines, and after a lone CR, stay single"},
      {"..x\r\n.\r\nafter\r\n", true, "..x\r\n.\r\nafter\r\n.\r\n", "already stuffed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    // A cap of 1 << 20 lets the whole stream come in one read, as the contrast to the byte-by-byte
    // runs.
    for (std::size_t stream_cap : {std::size_t{1}, std::size_t{2}, std::size_t{1} << 20}) {
      for (std::size_t receive_cap : {std::size_t{1}, std::size_t{3}, std::size_t{4096}}) {
        SCOPED_TRACE("stream reads " + std::to_string(stream_cap) + ", receives " +
                     std::to_string(receive_cap));
        CappedStream stream(c.stream, stream_cap);
        EXPECT_EQ(Served(stream, c.dot_stuffed, receive_cap), c.served);
      }
    }
  }
}

TEST(StreamTransport, ServesBareLineFeedsAsCRLFOnRequest) {
  struct Case {
    std::string stream;
    std::string served;
    const char* source;
  };
  // With leCRLF, each bare LF becomes CR LF, while CR LF and a lone CR inside a line pass
  // unchanged; a trailing lone CR still gets its LF.
  const Case cases[] = {
      {"a\nb\n", "a\r\nb\r\n.\r\n", "bare LFs, the last one too"},
      {"a\r\nb\nc", "a\r\nb\r\nc\r\n.\r\n", "CR LF stays, an unfinished line is ended"},
      {"\n\n.x\n", "\r\n\r\n..x\r\n.\r\n", "empty lines, then a stuffed dot"},
      {"a\r\r\nb\rc\n", "a\r\r\nb\rc\r\n.\r\n", "a lone CR is no line end here"},
      {"x\r", "x\r\n.\r\n", "ends with CR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    for (std::size_t stream_cap : {std::size_t{1}, std::size_t{2}, std::size_t{1} << 20}) {
      for (std::size_t receive_cap : {std::size_t{1}, std::size_t{3}, std::size_t{4096}}) {
        SCOPED_TRACE("stream reads " + std::to_string(stream_cap) + ", receives " +
                     std::to_string(receive_cap));
        CappedStream stream(c.stream, stream_cap);
        EXPECT_EQ(Served(stream, false, receive_cap, TIdLineEnds::leCRLF), c.served);
      }
    }
  }
}

TEST(StreamTransport, ReadsFromTheStreamsPositionAndNeverSends) {
  TIdMemoryStream stream("skip\r\n.kept\r\n");
  // Position 6 is just past "skip\r\n", so only ".kept" is served, and it comes back from Capture
  // as it stood in the stream.
  stream.SetPosition(6);
  TIdIOHandler io(StreamConnector(stream));
  // The host, port and timeout go unused here, since the connector reads from the stream it was
  // given.
  io.Open("", 0, 0);
  std::vector<std::string> lines;
  io.Capture(lines);
  EXPECT_EQ(lines, std::vector<std::string>{".kept"});
  // The transport has no way to send, so any write through the handler throws.
  EXPECT_THROW(io.WriteLn("QUIT"), EIdException);
}

}  // namespace
}  // namespace kvmail
