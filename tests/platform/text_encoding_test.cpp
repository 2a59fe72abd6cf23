/*
 * Tests the text encodings, which convert between raw bytes and UTF-8 text. ASCII maps anything
 * above 0x7F to '?', the eight-bit encoding maps each byte to one code point and back, and UTF-8
 * replaces ill-formed input.
 */
#include "platform/text_encoding.h"

#include <gtest/gtest.h>

namespace kvmail {
namespace {

TEST(TextEncodingTest, AsciiTurnsHighBytesAndCharactersIntoQuestionMarks) {
  EXPECT_EQ(ASCIIEncoding().GetString("caf\xE9!"), "caf?!");
  // GetBytes counts characters, not bytes: each two-byte UTF-8 character becomes a single '?', so
  // four characters give four bytes.
  EXPECT_EQ(ASCIIEncoding().GetBytes("\xC5\x82\xC3\xB3" "d\xC5\xBA"), "??d?");
  EXPECT_EQ(NewASCIIEncoding()->Kind(), TIdTextEncodingKind::tekASCII);
}

TEST(TextEncodingTest, EightBitRoundTripsEveryByte) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  // All 256 byte values are turned into text and back, and the result must equal the original
  // bytes.
  const std::string text = EightBitEncoding().GetString(all);
  EXPECT_EQ(EightBitEncoding().GetBytes(text), all);
  EXPECT_EQ(EightBitEncoding().GetString("\xE9"), "\xC3\xA9");        // U+00E9
  EXPECT_EQ(EightBitEncoding().GetBytes("\xC5\x82\xC3\xA9"), "?\xE9");  // U+0142 has no byte
}

TEST(TextEncodingTest, Utf8ReplacesIllFormedInput) {
  // An ill-formed byte becomes the replacement character in UTF-8 form, and the bytes around it
  // are kept.
  EXPECT_EQ(UTF8Encoding().GetString("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(UTF8Encoding().Preamble(), "\xEF\xBB\xBF");
  EXPECT_EQ(NewUTF8Encoding()->GetBytes("\xC5\x82"), "\xC5\x82");
}

}  // namespace
}  // namespace kvmail
