#include "message/message_client.h"

#include <cstring>

#include "coders/mime_decoder.h"
#include "coders/uue_decoder.h"
#include "headers/charset_table.h"
#include "platform/dot_lines.h"
#include "platform/net_errors.h"
#include "platform/strings.h"
#include "platform/tcp_stream.h"
#include "pop3/reply.h"

namespace kvmail {
namespace {

// Splits `text` at CR LF, LF or CR into `lines` (replacing them); a final
// line break adds no empty line.
void SplitIntoLines(std::string_view text, std::vector<std::string>& lines) {
  lines.clear();
  const char* p = text.data();
  const char* const end = p + text.size();
  // The next LF, then a CR before it: vector scans, where a set search
  // (find_first_of) would test each byte against the set. The LF found is
  // kept while lone CRs end lines before it.
  const char* lf = nullptr;
  bool lf_searched = false;
  while (p != end) {
    if (!lf_searched || (lf != nullptr && lf < p)) {
      lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      lf_searched = true;
    }
    const char* const stop = lf != nullptr ? lf : end;
    const auto* cr =
        static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>(stop - p)));
    if (cr == nullptr) {
      lines.emplace_back(p, stop);
      p = lf != nullptr ? lf + 1 : end;
    } else {
      lines.emplace_back(p, cr);
      p = cr + (cr + 1 == lf ? 2 : 1);
    }
  }
}

// The text encoding of a charset name, made once per name and thread: every
// text part and every message body needs one, and looking a name up in the
// charset table costs more than reading a short part. The encodings hold no
// conversion state, and a few names cover nearly all mail. Shared, since a
// message body keeps its encoding while its parts may name enough other
// charsets to push it out of the cache.
std::shared_ptr<const TIdTextEncoding> EncodingFor(std::string_view charset) {
  struct Entry {
    std::string name;
    std::shared_ptr<const TIdTextEncoding> encoding;
  };
  constexpr std::size_t kEntries = 16;
  thread_local std::vector<Entry> cache;
  thread_local std::size_t next = 0;  // the entry to replace when full
  for (const Entry& entry : cache) {
    if (entry.name == charset) return entry.encoding;
  }
  Entry entry{std::string(charset), EncodingForCharset(charset)};
  std::shared_ptr<const TIdTextEncoding> encoding = entry.encoding;
  if (cache.size() < kEntries) {
    cache.push_back(std::move(entry));
  } else {
    cache[next] = std::move(entry);
    next = (next + 1) % kEntries;
  }
  return encoding;
}

// The part's own fields are kept apart; every other part header entry goes
// to ExtraHeaders as it came ("name=value").
void CopyExtraHeaders(const std::vector<std::string>& entries, TIdMessagePart& part) {
  part.ExtraHeaders().SetNameValueSeparator("=");
  for (const std::string& entry : entries) {
    const std::size_t equals = entry.find('=');
    const std::string_view name = equals == std::string::npos
                                      ? std::string_view()
                                      : std::string_view(entry).substr(0, equals);
    if (part.Headers().IndexOfName(name) < 0) part.ExtraHeaders().Add(entry);
  }
}

// A multipart part sits beside the parts inside it, under the parent noted
// before its header pushed its own boundary; it has no transfer encoding of
// its own. Any other part belongs to the part whose boundary encloses it.
void SetParent(TIdMessagePart& part, int previous_parent, int current_parent) {
  if (HeaderHasMediaType(part.ContentType(), "multipart")) {
    part.SetParentPart(previous_parent);
    const std::string transfer = part.ContentTransfer();
    if (!transfer.empty() && !IsIdentityTransferEncoding(transfer)) part.SetContentTransfer("");
  } else {
    part.SetParentPart(current_parent);
  }
}

}  // namespace

// Begins a read work phase and ends it when the scope is left, by any way.
class TIdMessageClient::WorkPhase {
 public:
  explicit WorkPhase(TIdMessageClient& client) : client_(client) {
    if (client_.FOnWorkBegin) client_.FOnWorkBegin(TIdWorkMode::wmRead);
  }
  ~WorkPhase() {
    if (client_.FOnWorkEnd) client_.FOnWorkEnd(TIdWorkMode::wmRead);
  }
  WorkPhase(const WorkPhase&) = delete;
  WorkPhase& operator=(const WorkPhase&) = delete;

