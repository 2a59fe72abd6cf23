// The buffered connection (the "IOHandler"): a transport plus a read buffer,
// with line reads, the line length limit, the split-capable line read, the dot
// rule, capture of dot-terminated data, writing lines in a text encoding, the
// read time-out and the connection state.
//
// Failure channel: exceptions. EIdNotConnected when there is no open transport,
// EIdConnClosedGracefully when the peer closed before a read could complete,
// EIdReadTimeout when ReadTimeout ran out while waiting, EIdSocketError from the
// system (after which the transport is closed), EIdReadLnMaxLineLengthExceeded
// for an over-long line, EIdReadLimitExceeded when the peer sent more than the
// read limit (after which the transport is closed). After a failed read,
// unread bytes stay unread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/byte_stream.h"
#include "platform/text_encoding.h"
#include "platform/transport.h"

namespace kvmail {

// Bytes a line may hold before its LF, a CR before the LF counted.
inline constexpr std::size_t kMaxLineLength = 16384;
// No read limit: the peer may send without end.
inline constexpr std::size_t kNoReadLimit = std::numeric_limits<std::size_t>::max();

class TIdIOHandler {
 public:
  // `connector` opens the transport for Open; the default connects over TCP.
  explicit TIdIOHandler(TIdConnector connector = nullptr);
  ~TIdIOHandler();
  TIdIOHandler(const TIdIOHandler&) = delete;
  TIdIOHandler& operator=(const TIdIOHandler&) = delete;

  // Closes any earlier transport, empties the buffer and connects anew.
  void Open(const std::string& host, std::uint16_t port, int connect_timeout_ms);
  // Closes the transport; unread buffered bytes are dropped. Never raises.
  void Close();
  // Runs a TLS handshake with `host` over the open transport, bounded by
  // ReadTimeout, and reads and writes through TLS from then on (implicit TLS
  // after Open, or after a server's "+OK" to STLS). Bytes received but not
  // yet read would have come in clear past the handshake: they raise
  // EIdTLSHandshakeFailed. Any failure closes the transport and raises
  // EIdTLSCertificateNotTrusted or EIdTLSHandshakeFailed (tls_transport.h);
  // EIdNotConnected when no transport is open.
  void StartTLS(const std::string& host);
  // A transport is open (the peer may have closed its side).
  bool Opened() const { return transport_ != nullptr; }
  // First takes in, without waiting, what has arrived; then true while the
  // transport is open and the peer has not closed or buffered bytes remain.
  // Never raises: a socket error closes the transport and gives false.
  bool Connected();

  // Milliseconds a read waits for more data; kTimeoutInfinite (the default)
  // waits without limit. The wait restarts whenever bytes arrive.
  int ReadTimeout() const { return read_timeout_ms_; }
  void SetReadTimeout(int milliseconds) { read_timeout_ms_ = milliseconds; }
  // Bytes the reads may still take in from the transport before the next
  // Write: the line limit bounds one line, this bounds the lines of one reply
  // and the data that follows it, so a peer that sends without end neither
  // grows what a caller collects nor keeps a read time-out from ever running
  // out. Counted from the call; a receive that goes past it closes the
  // transport and raises EIdReadLimitExceeded. Write, Open and Close lift it
  // (kNoReadLimit), so a limit covers the reply to one command.
  std::size_t ReadLimit() const { return read_limit_; }
  void SetReadLimit(std::size_t bytes) {
    read_limit_ = bytes;
    read_count_ = 0;
  }
  std::size_t MaxLineLength() const { return max_line_length_; }
  void SetMaxLineLength(std::size_t length) { max_line_length_ = length; }
  // Used where a call passes no encoding; 7-bit ASCII unless changed. The
  // encoding must outlive the handler (the shared instances do).
  const TIdTextEncoding& DefStringEncoding() const { return *default_encoding_; }
  void SetDefStringEncoding(const TIdTextEncoding& encoding) { default_encoding_ = &encoding; }

  // Sends bytes as they are.
  void Write(std::string_view bytes);
  // Sends `text` converted with `encoding` (default when null), then CR LF.
  void WriteLn(std::string_view text, const TIdTextEncoding* encoding = nullptr);

