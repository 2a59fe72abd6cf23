// The decoder of uuencoded and xxencoded blocks, registered as "UUE": its
// recogniser starts a block at a "begin" line anywhere in a body no other
// decoder is reading; the decoder reads the block up to its "end" line and
// decodes it into the caller's stream as an attachment named by the "begin"
// line. The first data line tells uuencode from xxencode.
//
// Failure channel: EIdException("Unrecognized UUE encoding scheme.") for a
// first data line that is neither; the framework's errors otherwise. The
// transfer decoder is destroyed on every way out.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "coders/message_decoder.h"

namespace kvmail {

inline constexpr std::string_view kMsgUnrecognizedUUEEncodingScheme =
    "Unrecognized UUE encoding scheme.";

class TIdMessageDecoderInfoUUE final : public TIdMessageDecoderInfo {
 public:
  // A line beginning with "begin " (letter case ignored) whose 10th character
  // is a space and whose 7th to 9th characters, trimmed, read as a number
  // above 0: a TIdMessageDecoderUUE named by the text from the 11th character
  // on. Otherwise null.
  std::unique_ptr<TIdMessageDecoder> CheckForStart(TIdMessage& ASender,
                                                   std::string_view ALine) const override;
};

class TIdMessageDecoderUUE final : public TIdMessageDecoder {
 public:
  // An attachment part named `AFilename`; the block has no header to read.
  TIdMessageDecoderUUE(TIdMessage* AOwner, std::string_view AFilename);

  // Decodes the block's lines (7-bit, LF-terminated, dot rule) into
  // `ADestStream` up to a line reading "end" (trimmed, letter case ignored),
  // which is consumed, or the end line. The first data line chooses the
  // coding: a character from space to "U" uuencode, "h" xxencode, "`" (the
  // first line of an empty file) uuencode; anything else raises. An empty
  // first line ends the block at once. Lines that are blank or only the fill
  // character are skipped. Always returns null: the reader goes on offering
  // the following lines to the registry.
  std::unique_ptr<TIdMessageDecoder> ReadBody(TIdStream* ADestStream, bool& VMsgEnd) override;

  // "UUE" or "XXE" once ReadBody has seen the first data line; empty before.
  const std::string& CodingType() const { return FCodingType; }

 private:
  std::string FCodingType;
};

}  // namespace kvmail
