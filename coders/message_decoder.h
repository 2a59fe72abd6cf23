// The message decoder framework: the part types, the base of the part decoders
// with the line reading they share, the recogniser that starts a decoder at a
// body line, and the process-wide registry of decoder kinds ("MIME", then
// "UUE").
//
// Calling contract (message reception is the caller): a recogniser returns a
// new decoder; the caller gives it a source stream, calls ReadHeader, and for
// mcptText and mcptAttachment ReadBody, which writes the part's decoded bytes
// into the caller's stream and returns the decoder of the next part (new, with
// no source stream yet) or null. VMsgEnd is set exactly when ReadBody read the
// end line.
//
// Ownership: the caller owns every decoder a recogniser or ReadBody returns. A
// decoder owns its Headers and a source stream handed over as a unique_ptr;
// it never owns the message, which must outlive it, nor the destination.
//
// Failure channel: exceptions. EIdException from ByName for an unknown name;
// errors of the source stream (the connection's exceptions) pass through
// unchanged, and a decoder reading a plain stream past its end raises
// EIdConnClosedGracefully as the connection would. Nothing is caught here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/byte_stream.h"
#include "platform/io_handler.h"
#include "platform/text_encoding.h"

namespace kvmail {

class TIdMessage;

enum class TIdMessageCoderPartType : std::uint8_t { mcptText, mcptAttachment, mcptIgnore, mcptEOF };

// The value of the first "name=value" entry whose name (the text before its
// first "=") equals `name`, letter case ignored; empty when there is none.
// The view points into `entries`.
std::string_view HeaderValue(const std::vector<std::string>& entries, std::string_view name);

class TIdMessageDecoder {
 public:
  // `AOwner` is the message the part belongs to; null for a decoder that
  // reads without one (it then touches no message).
  explicit TIdMessageDecoder(TIdMessage* AOwner);
  virtual ~TIdMessageDecoder();
  TIdMessageDecoder(const TIdMessageDecoder&) = delete;
  TIdMessageDecoder& operator=(const TIdMessageDecoder&) = delete;

  // Reads the part header, if the kind has one, and sets PartType, Headers
  // and Filename. Does nothing here.
  virtual void ReadHeader();
  // Reads the part body and writes its decoded bytes to `ADestStream` (may be
  // null: the body is read and nothing written). Returns the decoder of the
  // next part, or null.
  virtual std::unique_ptr<TIdMessageDecoder> ReadBody(TIdStream* ADestStream, bool& VMsgEnd) = 0;

  TIdMessage* Owner() const { return FOwner; }
  const std::string& Filename() const { return FFilename; }
  // The part's header fields, each "name=value", in arrival order.
  const std::vector<std::string>& Headers() const { return FHeaders; }
  TIdMessageCoderPartType PartType() const { return FPartType; }

  TIdStream* SourceStream() const { return FSourceStream; }
  // The decoder takes the stream over and destroys it with itself
  // (FreeSourceStream true).
  void SetSourceStream(std::unique_ptr<TIdStream> AStream);
  // The decoder reads from a stream the caller keeps (FreeSourceStream
  // false). Ownership comes with the pointer, so FreeSourceStream follows
  // from which of the two was used rather than being set on its own.
  void SetSourceStream(TIdStream& AStream);
  bool FreeSourceStream() const { return FFreeSourceStream; }

  // One line as text in `AByteEncoding` (the connection's default, or 7-bit
  // ASCII for any other stream, when null). From a connection (a
  // TIdTCPStream source) the line ends at `ATerminator` ("\n" also takes a CR
  // before it) and is joined from the pieces of the connection's split read,
  // so it comes back whole whatever its length. From any other stream it
  // ends at CR LF, a lone LF or a lone CR, whatever was asked for.
  std::string ReadLn(std::string_view ATerminator = "\n",
                     const TIdTextEncoding* AByteEncoding = nullptr);
  // The four-argument form with the terminator LF and the delimiter ".".
  std::string ReadLnRFC(bool& VMsgEnd, const TIdTextEncoding* AByteEncoding = nullptr);
  // A line read with ReadLn. When it is exactly `ADelim`, VMsgEnd is set and
  // it is returned as it is; otherwise a line beginning with ".." loses its
  // first "." and VMsgEnd is cleared.
  std::string ReadLnRFC(bool& VMsgEnd, std::string_view ALineTerminator, std::string_view ADelim,
                        const TIdTextEncoding* AByteEncoding = nullptr);

