/*
 * Checks the transfer decoders by feeding them text built by the shared test encoders and
 * comparing the bytes written to a memory stream. Covered are base64 in line-by-line and
 * whole-block form, quoted-printable, uuencode, xxencode and BinHex 4.0. DecodeLines drives each
 * decoder the way a part decoder does: DecodeBegin with the destination, one Decode per line, then
 * DecodeEnd. That order exercises any state a decoder carries between calls. Table-driven cases
 * pair inputs with expected bytes and a label that SCOPED_TRACE reports on failure. A closing
 * round trip encodes a fixture holding every byte value in each encoding and requires the same
 * bytes back.
 */
#include "coders/transfer_decoders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tests/coders/test_encoders.h"

namespace kvmail {
namespace {

using namespace std::string_literals;
using testing::Base64Lines;
using testing::BigEndian32;
using testing::BinHexStream;
using testing::BinHexText;
using testing::FixtureBytes;
using testing::LengthPrefixedLines;
using testing::PackRuns;
using testing::QuotedPrintableLines;

// One Decode per line between DecodeBegin and DecodeEnd, as a part decoder
// calls it.
std::string DecodeLines(TIdDecoder& decoder, const std::vector<std::string>& lines) {
  // Collects every byte the decoder writes. DecodeEnd must run before Bytes is read, because the
  // line-by-line base64 decoder writes the characters it still carries only then.
  TIdMemoryStream out;
  decoder.DecodeBegin(&out);
  for (const std::string& line : lines) decoder.Decode(line);
  decoder.DecodeEnd();
  return out.Bytes();
}

// Builds a fresh decoder for each call, so no carry or destination survives from an earlier case.
template <class Decoder>
std::string DecodeLines(const std::vector<std::string>& lines) {
  Decoder decoder;
  return DecodeLines(decoder, lines);
}

// Each line followed by CR LF, as the MIME part decoder feeds quoted-printable.
std::vector<std::string> WithCRLF(std::vector<std::string> lines) {
  // The lines arrive by value, so the caller's vector stays unchanged and the copy comes back with
  // CR LF appended.
  for (std::string& line : lines) line += "\r\n";
  return lines;
}

// One table row: the lines passed one per Decode call, the bytes expected after DecodeEnd, and the
// label SCOPED_TRACE shows on failure.
struct LinesCase {
  std::vector<std::string> lines;
  std::string expected;
  const char* source;
};

TEST(DecodeTables, ConstructDecodeTableGivesPositionsAndMarksTheRest) {
  TIdDecodeTable table;
  // Pre-filling with 7 proves that ConstructDecodeTable overwrites every entry, not just the
  // entries of the alphabet's characters.
  table.fill(7);
  // The NUL is appended separately because a string literal would end at it. Each kept character
  // must map to its index in this whole string, counting the characters that get no entry.
  TIdDecoder4to3::ConstructDecodeTable("ba\x80z"s + '\0' + "y", table);
  for (std::size_t code = 0; code < table.size(); ++code) {
    SCOPED_TRACE(code);
    // Every code not picked out below, including 128 and 0, must come out as kOutsideAlphabet.
    std::uint8_t want = kOutsideAlphabet;
    if (code == 'b') want = 0;
    if (code == 'a') want = 1;
    if (code == 'z') want = 3;  // position 2 is code 128, which has no entry
    if (code == 'y') want = 5;  // position 4 is code 0, outside every alphabet
    EXPECT_EQ(table[code], want);
  }
}

TEST(DecodeTables, EachKindHasItsAlphabetFillCharacterAndSpecialEntries) {
  const TIdDecoderMIME base64;
  const TIdDecoderUUE uue;
  const TIdDecoderXXE xxe;
  const TIdDecoderBinHex4 binhex;
  // Each row names a decoder, the alphabet and fill character it must report, and extra table
  // entries checked beyond the alphabet. For example, base64 and BinHex give their fill character
  // no value, while uuencode gives a space the value 0.
  struct Case {
    const TIdDecoder4to3& decoder;
    std::string_view alphabet;
    char fill;
    std::vector<std::pair<char, std::uint8_t>> extra;
    const char* source;
  };
  const Case cases[] = {
      {base64,
       testing::kBase64Alphabet,
       '=',
       {{'=', kOutsideAlphabet}, {' ', kOutsideAlphabet}},
       "base64, RFC 2045"},
      {uue, testing::kUUEAlphabet, '`', {{' ', 0}, {'a', kOutsideAlphabet}}, "uuencode"},
      {xxe,
       testing::kXXEAlphabet,
       '+',
       {{' ', kOutsideAlphabet}, {'/', kOutsideAlphabet}},
       "xxencode"},
      {binhex,
       testing::kBinHex4Alphabet,
       '=',
       {{'7', kOutsideAlphabet}, {'O', kOutsideAlphabet}},
       "BinHex 4.0, RFC 1741"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(c.decoder.CodingTable(), c.alphabet);
    EXPECT_EQ(c.decoder.FillChar(), c.fill);
    for (std::size_t i = 0; i < c.alphabet.size(); ++i) {
      // Each alphabet character must decode to its own index in that alphabet.
      EXPECT_EQ(c.decoder.DecodeTable()[static_cast<unsigned char>(c.alphabet[i])], i);
    }
    for (const auto& [ch, value] : c.extra) {
      EXPECT_EQ(c.decoder.DecodeTable()[static_cast<unsigned char>(ch)], value) << ch;
    }
    // Code 0 is outside every alphabet, which the first test also relies on for its embedded NUL.
    EXPECT_EQ(c.decoder.DecodeTable()[0], kOutsideAlphabet);
  }
}

TEST(Base64LineByLine, EdgeCases) {
  // Line-by-line base64 carries characters that do not complete a group of four into the next
  // Decode call, and DecodeEnd decodes whatever is still carried. For example, "QUJ" then "DRA=="
  // are decoded as the groups QUJD and RA==, giving ABCD. Fill characters count as padding only in
  // the last group of a call.
  const LinesCase cases[] = {
      {{"QUJD", "RA=="}, "ABCD", "two lines"},
      {{"QUJ", "DRA=="}, "ABCD", "QUJ carried to the next line"},
      {{"QUJDR", "A=="}, "ABCD", "carried character joins a padded group"},
      {{"QU", "JDQUJD"}, "ABCABC", "carried, then the line ends on a whole group"},
      {{"Q", "U", "J", "D"}, "ABC", "one character per line"},
      {{"QQ"}, "A", "two characters left at DecodeEnd give one byte"},
      {{"QUI"}, "AB", "three left at DecodeEnd give two"},
      {{"Q"}, "C", "one left at DecodeEnd gives one byte (Q===)"},
      {{"QU*D"}, "A\x4F\xC3", "character outside the alphabet takes the value 255"},
      {{"QU\0D"s}, "A\x4F\xC3", "code 0 is outside the alphabet"},
      {{"QU\xC3"
        "D"},
       "A\x4F\xC3",
       "codes above 127 are outside the alphabet"},
      {{"QUI="}, "AB", "one fill character drops one byte"},
      {{"QQ=="}, "A", "two fill characters drop two"},
      {{"Q=JD"}, "\x43\xF2\x43", "a fill character inside a line is outside the alphabet"},
      {{"QQ==QUJD"},
       "A\x0F\xFF"
       "ABC",
       "padding is judged on the last group only"},
      {{"QQ==", "QUJD"}, "AABC", "a padded group is trimmed at the end of any line"},
      {{"QUJD "}, "ABC\xFF", "white space is not skipped: the space is carried"},
      {{"", "QUJD", ""}, "ABC", "empty lines give nothing"},
      {{}, "", "no lines"},
  };
  for (const LinesCase& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(DecodeLines<TIdDecoderMIMELineByLine>(c.lines), c.expected);
  }
}

TEST(Base64WholeBlock, DropsWhatFollowsTheLastGroupAndCarriesNothing) {
  // The whole-block decoder decodes only complete groups of four in each call and discards the
  // rest. So "QUJDRA" gives the three bytes of QUJD, "RA" is lost, and DecodeEnd has nothing left
  // to write.
  const LinesCase cases[] = {
      {{"QUJDRA"}, "ABC", "two characters after the last group are dropped"},
      {{"QUJ"}, "", "no whole group"},
      {{"QUJDRA=="}, "ABCD", "padded last group"},
      {{"QQ==QUJD"},
       "A\x0F\xFF"
       "ABC",
       "fill characters of an earlier group"},
      {{"QUJ", "D"}, "", "nothing is carried between calls"},
  };
  for (const LinesCase& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(DecodeLines<TIdDecoderMIME>(c.lines), c.expected);
  }
}

TEST(Base64LineByLine, EveryLineSplitAtEveryPositionGivesTheSameBytes) {
  const std::string fixture = FixtureBytes();
  const std::vector<std::string> lines = Base64Lines(fixture);
  // Requires a padded last line so the padding path is covered, and requires the unsplit lines to
  // decode correctly before any split is blamed for a failure.
  ASSERT_EQ(lines.back().substr(lines.back().size() - 2), "==");
  ASSERT_EQ(DecodeLines<TIdDecoderMIMELineByLine>(lines), fixture);
  // Cut points from 0 to 76 cover every position in the encoder's lines. min caps the cut at a
  // shorter line's length, which leaves an empty second piece that must decode to nothing.
  for (std::size_t at = 0; at <= 76; ++at) {
    SCOPED_TRACE("split at " + std::to_string(at));
    std::vector<std::string> cut;
    for (const std::string& line : lines) {
      const std::size_t p = std::min(at, line.size());
      cut.push_back(line.substr(0, p));
      cut.push_back(line.substr(p));
    }
    EXPECT_EQ(DecodeLines<TIdDecoderMIMELineByLine>(cut), fixture);
  }
}

TEST(Base64LineByLine, AnyLineWidthGivesTheSameBytes) {
  const std::string fixture = FixtureBytes();
  // Most widths are not multiples of four, so groups straddle lines and exercise the carry.
  for (std::size_t width = 1; width <= 80; ++width) {
    SCOPED_TRACE("width " + std::to_string(width));
    EXPECT_EQ(DecodeLines<TIdDecoderMIMELineByLine>(Base64Lines(fixture, width)), fixture);
  }
}

TEST(DecoderStreamForm, TakesTheCountFromThePositionAndHandsItOnInOneCall) {
  const std::string fixture = FixtureBytes();
  std::string text;
  for (const std::string& line : Base64Lines(fixture)) text += line;
  // Most of these chunk sizes are not multiples of four. Reading the joined text in such chunks
  // must still give the fixture back, because partial groups are carried between stream reads.
  for (std::int64_t count : {1, 2, 3, 5, 7, 76, 4096}) {
    SCOPED_TRACE("count " + std::to_string(count));
    TIdMemoryStream source(text);
    TIdMemoryStream out;
    TIdDecoderMIMELineByLine decoder;
    decoder.DecodeBegin(&out);
    while (source.Position() < source.Size()) decoder.Decode(source, count);
    decoder.DecodeEnd();
    EXPECT_EQ(out.Bytes(), fixture);
  }

  struct Case {
    std::int64_t position;
    std::int64_t count;
    std::string expected;
    std::int64_t position_after;
    const char* source;
  };
  // Each row starts at a position in "QUJDRA==" and checks both the output and where the source is
  // left. A negative count reads to the end. A count of 4 from position 0 covers only QUJD, giving
  // ABC and stopping at position 4.
  const Case cases[] = {
      {0, -1, "ABCD", 8, "negative: all that remains"},
      {4, -1, "D", 8, "from the current position"},
      {0, 4, "ABC", 4, "a count"},
      {4, 100, "D", 8, "a count beyond the end takes what remains"},
      {0, 0, "", 0, "nothing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    TIdMemoryStream source("QUJDRA=="s);
    source.SetPosition(c.position);
    TIdMemoryStream out;
    TIdDecoderMIME decoder;
    decoder.DecodeBegin(&out);
    // The whole-block decoder gets a single call, so only the groups read in that call are
    // decoded; from position 4, "RA==" gives D.
    decoder.Decode(source, c.count);
    decoder.DecodeEnd();
    EXPECT_EQ(out.Bytes(), c.expected);
    EXPECT_EQ(source.Position(), c.position_after);
  }
}

TEST(DecoderDestination, WithoutOneNothingIsWrittenAndBeginAndEndResetTheCarry) {
  TIdMemoryStream out;
  TIdDecoderMIMELineByLine decoder;
  decoder.DecodeBegin(nullptr);
  decoder.Decode("QUJDQU");   // decoded and discarded; "QU" carried
  decoder.DecodeBegin(&out);  // a new part: the carry is gone
  decoder.Decode("QUJD");
  decoder.Decode("QU");
  decoder.DecodeEnd();
  EXPECT_EQ(out.Bytes(), "ABCA");
  decoder.Decode("QUJD");  // the destination is forgotten
  decoder.DecodeEnd();
  // The second DecodeEnd writes nothing, so the stream still holds the four bytes from before.
  EXPECT_EQ(out.Bytes(), "ABCA");

  // The other decoders only have to run with a null destination without failing. BinHex still
  // checks its framing, so text without a colon throws.
  TIdDecoderQuotedPrintable qp;
  qp.DecodeBegin(nullptr);
  qp.Decode("a=3Db\r\n");
  qp.DecodeEnd();
  TIdDecoderUUE uue;
  uue.DecodeBegin(nullptr);
  uue.Decode("!80``");
  uue.DecodeEnd();
  TIdDecoderBinHex4 binhex;
  binhex.DecodeBegin(nullptr);
  binhex.Decode(BinHexText(BinHexStream("a", "data", "")));
  EXPECT_THROW(binhex.Decode("no colon"), EIdMissingColon);
}

TEST(DecoderConveniences, DecodeBytesStringAndStream) {
  // The line-by-line form decodes the incomplete group QUI to AB at the end, while the whole-block
  // form drops it and returns nothing.
  EXPECT_EQ(TIdDecoder::DecodeBytes<TIdDecoderMIMELineByLine>("QUI"), "AB");
  EXPECT_EQ(TIdDecoder::DecodeBytes<TIdDecoderMIME>("QUI"), "");
  // With no encoding given, each decoded byte is read as one character of an 8-bit encoding and
  // returned as UTF-8, so 0xE9 becomes the two bytes C3 A9.
  EXPECT_EQ(TIdDecoder::DecodeString<TIdDecoderQuotedPrintable>("caf=E9"), "caf\xC3\xA9")
      << "the 8-bit encoding: byte 0xE9 is U+00E9";
  EXPECT_EQ(TIdDecoder::DecodeString<TIdDecoderQuotedPrintable>("caf=C3=A9", &UTF8Encoding()),
            "caf\xC3\xA9");
  // ASCII has no character for byte 0xE9, so it comes back as a question mark.
  EXPECT_EQ(TIdDecoder::DecodeString<TIdDecoderQuotedPrintable>("caf=E9", &ASCIIEncoding()),
            "caf?");
  // DecodeStream writes at the stream's current position. Setting it to 2 makes the decoded "a"
  // follow "xy" instead of overwriting it.
  TIdMemoryStream out("xy"s);
  out.SetPosition(2);
  TIdDecoder::DecodeStream<TIdDecoderUUE>("!80``", out);
  EXPECT_EQ(out.Bytes(), "xya");
  // A decoder's exception passes straight out of DecodeBytes.
  EXPECT_THROW(TIdDecoder::DecodeBytes<TIdDecoderBinHex4>("x"), EIdMissingColon);
}

TEST(QuotedPrintable, EdgeCases) {
  // Blanks just before a CR or LF are dropped, but a space written as =20 stays, and a bare LF
  // after it comes out as CR LF. A soft line break removes the = and one CR LF. A malformed escape
  // keeps what it can: "=4 " gives byte 4 then the space, and "=G" drops the = but keeps G.
  const LinesCase cases[] = {
      {{"a=3Db\r\n"}, "a=b\r\n", "an escape"},
      {{"=3d=c3=a9"}, "=\xC3\xA9", "lower-case hexadecimal digits"},
      {{"=0D=0A"}, "\r\n", "escaped line break"},
      {{"a=\r\n", "b\r\n"}, "ab\r\n", "soft line break joins the lines"},
      {{"a=  \r\n", "b\r\n"}, "ab\r\n", "blanks after a soft line break go first"},
      {{"a=\r\n\r\nb"}, "a\r\nb", "a soft line break swallows one CR LF only"},
      {{"abc \t \r\n"}, "abc\r\n", "trailing blanks before CR LF are removed"},
      {{"a \r \n"}, "a\r\n", "the CRs and LFs of the trailing run stay, in order"},
      {{"  \r\n"}, "\r\n", "a blank line"},
      {{"a b\r\n"}, "a b\r\n", "blanks inside a line stay"},
      {{"a=20\r\n"}, "a \r\n", "=20 before CR LF keeps the space"},
      {{"a=20\n"}, "a \r\n", "=20 before a bare LF gives space, CR, LF"},
      {{"=20=20\r\n"}, "  \r\n", "=20 before another escape is a plain space"},
      {{"a=20"}, "a ", "=20 at the end"},
      {{"a=4 b\r\n"}, "a\x04 b\r\n", "one digit followed by a space"},
      {{"ab=4"}, "ab\x04", "one digit at the end"},
      {{"a=Gb\r\n"}, "aGb\r\n", "= before a non-digit: the = goes, the byte stays"},
      {{"==41"}, "A", "= before ="},
      {{"=\tx"}, "\tx", "= before a TAB"},
      {{"ab="}, "ab", "= as the last byte is dropped"},
      {{"a=3Db", "c"}, "a=bc", "calls without line breaks run together"},
      {{""}, "", "nothing"},
  };
  for (const LinesCase& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(DecodeLines<TIdDecoderQuotedPrintable>(c.lines), c.expected);
  }
}

// Returns bytes with values 1 through n. For n of 45 none is zero, so the encoded line cannot end
// in grave accents, as the assertion below requires.
std::string Bytes1To(std::size_t n) {
  std::string out;
  for (std::size_t i = 1; i <= n; ++i) out += static_cast<char>(i);
  return out;
}

TEST(Uuencode, EdgeCases) {
  const std::string full = LengthPrefixedLines(Bytes1To(45), testing::kUUEAlphabet)[0];
  // A 45-byte line is the length character plus 15 groups of four characters.
  ASSERT_EQ(full.size(), 61u);
  ASSERT_NE(full.back(), '`');
  // The three trailing zero bytes encode as a last group of four grave accents. The decoder must
  // keep them as data because the length character counts 45 bytes.
  std::string zeros_at_end = Bytes1To(42) + std::string(3, '\0');
  const std::string ends_in_fill = LengthPrefixedLines(zeros_at_end, testing::kUUEAlphabet)[0];
  ASSERT_EQ(ends_in_fill.substr(57), "````");
  std::string with_spaces = ends_in_fill;
  // Replacing every grave accent with a space must decode to the same bytes, since both have the
  // value 0.
  std::replace(with_spaces.begin(), with_spaces.end(), '`', ' ');

  // The length character gives the byte count, and the decoder takes that many bytes from the
  // decoded groups. "M80``" claims 45 bytes but holds one group, so it gives that group's three
  // bytes. With a length character outside the alphabet, the grave accents of the last group set
  // how many bytes are kept.
  const LinesCase cases[] = {
      {{full}, Bytes1To(45), "M and 60 characters give 45 bytes"},
      {{"!80``"}, "a", "one byte: the last group ends in two grave accents"},
      {{"\"86(`"}, "ab", "two bytes: the last group ends in one grave accent"},
      {{"#86)C"}, "abc", "three bytes"},
      {{ends_in_fill}, zeros_at_end, "zero bytes at the end of a full line are data, not padding"},
      {{with_spaces}, zeros_at_end, "spaces in place of grave accents have the value 0"},
      {{"!80  "}, "a", "a short group padded with spaces"},
      {{"!80``80``"}, "a", "characters beyond the length are ignored"},
      {{"M80``"}, "a\0\0"s, "a line shorter than its length gives what it holds"},
      {{"a80``"}, "a", "length character outside the alphabet: the padding rule decides"},
      {{"!80"}, "", "no whole group"},
      {{"`"}, "", "the length 0 line"},
      {{""}, "", "an empty line"},
      {{"!80``", "\"86(`"}, "aab", "one call per line"},
  };
  for (const LinesCase& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(DecodeLines<TIdDecoderUUE>(c.lines), c.expected);
  }
}

TEST(Xxencode, EdgeCases) {
  // In xxencode 'h' counts 45 bytes, as 'M' does in uuencode.
  const std::string full = LengthPrefixedLines(Bytes1To(45), testing::kXXEAlphabet)[0];
  ASSERT_EQ(full.front(), 'h');
  const std::string zeros_at_end = Bytes1To(42) + std::string(3, '\0');
  // The labels show '-' counting one byte and '+' counting zero. The '!' row shows that, as in
  // uuencode, a length outside the alphabet leaves the count to the padding of the last group.
  const LinesCase cases[] = {
      {{full}, Bytes1To(45), "h and 60 characters give 45 bytes"},
      {{"-ME++"}, "a", "one byte: the last group ends in two plus signs"},
      {LengthPrefixedLines(zeros_at_end, testing::kXXEAlphabet), zeros_at_end,
       "zero bytes at the end of a full line are data, not padding"},
      {{"+ME++"}, "", "the length 0 line"},
      {{"!ME++"}, "a", "length character outside the alphabet: the padding rule decides"},
  };
  for (const LinesCase& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(DecodeLines<TIdDecoderXXE>(c.lines), c.expected);
  }
}

// The text of a BinHex 4.0 block holding `packed` as it is (no packing done).
std::string BinHexOfPacked(const std::string& packed) {
  // No line breaks are inserted between the colons, a form the decoder accepts as the framing test
  // shows.
  return ":" +
         testing::EncodeSixBit(packed, testing::kBinHex4Alphabet, testing::LastGroup::kShort) + ":";
}

// A header as packed bytes for a name of `name_length` letters.
std::string Header(std::size_t name_length, std::uint32_t data_length,
                   std::uint32_t resource_length = 0) {
  // Fields in the order built: name length byte, name, a zero byte, eight type and creator
  // characters, two zero flag bytes, big-endian data and resource lengths, and two zero bytes in
  // the place of the header check value.
  return static_cast<char>(name_length) + std::string(name_length, 'n') + '\0' + "TEXTKVML" +
         std::string(2, '\0') + BigEndian32(data_length) + BigEndian32(resource_length) +
         std::string(2, '\0');
}

std::string DecodeBinHex(const std::string& text) {
  // Each call decodes into a fresh decoder, so no state passes between cases.
  return TIdDecoder::DecodeBytes<TIdDecoderBinHex4>(text);
}

TEST(BinHex4, FramingAndItsTwoErrors) {
  const std::string block = BinHexText(PackRuns(BinHexStream("a.txt", "data fork", "res")));
  std::string joined;  // the lines as the part decoder joins them: no separators
  // Drops every CR and LF, so the text matches lines joined with no separator.
  for (const char c : block) {
    if (c != '\r' && c != '\n') joined += c;
  }
  std::string with_lf = block;
  std::erase(with_lf, '\r');
  struct Case {
    std::string text;
    std::string expected;
    const char* source;
  };
  // Decoding stops at the second colon, so anything after it, even another colon, is ignored.
  // Empty input gives nothing and raises no error.
  const Case cases[] = {
      {block, "data fork", "lines with CR LF; text before the first colon ignored"},
      {joined, "data fork", "lines joined without separators"},
      {with_lf, "data fork", "lines with LF"},
      {block + "trailing text: and another colon", "data fork", "text after the block ignored"},
      {"", "", "no bytes at all: nothing, no error"},
      {"::", "", "nothing between the colons"},
      {"x:\r\n:", "", "only line breaks between the colons"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(DecodeBinHex(c.text), c.expected);
  }

  struct ErrorCase {
    std::string text;
    std::string_view message;
    const char* source;
  };
  // Text with no colon, and text with an opening colon but no closing one, raise the same
  // exception type with different messages.
  const ErrorCase errors[] = {
      {"(This file must be converted with BinHex 4.0)\r\nabc", kMsgBinHexMissingStartingColon,
       "no colon"},
      {"(This file must be converted with BinHex 4.0)\r\n:abcd", kMsgBinHexMissingTerminatingColon,
       "one colon"},
  };
  for (const ErrorCase& c : errors) {
    SCOPED_TRACE(c.source);
    TIdMemoryStream out;
    TIdDecoderBinHex4 decoder;
    decoder.DecodeBegin(&out);
    try {
      decoder.Decode(c.text);
      ADD_FAILURE() << "no error";
    } catch (const EIdMissingColon& e) {
      EXPECT_EQ(e.what(), c.message);
    }
    // The error comes before anything is written to the destination.
    EXPECT_EQ(out.Size(), 0);
  }
}

TEST(BinHex4, RunLengthExpansion) {
  const std::string tail(6, '\0');  // check values, so that no dropped group can hold data
  struct Case {
    std::string packed_data;
    std::uint32_t data_length;
    std::string expected;
    const char* source;
  };
  // 0x90 marks a run, and the next byte is the total count including the byte already written, so
  // 41 90 04 gives four As. A count of 0 stands for a literal 0x90. A run after a run, or after an
  // escaped marker, repeats the last data byte.
  const Case cases[] = {
      {"\x41\x90\x04", 4, "AAAA", "41 90 04: four times"},
      {"\x90\x00"s, 1, "\x90", "90 00: one data byte 0x90"},
      {"\x41\x90\x01", 1, "A", "41 90 01: once"},
      {"\x41\x90\x02", 2, "AA", "41 90 02: twice"},
      {"\x90\x00\x90\x03"s, 3, "\x90\x90\x90", "a run after an escaped marker repeats 0x90"},
      {"\x41\x90\x03\x90\x03", 5, "AAAAA", "a run after a run repeats the same byte"},
      {"\x41\x90\xFF", 255, std::string(255, 'A'), "the longest run"},
      {"AB\x90\x00"
       "C"s,
       4,
       "AB\x90"
       "C",
       "escaped marker between data bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    // Header(1, length) sets a one-letter name and the data length, so the decoder stops after the
    // expected byte count.
    EXPECT_EQ(DecodeBinHex(BinHexOfPacked(Header(1, c.data_length) + c.packed_data + tail)),
              c.expected);
  }
}

TEST(BinHex4, ForksAndShortData) {
  const std::string fixture = FixtureBytes();
  struct Case {
    std::string packed;
    std::string expected;
    const char* source;
  };
  // The data fork is returned; only when it is empty does the resource fork come back. Data cut
  // short yields whatever bytes are present, without an error.
  const Case cases[] = {
      {PackRuns(BinHexStream("f", "data", "resource")), "data", "the data fork, no header"},
      {PackRuns(BinHexStream("f", "", "resource")), "resource", "an empty data fork: resource"},
      {PackRuns(BinHexStream("", "", "")), "", "both forks empty"},
      {PackRuns(BinHexStream(std::string(255, 'n'), "data", "")), "data", "longest name"},
      // The packed bytes of these rows are a multiple of three long, so every
      // byte is decoded.
      {Header(2, 10) + "ABC", "ABC", "a data fork shorter than its length: what is there"},
      {Header(3, 3) + "\x41\x90", "A\x90", "a marker as the last byte stays a data byte"},
      {"\x90\x05" + Header(2, 1) + "A", "A", "a run with no byte before it repeats nothing"},
      {Header(1, 0, 4) + "R", "", "resource fork after a missing check value: nothing"},
      {Header(4, 1).substr(0, 24), "", "header cut short: nothing, no error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(DecodeBinHex(BinHexOfPacked(c.packed)), c.expected);
  }
}

// The fixture in every transfer encoding, decoded the way the part decoders
// call each decoder.
TEST(FixtureRoundTrip, EveryEncodingGivesTheBytesBack) {
  const std::string fixture = FixtureBytes();
  // 3901 is one more than a multiple of three, so the last base64 and uuencode groups need
  // padding. Containing every byte value puts all 256 codes through each decoder.
  ASSERT_EQ(fixture.size(), 3901u);
  for (int b = 0; b < 256; ++b) ASSERT_NE(fixture.find(static_cast<char>(b)), std::string::npos);

  std::string base64_block;
  for (const std::string& line : Base64Lines(fixture)) base64_block += line;
  std::vector<std::string> uue_with_spaces = LengthPrefixedLines(fixture, testing::kUUEAlphabet);
  // Spaces stand in for the grave accents, and uuencode decodes both to the value 0.
  for (std::string& line : uue_with_spaces) std::replace(line.begin(), line.end(), '`', ' ');

  struct Case {
    // Held through the base class so the shared DecodeLines overload drives each decoder through
    // TIdDecoder's interface.
    std::unique_ptr<TIdDecoder> decoder;
    std::vector<std::string> lines;
    const char* source;
  };
  Case cases[] = {
      {std::make_unique<TIdDecoderMIMELineByLine>(), Base64Lines(fixture), "base64 by line"},
      {std::make_unique<TIdDecoderMIME>(), {base64_block}, "base64 at once"},
      {std::make_unique<TIdDecoderQuotedPrintable>(), WithCRLF(QuotedPrintableLines(fixture)),
       "quoted-printable, each line with CR LF"},
      {std::make_unique<TIdDecoderUUE>(), LengthPrefixedLines(fixture, testing::kUUEAlphabet),
       "uuencode"},
      {std::make_unique<TIdDecoderUUE>(), uue_with_spaces, "uuencode with spaces for zero"},
      {std::make_unique<TIdDecoderXXE>(), LengthPrefixedLines(fixture, testing::kXXEAlphabet),
       "xxencode"},
      {std::make_unique<TIdDecoderBinHex4>(),
       {BinHexText(PackRuns(BinHexStream("fixture.bin", fixture, "")))},
       "BinHex 4.0 data fork"},
      {std::make_unique<TIdDecoderBinHex4>(),
       {BinHexText(PackRuns(BinHexStream("fixture.bin", "", fixture)))},
       "BinHex 4.0 resource fork"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(DecodeLines(*c.decoder, c.lines), fixture);
  }
}

}  // namespace
}  // namespace kvmail