 private:
  TIdMessageClient& client_;
};

TIdMessageClient::TIdMessageClient() : TIdMessageClient(&TIdReplyRFC::Create, 0, 0) {}

TIdMessageClient::TIdMessageClient(TIdReplyClass AReplyClass, std::uint16_t ADefaultPort,
                                   std::uint16_t AImplicitTLSPort)
    : TIdExplicitTLSClient(AReplyClass, ADefaultPort, AImplicitTLSPort) {}

TIdIOHandler& TIdMessageClient::Reader() {
  if (IOHandler() == nullptr) throw EIdNotConnected();
  return *IOHandler();
}

std::string TIdMessageClient::ReadMessageHeader(TIdMessage& AMsg, std::string_view AAltTerm) {
  const WorkPhase phase(*this);
  TIdIOHandler& reader = Reader();
  FHeaderBlockRead = false;
  FMessageEndRead = false;
  std::string line;
  for (;;) {
    bool end = false;
    line = reader.ReadLnRFC(end);
    if (end) FMessageEndRead = true;
    if (AAltTerm.empty() ? end || line.empty() : line == AAltTerm) break;
    // Continuation lines stay lines of their own: the header list joins them
    // on lookup.
    if (!line.empty()) AMsg.Headers().Add(std::move(line));
  }
  AMsg.ProcessHeaders();
  FHeaderBlockRead = true;
  return line;
}

void TIdMessageClient::ReadMessageBody(TIdMessage& AMsg, std::string_view ADelim) {
  if (HeaderHasMediaType(AMsg.ContentType(), "multipart") &&
      !AMsg.ContentTransferEncoding().empty() &&
      !IsIdentityTransferEncoding(AMsg.ContentTransferEncoding())) {
    AMsg.SetContentTransferEncoding("");
  }
  const std::string& transfer = AMsg.ContentTransferEncoding();
  const bool base64_or_qp = SameText(transfer, "base64") || SameText(transfer, "quoted-printable");
  const TIdTextEncoding& raw_encoding =
      base64_or_qp || SameText(transfer, "7bit") ? ASCIIEncoding() : EightBitEncoding();

  const WorkPhase phase(*this);
  FMessageEndRead = false;
  if (AMsg.NoDecode()) {
    CaptureRawBody(AMsg, raw_encoding);
    FMessageEndRead = true;
    return;
  }
  TIdBodyReading reading(AMsg);
  // The end flag tells, also on the way out of a failure, whether the end
  // line was read.
  struct NoteEnd {
    const bool& end;
    bool& noted;
    ~NoteEnd() { noted = end; }
  } note_end{reading.MsgEnd, FMessageEndRead};
  const bool line_loop =
      (AMsg.Encoding() == TIdMessageEncoding::meMIME && AMsg.MIMEBoundary().Count() > 0) ||
      (AMsg.Encoding() == TIdMessageEncoding::mePlainText && !base64_or_qp);
  if (line_loop) {
    ReadBodyLines(reading, ADelim);
  } else {
    ReadSinglePart(reading, ADelim);
  }
}

void TIdMessageClient::ReadBodyLines(TIdBodyReading& AReading, std::string_view ADelim) {
  TIdMessage& message = AReading.Msg;
  TIdIOHandler& reader = Reader();
  const std::shared_ptr<const TIdTextEncoding> encoding = EncodingFor(message.CharSet());
  for (;;) {
    const TIdDotLine read = ParseDotLine(reader.ReadLnView("\n"), ADelim);
    if (read.end_of_data) {
      AReading.MsgEnd = true;
      break;
    }
    std::string line = encoding->GetString(read.data);
    AReading.Decoder = MessageDecoders().CheckForStart(message, line);
    if (!AReading.Decoder) {
      message.Body().push_back(std::move(line));
      continue;
    }
    // The empty line before a boundary belongs to the boundary.
    DropTrailingEmptyLine(&message.Body());
    while (AReading.Decoder) {
      AReading.Decoder->SetSourceStream(std::make_unique<TIdTCPStream>(reader));
      AReading.PreviousParent = message.MIMEBoundary().ParentPart();
      AReading.Decoder->ReadHeader();
      switch (AReading.Decoder->PartType()) {
        case TIdMessageCoderPartType::mcptText:
          StoreTextPart(AReading, false);
          break;
        case TIdMessageCoderPartType::mcptAttachment:
          StoreAttachmentPart(AReading);
          break;
        case TIdMessageCoderPartType::mcptIgnore:
          AReading.Decoder.reset();
          break;
        case TIdMessageCoderPartType::mcptEOF:
          AReading.Decoder.reset();
          AReading.MsgEnd = true;
          break;
      }
    }
    if (AReading.MsgEnd) break;
  }
  DropTrailingEmptyLine(&message.Body());
}

