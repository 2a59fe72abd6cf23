/*
 * Forwards reads and writes to the connection and adds each byte count to one position, so
 * Position counts traffic both ways.
 */
#include "platform/tcp_stream.h"

namespace kvmail {

std::size_t TIdTCPStream::Read(char* buffer, std::size_t count) {
  const std::size_t n = connection_.ReadBytes(buffer, count);
  position_ += static_cast<std::int64_t>(n);
  return n;
}

void TIdTCPStream::Write(std::string_view bytes) {
  connection_.Write(bytes);
  position_ += static_cast<std::int64_t>(bytes.size());
}

void TIdTCPStream::SetPosition(std::int64_t) {
  throw EIdException("A connection stream cannot seek.");
}

}  // namespace kvmail
