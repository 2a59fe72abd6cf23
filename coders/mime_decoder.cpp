#include "coders/mime_decoder.h"

#include <array>

#include "coders/transfer_decoders.h"
#include "headers/encoded_words.h"
#include "headers/header_params.h"
#include "message/message.h"
#include "platform/strings.h"

namespace kvmail {
namespace {

// "name=value" from a part header line "name : value": blanks (the space
// character only, not TAB) go at the right of the name and the left of the
// value. A line without ":" is kept as it is.
std::string NormalisedField(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::string(line);
  std::string_view name = line.substr(0, colon);
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  std::string entry;
  entry.reserve(name.size() + 1 + value.size());
  entry.append(name).append("=").append(value);
  return entry;
}

enum class TransferKind { kCopy, kBase64, kQuotedPrintable, kBinHex4 };

}  // namespace

bool IsIdentityTransferEncoding(std::string_view encoding) {
  return SameText(encoding, "7bit") || SameText(encoding, "8bit") || SameText(encoding, "binary");
}

// TIdMessageDecoderInfoMIME

std::unique_ptr<TIdMessageDecoder> TIdMessageDecoderInfoMIME::CheckForStart(
    TIdMessage& ASender, std::string_view ALine) const {
  const std::string& boundary = ASender.MIMEBoundary().Boundary();
  // Only a line beginning with "--" can be a delimiter; lengths are compared
  // before bytes, so body text costs one comparison.
  if (!boundary.empty() && ALine.starts_with("--")) {
    if (ALine.size() == boundary.size() + 2 && SameText(ALine.substr(2), boundary)) {
      return std::make_unique<TIdMessageDecoderMIME>(&ASender);
    }
    if (ALine.size() == boundary.size() + 4 && ALine.ends_with("--") &&
        SameText(ALine.substr(2, boundary.size()), boundary)) {
      ASender.MIMEBoundary().Pop();
      return std::make_unique<TIdMessageDecoderMIMEIgnore>(&ASender);
    }
  }
  const std::string& transfer = ASender.ContentTransferEncoding();
  if (SameText(transfer, "base64") || SameText(transfer, "quoted-printable")) {
    return std::make_unique<TIdMessageDecoderMIME>(&ASender, ALine);
  }
  return nullptr;
}

// TIdMessageDecoderMIME

TIdMessageDecoderMIME::TIdMessageDecoderMIME(TIdMessage* AOwner) : TIdMessageDecoder(AOwner) {
  if (AOwner == nullptr) return;
  FMIMEBoundary = AOwner->MIMEBoundary().Boundary();
  const std::string& transfer = AOwner->ContentTransferEncoding();
  FBodyEncoded = !transfer.empty() && !IsIdentityTransferEncoding(transfer);
}

TIdMessageDecoderMIME::TIdMessageDecoderMIME(TIdMessage* AOwner, std::string_view ALine)
    : TIdMessageDecoderMIME(AOwner) {
  FFirstLine = ALine;
  FProcessFirstLine = true;
}

void TIdMessageDecoderMIME::ReadHeader() {
  TIdMessage* const message = Owner();
  if (FBodyEncoded) {
    if (message != nullptr) {
      CheckAndSetType(message->ContentType(), message->ContentDisposition());
    } else {
      CheckAndSetType({}, {});
    }
    return;
  }
  std::vector<std::string>& headers = MutableHeaders();
  for (;;) {
    bool end = false;
    const std::string_view line = ReadLnRFCBytes(end, "\n", ".", nullptr);
    if (end) {
      SetPartType(TIdMessageCoderPartType::mcptEOF);
      return;
    }
    if (line.empty()) break;
    if (line.front() == '\t' || line.front() == ' ') {
      if (headers.empty()) {
        headers.push_back(NormalisedField(line.substr(1)));
      } else {
        headers.back().append(" ").append(line.substr(1));
      }
      continue;
    }
    headers.push_back(NormalisedField(line));
  }

  const std::string content_type(HeaderValue(headers, "Content-Type"));
  if (HeaderHasMediaType(content_type, "multipart") && message != nullptr) {
    const std::string boundary =
        GetHeaderParamValue(content_type, "boundary", TIdHeaderQuotingType::QuoteMIME);
    // The parts inside this one will name it by the index it is about to get.
    const int parent = message->MessageParts().Count();
    if (!boundary.empty()) {
      message->MIMEBoundary().Push(boundary, parent);
      FMIMEBoundary = boundary;
    } else {
      message->MIMEBoundary().Push(FMIMEBoundary, parent);
    }
  }
  CheckAndSetType(content_type, HeaderValue(headers, "Content-Disposition"));
}

void TIdMessageDecoderMIME::CheckAndSetType(std::string_view AContentType,
                                            std::string_view AContentDisposition) {
  static constexpr std::array<std::string_view, 2> kTextTypes = {"text", "multipart"};
  SetFilename(GetAttachmentFilename(AContentType, AContentDisposition));
  const bool text = HeaderHasAnyMediaType(AContentType, kTextTypes) &&
                    !HeaderMainItemIs(AContentDisposition, "attachment");
  SetPartType(text ? TIdMessageCoderPartType::mcptText : TIdMessageCoderPartType::mcptAttachment);
}

std::string TIdMessageDecoderMIME::GetAttachmentFilename(std::string_view AContentType,
                                                         std::string_view AContentDisposition) {
  std::string name =
      GetHeaderParamValue(AContentDisposition, "filename", TIdHeaderQuotingType::QuoteMIME);
  if (name.empty()) {
    name = GetHeaderParamValue(AContentType, "name", TIdHeaderQuotingType::QuoteMIME);
  }
  if (name.empty()) return {};
  return RemoveInvalidCharsFromFilename(DecodeHeaderText(name));
}

std::unique_ptr<TIdMessageDecoder> TIdMessageDecoderMIME::ReadBody(TIdStream* ADestStream,
                                                                   bool& VMsgEnd) {
  VMsgEnd = false;
  std::unique_ptr<TIdMessageDecoder> next;
  TIdMessage* const message = Owner();

  std::string content_type;
  std::string transfer;
  if (FBodyEncoded) {
    if (message != nullptr) {
      content_type = message->ContentType();
      transfer = message->ContentTransferEncoding();
    }
  } else {
    content_type = HeaderValue(Headers(), "Content-Type");
    transfer = HeaderValue(Headers(), "Content-Transfer-Encoding");
  }
  if (transfer.empty() && HeaderHasMediaType(content_type, "application/mac-binhex40")) {
    transfer = "binhex40";
  }
  // A multipart body has no transfer encoding of its own.
  if (HeaderHasMediaType(content_type, "multipart") && !transfer.empty() &&
      !IsIdentityTransferEncoding(transfer)) {
    transfer.clear();
  }

  std::unique_ptr<TIdDecoder> decoder;
  TransferKind kind = TransferKind::kCopy;
  if (SameText(transfer, "base64")) {
    decoder = std::make_unique<TIdDecoderMIMELineByLine>();
    kind = TransferKind::kBase64;
  } else if (SameText(transfer, "quoted-printable")) {
    decoder = std::make_unique<TIdDecoderQuotedPrintable>();
    kind = TransferKind::kQuotedPrintable;
  } else if (SameText(transfer, "binhex40")) {
    decoder = std::make_unique<TIdDecoderBinHex4>();
    kind = TransferKind::kBinHex4;
  }
  if (decoder) decoder->DecodeBegin(ADestStream);

  const bool seven_bit = SameText(transfer, "7bit") || kind == TransferKind::kQuotedPrintable ||
                         kind == TransferKind::kBase64;
  // Base64 is read in 7-bit lines, but turning bytes above 127 into "?"
  // changes nothing there: both lie outside its alphabet, and unless the
  // boundary holds a "?" neither can make a line the delimiter. Such lines
  // are taken as they are, which saves a pass over every line.
  const bool as_is = kind == TransferKind::kBase64 && FMIMEBoundary.find('?') == std::string::npos;
  const TIdTextEncoding* const encoding = seven_bit && !as_is ? nullptr : &EightBitEncoding();
  const std::string_view terminator = seven_bit ? "\n" : "\r\n";
  std::string delimiter;
  std::string close_delimiter;
  if (!FMIMEBoundary.empty()) {
    delimiter = "--" + FMIMEBoundary;
    close_delimiter = delimiter + "--";
  }

  std::string first_line;
  std::string long_line;
  std::string binhex;
  bool first = true;       // no line of the part seen yet
  bool line_start = true;  // the next piece begins a line
  for (;;) {
    std::string_view piece;
    bool goes_on = false;
    if (FProcessFirstLine) {
      // The reader read this line and applied the dot rule already; applying
      // it again would take a stuffed "." for the end line and leave the real
      // one unread on the connection.
      FProcessFirstLine = false;
      first_line = TextAsWritten(FFirstLine, encoding);
      FFirstLine.clear();
      piece = first_line;
    } else if (kind == TransferKind::kQuotedPrintable) {
      // Quoted-printable judges the end of each line (trailing blanks, soft
      // breaks), so it takes whole lines.
      piece = ReadLnRFCBytes(VMsgEnd, terminator, ".", encoding);
    } else {
      // The other kinds give the same bytes for a line fed in pieces, so an
      // endless line never has to be held whole.
      piece = ReadLnRFCPiece(VMsgEnd, goes_on, terminator, ".", encoding);
    }
    if (VMsgEnd) break;
    const bool starts_line = line_start;
    line_start = !goes_on;

    if (starts_line && !delimiter.empty() && piece.starts_with("--")) {
      if (goes_on) {
        // Longer than the line limit: a delimiter only with an absurd
        // boundary, but that is no reason to miss it.
        long_line.assign(piece);
        while (goes_on) {
          long_line.append(ReadLnRFCPiece(VMsgEnd, goes_on, terminator, ".", encoding));
        }
        piece = long_line;
        line_start = true;
      }
      if (piece.size() == delimiter.size() && SameText(piece, delimiter)) {
        next = std::make_unique<TIdMessageDecoderMIME>(message);
        break;
      }
      if (piece.size() == close_delimiter.size() && SameText(piece, close_delimiter)) {
        if (message != nullptr && message->MIMEBoundary().Count() > 0) {
          message->MIMEBoundary().Pop();
        }
        break;
      }
    }

    switch (kind) {
      case TransferKind::kQuotedPrintable:
        out_.assign(piece).append("\r\n");
        decoder->Decode(out_);
        break;
      case TransferKind::kBinHex4:
        binhex.append(piece);
        break;
      case TransferKind::kBase64:
        if (!piece.empty()) decoder->Decode(piece);
        break;
      case TransferKind::kCopy:
        if (ADestStream == nullptr) break;
        if (seven_bit) {
          if (!piece.empty()) ADestStream->Write(piece);
          if (line_start) ADestStream->Write("\r\n");
        } else {
          // CR LF goes between lines, so the one before the delimiter is not
          // content.
          if (starts_line && !first) ADestStream->Write("\r\n");
          if (!piece.empty()) ADestStream->Write(piece);
        }
        break;
    }
    first = false;
  }

  if (kind == TransferKind::kBinHex4) decoder->Decode(binhex);
  if (decoder) decoder->DecodeEnd();
  return next;
}

// TIdMessageDecoderMIMEIgnore

void TIdMessageDecoderMIMEIgnore::ReadHeader() { SetPartType(TIdMessageCoderPartType::mcptIgnore); }

std::unique_ptr<TIdMessageDecoder> TIdMessageDecoderMIMEIgnore::ReadBody(TIdStream* /*ADestStream*/,
                                                                         bool& VMsgEnd) {
  VMsgEnd = false;
  return nullptr;
}

std::string RemoveInvalidCharsFromFilename(std::string_view AFilename) {
  const std::size_t slash = AFilename.find_last_of("/\\");
  std::string name(slash == std::string_view::npos ? AFilename : AFilename.substr(slash + 1));
  for (char& c : name) {
    if (std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos) c = '_';
  }
  return name;
}

}  // namespace kvmail
