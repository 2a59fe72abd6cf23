// The stream connection: a transport that serves the bytes of a byte stream (a
// message held in memory or in a file) the way a POP3 server sends a message
// after RETR, so that loading a message from a stream runs exactly the reading
// code of a poll.
//
// On the way, every line that begins with "." gets a second "." in front (dot
// stuffing), unless the stream holds dot-stuffed data already, so the reader's
// dot rule gives back the lines as stored. When the stream is exhausted the end
// line is supplied: CR LF "." CR LF, or only the part of it still missing when
// the stream ended with LF or CR.
#pragma once

#include <memory>
#include <string>

#include "platform/byte_stream.h"
#include "platform/transport.h"

namespace kvmail {

// How the line ends of the stored bytes are served.
enum class TIdLineEnds {
  leAsStored,  // every byte as stored
  leCRLF,      // a LF without a CR before it goes out as CR LF
};

class TIdStreamTransport final : public TIdTransport {
 public:
  // Reading starts at the stream's current position. The stream must outlive
  // the transport; it is never written or closed.
  explicit TIdStreamTransport(TIdStream& source, bool dot_stuffed = false,
                              TIdLineEnds line_ends = TIdLineEnds::leAsStored);

  // Never waits: the stream is all there is. 0 once the end line was served.
  // The stream's own exceptions pass on unchanged.
  std::optional<std::size_t> Receive(char* buffer, std::size_t capacity, int timeout_ms) override;
  // Raises EIdException: nothing listens at the other end.
  void Send(std::string_view bytes) override;
  void Close() override {}

 private:
  // Copies from the chunk, adding the dots; returns the count copied.
  std::size_t CopyStuffed(char* buffer, std::size_t capacity);

  TIdStream& source_;
  bool dot_stuffed_;
  bool crlf_;
  std::unique_ptr<char[]> chunk_;
  std::size_t chunk_pos_ = 0;
  std::size_t chunk_len_ = 0;
  bool at_line_start_ = true;
  char last_served_ = '\n';  // the last byte of the stream served, for bare LFs
  bool exhausted_ = false;
  char last_byte_ = '\n';   // as if before the first byte; see the end line
  bool saw_bytes_ = false;
  std::string end_line_;    // what is still to be served after the stream
};

// A connector for TIdIOHandler that opens a TIdStreamTransport over `source`
// (host, port and time-out are ignored).
TIdConnector StreamConnector(TIdStream& source, bool dot_stuffed = false,
                             TIdLineEnds line_ends = TIdLineEnds::leAsStored);

}  // namespace kvmail
