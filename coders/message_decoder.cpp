/*
 * Reads a message's lines for the part decoders and keeps the registry that picks a decoder for a
 * line. After SetSourceStream, a read comes from the connection's own line reader when the source
 * is a TIdTCPStream; otherwise it reads the stream byte by byte. Each read is turned into bytes as
 * the chosen encoding writes them. The RFC readers also report the end line and strip one stuffed
 * dot. Returned views point into line_, conv_ or the connection's buffer, so each one is valid
 * only until the next read. The registry is tried in registration order: MIME, then UUE.
 */
#include "coders/message_decoder.h"

#include <cstring>

#include "coders/mime_decoder.h"
#include "coders/uue_decoder.h"
#include "platform/id_exception.h"
#include "platform/net_errors.h"
#include "platform/strings.h"
#include "platform/tcp_stream.h"

namespace kvmail {
namespace {

// Whether any byte is above 127, eight bytes at a time: most lines are ASCII
// and pass through the 7-bit reading untouched.
bool HasHighBytes(std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t n = bytes.size();
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    // The mask keeps the top bit of each of the eight bytes, so one test covers them all; a single
    // byte such as 0xC3 makes the word nonzero.
    if ((word & 0x8080808080808080ULL) != 0) return true;
  }
  // The tail of fewer than eight bytes is checked one byte at a time.
  for (; n > 0; ++p, --n) {
    if ((static_cast<unsigned char>(*p) & 0x80) != 0) return true;
  }
  return false;
}

}  // namespace

// Each entry is "name=value" split at its first '=', so "charset=a=b" yields "a=b". Entries
// without '=' are skipped, and the first match compared by SameText wins. With no match the result
// is an empty view; the result is a view into the entry.
std::string_view HeaderValue(const std::vector<std::string>& entries, std::string_view name) {
  for (const std::string& entry : entries) {
    const std::size_t equals = entry.find('=');
    if (equals == std::string::npos) continue;
    if (SameText(std::string_view(entry).substr(0, equals), name)) {
      return std::string_view(entry).substr(equals + 1);
    }
  }
  return {};
}

// TIdMessageDecoder

TIdMessageDecoder::TIdMessageDecoder(TIdMessage* AOwner) : FOwner(AOwner) {}

TIdMessageDecoder::~TIdMessageDecoder() = default;

void TIdMessageDecoder::ReadHeader() {}

void TIdMessageDecoder::SetSourceStream(std::unique_ptr<TIdStream> AStream) {
  owned_source_ = std::move(AStream);
  FSourceStream = owned_source_.get();
  FFreeSourceStream = true;
  // Only a TIdTCPStream source has a connection to read lines from; any other stream leaves
  // connection_ null and goes through ReadStreamLine.
  const auto* tcp = dynamic_cast<const TIdTCPStream*>(FSourceStream);
  connection_ = tcp != nullptr ? &tcp->Connection() : nullptr;
  // Clearing these keeps a half-read line or a held-back byte from the previous source out of the
  // new one.
  in_split_line_ = false;
  has_pending_byte_ = false;
}

void TIdMessageDecoder::SetSourceStream(TIdStream& AStream) {
  owned_source_.reset();
  FSourceStream = &AStream;
  FFreeSourceStream = false;
  const auto* tcp = dynamic_cast<const TIdTCPStream*>(FSourceStream);
  connection_ = tcp != nullptr ? &tcp->Connection() : nullptr;
  in_split_line_ = false;
  has_pending_byte_ = false;
}

const TIdTextEncoding& TIdMessageDecoder::EncodingOrDefault(const TIdTextEncoding* encoding) const {
  if (encoding != nullptr) return *encoding;
  // With no encoding given, the connection's default is used, and ASCII when there is no
  // connection.
  return connection_ != nullptr ? connection_->DefStringEncoding() : ASCIIEncoding();
}

std::string_view TIdMessageDecoder::ReadRawPiece(std::string_view terminator, bool& split) {
  if (FSourceStream == nullptr) throw EIdException("The message decoder has no source stream.");
  if (connection_ != nullptr) return connection_->ReadLnView(terminator, &split);
  split = false;
  return ReadStreamLine();
}

std::string_view TIdMessageDecoder::ReadStreamLine() {
  // Byte by byte: a stream other than the connection has no line reading of
  // its own, and reading ahead would take bytes from whoever reads it next.
  line_.clear();
  bool any = false;
  for (;;) {
    char c;
    if (has_pending_byte_) {
      c = pending_byte_;
      has_pending_byte_ = false;
    } else if (FSourceStream->Read(&c, 1) == 0) {
      // Without this the callers, which read up to a delimiter, would read
      // empty lines for ever.
      if (!any) throw EIdConnClosedGracefully();
      return line_;
    }
    any = true;
    if (c == '\n') return line_;
    // A CR ends the line whether or not LF follows. For "a\rb\n", the byte 'b' is held back,
    // giving "a" and then "b".
    if (c == '\r') {
      char next;
      if (FSourceStream->Read(&next, 1) == 1 && next != '\n') {
        pending_byte_ = next;
        has_pending_byte_ = true;
      }
      return line_;
    }
    line_ += c;
  }
}

std::string_view TIdMessageDecoder::AsWritten(std::string_view raw,
                                              const TIdTextEncoding& encoding) {
  // For ASCII, only a line with high bytes is copied, each such byte becoming '?'. Other encodings
  // round-trip through GetString and GetBytes into conv_.
  switch (encoding.Kind()) {
    case TIdTextEncodingKind::tek8Bit:
      return raw;
    case TIdTextEncodingKind::tekASCII:
      if (!HasHighBytes(raw)) return raw;
      conv_.assign(raw);
      for (char& c : conv_) {
        if (static_cast<unsigned char>(c) > 127) c = '?';
      }
      return conv_;
    default:
      conv_ = encoding.GetBytes(encoding.GetString(raw));
      return conv_;
  }
}