void TIdMessageClient::ReadSinglePart(TIdBodyReading& AReading, std::string_view ADelim) {
  TIdMessage& message = AReading.Msg;
  TIdIOHandler& reader = Reader();
  message.SetIsMsgSinglePartMime(true);
  auto decoder = std::make_unique<TIdMessageDecoderMIME>(&message);
  decoder->SetSourceStream(std::make_unique<TIdTCPStream>(reader));
  decoder->SetBodyEncoded(true);
  AReading.Decoder = std::move(decoder);
  AReading.PreviousParent = message.MIMEBoundary().ParentPart();
  AReading.Decoder->ReadHeader();
  switch (AReading.Decoder->PartType()) {
    case TIdMessageCoderPartType::mcptText:
      StoreTextPart(AReading, true);
      break;
    case TIdMessageCoderPartType::mcptAttachment:
      StoreAttachmentPart(AReading);
      break;
    case TIdMessageCoderPartType::mcptIgnore:
    case TIdMessageCoderPartType::mcptEOF:
      break;
  }
  AReading.Decoder.reset();
  // A boundary line can end the single part before the end line (a boundary
  // parameter on a type that is not multipart). What follows is no part of
  // it, but it must not stay on the connection: the next command would read
  // it as its reply.
  while (!AReading.MsgEnd) {
    AReading.MsgEnd = ParseDotLine(reader.ReadLnView("\n"), ADelim).end_of_data;
  }
}

void TIdMessageClient::StoreTextPart(TIdBodyReading& AReading, bool AToBody) {
  TIdMessage& message = AReading.Msg;
  TIdMemoryStream buffer;
  const int current_parent = message.MIMEBoundary().ParentPart();
  std::unique_ptr<TIdMessageDecoder> next = AReading.Decoder->ReadBody(&buffer, AReading.MsgEnd);
  buffer.SetPosition(0);
  if (AToBody) {
    LoadTextForCharSet(buffer, message.Body(), message.CharSet());
  } else {
    const std::vector<std::string>& headers = AReading.Decoder->Headers();
    const std::string_view content_type = HeaderValue(headers, "Content-Type");
    TIdText& part = message.MessageParts().Add<TIdText>();
    try {
      LoadTextForContentType(buffer, part.Body(), content_type, TIdHeaderQuotingType::QuoteMIME);
      DropTrailingEmptyLine(&part.Body());
      part.SetContentType(part.ResolveContentType(content_type));
      part.SetCharSet(part.GetCharSet(content_type));
      part.SetContentTransfer(HeaderValue(headers, "Content-Transfer-Encoding"));
      part.SetContentID(HeaderValue(headers, "Content-ID"));
      part.SetContentLocation(HeaderValue(headers, "Content-Location"));
      part.SetContentDescription(HeaderValue(headers, "Content-Description"));
      part.SetContentDisposition(HeaderValue(headers, "Content-Disposition"));
      CopyExtraHeaders(headers, part);
      part.SetFileName(AReading.Decoder->Filename());
      SetParent(part, AReading.PreviousParent, current_parent);
    } catch (...) {
      message.MessageParts().Remove(part);
      throw;
    }
  }
  AReading.Decoder = std::move(next);
}

