/*
 * Recognises a uuencoded or xxencoded block by its "begin" line and makes an attachment decoder
 * named by the rest of that line. ReadBody lets the first data line pick the alphabet, then feeds
 * each later line to one transfer decoder between DecodeBegin and DecodeEnd until an "end" line or
 * the message end.
 */
#include "coders/uue_decoder.h"

#include "coders/transfer_decoders.h"
#include "platform/id_exception.h"
#include "platform/strings.h"

namespace kvmail {

std::unique_ptr<TIdMessageDecoder> TIdMessageDecoderInfoUUE::CheckForStart(
    TIdMessage& ASender, std::string_view ALine) const {
  // For "begin 644 a.txt" the space at index 9 bounds the mode "644" at positions 6 to 8, and the
  // name is "a.txt".
  if (ALine.size() < 10 || !StartsText("begin ", ALine) || ALine[9] != ' ') return nullptr;
  // A mode that does not read as a number gives 0 and is refused.
  if (StrToIntDef(Trim(ALine.substr(6, 3)), 0) <= 0) return nullptr;
  return std::make_unique<TIdMessageDecoderUUE>(&ASender, ALine.substr(10));
}

TIdMessageDecoderUUE::TIdMessageDecoderUUE(TIdMessage* AOwner, std::string_view AFilename)
    : TIdMessageDecoder(AOwner) {
  SetFilename(AFilename);
  SetPartType(TIdMessageCoderPartType::mcptAttachment);
}

std::unique_ptr<TIdMessageDecoder> TIdMessageDecoderUUE::ReadBody(TIdStream* ADestStream,
                                                                  bool& VMsgEnd) {
  VMsgEnd = false;
  std::string_view line = ReadLnRFCBytes(VMsgEnd, "\n", ".", nullptr);
  if (VMsgEnd || line.empty()) return nullptr;

  std::unique_ptr<TIdDecoder00E> decoder;
  // Read as unsigned so that bytes above 127 fall outside both ranges.
  const unsigned char first = static_cast<unsigned char>(line.front());
  // "`" is the length character of an empty line: the whole block of an
  // empty file. Refusing it would fail the retrieval of a well-formed message.
  if ((first >= 32 && first <= 85) || first == '`') {
    decoder = std::make_unique<TIdDecoderUUE>();
    FCodingType = "UUE";
  } else if (first == 'h') {
    decoder = std::make_unique<TIdDecoderXXE>();
    FCodingType = "XXE";
  } else {
    throw EIdException(std::string(kMsgUnrecognizedUUEEncodingScheme));
  }

  const char fill = decoder->FillChar();
  decoder->DecodeBegin(ADestStream);
  for (;;) {
    if (!Trim(line).empty() && !(line.size() == 1 && line.front() == fill)) decoder->Decode(line);
    line = ReadLnRFCBytes(VMsgEnd, "\n", ".", nullptr);
    // The "end" line is consumed here and never passed to the decoder.
    if (VMsgEnd || SameText(Trim(line), "end")) break;
  }
  decoder->DecodeEnd();
  return nullptr;
}

}  // namespace kvmail