std::string_view TIdMessageDecoder::ReadLnRFCPiece(bool& VMsgEnd, bool& VLineGoesOn,
                                                   std::string_view ALineTerminator,
                                                   std::string_view ADelim,
                                                   const TIdTextEncoding* AByteEncoding) {
  // Only the first piece of a line can be the end line or carry a stuffed dot. Later pieces
  // continue the same line, so ".." inside them is data.
  const bool first_piece = !in_split_line_;
  bool split = false;
  const std::string_view raw = ReadRawPiece(ALineTerminator, split);
  in_split_line_ = split;
  VLineGoesOn = split;
  VMsgEnd = false;
  std::string_view bytes = AsWritten(raw, EncodingOrDefault(AByteEncoding));
  if (first_piece) {
    // A split piece is not the whole line, so it is never taken as the delimiter even if its bytes
    // equal it.
    if (!split && bytes == ADelim) {
      VMsgEnd = true;
      return bytes;
    }
    // Removes the stuffed dot, so "..x" becomes ".x" and "..." becomes "..".
    if (bytes.starts_with("..")) bytes.remove_prefix(1);
  }
  return bytes;
}

std::string_view TIdMessageDecoder::ReadRawLine(std::string_view terminator) {
  bool split = false;
  std::string_view raw = ReadRawPiece(terminator, split);
  if (split) {
    // A piece is a view into the connection's buffer, which the next read
    // reuses: the line is gathered here.
    line_.assign(raw);
    while (split) line_.append(ReadRawPiece(terminator, split));
    raw = line_;
  }
  in_split_line_ = false;
  return raw;
}

std::string_view TIdMessageDecoder::ReadLnBytes(std::string_view ATerminator,
                                                const TIdTextEncoding* AByteEncoding) {
  return AsWritten(ReadRawLine(ATerminator), EncodingOrDefault(AByteEncoding));
}

std::string_view TIdMessageDecoder::ReadLnRFCBytes(bool& VMsgEnd, std::string_view ALineTerminator,
                                                   std::string_view ADelim,
                                                   const TIdTextEncoding* AByteEncoding) {
  std::string_view line = ReadLnBytes(ALineTerminator, AByteEncoding);
  // Compares the whole gathered line after conversion. Only an exact match ends the message;
  // otherwise "..x" loses its first dot.
  VMsgEnd = line == ADelim;
  if (!VMsgEnd && line.starts_with("..")) line.remove_prefix(1);
  return line;
}

std::string TIdMessageDecoder::ReadLn(std::string_view ATerminator,
                                      const TIdTextEncoding* AByteEncoding) {
  // Returns an owned string decoded with the encoding, so unlike the view readers it stays valid
  // after the next read.
  return EncodingOrDefault(AByteEncoding).GetString(ReadRawLine(ATerminator));
}

std::string TIdMessageDecoder::ReadLnRFC(bool& VMsgEnd, const TIdTextEncoding* AByteEncoding) {
  // The default terminator is a bare LF with "." as the end line; the connection reader or
  // ReadStreamLine takes care of a CR before it.
  return ReadLnRFC(VMsgEnd, "\n", ".", AByteEncoding);
}

std::string TIdMessageDecoder::ReadLnRFC(bool& VMsgEnd, std::string_view ALineTerminator,
                                         std::string_view ADelim,
                                         const TIdTextEncoding* AByteEncoding) {
  std::string line = ReadLn(ALineTerminator, AByteEncoding);
  VMsgEnd = line == ADelim;
  if (!VMsgEnd && line.starts_with("..")) line.erase(0, 1);
  return line;
}

std::string TIdMessageDecoder::TextAsWritten(std::string_view text,
                                             const TIdTextEncoding* AByteEncoding) const {
  return EncodingOrDefault(AByteEncoding).GetBytes(text);
}

// TIdMessageDecoderList

void TIdMessageDecoderList::RegisterDecoder(
    std::string_view AMessageCoderName, std::unique_ptr<TIdMessageDecoderInfo> AMessageCoderInfo) {
  // Names are not checked for duplicates, so ByName finds the first one registered under a name.
  FMessageCoders.emplace_back(std::string(AMessageCoderName), std::move(AMessageCoderInfo));
}

const TIdMessageDecoderInfo& TIdMessageDecoderList::ByName(std::string_view AName) const {
  for (const auto& [name, info] : FMessageCoders) {
    if (SameText(name, AName)) return *info;
  }
  throw EIdException("Message decoder not found: " + std::string(AName));
}

std::unique_ptr<TIdMessageDecoder> TIdMessageDecoderList::CheckForStart(
    TIdMessage& ASender, std::string_view ALine) const {
  for (const auto& entry : FMessageCoders) {
    // The first decoder info that recognises the line creates the decoder, so registration order
    // decides between MIME and UUE.
    if (auto decoder = entry.second->CheckForStart(ASender, ALine)) return decoder;
  }
  return nullptr;
}

TIdMessageDecoderList& MessageDecoders() {
  // Built once, on the first call, and shared by every later caller.
  static TIdMessageDecoderList registry = [] {
    TIdMessageDecoderList list;
    list.RegisterDecoder("MIME", std::make_unique<TIdMessageDecoderInfoMIME>());
    list.RegisterDecoder("UUE", std::make_unique<TIdMessageDecoderInfoUUE>());
    return list;
  }();
  return registry;
}

}  // namespace kvmail
