// TIdMessageClient: message reception, the reading side of the client class
// chain (TIdPOP3 derives from it). It reads one message off the open
// connection into a TIdMessage: the header block into Headers (then
// ProcessHeaders), and the body up to the end line, either line by line into
// Body with the registered part decoders taking over wherever a line starts a
// MIME part or an encoded block, or as one single part described by the
// message's own header. Text parts become TIdText parts, collected once and
// split into lines once; attachments stream from their decoder straight into
// temporary files. This file is reception, above coders/; the message model
// it fills lies below them (message.h, message_parts.h).
//
// The caller clears the message before ReadMessageHeader and calls
// ReadMessageBody only when ReadMessageHeader returned the empty text.
//
// Failure channel: every failure passes to the caller unchanged (the
// connection's exceptions, EIdReadLnMaxLineLengthExceeded for an over-long
// header or body line, the decoders' and the file system's errors). On the
// way out everything made for the part being stored is freed (the buffer, the
// next decoder, the new part, whose temporary file is deleted); parts stored
// before stay in MessageParts; the read work phase is ended. The rest of the
// message then stays unread on the connection.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "coders/message_decoder.h"
#include "headers/header_params.h"
#include "message/message.h"
#include "platform/byte_stream.h"
#include "platform/text_encoding.h"
#include "pop3/explicit_tls_client.h"

namespace kvmail {

enum class TIdWorkMode { wmRead, wmWrite };

// Begin or end of a work phase of the component.
using TIdWorkEvent = std::function<void(TIdWorkMode AWorkMode)>;

class TIdMessageClient : public TIdExplicitTLSClient {
 public:
  // A client that only reads messages (numeric replies, no default port):
  // the reader of TIdMessage::LoadFromStream over a stream connection.
  TIdMessageClient();

  // Reads header lines (7-bit, dot rule with the end text ".") into
  // AMsg.Headers() until the end line or, with an empty `AAltTerm`, an empty
  // line; with an alternate terminator, until a line equal to it (empty lines
  // are then dropped). Runs ProcessHeaders. Returns the last line read: ""
  // after the empty line, "." at the end of the data, or `AAltTerm`.
  virtual std::string ReadMessageHeader(TIdMessage& AMsg, std::string_view AAltTerm = {});
  // Reads the body up to the end line `ADelim` into Body and MessageParts
  // (with NoDecode: the raw lines into Body). A multipart message's transfer
  // encoding other than 7bit, 8bit or binary is emptied first.
  virtual void ReadMessageBody(TIdMessage& AMsg, std::string_view ADelim = ".");
  // ReadMessageHeader and, unless only the header is wanted or the header
  // block ended otherwise than with an empty line, ReadMessageBody.
  void ProcessMessage(TIdMessage& AMsg, bool AHeaderOnly = false);

  // How far the last message read got, also when it failed: whether its
  // header block was read whole (so its fields are filled), and whether its
  // end line was read (so nothing of it is left on the connection).
  bool HeaderBlockRead() const { return FHeaderBlockRead; }
  bool MessageEndRead() const { return FMessageEndRead; }
  // After a failure of the message itself (a decoder refused its content, a
  // line was too long, an attachment could not be stored) rather than of the
  // connection: reads and drops what is left of it up to the end line
  // `ADelim`, so the connection is ready for the next command. The
  // connection's own failures pass on.
  void SkipRestOfMessage(std::string_view ADelim = ".");

  // Sending side; kept and never used here.
  int MsgLineLength() const { return FMsgLineLength; }
  void SetMsgLineLength(int AValue) { FMsgLineLength = AValue; }
  const std::string& MsgLineFold() const { return FMsgLineFold; }
  void SetMsgLineFold(std::string_view AValue) { FMsgLineFold = AValue; }

  // Called at the begin and the end of each read work phase (the end also
  // when the phase fails). Unset by default.
  void SetOnWorkBegin(TIdWorkEvent AHandler) { FOnWorkBegin = std::move(AHandler); }
  void SetOnWorkEnd(TIdWorkEvent AHandler) { FOnWorkEnd = std::move(AHandler); }

  // Deletes the last line when the list is given, not empty, and that line is
  // empty: one line at most.
  static void DropTrailingEmptyLine(std::vector<std::string>* AList);
  // Replaces the lines of AList with the bytes from the stream's position to
  // its end, read as text in the charset's encoding (8-bit when the charset
  // is empty or unknown): the encoding's byte-order mark skipped at their
  // start, the text ending at a NUL, split at CR LF, LF or CR, a final line
  // break adding no empty line.
  static void LoadTextForCharSet(TIdStream& AStream, std::vector<std::string>& AList,
                                 std::string_view ACharSet);
  // The same with the charset parameter of a Content-Type value.
  static void LoadTextForContentType(TIdStream& AStream, std::vector<std::string>& AList,
                                     std::string_view AContentType,
                                     TIdHeaderQuotingType AQuoteType);

 protected:
  TIdMessageClient(TIdReplyClass AReplyClass, std::uint16_t ADefaultPort,
                   std::uint16_t AImplicitTLSPort);

  // What one ReadMessageBody call keeps, read and written by the steps that
  // store a part: the end flag, the current decoder (owned here) and the
  // parent index noted before the decoder read its part header.
  struct TIdBodyReading {
    explicit TIdBodyReading(TIdMessage& AMsg) : Msg(AMsg) {}
    TIdMessage& Msg;
    bool MsgEnd = false;
    std::unique_ptr<TIdMessageDecoder> Decoder;
    int PreviousParent = -1;
  };
  // Reads the current decoder's body into a buffer and makes a text part of
  // it, or, `AToBody`, the message's Body. The decoder is replaced by the
  // next part's.
  void StoreTextPart(TIdBodyReading& AReading, bool AToBody);
  // Reads the current decoder's body into a new attachment's temporary file
  // and fills the attachment's fields. The decoder is replaced by the next
  // part's.
  void StoreAttachmentPart(TIdBodyReading& AReading);
  // The body's lines, dot rule applied, each written back in `ARawEncoding`
  // with CR LF, loaded into Body with the message's charset.
  void CaptureRawBody(TIdMessage& AMsg, const TIdTextEncoding& ARawEncoding);

 private:
  class WorkPhase;

  // The open connection; EIdNotConnected when there is none.
  TIdIOHandler& Reader();
  void ReadBodyLines(TIdBodyReading& AReading, std::string_view ADelim);
  void ReadSinglePart(TIdBodyReading& AReading, std::string_view ADelim);

  bool FHeaderBlockRead = false;
  bool FMessageEndRead = false;
  int FMsgLineLength = 79;
  std::string FMsgLineFold = "\t";
  TIdWorkEvent FOnWorkBegin;
  TIdWorkEvent FOnWorkEnd;
};

}  // namespace kvmail
