// The buffered connection's line reader over a transport fed by the input.
// The input chooses everything: its first byte the line limit (small, so
// over-long lines are common), the second whether the peer closes or goes
// silent at the end, then the sizes of the receives (255: the time runs out
// once), then a list of reads (ReadLn, ReadLnView, ReadLnSplit, ReadLnRFC,
// Capture into lines or a stream, ReadBytes, ReadLnWait, with "\n", "\r\n" or
// "." as the terminator where a read takes one); the rest is what the peer
// sends.
//
// A model follows the bytes the reads consume (the bytes received less those
// still buffered) and checks every outcome against them: a line returned is
// the bytes up to its terminator, within the limit; an over-long line is
// consumed through its terminator before the error; a split read never raises
// that error and its pieces join to the line; a time-out or a close consumes
// nothing but a line being dropped, and a drop cut short by a time-out is
// taken up again only by the same kind of read.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "platform/byte_stream.h"
#include "platform/dot_lines.h"
#include "platform/io_handler.h"
#include "platform/net_errors.h"
#include "platform/strings.h"
#include "platform/text_encoding.h"

namespace kvmail {
namespace {

constexpr std::uint8_t kTimeOut = 255;
constexpr std::string_view kTerminators[] = {"\n", "\r\n", "."};

struct Wire {
  std::string_view incoming;
  std::vector<std::size_t> sizes;
  bool close_at_end = true;
  std::size_t served = 0;
  std::size_t receives = 0;
  std::size_t time_outs = 0;
};

class InputTransport final : public TIdTransport {
 public:
  explicit InputTransport(std::shared_ptr<Wire> wire) : wire_(std::move(wire)) {}

  std::optional<std::size_t> Receive(char* buffer, std::size_t capacity, int) override {
    Wire& w = *wire_;
    const std::size_t size = w.sizes.empty() ? capacity : w.sizes[w.receives % w.sizes.size()];
    ++w.receives;
    const std::size_t left = w.incoming.size() - w.served;
    if (size == kTimeOut || (left == 0 && !w.close_at_end)) {
      ++w.time_outs;
      return std::nullopt;
    }
    const std::size_t n = std::min({size, capacity, left});
    std::memcpy(buffer, w.incoming.data() + w.served, n);
    w.served += n;
    return n;
  }
  void Send(std::string_view) override {}
  void Close() override {}

 private:
  std::shared_ptr<Wire> wire_;
};

enum class Outcome { kDone, kTooLong, kTimedOut, kClosed };

// The bytes of a line as the 8-bit encoding gave them as text.
std::string Bytes(const std::string& text) { return EightBitEncoding().GetBytes(text); }

class Model {
 public:
  Model(std::shared_ptr<Wire> wire, TIdIOHandler& handler, std::size_t max)
      : wire_(std::move(wire)), handler_(handler), max_(max) {}

  // Runs one read and checks it; the reads that take lines without splitting
  // share one kind per terminator.
  void Read(std::uint8_t op) {
    const std::string_view terminator = kTerminators[(op / 16) % 3];
    const std::size_t time_outs = wire_->time_outs;
    switch (op % 10) {
      case 0:
        Lines("\n", [&](std::vector<std::string>& out) {
          out.push_back(Bytes(handler_.ReadLn(&EightBitEncoding())));
        });
        break;
      case 1:
      case 2:
        Lines(terminator, [&](std::vector<std::string>& out) {
          out.emplace_back(handler_.ReadLnView(terminator));
        });
        break;
      case 3:
      case 4:
        Split(terminator, op % 10 == 3);
        break;
      case 5:
        Lines(
            "\n",
            [&](std::vector<std::string>& out) {
              bool end = false;
              const std::string line = Bytes(handler_.ReadLnRFC(end, &EightBitEncoding()));
              out.push_back(end ? "." : line);
              end_seen_ = end;
            },
            Dots::kOne);
        break;
      case 6:
        Lines(
            "\n",
            [&](std::vector<std::string>& out) {
              const auto to_bytes = [&] {
                for (std::string& line : out) line = Bytes(line);
              };
              try {
                handler_.Capture(out, &EightBitEncoding());
              } catch (...) {
                to_bytes();
                throw;
              }
              to_bytes();
            },
            Dots::kCapture);
        break;
      case 7:
        CaptureToStream();
        break;
      case 8:
        ReadBytes(1 + op / 10);
        break;
      default:
        Wait();
        break;
    }
    // A time-out is raised only when the transport's time ran out.
    if (last_ == Outcome::kTimedOut) FUZZ_CHECK(wire_->time_outs > time_outs);
    if (last_ == Outcome::kClosed) {
      FUZZ_CHECK(wire_->close_at_end && wire_->served == wire_->incoming.size());
    }
  }

 private:
  enum class Dots { kNone, kOne, kCapture };