void TIdMessageClient::StoreAttachmentPart(TIdBodyReading& AReading) {
  TIdMessage& message = AReading.Msg;
  TIdMessageDecoder& decoder = *AReading.Decoder;
  const int current_parent = message.MIMEBoundary().ParentPart();
  TIdAttachment* attachment = nullptr;
  message.DoCreateAttachment(decoder.Headers(), attachment);
  std::unique_ptr<TIdMessageDecoder> next;
  try {
    TIdStream& stream = attachment->PrepareTempStream();
    try {
      next = decoder.ReadBody(&stream, AReading.MsgEnd);
    } catch (...) {
      // The reading failure is the one to report; closing the file must not
      // replace it.
      try {
        attachment->FinishTempStream();
      } catch (const EIdException&) {
      }
      throw;
    }
    attachment->FinishTempStream();

    const bool single = message.IsMsgSinglePartMime();
    const auto value = [&](std::string_view name) {
      return single ? message.Headers().Values(name)
                    : std::string(HeaderValue(decoder.Headers(), name));
    };
    const std::string content_type = value("Content-Type");
    attachment->SetContentType(attachment->ResolveContentType(content_type));
    attachment->SetCharSet(attachment->GetCharSet(content_type));
    if (const auto* uue = dynamic_cast<const TIdMessageDecoderUUE*>(&decoder)) {
      attachment->SetContentTransfer(uue->CodingType());
    } else if (HeaderHasMediaType(attachment->ContentType(), "application/mac-binhex40")) {
      attachment->SetContentTransfer("binhex40");
    } else {
      attachment->SetContentTransfer(value("Content-Transfer-Encoding"));
    }
    attachment->SetContentDisposition(value("Content-Disposition"));
    attachment->SetContentID(value("Content-ID"));
    attachment->SetContentLocation(value("Content-Location"));
    attachment->SetContentDescription(value("Content-Description"));
    if (!single) CopyExtraHeaders(decoder.Headers(), *attachment);
    attachment->SetFileName(decoder.Filename());
    SetParent(*attachment, AReading.PreviousParent, current_parent);
  } catch (...) {
    // Freeing the part deletes its temporary file.
    attachment->MessageParts().Remove(*attachment);
    throw;
  }
  AReading.Decoder = std::move(next);
}

void TIdMessageClient::CaptureRawBody(TIdMessage& AMsg, const TIdTextEncoding& ARawEncoding) {
  TIdMemoryStream buffer;
  Reader().Capture(buffer, &ARawEncoding);
  buffer.SetPosition(0);
  LoadTextForCharSet(buffer, AMsg.Body(), AMsg.CharSet());
}

void TIdMessageClient::SkipRestOfMessage(std::string_view ADelim) {
  TIdIOHandler& reader = Reader();
  while (!FMessageEndRead) {
    bool split = false;
    // Split reads: a line of any length is dropped piece by piece.
    const std::string_view piece = reader.ReadLnView("\n", &split);
    FMessageEndRead = !split && ParseDotLine(piece, ADelim).end_of_data;
    while (split) reader.ReadLnView("\n", &split);
  }
}

void TIdMessageClient::ProcessMessage(TIdMessage& AMsg, bool AHeaderOnly) {
  if (ReadMessageHeader(AMsg).empty() && !AHeaderOnly) ReadMessageBody(AMsg, ".");
}

void TIdMessageClient::DropTrailingEmptyLine(std::vector<std::string>* AList) {
  if (AList != nullptr && !AList->empty() && AList->back().empty()) AList->pop_back();
}

void TIdMessageClient::LoadTextForCharSet(TIdStream& AStream, std::vector<std::string>& AList,
                                          std::string_view ACharSet) {
  const std::shared_ptr<const TIdTextEncoding> encoding = EncodingFor(ACharSet);
  // A memory buffer is read where it lies rather than copied first.
  std::string copied;
  std::string_view bytes;
  if (auto* memory = dynamic_cast<TIdMemoryStream*>(&AStream)) {
    const std::size_t from =
        std::min(static_cast<std::size_t>(memory->Position()), memory->Bytes().size());
    bytes = std::string_view(memory->Bytes()).substr(from);
    memory->SetPosition(memory->Size());
  } else {
    copied = AStream.ReadToEnd();
    bytes = copied;
  }
  const std::string_view preamble = encoding->Preamble();
  if (!preamble.empty() && bytes.starts_with(preamble)) bytes.remove_prefix(preamble.size());
  const std::string text = encoding->GetString(bytes);
  std::string_view rest = text;
  if (const std::size_t nul = rest.find('\0'); nul != std::string_view::npos) {
    rest = rest.substr(0, nul);
  }
  SplitIntoLines(rest, AList);
}

void TIdMessageClient::LoadTextForContentType(TIdStream& AStream, std::vector<std::string>& AList,
                                              std::string_view AContentType,
                                              TIdHeaderQuotingType AQuoteType) {
  LoadTextForCharSet(AStream, AList, GetHeaderParamValue(AContentType, "charset", AQuoteType));
}

}  // namespace kvmail
