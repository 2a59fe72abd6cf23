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

// Bytes asked of the transport per receive: several lines at once, so reading
// costs a system call per chunk rather than per line.
constexpr std::size_t kReadChunkSize = 32768;

std::unique_ptr<TIdTransport> ConnectDefault(const std::string& host, std::uint16_t port,
                                             int connect_timeout_ms) {
  return ConnectTCP(host, port, connect_timeout_ms);
}

// Bytes of `line` as `encoding` would write the text it reads from them.
std::string RoundTrip(std::string_view line, const TIdTextEncoding& encoding) {
  if (encoding.Kind() == TIdTextEncodingKind::tek8Bit) return std::string(line);
  return encoding.GetBytes(encoding.GetString(line));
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
  buffer_.clear();
  start_ = 0;
  scanned_ = 0;
  peer_closed_ = false;
  discarding_ = false;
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
    }
  }
  return !peer_closed_ || InputBufferSize() > 0;
}

void TIdIOHandler::RequireOpen() const {
  if (!transport_) throw EIdNotConnected();
}

bool TIdIOHandler::ReadFromSource(int timeout_ms) {
  RequireOpen();
  if (start_ > 0 && start_ * 2 >= buffer_.size()) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  char chunk[kReadChunkSize];
  std::optional<std::size_t> received;
  try {
    received = transport_->Receive(chunk, sizeof chunk, timeout_ms);
  } catch (const EIdSocketError&) {
    // After a system error the connection is of no further use.
    transport_->Close();
    transport_.reset();
    throw;
  }
  if (!received) return false;
  if (*received == 0) {
    peer_closed_ = true;
  } else {
    buffer_.append(chunk, *received);
  }
  return true;
}

void TIdIOHandler::Consume(std::size_t count) {
  start_ += count;
  scanned_ = 0;
}

void TIdIOHandler::Write(std::string_view bytes) {
  RequireOpen();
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

std::string TIdIOHandler::ReadLineBytes(std::string_view terminator, bool* split) {
  if (terminator.empty()) terminator = "\n";
  if (split != nullptr) *split = false;
  // The last bytes of the buffer may hold the start of a terminator.
  const std::size_t tail = terminator.size() - 1;
  for (;;) {
    const std::string_view unread(buffer_.data() + start_, buffer_.size() - start_);
    const std::size_t found = unread.find(terminator, scanned_ > tail ? scanned_ - tail : 0);
    if (found != std::string_view::npos) {
      if (discarding_ || (found > max_line_length_ && split == nullptr)) {
        discarding_ = false;
        Consume(found + terminator.size());
        throw EIdReadLnMaxLineLengthExceeded();
      }
      if (found > max_line_length_) {
        *split = true;
        std::string piece(unread.substr(0, max_line_length_));
        Consume(max_line_length_);
        return piece;
      }
      std::string line(unread.substr(0, found));
      Consume(found + terminator.size());
      if (terminator == "\n" && !line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    scanned_ = unread.size();
    // Without a terminator in sight the line is surely over-long once it holds
    // more than the limit even if the buffer ends in a partial terminator.
    if (unread.size() >= max_line_length_ + terminator.size()) {
      if (split != nullptr && !discarding_) {
        *split = true;
        std::string piece(unread.substr(0, max_line_length_));
        Consume(max_line_length_);
        return piece;
      }
      discarding_ = true;
    }
    if (discarding_ && unread.size() > tail) Consume(unread.size() - tail);

    if (peer_closed_) throw EIdConnClosedGracefully();
    if (!ReadFromSource(read_timeout_ms_)) throw EIdReadTimeout();
  }
}

std::string TIdIOHandler::ReadLn(const TIdTextEncoding* encoding) {
  return EncodingOrDefault(encoding).GetString(ReadLineBytes("\n", nullptr));
}

std::string TIdIOHandler::ReadLnSplit(bool& split, std::string_view terminator,
                                      const TIdTextEncoding* encoding) {
  return EncodingOrDefault(encoding).GetString(ReadLineBytes(terminator, &split));
}

std::string TIdIOHandler::ReadLnWait(const TIdTextEncoding* encoding) {
  for (;;) {
    const std::string line = ReadLn(encoding);
    const std::string_view trimmed = Trim(line);
    if (!trimmed.empty()) return std::string(trimmed);
  }
}

std::string TIdIOHandler::ReadLnRFC(bool& end_of_data, const TIdTextEncoding* encoding) {
  const std::string bytes = ReadLineBytes("\n", nullptr);
  const TIdDotLine line = ParseDotLine(bytes);
  end_of_data = line.end_of_data;
  return EncodingOrDefault(encoding).GetString(line.data);
}

void TIdIOHandler::Capture(std::vector<std::string>& lines, const TIdTextEncoding* encoding) {
  const TIdTextEncoding& enc = EncodingOrDefault(encoding);
  lines.clear();
  for (;;) {
    const std::string bytes = ReadLineBytes("\n", nullptr);
    const TIdDotLine line = ParseDotLine(bytes);
    if (line.end_of_data) return;
    lines.push_back(enc.GetString(line.data));
  }
}

void TIdIOHandler::Capture(TIdStream& destination, const TIdTextEncoding* encoding) {
  const TIdTextEncoding& enc = EncodingOrDefault(encoding);
  for (;;) {
    const std::string bytes = ReadLineBytes("\n", nullptr);
    const TIdDotLine line = ParseDotLine(bytes);
    if (line.end_of_data) return;
    std::string out = RoundTrip(line.data, enc);
    out += "\r\n";
    destination.Write(out);
  }
}

std::size_t TIdIOHandler::ReadBytes(char* buffer, std::size_t count) {
  if (count == 0) return 0;
  while (InputBufferSize() == 0) {
    if (peer_closed_) return 0;
    if (!ReadFromSource(read_timeout_ms_)) throw EIdReadTimeout();
  }
  const std::size_t n = std::min(count, InputBufferSize());
  std::memcpy(buffer, buffer_.data() + start_, n);
  Consume(n);
  return n;
}

}  // namespace kvmail
