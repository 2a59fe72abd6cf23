// The MIME part decoder, registered as "MIME": its recogniser, which starts a
// part at a delimiter line of the message's current boundary (and a body that
// is base64 or quoted-printable as a whole at its first line); the decoder,
// which reads the part header, classifies the part, names it and decodes its
// body up to the next delimiter; and the ignore decoder for a close delimiter
// met between parts. Also the file-name cleaning of attachments.
//
// The decoders push and pop the message's boundary stack: a multipart part
// pushes its boundary with the index its part is about to receive, a close
// delimiter pops. Parts are decoded line by line into the caller's stream;
// only a BinHex 4.0 part is gathered whole before it is decoded.
//
// Failure channel: the errors of the framework (message_decoder.h) and of the
// transfer decoders (EIdMissingColon from BinHex 4.0, after the whole part was
// read). The transfer decoder is destroyed on every way out; the destination
// keeps what was written before a failure.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "coders/message_decoder.h"

namespace kvmail {

class TIdMessageDecoderInfoMIME final : public TIdMessageDecoderInfo {
 public:
  // With the boundary stack's top B: the line "--B" gives a
  // TIdMessageDecoderMIME; "--B--" pops the stack and gives a
  // TIdMessageDecoderMIMEIgnore (letter case ignored, whole line). Otherwise,
  // for a message whose ContentTransferEncoding is base64 or
  // quoted-printable, a TIdMessageDecoderMIME with the line as its first body
  // line. Otherwise null.
  std::unique_ptr<TIdMessageDecoder> CheckForStart(TIdMessage& ASender,
                                                   std::string_view ALine) const override;
};

class TIdMessageDecoderMIME final : public TIdMessageDecoder {
 public:
  // MIMEBoundary becomes the top of the owner's boundary stack, and
  // BodyEncoded is set when the owner's ContentTransferEncoding is neither
  // empty nor 7bit, 8bit or binary.
  explicit TIdMessageDecoderMIME(TIdMessage* AOwner);
  // The same, with `ALine` (text) to be taken as the first body line.
  TIdMessageDecoderMIME(TIdMessage* AOwner, std::string_view ALine);

  // With BodyEncoded, classifies the part by the message's own ContentType and
  // ContentDisposition and reads nothing. Otherwise reads the part header up
  // to its empty line (mcptEOF when the end line comes first), unfolding
  // continuation lines into "name=value" entries; a multipart part pushes its
  // boundary (or the current one again, when it names none) and takes it as
  // MIMEBoundary; then classifies the part.
  void ReadHeader() override;
  // Decodes the body by its transfer encoding (base64, quoted-printable,
  // binhex40; anything else is copied) up to a delimiter, which returns the
  // next part's decoder, a close delimiter, which pops the boundary stack, or
  // the end line. 7bit, quoted-printable and base64 are read as 7-bit lines
  // (LF ends a line, bytes above 127 become "?", each copied line followed by
  // CR LF); everything else as 8-bit lines (CR LF ends a line, bytes kept, CR
  // LF only between lines).
  std::unique_ptr<TIdMessageDecoder> ReadBody(TIdStream* ADestStream, bool& VMsgEnd) override;

  // Filename from GetAttachmentFilename; mcptText for a text or multipart type
  // without an attachment disposition, mcptAttachment for anything else (a
  // part without Content-Type included).
  void CheckAndSetType(std::string_view AContentType, std::string_view AContentDisposition);
  // The disposition's filename parameter, else the type's name parameter,
  // encoded words decoded, through RemoveInvalidCharsFromFilename; empty when
  // neither is given.
  static std::string GetAttachmentFilename(std::string_view AContentType,
                                           std::string_view AContentDisposition);

  bool BodyEncoded() const { return FBodyEncoded; }
  void SetBodyEncoded(bool AValue) { FBodyEncoded = AValue; }
  const std::string& MIMEBoundary() const { return FMIMEBoundary; }
  void SetMIMEBoundary(std::string_view AValue) { FMIMEBoundary = AValue; }

 private:
  std::string FFirstLine;
  bool FProcessFirstLine = false;
  bool FBodyEncoded = false;
  std::string FMIMEBoundary;
  std::string out_;  // a line with the separator the copy writes with it
};

// The decoder of a close delimiter met between parts: nothing to read.
class TIdMessageDecoderMIMEIgnore final : public TIdMessageDecoder {
 public:
  using TIdMessageDecoder::TIdMessageDecoder;
  // PartType becomes mcptIgnore.
  void ReadHeader() override;
  // Reads nothing; clears VMsgEnd and returns null.
  std::unique_ptr<TIdMessageDecoder> ReadBody(TIdStream* ADestStream, bool& VMsgEnd) override;
};

// True for the transfer encodings that leave the bytes as they are: "7bit",
// "8bit" and "binary", letter case ignored.
bool IsIdentityTransferEncoding(std::string_view encoding);

// The text after the last "/" or "\" (all of it when there is none), with
// every \ / : * ? " < > | replaced by "_".
std::string RemoveInvalidCharsFromFilename(std::string_view AFilename);

}  // namespace kvmail
