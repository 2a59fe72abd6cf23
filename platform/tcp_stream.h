// TIdTCPStream: the byte-stream view of an open connection, for readers that
// take any TIdStream as their source. Reading takes bytes from the connection's
// buffer (waiting as a line read would); writing sends. The view cannot seek.
// Line readers that know the source is a connection ask Connection() for its
// split-capable line read instead of reading bytes.
#pragma once

#include "platform/byte_stream.h"
#include "platform/io_handler.h"

namespace kvmail {

class TIdTCPStream final : public TIdStream {
 public:
  // The connection must outlive the view.
  explicit TIdTCPStream(TIdIOHandler& connection) : connection_(connection) {}

  // 0 only when the peer has closed and every received byte was read.
  std::size_t Read(char* buffer, std::size_t count) override;
  void Write(std::string_view bytes) override;
  // Bytes read and written through this view.
  std::int64_t Position() const override { return position_; }
  // Raises EIdException: a connection has no positions to go back to.
  void SetPosition(std::int64_t position) override;
  // -1: the length of what the peer will send is not known.
  std::int64_t Size() const override { return -1; }

  TIdIOHandler& Connection() const { return connection_; }

 private:
  TIdIOHandler& connection_;
  std::int64_t position_ = 0;
};

}  // namespace kvmail