  // Bytes consumed by the reads so far.
  std::size_t Consumed() const { return wire_->served - handler_.InputBufferSize(); }

  std::string_view TakeSegment() {
    const std::size_t now = Consumed();
    FUZZ_CHECK(now >= pos_);
    const std::string_view segment = wire_->incoming.substr(pos_, now - pos_);
    pos_ = now;
    return segment;
  }

  template <typename Call>
  Outcome Run(Call&& call) {
    try {
      call();
      return Outcome::kDone;
    } catch (const EIdReadLnMaxLineLengthExceeded&) {
      return Outcome::kTooLong;
    } catch (const EIdReadTimeout&) {
      return Outcome::kTimedOut;
    } catch (const EIdConnClosedGracefully&) {
      return Outcome::kClosed;
    }
  }

  // Takes the next line that ends in `terminator` from the front of `rest`:
  // its bytes (for "\n" without one CR before it) and its length as counted
  // against the limit; nullopt when no terminator is left.
  static std::optional<std::pair<std::string_view, std::size_t>> NextLine(
      std::string_view& rest, std::string_view terminator) {
    const std::size_t at = rest.find(terminator);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view line = rest.substr(0, at);
    rest.remove_prefix(at + terminator.size());
    const std::size_t counted = line.size();
    if (terminator == "\n" && line.ends_with('\r')) line.remove_suffix(1);
    return std::pair{line, counted};
  }

  // Non-split line reads: `call` appends the lines it got to its argument (as
  // bytes; "." for the end mark). Under the dot rule every line returned is
  // the parsed form of the one consumed, and a Capture ends at the mark.
  template <typename Call>
  void Lines(std::string_view terminator, Call&& call, Dots dots = Dots::kNone) {
    const bool dropping = discard_ && *discard_ == terminator;
    std::vector<std::string> got;
    end_seen_ = false;
    last_ = Run([&] { call(got); });
    std::string_view rest = TakeSegment();
    const bool capture_done = dots == Dots::kCapture && last_ == Outcome::kDone;
    const std::size_t expected_lines = got.size() + (capture_done ? 1 : 0);
    for (std::size_t i = 0; i < expected_lines; ++i) {
      const auto line = NextLine(rest, terminator);
      FUZZ_CHECK(line.has_value());
      FUZZ_CHECK(line->second <= max_);
      FUZZ_CHECK(i > 0 || !dropping);
      if (dots == Dots::kNone) {
        FUZZ_CHECK(got[i] == line->first);
        continue;
      }
      const TIdDotLine parsed = ParseDotLine(line->first);
      const bool is_mark = dots == Dots::kCapture ? i == got.size() : end_seen_;
      FUZZ_CHECK(parsed.end_of_data == is_mark);
      if (!is_mark) FUZZ_CHECK(got[i] == parsed.data);
    }
    switch (last_) {
      case Outcome::kDone:
        FUZZ_CHECK(rest.empty());
        discard_.reset();
        break;
      case Outcome::kTooLong: {
        const auto line = NextLine(rest, terminator);
        FUZZ_CHECK(line.has_value() && rest.empty());
        FUZZ_CHECK(line->second > max_ || (expected_lines == 0 && dropping));
        discard_.reset();
        break;
      }
      default:
        // Only a line being dropped is consumed without an end.
        FUZZ_CHECK(rest.find(terminator) == std::string_view::npos);
        if (!rest.empty() || (expected_lines == 0 && dropping)) {
          discard_ = std::string(terminator);
        } else {
          discard_.reset();
        }
        break;
    }
    split_.reset();
  }

  void Split(std::string_view terminator, bool as_view) {
    discard_.reset();
    bool split = false;
    std::string piece;
    last_ = Run([&] {
      if (as_view) {
        piece = handler_.ReadLnView(terminator, &split);
      } else {
        piece = Bytes(handler_.ReadLnSplit(split, terminator, &EightBitEncoding()));
      }
    });
    const std::size_t start = pos_;
    std::string_view rest = TakeSegment();
    FUZZ_CHECK(last_ != Outcome::kTooLong);  // ruled out for split reads
    if (last_ != Outcome::kDone) {
      FUZZ_CHECK(rest.empty());
      return;
    }
    if (split) {
      FUZZ_CHECK(piece.size() == max_ && rest == piece);
      FUZZ_CHECK(rest.find(terminator) == std::string_view::npos);
      if (!split_ || split_->terminator != terminator)
        split_ = Pieces{std::string(terminator), start, {}};
      split_->joined += piece;
      return;
    }
    const auto line = NextLine(rest, terminator);
    FUZZ_CHECK(line.has_value() && rest.empty());
    FUZZ_CHECK(line->second <= max_ && line->first == piece);
    if (split_ && split_->terminator == terminator) {
      // The pieces joined are the whole line as it came.
      std::string_view whole = wire_->incoming.substr(split_->start, pos_ - split_->start);
      const auto all = NextLine(whole, terminator);
      FUZZ_CHECK(all.has_value() && whole.empty());
      FUZZ_CHECK(split_->joined + piece == all->first);
    }
    split_.reset();
  }

