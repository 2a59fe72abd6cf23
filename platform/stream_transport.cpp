#include "platform/stream_transport.h"

#include <cstring>

namespace kvmail {
namespace {

constexpr std::size_t kChunkSize = 65536;

}  // namespace

TIdStreamTransport::TIdStreamTransport(TIdStream& source, bool dot_stuffed, TIdLineEnds line_ends)
    : source_(source),
      dot_stuffed_(dot_stuffed),
      crlf_(line_ends == TIdLineEnds::leCRLF),
      chunk_(std::make_unique_for_overwrite<char[]>(kChunkSize)) {}

std::size_t TIdStreamTransport::CopyStuffed(char* buffer, std::size_t capacity) {
  std::size_t out = 0;
  while (out < capacity && chunk_pos_ < chunk_len_) {
    const char* from = chunk_.get() + chunk_pos_;
    if (at_line_start_ && !dot_stuffed_ && *from == '.') {
      // The extra dot goes out now; the line's own dot is copied next.
      buffer[out++] = '.';
      at_line_start_ = false;
      continue;
    }
    if (crlf_ && *from == '\n' && last_served_ != '\r') {
      // A bare LF: its CR goes out first, the LF with the next copy.
      buffer[out++] = '\r';
      last_served_ = '\r';
      continue;
    }
    const std::size_t room = std::min(capacity - out, chunk_len_ - chunk_pos_);
    std::size_t n = room;
    if (crlf_) {
      const void* lf = std::memchr(from, '\n', room);
      if (lf != nullptr) n = static_cast<const char*>(lf) - from + 1;
      // Stop before a bare LF (one not at the start: that one has had its CR).
      if (lf != nullptr && n > 1 && from[n - 2] != '\r') --n;
    } else if (!dot_stuffed_) {
      // Only a dot at a line start needs a look, and dots are rarer than
      // lines (base64 has none): copy up to the next dot after an LF.
      for (std::size_t at = 1; at < room;) {
        const void* dot = std::memchr(from + at, '.', room - at);
        if (dot == nullptr) break;
        at = static_cast<std::size_t>(static_cast<const char*>(dot) - from);
        if (from[at - 1] == '\n') {
          n = at;
          break;
        }
        ++at;
      }
    }
    std::memcpy(buffer + out, from, n);
    out += n;
    chunk_pos_ += n;
    last_served_ = from[n - 1];
    at_line_start_ = last_served_ == '\n';
  }
  return out;
}

std::optional<std::size_t> TIdStreamTransport::Receive(char* buffer, std::size_t capacity,
                                                       int /*timeout_ms*/) {
  while (!exhausted_) {
    if (chunk_pos_ < chunk_len_) return CopyStuffed(buffer, capacity);
    chunk_len_ = source_.Read(chunk_.get(), kChunkSize);
    chunk_pos_ = 0;
    if (chunk_len_ > 0) {
      last_byte_ = chunk_[chunk_len_ - 1];
      saw_bytes_ = true;
      continue;
    }
    exhausted_ = true;
    if (!saw_bytes_ || (last_byte_ != '\n' && last_byte_ != '\r')) {
      end_line_ = "\r\n.\r\n";
    } else if (last_byte_ == '\r') {
      end_line_ = "\n.\r\n";
    } else {
      end_line_ = ".\r\n";
    }
  }
  const std::size_t n = std::min(capacity, end_line_.size());
  std::memcpy(buffer, end_line_.data(), n);
  end_line_.erase(0, n);
  return n;
}

void TIdStreamTransport::Send(std::string_view) {
  throw EIdException("A stream connection cannot send.");
}

TIdConnector StreamConnector(TIdStream& source, bool dot_stuffed, TIdLineEnds line_ends) {
  return [&source, dot_stuffed, line_ends](const std::string&, std::uint16_t,
                                           int) -> std::unique_ptr<TIdTransport> {
    return std::make_unique<TIdStreamTransport>(source, dot_stuffed, line_ends);
  };
}

}  // namespace kvmail
