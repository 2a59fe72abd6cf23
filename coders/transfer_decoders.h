// Transfer decoders: base64, quoted-printable, uuencode, xxencode and BinHex 4.0
// text turned back into bytes. A part decoder makes one decoder per message part
// and calls DecodeBegin with the part's destination, Decode once per line
// (BinHex 4.0: once, with all lines of the part joined), then DecodeEnd.
//
// Ownership: a decoder never owns its destination; the stream given to
// DecodeBegin must outlive the calls up to DecodeEnd. Without a destination a
// decoder decodes and discards.
//
// Failure channel: only TIdDecoderBinHex4 raises on bad input, EIdMissingColon,
// and then nothing of the block has been written. Every other malformed input
// decodes to a defined result: a character outside an alphabet takes the value
// 255 (of which the group formulas keep the low six bits), incomplete groups of
// four are dropped (carried to the next line by TIdDecoderMIMELineByLine), and
// malformed quoted-printable escapes resolve as TIdDecoderQuotedPrintable says.
// Errors of the source or destination stream pass through unchanged.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/byte_stream.h"
#include "platform/id_exception.h"
#include "platform/text_encoding.h"

namespace kvmail {

inline constexpr std::string_view kMsgBinHexMissingStartingColon =
    "Block passed to TIdDecoderBinHex4.Decode is missing a starting colon :";
inline constexpr std::string_view kMsgBinHexMissingTerminatingColon =
    "Block passed to TIdDecoderBinHex4.Decode is missing a terminating colon :";

// A BinHex 4.0 block without its starting or its terminating colon.
class EIdMissingColon : public EIdException {
 public:
  explicit EIdMissingColon(std::string_view message) : EIdException(std::string(message)) {}
};

// The value of each character code in an alphabet, indexed by the code.
// kOutsideAlphabet marks a character outside it; entry 0 always does, as does
// every code above 127, which the table does not hold.
using TIdDecodeTable = std::array<std::uint8_t, 128>;
inline constexpr std::uint8_t kOutsideAlphabet = 255;

// The base of all transfer decoders.
class TIdDecoder {
 public:
  TIdDecoder() = default;
  virtual ~TIdDecoder() = default;
  TIdDecoder(const TIdDecoder&) = delete;
  TIdDecoder& operator=(const TIdDecoder&) = delete;

  // Starts a part: `ADestStream` (may be null) receives what Decode produces.
  virtual void DecodeBegin(TIdStream* ADestStream);
  // Ends a part: writes what the decoder still holds, then forgets the
  // destination.
  virtual void DecodeEnd();
  // Decodes `AIn` (one line, for the part decoders) and writes the result to
  // the destination. The view need only live for the call.
  virtual void Decode(std::string_view AIn) = 0;
  // Decodes the next `ABytes` bytes of `ASrcStream` from its current position;
  // all the bytes that remain when `ABytes` is negative or larger than what
  // remains. They are handed to the form above in one call.
  void Decode(TIdStream& ASrcStream, std::int64_t ABytes = -1);

  // Conveniences over a decoder of class `Decoder` made for one call:
  // DecodeBegin, Decode(AIn), DecodeEnd. They raise what that decoder raises.
  // DecodeStream appends the decoded bytes to `ADestStream` at its position.
  template <class Decoder>
  static void DecodeStream(std::string_view AIn, TIdStream& ADestStream);
  // The decoded bytes.
  template <class Decoder>
  static std::string DecodeBytes(std::string_view AIn);
  // The decoded bytes read as text in `AByteEncoding`; the 8-bit encoding
  // (byte n is U+00nn) when it is null. Returns UTF-8.
  template <class Decoder>
  static std::string DecodeString(std::string_view AIn,
                                  const TIdTextEncoding* AByteEncoding = nullptr);

 protected:
  // Writes `bytes` when there is a destination.
  void WriteOut(std::string_view bytes) {
    if (FStream != nullptr && !bytes.empty()) FStream->Write(bytes);
  }

  TIdStream* FStream = nullptr;

 private:
  std::string source_bytes_;  // the stream form's input, kept for its capacity
};

// For each position in a group of four and each byte value, the bits that
// character contributes to the group's three bytes, laid out as a little-endian
// word (byte 0 in the low bits).
using TIdGroupBits = std::array<std::array<std::uint32_t, 256>, 4>;

// One alphabet of six-bit values, built once on first use and shared by every
// decoder of its kind; never changed afterwards.
struct TIdDecodeAlphabet {
  std::string_view coding_table;  // the character at position i stands for i
  TIdDecodeTable decode_table;
  char fill_char;
  TIdGroupBits group_bits;
};

// Groups of four characters to three bytes: the core of the alphabet decoders.
class TIdDecoder4to3 : public TIdDecoder {
 public:
  using TIdDecoder::Decode;

  // Sets every entry of `ADecodeArray` to kOutsideAlphabet, then the entry of
  // each character of `ACodingTable` to its position. Characters with code 0
  // or above 127 have no entry and are skipped.
  static void ConstructDecodeTable(std::string_view ACodingTable, TIdDecodeTable& ADecodeArray);

  // Decodes the whole groups of four in `AIn` (the one to three characters
  // after the last are dropped) with one write. Padding is judged on the last
  // group alone: when its fourth character is the fill character it gives one
  // byte fewer, two fewer when its third is the fill character too.
  void Decode(std::string_view AIn) override;

  std::string_view CodingTable() const { return FCodingTable; }
  const TIdDecodeTable& DecodeTable() const { return FDecodeTable; }
  char FillChar() const { return FFillChar; }