 protected:
  void SetFilename(std::string_view AFilename) { FFilename = AFilename; }
  void SetPartType(TIdMessageCoderPartType APartType) { FPartType = APartType; }
  std::vector<std::string>& MutableHeaders() { return FHeaders; }

  // The byte forms the decoders use: the line as `AByteEncoding` writes back
  // the text it reads from it (7-bit ASCII: every byte above 127 as "?"; the
  // 8-bit encoding: the bytes unchanged). The view stays valid until the next
  // read through this decoder.
  std::string_view ReadLnBytes(std::string_view ATerminator, const TIdTextEncoding* AByteEncoding);
  std::string_view ReadLnRFCBytes(bool& VMsgEnd, std::string_view ALineTerminator,
                                  std::string_view ADelim, const TIdTextEncoding* AByteEncoding);
  // One piece of a line, for readers that stream a part instead of holding
  // its lines: `VLineGoesOn` is set when the rest of the same line follows in
  // the next call(s). The delimiter test and the dot rule apply to a line's
  // first piece; a line longer than the connection's line limit can never be
  // the delimiter. From a plain stream every piece is a whole line.
  std::string_view ReadLnRFCPiece(bool& VMsgEnd, bool& VLineGoesOn,
                                  std::string_view ALineTerminator, std::string_view ADelim,
                                  const TIdTextEncoding* AByteEncoding);
  // The bytes of `text` as `AByteEncoding` writes them (null: the default).
  std::string TextAsWritten(std::string_view text, const TIdTextEncoding* AByteEncoding) const;

 private:
  const TIdTextEncoding& EncodingOrDefault(const TIdTextEncoding* encoding) const;
  // The next raw piece: from the connection its split read; from a plain
  // stream a whole line. Sets `split` when the line goes on.
  std::string_view ReadRawPiece(std::string_view terminator, bool& split);
  // A whole raw line, joined from its pieces.
  std::string_view ReadRawLine(std::string_view terminator);
  std::string_view ReadStreamLine();
  // `raw` as `encoding` writes back what it reads; may use conv_.
  std::string_view AsWritten(std::string_view raw, const TIdTextEncoding& encoding);

  TIdMessage* FOwner;
  std::string FFilename;
  bool FFreeSourceStream = true;
  std::vector<std::string> FHeaders;
  TIdMessageCoderPartType FPartType = TIdMessageCoderPartType::mcptText;
  TIdStream* FSourceStream = nullptr;
  std::unique_ptr<TIdStream> owned_source_;
  TIdIOHandler* connection_ = nullptr;  // set when the source is a TIdTCPStream
  bool in_split_line_ = false;          // the last piece did not end its line
  std::string line_;                    // a line joined from pieces, or read from a stream
  std::string conv_;                    // a line converted for its encoding
  bool has_pending_byte_ = false;       // read after a lone CR of a plain stream
  char pending_byte_ = 0;
};

// A stateless recogniser: returns a new decoder for a part that starts at
// `ALine`, or null.
class TIdMessageDecoderInfo {
 public:
  virtual ~TIdMessageDecoderInfo() = default;
  virtual std::unique_ptr<TIdMessageDecoder> CheckForStart(TIdMessage& ASender,
                                                           std::string_view ALine) const = 0;
};

// Decoder kinds by name, in registration order; names compare without regard
// to letter case. The registry owns its recognisers.
class TIdMessageDecoderList {
 public:
  void RegisterDecoder(std::string_view AMessageCoderName,
                       std::unique_ptr<TIdMessageDecoderInfo> AMessageCoderInfo);
  // The first recogniser registered under `AName`; raises
  // EIdException("Message decoder not found: " + name) when there is none.
  const TIdMessageDecoderInfo& ByName(std::string_view AName) const;
  // Asks each recogniser in registration order; the first decoder returned,
  // or null.
  std::unique_ptr<TIdMessageDecoder> CheckForStart(TIdMessage& ASender,
                                                   std::string_view ALine) const;
  int Count() const { return static_cast<int>(FMessageCoders.size()); }

 private:
  std::vector<std::pair<std::string, std::unique_ptr<TIdMessageDecoderInfo>>> FMessageCoders;
};

// The process-wide registry, filled on first use with "MIME" and then "UUE",
// and only read afterwards.
TIdMessageDecoderList& MessageDecoders();

}  // namespace kvmail