  // The bytes up to the next LF, as text in `encoding`; the LF is consumed and
  // one CR right before it removed. Waits as long as no LF has arrived. A line
  // of more than MaxLineLength bytes is consumed through its LF and then raises
  // EIdReadLnMaxLineLengthExceeded; bytes beyond the limit are dropped as they
  // arrive, so a peer that never sends LF cannot grow the buffer.
  std::string ReadLn(const TIdTextEncoding* encoding = nullptr);
  // The split-capable read: a line ending at `terminator` (removed; for "\n"
  // also one CR before it). A line longer than MaxLineLength is returned in
  // pieces of MaxLineLength bytes with `split` set; the piece that ends at the
  // terminator comes with `split` false.
  std::string ReadLnSplit(bool& split, std::string_view terminator = "\n",
                          const TIdTextEncoding* encoding = nullptr);
  // The bytes of the next line as a view into the read buffer, valid until the
  // next call on this handler that reads, writes or closes. With `split` null
  // the rules of ReadLn apply (for any terminator), otherwise those of
  // ReadLnSplit. This is the form for readers that look at a line once and
  // keep nothing of it: no copy, no allocation.
  std::string_view ReadLnView(std::string_view terminator = "\n", bool* split = nullptr);
  // Reads lines until one is not empty after trimming blanks and control
  // characters from both ends, and returns it trimmed.
  std::string ReadLnWait(const TIdTextEncoding* encoding = nullptr);
  // One line of dot-terminated data: `end_of_data` is set and the mark returned
  // when the line is the end mark; otherwise the dot rule is applied.
  std::string ReadLnRFC(bool& end_of_data, const TIdTextEncoding* encoding = nullptr);
  // The same as bytes, a view valid as ReadLnView's.
  std::string_view ReadLnRFCView(bool& end_of_data);

  // Reads dot-terminated data up to the end mark (not included). The lines
  // replace the contents of `lines`; to a stream each line is written in
  // `encoding` followed by CR LF.
  void Capture(std::vector<std::string>& lines, const TIdTextEncoding* encoding = nullptr);
  void Capture(TIdStream& destination, const TIdTextEncoding* encoding = nullptr);

  // Raw bytes: waits for at least one, then returns up to `count` at once;
  // 0 when the peer has closed and nothing is left. An over-long line that a
  // time-out interrupted is not dropped any further: these are its bytes.
  std::size_t ReadBytes(char* buffer, std::size_t count);
  // Bytes received and not yet read.
  std::size_t InputBufferSize() const { return end_ - start_; }

 private:
  std::string_view Unread() const { return {buffer_.get() + start_, end_ - start_}; }
  // Where the terminator of the line at start_ begins, or npos; remembers how
  // far it searched so that the next call goes on from there.
  std::size_t FindTerminator(std::string_view terminator);
  // Receives once into the buffer, waiting up to `timeout_ms`; false when the
  // time ran out. Sets peer_closed_ when the peer closed.
  bool ReadFromSource(int timeout_ms);
  // Frees room for a receive at the end of the buffer: moves the unread bytes
  // to the front, or grows the buffer when they fill most of it.
  void MakeRoom();
  void Consume(std::size_t count);
  void RequireOpen() const;
  const TIdTextEncoding& EncodingOrDefault(const TIdTextEncoding* encoding) const {
    return encoding != nullptr ? *encoding : *default_encoding_;
  }

  TIdConnector connector_;
  std::unique_ptr<TIdTransport> transport_;
  // Received bytes; the unread ones are [start_, end_). Receives go straight
  // into the room after end_, so a byte is copied once on its way to a line.
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = 0;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  std::size_t scanned_ = 0;  // unread bytes already searched for scan_terminator_
  std::string scan_terminator_;
  bool peer_closed_ = false;
  // Inside an over-long line that a non-split read with this terminator is
  // dropping up to its end. A time-out can interrupt the drop; only the same
  // kind of read goes on with it, any other read starts afresh.
  bool discarding_ = false;
  std::string discard_terminator_;
  int read_timeout_ms_ = kTimeoutInfinite;
  std::size_t read_limit_ = kNoReadLimit;
  std::size_t read_count_ = 0;  // bytes received since the limit was set
  std::size_t max_line_length_ = kMaxLineLength;
  const TIdTextEncoding* default_encoding_;
};

}  // namespace kvmail