 protected:
  // The decoder reads its kind's shared tables rather than copies of them:
  // they never change once built.
  explicit TIdDecoder4to3(const TIdDecodeAlphabet& alphabet)
      : FCodingTable(alphabet.coding_table),
        FDecodeTable(alphabet.decode_table),
        FFillChar(alphabet.fill_char),
        group_bits_(alphabet.group_bits) {}

  // The value of `c` in the alphabet, or kOutsideAlphabet.
  std::uint8_t ValueOf(char c) const;
  // Decodes `groups` whole groups of `in` (at least 4 * groups characters) into
  // the output buffer, returning the buffer; `out_offset` bytes at its start
  // are left for the caller.
  char* DecodeGroups(const char* in, std::size_t groups, std::size_t out_offset = 0);
  // The bytes the padding rule drops from the group at `group` (4 characters).
  std::size_t PaddingCut(const char* group) const;

 private:
  // Space for `bytes` decoded bytes and the one-byte slack of whole-word stores.
  char* OutputBuffer(std::size_t bytes);

  std::string_view FCodingTable;
  const TIdDecodeTable& FDecodeTable;
  char FFillChar;
  const TIdGroupBits& group_bits_;
  std::string output_;  // grows to the longest line's output and stays
};

// Base64 (RFC 2045 alphabet, fill character "=") of a whole block at once.
class TIdDecoderMIME : public TIdDecoder4to3 {
 public:
  TIdDecoderMIME();
};

// Base64 fed one line at a time. Lines need not hold a multiple of four
// characters: the one to three characters after a line's last whole group are
// carried and put in front of the next line. Each Decode applies the padding
// rule to its own last group, so a padded group is trimmed at the end of any
// line. White space is not skipped: it counts as a character outside the
// alphabet. DecodeEnd fills carried characters up to four with "=" and decodes
// that group (one or two carried characters give one byte, three give two).
class TIdDecoderMIMELineByLine final : public TIdDecoderMIME {
 public:
  using TIdDecoder::Decode;

  void DecodeBegin(TIdStream* ADestStream) override;
  void DecodeEnd() override;
  void Decode(std::string_view AIn) override;

 private:
  std::array<char, 3> FLeftFromLastTime{};
  std::size_t left_count_ = 0;
};

// Uuencode and xxencode lines: a length character, then groups of four. The
// length character's value is the number of bytes the line carries; the line
// gives that many of the bytes its whole groups decode to (fewer when the line
// is too short). A length character outside the alphabet says nothing, and the
// line gives what its whole groups decode to, less the padding rule.
class TIdDecoder00E : public TIdDecoder4to3 {
 public:
  using TIdDecoder::Decode;

  void Decode(std::string_view AIn) override;

 protected:
  using TIdDecoder4to3::TIdDecoder4to3;
};

// Uuencode: value 0 is the grave accent (also the fill character), values 1 to
// 63 are "!" to "_"; a space also has the value 0.
class TIdDecoderUUE final : public TIdDecoder00E {
 public:
  TIdDecoderUUE();
};

// Xxencode: "+", "-", the digits, the capital and the small letters; "+" is
// value 0 and the fill character.
class TIdDecoderXXE final : public TIdDecoder00E {
 public:
  TIdDecoderXXE();
};

// BinHex 4.0, decoded from one block holding all the part's lines. The
// characters between the first two colons (CR and LF skipped) decode to bytes
// in whole groups of four, the run-length marker 0x90 is expanded, and the data
// fork is written, or the resource fork when the data fork is empty; header and
// check values are not written and not verified. At most the bytes that are
// there are written, in pieces of up to 64 KiB. Raises EIdMissingColon, before
// writing anything, when a non-empty block has no colon, or only one; an empty
// block gives nothing.
class TIdDecoderBinHex4 final : public TIdDecoder4to3 {
 public:
  using TIdDecoder::Decode;

  TIdDecoderBinHex4();
  void Decode(std::string_view AIn) override;

 private:
  std::string collected_;  // the characters between the colons
};

// Quoted-printable. Per call: the trailing run of spaces, TABs, CRs and LFs
// loses its spaces and TABs; "=" and two hexadecimal digits (either case) give
// that byte; "=20" before a CR or LF gives space, CR, LF; "=" and one digit
// gives the byte of that digit; "=" followed by no digit (a soft line break)
// gives nothing and swallows up to two CRs and LFs after it; an "=" at the very
// end is dropped.
class TIdDecoderQuotedPrintable final : public TIdDecoder {
 public:
  using TIdDecoder::Decode;

  void Decode(std::string_view AIn) override;

 private:
  std::string input_;   // the call's bytes without their trailing blanks
  std::string output_;  // written with one write per call
};

template <class Decoder>
void TIdDecoder::DecodeStream(std::string_view AIn, TIdStream& ADestStream) {
  static_assert(std::is_base_of_v<TIdDecoder, Decoder>);
  Decoder decoder;
  decoder.DecodeBegin(&ADestStream);
  decoder.Decode(AIn);
  decoder.DecodeEnd();
}

template <class Decoder>
std::string TIdDecoder::DecodeBytes(std::string_view AIn) {
  TIdMemoryStream out;
  DecodeStream<Decoder>(AIn, out);
  return out.Bytes();
}

template <class Decoder>
std::string TIdDecoder::DecodeString(std::string_view AIn, const TIdTextEncoding* AByteEncoding) {
  const TIdTextEncoding& encoding = AByteEncoding != nullptr ? *AByteEncoding : EightBitEncoding();
  return encoding.GetString(DecodeBytes<Decoder>(AIn));
}

}  // namespace kvmail
