/*
 * Tests TIdIOHandler over a FakeWire, a scripted peer that can split its bytes, cap each receive,
 * stall or close at the end, or fail at a chosen call. Line reads end at LF and drop one CR before
 * it. A line may be no longer than the maximum, counting that CR. ReadLn throws on an over-long
 * line and skips it, while ReadLnSplit hands it out in pieces. The RFC variants and Capture add
 * the dot rule. Further cases cover time-outs, graceful close, the per-reply read limit,
 * encodings, Connected and Opened, and TIdTCPStream.
 */
#include "platform/io_handler.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include "platform/net_errors.h"
#include "platform/tcp_stream.h"
#include "tests/support/fake_transport.h"

namespace kvmail {
namespace {

using testing::FakeWire;
using testing::OpenFakeIOHandler;

// A peer that sends incoming and keeps the defaults for everything else, under which it closes
// once the data is served.
std::shared_ptr<FakeWire> Wire(std::string incoming) {
  auto wire = std::make_shared<FakeWire>();
  wire->incoming = std::move(incoming);
  return wire;
}

// Reads lines until the peer's close; an over-long line shows as "<too long>".
std::vector<std::string> ReadAllLines(TIdIOHandler& io) {
  std::vector<std::string> lines;
  for (;;) {
    try {
      // The failing ReadLn has consumed the over-long line, so the loop goes on with the next one.
      lines.push_back(io.ReadLn());
    } catch (const EIdReadLnMaxLineLengthExceeded&) {
      lines.push_back("<too long>");
    } catch (const EIdConnClosedGracefully&) {
      return lines;
    }
  }
}

// Split reads until the peer's close; a piece with the split flag ends in "+".
std::vector<std::string> ReadAllPieces(TIdIOHandler& io, std::string_view terminator = "\n") {
  std::vector<std::string> pieces;
  for (;;) {
    bool split = false;
    try {
      // ReadLnSplit sets split when it cut the piece at the length limit before any terminator.
      pieces.push_back(io.ReadLnSplit(split, terminator));
    } catch (const EIdConnClosedGracefully&) {
      return pieces;
    }
    if (split) pieces.back() += '+';
  }
}

using Reader = std::function<std::vector<std::string>(TIdIOHandler&)>;

// Feeds `input` in two parts for every split point, and again one byte per
// receive; every delivery must read the same.
void ExpectAtEverySplit(const std::string& input, const Reader& read,
                        const std::vector<std::string>& want, std::size_t max_line = kMaxLineLength) {
  // Split points run from 0 to the input's size, so every byte boundary is tried. One extra round
  // caps receives at one byte. split_at and read_cap are each set on their own.
  for (std::size_t split = 0; split <= input.size() + 1; ++split) {
    auto wire = Wire(input);
    if (split <= input.size()) {
      wire->split_at = split;
    } else {
      wire->read_cap = 1;
    }
    SCOPED_TRACE(split <= input.size() ? "split at " + std::to_string(split) : "one byte per read");
    auto io = OpenFakeIOHandler(wire);
    // Each iteration opens a new handler, so the limit is set again before any read.
    io->SetMaxLineLength(max_line);
    EXPECT_EQ(read(*io), want);
  }
}

TEST(IOHandlerReadLn, EndsLinesAtLFAndDropsOneCRBeforeIt) {
  struct Case {
    std::string input;
    std::vector<std::string> lines;
    const char* source;
  };
  // A CR is dropped only right before the LF. Bytes after the last LF never come back as a line,
  // because the peer closes first.
  const Case cases[] = {
      {"abc\r\n", {"abc"}, "CR LF"},
      {"abc\n", {"abc"}, "bare LF"},
      {"a\rb\r\n", {"a\rb"}, "a CR elsewhere stays"},
      {"abc\r\r\n", {"abc\r"}, "only one CR goes"},
      {"\r\n\n", {"", ""}, "empty lines"},
      {"x\r\ny\nz", {"x", "y"}, "an unfinished last line is not a line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    ExpectAtEverySplit(c.input, ReadAllLines, c.lines);
  }
}

TEST(IOHandlerReadLn, EnforcesTheLimitOnceTheLFHasArrived) {
  // The limit counts the CR. So 16383 bytes plus a CR fit, while 16384 bytes plus a CR are one
  // over.
  const std::string at_limit(kMaxLineLength, 'x');
  const std::string over(kMaxLineLength + 1, 'y');
  struct Case {
    std::string input;
    std::vector<std::string> lines;
    const char* source;
  };
  const Case cases[] = {
      {at_limit + "\nok\n", {at_limit, "ok"}, "16384 bytes before LF"},
      {at_limit.substr(1) + "\r\nok\n", {at_limit.substr(1), "ok"}, "16384 with the CR counted"},
      {at_limit + "\r\nok\n", {"<too long>", "ok"}, "16385 with the CR counted"},
      {over + "\nok\n", {"<too long>", "ok"}, "16385 bytes: consumed, then the next line"},
      {over + over + over + "\n\n", {"<too long>", ""}, "far over the limit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    // Receive caps from one byte up to 1 MiB show the limit holds however the line arrives,
    // including when one receive brings the whole over-long line and the next one.
    for (std::size_t cap : {std::size_t{1}, std::size_t{1000}, kMaxLineLength, kMaxLineLength + 1,
                            std::size_t{1} << 20}) {
      SCOPED_TRACE("read cap " + std::to_string(cap));
      auto wire = Wire(c.input);
      wire->read_cap = cap;
      auto io = OpenFakeIOHandler(wire);
      EXPECT_EQ(ReadAllLines(*io), c.lines);
    }
  }
}

TEST(IOHandlerReadLn, ALimitOfFourAtEverySplitPoint) {
  // With a limit of 4 the CR counts: ab plus CR is 3 and abc plus CR is 4, so both fit. abcd plus
  // CR is 5 and is too long, like abcde.
  ExpectAtEverySplit("abcd\nabcde\nab\r\nabc\r\nabcd\r\n\n", ReadAllLines,
                     {"abcd", "<too long>", "ab", "abc", "<too long>", ""}, 4);
}

TEST(IOHandlerReadLn, APeerThatNeverSendsLFCannotGrowTheBuffer) {
  // Four MiB with no LF, served 64 KiB at a time, then a stall until the 50 ms time-out.
  auto wire = Wire(std::string(std::size_t{4} << 20, 'x'));
  wire->read_cap = 65536;
  wire->at_end = FakeWire::AtEnd::kStall;
  auto io = OpenFakeIOHandler(wire);
  io->SetReadTimeout(50);
  EXPECT_THROW(io->ReadLn(), EIdReadTimeout);
  // Every byte was received, yet the buffer stays within one line's limit, so the excess was
  // dropped as it arrived.
  EXPECT_EQ(wire->served, wire->incoming.size());
  EXPECT_LE(io->InputBufferSize(), kMaxLineLength);

  // When the LF finally comes, the over-long line fails and the next one reads.
  wire->incoming += "xx\r\nnext\r\n";
  EXPECT_THROW(io->ReadLn(), EIdReadLnMaxLineLengthExceeded);
  EXPECT_EQ(io->ReadLn(), "next");
}

// A time-out can interrupt the dropping of an over-long line. Only a read of
// the same kind goes on dropping it; every other read starts afresh with the
// bytes that follow, and a short line after the long one is never lost.
TEST(IOHandlerReadLn, ATimeOutInsideAnOverLongLineLeavesNoStateForOtherReads) {
  struct Case {
    const char* read;
    std::function<std::vector<std::string>(TIdIOHandler&)> next_reads;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"ReadLn goes on dropping the line",
       [](TIdIOHandler& io) {
         std::vector<std::string> got;
         try {
           io.ReadLn();
         } catch (const EIdReadLnMaxLineLengthExceeded&) {
           got.push_back("<too long>");
         }
         got.push_back(io.ReadLn());
         return got;
       },
       {"<too long>", "short"}},
      {"ReadLnRFC goes on dropping the line",
       [](TIdIOHandler& io) {
         std::vector<std::string> got;
         bool end = false;
         // Carrying on with the drop consumes everything up to tail's LF, so the long line fails
         // once more and the next read gets short.
         EXPECT_THROW(io.ReadLnRFC(end), EIdReadLnMaxLineLengthExceeded);
         got.push_back(io.ReadLnRFC(end));
         return got;
       },
       {"short"}},
      {"ReadLnSplit starts afresh",
       [](TIdIOHandler& io) {
         std::vector<std::string> got;
         // split starts true, so the check below proves that ReadLnSplit cleared it.
         bool split = true;
         got.push_back(io.ReadLnSplit(split));
         EXPECT_FALSE(split);
         got.push_back(io.ReadLnSplit(split));
         return got;
       },
       {"tail", "short"}},
      {"ReadBytes starts afresh",
       [](TIdIOHandler& io) {
         char bytes[64];
         // A raw read sees the bytes delivered after the time-out as they came, with no drop
         // applied.
         const std::size_t n = io.ReadBytes(bytes, sizeof bytes);
         return std::vector<std::string>{std::string(bytes, n)};
       },
       {"tail\r\nshort\r\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.read);
    // 16484 bytes with no LF, so the over-long line is being dropped when the stall makes ReadLn
    // time out.
    auto wire = Wire(std::string(kMaxLineLength + 100, 'x'));
    wire->at_end = FakeWire::AtEnd::kStall;
    auto io = OpenFakeIOHandler(wire);
    io->SetReadTimeout(20);
    EXPECT_THROW(io->ReadLn(), EIdReadTimeout);
    // What a drop keeps back is at most a partial terminator.
    EXPECT_EQ(io->InputBufferSize(), 0u);
    wire->incoming += "tail\r\nshort\r\n";
    EXPECT_EQ(c.next_reads(*io), c.want);
  }
}

// A read that searched the buffer for one terminator and timed out must not
// keep another terminator's read from finding its own in the same bytes (found
// by fuzzing: the line came back with its LF inside).
TEST(IOHandlerReadLn, ASearchForOneTerminatorDoesNotHideAnother) {
  struct Case {
    const char* incoming;
    std::string_view first;
    std::string_view second;
    const char* want;
  };
  // In each row the first terminator never occurs, so that read times out. The second terminator
  // lies in the same buffered bytes and must still be found at its first place.
  const Case cases[] = {
      {"one\ntwo", "\r\n", "\n", "one"},
      {"one\r\ntwo", "END", "\n", "one"},
      {"a.b\nc", "END", ".", "a"},
      {"abEND", "\n", "END", "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " then " + std::string(c.second));
    // Both a split read and a view read must find the second terminator.
    for (const bool split_read : {false, true}) {
      auto wire = Wire(c.incoming);
      wire->at_end = FakeWire::AtEnd::kStall;
      auto io = OpenFakeIOHandler(wire);
      io->SetReadTimeout(20);
      io->SetMaxLineLength(8);
      bool split = true;
      EXPECT_THROW(io->ReadLnSplit(split, c.first), EIdReadTimeout);
      if (split_read) {
        EXPECT_EQ(io->ReadLnSplit(split, c.second), c.want);
        EXPECT_FALSE(split);
      } else {
        EXPECT_EQ(io->ReadLnView(c.second), c.want);
      }
    }
  }
}

TEST(IOHandlerReadLnView, ViewsTheBufferUntilTheNextRead) {
  // Receives of five bytes and a limit of 4 make the first view stop at the limit with split set.
  auto wire = Wire("first\r\n..dot\r\n.\r\nabcdefgh\n");
  wire->read_cap = 5;
  auto io = OpenFakeIOHandler(wire);
  io->SetMaxLineLength(4);
  bool split = false;
  // A view points into the handler's buffer and holds only until the next read, so each result is
  // compared at once.
  EXPECT_EQ(io->ReadLnView("\n", &split), "firs");
  EXPECT_TRUE(split);
  EXPECT_EQ(io->ReadLnView("\n", &split), "t");
  EXPECT_FALSE(split);
  io->SetMaxLineLength(kMaxLineLength);
  bool end = true;
  // Back at the full limit, the RFC view removes the stuffed dot and then reports the end mark.
  EXPECT_EQ(io->ReadLnRFCView(end), ".dot");
  EXPECT_FALSE(end);
  EXPECT_EQ(io->ReadLnRFCView(end), ".");
  EXPECT_TRUE(end);
  // Bytes above 127 are not touched by a view.
  wire->incoming += "caf\xE9\r\n";
  EXPECT_EQ(io->ReadLnView(), "abcdefgh");
  EXPECT_EQ(io->ReadLnView(), "caf\xE9");
}

TEST(IOHandlerReadLn, PeerCloseBeforeTheLFIsAGracefulClose) {
  // The peer sends one whole line and a partial one, then closes.
  auto io = OpenFakeIOHandler(Wire("+OK\r\npartial"));
  EXPECT_EQ(io->ReadLn(), "+OK");
  try {
    // The partial line is not returned; the close raises the graceful-close error instead.
    io->ReadLn();
    FAIL() << "no exception";
  } catch (const EIdConnClosedGracefully& e) {
    EXPECT_EQ(e.what(), kMsgConnClosedGracefully);
  }
  // A closed peer stays closed: no further receive is attempted.
  EXPECT_THROW(io->ReadLn(), EIdConnClosedGracefully);
}

TEST(IOHandlerReadLn, ReadTimeoutRaises) {
  // Two bytes of an unfinished reply arrive before the stall.
  auto wire = Wire("+OK\r\n+O");
  wire->at_end = FakeWire::AtEnd::kStall;
  auto io = OpenFakeIOHandler(wire);
  io->SetReadTimeout(100);
  EXPECT_EQ(io->ReadLn(), "+OK");
  try {
    io->ReadLn();
    FAIL() << "no exception";
  } catch (const EIdReadTimeout& e) {
    EXPECT_EQ(e.what(), kMsgReadTimedOut);
  }
  // What had arrived stays unread.
  EXPECT_EQ(io->InputBufferSize(), 2u);
}

TEST(IOHandlerReadLnSplit, ReturnsPiecesOfTheLimitAndReportsTheSplit) {
  // With a limit of 4, ten letters come as abcd, efgh and then ij with no split. abcd plus LF is
  // exactly 4 and comes whole. abcd plus CR LF is 5, so abcd is split off and the CR is left as an
  // empty last piece.
  ExpectAtEverySplit("abcdefghij\r\nxy\nabcd\nabcd\r\n", [](TIdIOHandler& io) { return ReadAllPieces(io); },
                     {"abcd+", "efgh+", "ij", "xy", "abcd", "abcd+", ""}, 4);
}

TEST(IOHandlerReadLnSplit, JoinsALongLineBackWhole) {
  std::string line;
  // Builds a line two and a half times the limit long, so ReadLnSplit must hand it out in three
  // pieces.
  for (std::size_t i = 0; line.size() < kMaxLineLength * 5 / 2; ++i) line += static_cast<char>('a' + i % 26);
  for (std::size_t cap : {std::size_t{1}, std::size_t{999}, kMaxLineLength}) {
    auto wire = Wire(line + "\r\nnext\r\n");
    wire->read_cap = cap;
    auto io = OpenFakeIOHandler(wire);
    std::string joined;
    int pieces = 0;
    bool split = true;
    // Pieces are joined until one comes without the split flag, which marks the line's last piece.
    while (split) {
      joined += io->ReadLnSplit(split);
      ++pieces;
    }
    EXPECT_EQ(joined, line);
    EXPECT_EQ(pieces, 3);
    EXPECT_EQ(io->ReadLn(), "next");
  }
}

TEST(IOHandlerReadLnSplit, TakesOtherTerminatorsAndKeepsTheirCR) {
  // With END as the terminator no CR is dropped: the CR after the first END starts the second
  // piece.
  ExpectAtEverySplit("abEND\rxEND", [](TIdIOHandler& io) { return ReadAllPieces(io, "END"); },
                     {"ab", "\rx"});
  // abcde at a limit of 4 splits into abcd and e, and the END right after the first END gives an
  // empty piece.
  ExpectAtEverySplit("abcdeENDEND", [](TIdIOHandler& io) { return ReadAllPieces(io, "END"); },
                     {"abcd+", "e", ""}, 4);
}

TEST(IOHandlerReadLnRFC, AppliesTheDotRule) {
  // These calls apply the dot rule: two dots give one dot, but that line does not end the data.
  auto io = OpenFakeIOHandler(Wire("..\r\n.abc\r\n..x\r\n.\r\n"));
  bool end = true;
  EXPECT_EQ(io->ReadLnRFC(end), ".");
  EXPECT_FALSE(end);
  EXPECT_EQ(io->ReadLnRFC(end), ".abc");
  EXPECT_FALSE(end);
  EXPECT_EQ(io->ReadLnRFC(end), ".x");
  EXPECT_EQ(io->ReadLnRFC(end), ".");
  EXPECT_TRUE(end);
}

TEST(IOHandlerCapture, CollectsLinesUpToTheEndMark) {
  const std::string input = "a\r\n..b\r\n.c\r\n\r\n.\r\nrest\r\n";
  ExpectAtEverySplit(input, [](TIdIOHandler& io) {
    // Capture clears the list first, so the stale entry must be gone. It stops after the end mark
    // and leaves the next line for ReadLn.
    std::vector<std::string> lines = {"stale"};
    io.Capture(lines);
    lines.push_back("after: " + io.ReadLn());
    return lines;
  }, {"a", ".b", ".c", "", "after: rest"});
}

TEST(IOHandlerCapture, WritesLinesToAStreamInTheEncoding) {
  // Lines that end in a bare LF or in CR LF are both written back with CR LF, and the stuffed dot
  // is removed.
  const std::string input = "caf\xE9\n..\r\n\xFF\r\n.\r\n";
  {
    auto io = OpenFakeIOHandler(Wire(input));
    TIdMemoryStream out;
    // With the eight-bit encoding, bytes above 127 pass through; the default encoding in the next
    // block turns each one into a question mark.
    io->Capture(out, &EightBitEncoding());
    EXPECT_EQ(out.Bytes(), "caf\xE9\r\n.\r\n\xFF\r\n");
  }
  {
    auto io = OpenFakeIOHandler(Wire(input));
    TIdMemoryStream out;
    io->Capture(out);
    EXPECT_EQ(out.Bytes(), "caf?\r\n.\r\n?\r\n");
  }
  {
    auto io = OpenFakeIOHandler(Wire("a\r\nb\r\n"));
    TIdMemoryStream out;
    // Without an end mark the close raises, but the lines captured so far stay in the stream.
    EXPECT_THROW(io->Capture(out), EIdConnClosedGracefully);
    EXPECT_EQ(out.Bytes(), "a\r\nb\r\n");
  }
}

// The read limit bounds what one reply brings, whatever the receive sizes: a
// capture of exactly the limit completes, one byte more closes the connection.
TEST(IOHandlerReadLimit, BoundsTheBytesReceivedUntilTheNextWrite) {
  const std::string reply = "a\r\nbb\r\n.\r\n";  // 11 bytes
  struct Case {
    std::size_t limit;
    bool completes;
  };
  // Limits of 11 and 10 bytes are each tried with receives of 1, 4 or unbounded size; kNoReadLimit
  // serves as the unbounded receive cap.
  for (const Case c : {Case{reply.size(), true}, Case{reply.size() - 1, false}}) {
    for (const std::size_t cap : {std::size_t{1}, std::size_t{4}, kNoReadLimit}) {
      SCOPED_TRACE("limit " + std::to_string(c.limit) + ", receives of at most " +
                   std::to_string(cap));
      auto wire = Wire(reply);
      wire->read_cap = cap;
      // The peer stalls rather than closes at the end, so in the short case only the read limit
      // can end the capture.
      wire->at_end = FakeWire::AtEnd::kStall;
      auto io = OpenFakeIOHandler(wire);
      io->SetReadLimit(c.limit);
      std::vector<std::string> lines;
      if (c.completes) {
        io->Capture(lines);
        EXPECT_EQ(lines, (std::vector<std::string>{"a", "bb"}));
        EXPECT_TRUE(io->Opened());
      } else {
        // Going over the limit closes the transport, after which reads fail as not connected.
        EXPECT_THROW(io->Capture(lines), EIdReadLimitExceeded);
        EXPECT_TRUE(wire->closed);
        EXPECT_FALSE(io->Opened());
        EXPECT_FALSE(io->Connected());
        EXPECT_THROW(io->ReadLn(), EIdNotConnected);
      }
    }
  }
}

TEST(IOHandlerReadLimit, AWriteOrANewConnectionLiftsIt) {
  auto wire = Wire("one\r\ntwo\r\nthree\r\n");
  wire->read_cap = 5;  // one line per receive
  auto io = OpenFakeIOHandler(wire);
  EXPECT_EQ(io->ReadLimit(), kNoReadLimit);
  // A limit of 5 lets in exactly one five-byte line.
  io->SetReadLimit(5);
  EXPECT_EQ(io->ReadLn(), "one");
  // A write starts a new reply, so the limit goes back to none.
  io->WriteLn("NEXT");
  EXPECT_EQ(io->ReadLimit(), kNoReadLimit);
  EXPECT_EQ(io->ReadLn(), "two");

  io->SetReadLimit(1);
  // Opening a connection clears the limit too.
  io->Open("peer.test", 110, 0);
  EXPECT_EQ(io->ReadLimit(), kNoReadLimit);

  // Connected never raises, also when the bytes waiting are over the limit.
  auto flood = Wire(std::string(100, 'x'));
  flood->at_end = FakeWire::AtEnd::kStall;
  auto flooded = OpenFakeIOHandler(flood);
  // 100 waiting bytes against a limit of 10: Connected reports false and the handler ends up
  // closed.
  flooded->SetReadLimit(10);
  EXPECT_FALSE(flooded->Connected());
  EXPECT_FALSE(flooded->Opened());
}

TEST(IOHandlerEncoding, ReadsAndWritesInTheGivenEncoding) {
  auto wire = Wire("-ERR caf\xE9\r\ncaf\xE9\r\n");
  auto io = OpenFakeIOHandler(wire);
  // The default encoding turns each byte above 127 into a question mark on reading, and each
  // non-ASCII character into one on writing.
  EXPECT_EQ(io->ReadLn(), "-ERR caf?");
  EXPECT_EQ(io->ReadLn(&EightBitEncoding()), "caf\u00E9");

  io->WriteLn("za\u017C\u00F3\u0142\u0107");
  io->WriteLn("za\u017C\u00F3\u0142\u0107", &UTF8Encoding());
  io->WriteLn("\u00E9\u0142", &EightBitEncoding());
  EXPECT_EQ(wire->written,
            "za????\r\n"
            "za\u017C\u00F3\u0142\u0107\r\n"
            "\xE9?\r\n");
}

TEST(IOHandlerReadLnWait, SkipsBlankLinesAndTrims) {
  // Blank and all-whitespace lines are skipped, and the first other line is trimmed at both ends.
  auto io = OpenFakeIOHandler(Wire("\r\n  \r\n\t+OK ready \r\n"));
  EXPECT_EQ(io->ReadLnWait(), "+OK ready");
}

TEST(IOHandlerConnected, FollowsTheTransportAndUnreadData) {
  // A handler built on a connector but never opened refuses both reads and writes.
  TIdIOHandler never_opened(testing::FakeConnector(Wire("")));
  EXPECT_FALSE(never_opened.Connected());
  EXPECT_THROW(never_opened.ReadLn(), EIdNotConnected);
  EXPECT_THROW(never_opened.WriteLn("NOOP"), EIdNotConnected);

  auto stalled = Wire("");
  stalled->at_end = FakeWire::AtEnd::kStall;
  // A stalled peer that has sent nothing still counts as connected.
  EXPECT_TRUE(OpenFakeIOHandler(stalled)->Connected());

  auto io = OpenFakeIOHandler(Wire("last\r\n"));
  EXPECT_TRUE(io->Connected());  // the peer closed, but a line is unread
  EXPECT_EQ(io->ReadLn(), "last");
  EXPECT_FALSE(io->Connected());
  // Connected turns false once the closed peer's data is used up, but the handler stays open until
  // Close.
  EXPECT_TRUE(io->Opened());
  io->Close();
  EXPECT_FALSE(io->Opened());
  EXPECT_THROW(io->ReadLn(), EIdNotConnected);
}

TEST(IOHandlerConnected, ASocketErrorClosesTheTransport) {
  auto wire = Wire("+OK\r\n");
  wire->fail_at = 1;  // 0 is the connect, 1 the first receive
  auto io = OpenFakeIOHandler(wire);
  try {
    io->ReadLn();
    FAIL() << "no exception";
  } catch (const EIdSocketError& e) {
    // The scripted failure comes back as an EIdSocketError whose LastError is ECONNRESET.
    EXPECT_EQ(e.LastError(), ECONNRESET);
  }
  EXPECT_TRUE(wire->closed);
  EXPECT_FALSE(io->Opened());
  EXPECT_FALSE(io->Connected());
}

TEST(TCPStream, ReadsTheConnectionsBytesInOrder) {
  auto wire = Wire("line\r\nbytes");
  wire->read_cap = 3;
  auto io = OpenFakeIOHandler(wire);
  EXPECT_EQ(io->ReadLn(), "line");
  // The stream reads from the handler's buffer right after the line, so no received byte is lost.
  TIdTCPStream stream(*io);
  EXPECT_EQ(stream.ReadToEnd(), "bytes");
  EXPECT_EQ(stream.Position(), 5);
  // A network stream has no size, reported as -1, and it cannot seek.
  EXPECT_EQ(stream.Size(), -1);
  EXPECT_THROW(stream.SetPosition(0), EIdException);
  stream.Write("QUIT\r\n");
  EXPECT_EQ(wire->written, "QUIT\r\n");
  EXPECT_EQ(&stream.Connection(), io.get());
}

}  // namespace
}  // namespace kvmail
