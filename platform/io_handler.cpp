#include "platform/io_handler.h"

#include <algorithm>
#include <cstring>

#include "platform/dot_lines.h"
#include "platform/net_errors.h"
#include "platform/strings.h"
#include "platform/tcp_socket.h"
#include "platform/tls_transport.h"

namespace kvmail {
namespace {

// The least room offered to the transport per receive: several lines at once,
// so reading costs a system call per chunk rather than per line.
constexpr std::size_t kReadChunkSize = 32768;

std::unique_ptr<TIdTransport> ConnectDefault(const std::string& host, std::uint16_t port,
                                             int connect_timeout_ms) {
  return ConnectTCP(host, port, connect_timeout_ms);
}

// Appends the bytes of `line` as `encoding` would write the text it reads from
// them; the 8-bit encoding reads and writes every byte as itself.
void AppendRoundTrip(std::string& out, std::string_view line, const TIdTextEncoding& encoding) {
  switch (encoding.Kind()) {
    case TIdTextEncodingKind::tek8Bit:
      out.append(line);
      return;
    case TIdTextEncodingKind::tekASCII: {
      const std::size_t from = out.size();
      out.append(line);
      for (std::size_t i = from; i < out.size(); ++i) {
        if (static_cast<unsigned char>(out[i]) > 127) out[i] = '?';
      }
      return;
    }
    default:
      out += encoding.GetBytes(encoding.GetString(line));
  }
}

}  // namespace

TIdIOHandler::TIdIOHandler(TIdConnector connector)
    : connector_(connector ? std::move(connector) : TIdConnector(ConnectDefault)),
      default_encoding_(&ASCIIEncoding()) {}

TIdIOHandler::~TIdIOHandler() { Close(); }

void TIdIOHandler::Open(const std::string& host, std::uint16_t port, int connect_timeout_ms) {
  Close();
  transport_ = connector_(host, port, connect_timeout_ms);
}

void TIdIOHandler::Close() {
  if (transport_) transport_->Close();
  transport_.reset();
  start_ = 0;
  end_ = 0;
  scanned_ = 0;
  peer_closed_ = false;
  discarding_ = false;
  read_limit_ = kNoReadLimit;
}

void TIdIOHandler::StartTLS(const std::string& host) {
  RequireOpen();
  if (InputBufferSize() > 0 || peer_closed_) {
    const bool closed = InputBufferSize() == 0;
    Close();
    throw EIdTLSHandshakeFailed(closed ? "the server closed the connection"
                                       : "the server sent data where the handshake should begin");
  }
  std::unique_ptr<TIdTransport> plain = std::move(transport_);
  try {
    transport_ = StartTLSClient(std::move(plain), host, read_timeout_ms_);
  } catch (...) {
    Close();
    throw;
  }
}

bool TIdIOHandler::Connected() {
  if (!transport_) return false;
  if (!peer_closed_) {
    try {
      ReadFromSource(0);
    } catch (const EIdSocketError&) {
      return false;  // the transport is closed now
    } catch (const EIdReadLimitExceeded&) {
      return false;  // and here too
    }
  }
  return !peer_closed_ || InputBufferSize() > 0;
}

void TIdIOHandler::RequireOpen() const {
  if (!transport_) throw EIdNotConnected();
}

void TIdIOHandler::MakeRoom() {
  if (capacity_ - end_ >= kReadChunkSize) return;
  const std::size_t unread = end_ - start_;
  if (start_ > 0 && unread + kReadChunkSize <= capacity_) {
    // Unread bytes are at most a line or so; moving them is cheap.
    std::memmove(buffer_.get(), buffer_.get() + start_, unread);
  } else {
    // Only a line near the limit (or a larger limit) makes the buffer grow,
    // so its size stays bounded by the line limit.
    const std::size_t capacity = std::max(capacity_ * 2, unread + 2 * kReadChunkSize);
    auto grown = std::make_unique_for_overwrite<char[]>(capacity);
    if (unread > 0) std::memcpy(grown.get(), buffer_.get() + start_, unread);
    buffer_ = std::move(grown);
    capacity_ = capacity;
  }
  start_ = 0;
  end_ = unread;
}

bool TIdIOHandler::ReadFromSource(int timeout_ms) {
  RequireOpen();
  MakeRoom();
  std::optional<std::size_t> received;
  try {
    received = transport_->Receive(buffer_.get() + end_, capacity_ - end_, timeout_ms);
  } catch (const EIdSocketError&) {
    // After a system error the connection is of no further use.
    transport_->Close();
    transport_.reset();
    throw;
  }
  if (!received) return false;
  if (*received == 0) {
    peer_closed_ = true;
    return true;
  }
  if (*received > read_limit_ - std::min(read_count_, read_limit_)) {
    // What follows can no longer be told apart from the reply, so nothing
    // more is read from this connection.
    Close();
    throw EIdReadLimitExceeded();
  }
  read_count_ += *received;
  end_ += *received;
  return true;
}

void TIdIOHandler::Consume(std::size_t count) {
  start_ += count;
  scanned_ = 0;
  if (start_ == end_) start_ = end_ = 0;
}

void TIdIOHandler::Write(std::string_view bytes) {
  RequireOpen();
  read_limit_ = kNoReadLimit;
  try {
    transport_->Send(bytes);
  } catch (const EIdSocketError&) {
    transport_->Close();
    transport_.reset();
    throw;
  }
}

void TIdIOHandler::WriteLn(std::string_view text, const TIdTextEncoding* encoding) {
  std::string bytes = EncodingOrDefault(encoding).GetBytes(text);
  bytes += "\r\n";
  Write(bytes);
}

std::size_t TIdIOHandler::FindTerminator(std::string_view terminator) {
  // What was searched for one terminator may hold another: a read that timed
  // out looking for "END" has passed over LFs a ReadLn must still find.
  if (terminator != scan_terminator_) {
    scan_terminator_ = terminator;
    scanned_ = 0;
  }
  const std::string_view unread = Unread();
  std::size_t found;
  if (scanned_ >= unread.size()) {
    found = std::string_view::npos;  // nothing new (the buffer may not exist yet)
  } else if (terminator.size() == 1) {
    const void* hit = std::memchr(unread.data() + scanned_, terminator[0], unread.size() - scanned_);
    found = hit ? static_cast<const char*>(hit) - unread.data() : std::string_view::npos;
  } else {
    // The last bytes searched may hold the start of the terminator.
    const std::size_t tail = terminator.size() - 1;
    found = unread.find(terminator, scanned_ > tail ? scanned_ - tail : 0);
  }
  if (found == std::string_view::npos) scanned_ = unread.size();
  return found;
}

std::string_view TIdIOHandler::ReadLnView(std::string_view terminator, bool* split) {
  if (terminator.empty()) terminator = "\n";
  if (split != nullptr) *split = false;
  if (discarding_ && (split != nullptr || terminator != discard_terminator_)) {
    discarding_ = false;
  }
  const std::size_t tail = terminator.size() - 1;
  for (;;) {
    const std::size_t found = FindTerminator(terminator);
    const std::string_view unread = Unread();
    if (found != std::string_view::npos) {
      if (discarding_ || (found > max_line_length_ && split == nullptr)) {
        discarding_ = false;
        Consume(found + terminator.size());
        throw EIdReadLnMaxLineLengthExceeded();
      }
      if (found > max_line_length_) {
        *split = true;
        Consume(max_line_length_);
        return unread.substr(0, max_line_length_);
      }
      std::string_view line = unread.substr(0, found);
      Consume(found + terminator.size());
      if (terminator == "\n" && !line.empty() && line.back() == '\r') line.remove_suffix(1);
      return line;
    }
    // Without a terminator in sight the line is surely over-long once it holds
    // more than the limit even if the buffer ends in a partial terminator.
    if (unread.size() >= max_line_length_ + terminator.size()) {
      if (split != nullptr) {
        *split = true;
        Consume(max_line_length_);
        return unread.substr(0, max_line_length_);
      }
      if (!discarding_) {
        discarding_ = true;
        discard_terminator_ = terminator;
      }
    }
    if (discarding_ && unread.size() > tail) Consume(unread.size() - tail);

    if (peer_closed_) throw EIdConnClosedGracefully();
    if (!ReadFromSource(read_timeout_ms_)) throw EIdReadTimeout();
  }
}

std::string TIdIOHandler::ReadLn(const TIdTextEncoding* encoding) {
  return EncodingOrDefault(encoding).GetString(ReadLnView("\n", nullptr));
}

std::string TIdIOHandler::ReadLnSplit(bool& split, std::string_view terminator,
                                      const TIdTextEncoding* encoding) {
  return EncodingOrDefault(encoding).GetString(ReadLnView(terminator, &split));
}

std::string TIdIOHandler::ReadLnWait(const TIdTextEncoding* encoding) {
  for (;;) {
    const std::string line = ReadLn(encoding);
    const std::string_view trimmed = Trim(line);
    if (!trimmed.empty()) return std::string(trimmed);
  }
}

std::string_view TIdIOHandler::ReadLnRFCView(bool& end_of_data) {
  const TIdDotLine line = ParseDotLine(ReadLnView("\n", nullptr));
  end_of_data = line.end_of_data;
  return line.data;
}

std::string TIdIOHandler::ReadLnRFC(bool& end_of_data, const TIdTextEncoding* encoding) {
  return EncodingOrDefault(encoding).GetString(ReadLnRFCView(end_of_data));
}

void TIdIOHandler::Capture(std::vector<std::string>& lines, const TIdTextEncoding* encoding) {
  const TIdTextEncoding& enc = EncodingOrDefault(encoding);
  lines.clear();
  for (;;) {
    bool end = false;
    const std::string_view line = ReadLnRFCView(end);
    if (end) return;
    lines.push_back(enc.GetString(line));
  }
}

void TIdIOHandler::Capture(TIdStream& destination, const TIdTextEncoding* encoding) {
  // Lines are gathered into chunks, so the destination sees one write per
  // chunk rather than one per line; what was read is written also when a
  // later read fails.
  constexpr std::size_t kChunk = 65536;
  const TIdTextEncoding& enc = EncodingOrDefault(encoding);
  std::string chunk;
  chunk.reserve(kChunk + kMaxLineLength);
  for (;;) {
    bool end = false;
    std::string_view line;
    try {
      line = ReadLnRFCView(end);
    } catch (const EIdException&) {
      if (!chunk.empty()) destination.Write(chunk);
      throw;
    }
    if (end) break;
    AppendRoundTrip(chunk, line, enc);
    chunk += "\r\n";
    if (chunk.size() >= kChunk) {
      destination.Write(chunk);
      chunk.clear();
    }
  }
  if (!chunk.empty()) destination.Write(chunk);
}

std::size_t TIdIOHandler::ReadBytes(char* buffer, std::size_t count) {
  if (count == 0) return 0;
  discarding_ = false;
  while (InputBufferSize() == 0) {
    if (peer_closed_) return 0;
    if (!ReadFromSource(read_timeout_ms_)) throw EIdReadTimeout();
  }
  const std::size_t n = std::min(count, InputBufferSize());
  std::memcpy(buffer, buffer_.get() + start_, n);
  Consume(n);
  return n;
}

}  // namespace kvmail