  // What was read before a failure is written all the same, so the lines
  // written are checked like those returned.
  void CaptureToStream() {
    TIdMemoryStream out;
    Lines(
        "\n",
        [&](std::vector<std::string>& got) {
          try {
            handler_.Capture(out, &EightBitEncoding());
          } catch (...) {
            got = SplitWritten(out.Bytes());
            throw;
          }
          got = SplitWritten(out.Bytes());
        },
        Dots::kCapture);
  }

  // Lines written as each line and CR LF.
  static std::vector<std::string> SplitWritten(const std::string& bytes) {
    std::vector<std::string> lines;
    std::string_view rest = bytes;
    while (!rest.empty()) {
      const std::size_t lf = rest.find('\n');
      FUZZ_CHECK(lf != std::string_view::npos && lf > 0 && rest[lf - 1] == '\r');
      lines.emplace_back(rest.substr(0, lf - 1));
      rest.remove_prefix(lf + 1);
    }
    return lines;
  }

  void ReadBytes(std::size_t count) {
    discard_.reset();
    split_.reset();
    std::string buffer(count, '\0');
    std::size_t n = 0;
    last_ = Run([&] { n = handler_.ReadBytes(buffer.data(), count); });
    const std::string_view rest = TakeSegment();
    FUZZ_CHECK(last_ == Outcome::kDone || last_ == Outcome::kTimedOut);
    if (last_ != Outcome::kDone) {
      FUZZ_CHECK(rest.empty());
      return;
    }
    FUZZ_CHECK(n <= count && rest == std::string_view(buffer).substr(0, n));
    if (n == 0) FUZZ_CHECK(wire_->close_at_end && wire_->served == wire_->incoming.size());
  }

  void Wait() {
    std::string got;
    const bool dropping = discard_ && *discard_ == "\n";
    last_ = Run([&] { got = Bytes(handler_.ReadLnWait(&EightBitEncoding())); });
    std::string_view rest = TakeSegment();
    std::size_t lines = 0;
    while (const auto line = NextLine(rest, "\n")) {
      const bool first = ++lines == 1;
      FUZZ_CHECK(!first || !dropping || last_ == Outcome::kTooLong);
      const bool last_line =
          rest.empty() && last_ != Outcome::kTimedOut && last_ != Outcome::kClosed;
      if (last_line && last_ == Outcome::kTooLong) {
        FUZZ_CHECK(line->second > max_ || (first && dropping));
        break;
      }
      FUZZ_CHECK(line->second <= max_);
      if (last_line && last_ == Outcome::kDone) {
        FUZZ_CHECK(got == Trim(line->first) && !got.empty());
      } else {
        FUZZ_CHECK(Trim(line->first).empty());
      }
    }
    if (last_ == Outcome::kDone || last_ == Outcome::kTooLong) {
      FUZZ_CHECK(rest.empty() && lines > 0);
      discard_.reset();
    } else {
      const bool dropping_now = !rest.empty() || (lines == 0 && dropping);
      if (dropping_now) {
        discard_ = "\n";
      } else {
        discard_.reset();
      }
    }
    split_.reset();
  }

  struct Pieces {
    std::string terminator;
    std::size_t start;
    std::string joined;
  };

  std::shared_ptr<Wire> wire_;
  TIdIOHandler& handler_;
  std::size_t max_;
  std::size_t pos_ = 0;
  std::optional<std::string> discard_;  // the terminator of a line being dropped
  std::optional<Pieces> split_;         // pieces of a split line so far
  Outcome last_ = Outcome::kDone;
  bool end_seen_ = false;
};

}  // namespace
}  // namespace kvmail

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kvmail;
  fuzz::FuzzInput input(data, size);
  const std::size_t max = 1 + input.Byte() % 32;
  auto wire = std::make_shared<Wire>();
  wire->close_at_end = (input.Byte() & 1) != 0;
  wire->sizes = input.Sizes(8);
  std::vector<std::uint8_t> ops(1 + input.Byte() % 16);
  for (std::uint8_t& op : ops) op = input.Byte();
  wire->incoming = input.Rest();

  TIdIOHandler handler([wire](const std::string&, std::uint16_t, int) {
    return std::make_unique<InputTransport>(wire);
  });
  handler.Open("fuzz.invalid", 110, 0);
  handler.SetMaxLineLength(max);
  handler.SetReadTimeout(1000);
  Model model(wire, handler, max);
  for (const std::uint8_t op : ops) model.Read(op);
  return 0;
}
