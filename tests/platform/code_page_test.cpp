/*
 * Tests conversion between numeric code pages and UTF-8 through iconv charset names. It covers
 * decoding and encoding, the replacement of bad or missing characters, and code pages with no
 * converter. It also covers the encoding object and converter reuse across many charsets and
 * threads. Undecodable input becomes U+FFFD, while text the target lacks becomes that charset's
 * question mark. An unusable code page gives std::nullopt, an empty name or nullptr rather than an
 * exception.
 */
#include "platform/code_page.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace kvmail {
namespace {

using namespace std::string_literals;

// U+FFFD in UTF-8, expected wherever input bytes cannot be decoded.
const std::string kFffd = "\xEF\xBF\xBD";

// One row serves both directions: the bytes in the code page, the same text in UTF-8, and a label
// for SCOPED_TRACE.
struct DecodeCase {
  TCodePage code_page;
  std::string bytes;
  std::string text;
  const char* source;
};

TEST(CodePageTest, ConvertsBytesToText) {
  // The literals with the s suffix keep their embedded NUL bytes, which plain string literals
  // would cut off.
  const DecodeCase cases[] = {
      {28592, "Za\xBF\xF3\xB3\xE6", "Zażółć", "ISO-8859-2"},
      {1250, "\x9Cwiat", "świat", "windows-1250: 0x9C is ś (a C1 control in ISO-8859-2)"},
      {28592, "\x9C", "\xC2\x9C", "ISO-8859-2: 0x9C is U+009C"},
      {20866, "\xF0\xD2\xC9\xD7\xC5\xD4", "Привет", "KOI8-R"},
      {932, "\x93\xFA\x96\x7B", "日本", "Shift_JIS"},
      {932, "\xB1\xB2", "ｱｲ", "Shift_JIS half-width katakana"},
      {50220, "\x1B$BF|K\\\x1B(B", "日本", "ISO-2022-JP"},
      {50220, "\x1B(I12\x1B(B", "ｱｲ", "half-width katakana in ISO-2022-JP mail (ESC ( I)"},
      {37, "\xC8\x85\x93\x93\x96", "Hello", "EBCDIC"},
      {1200, "a\0\x7C\x01"s, "aż", "UTF-16 little-endian"},
      {1201, "\0a\x01\x7C"s, "aż", "UTF-16 big-endian"},
      {12000, "a\0\0\0"s, "a", "UTF-32 little-endian"},
      {65000, "+AXw-", "ż", "UTF-7"},
      {65001, "\xC5\xBC", "ż", "UTF-8"},
      {20127, "ab", "ab", "US-ASCII"},
      {28591, "", "", "empty input"},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(CodePageToUtf8(c.code_page, c.bytes), c.text);
  }
}

TEST(CodePageTest, InvalidBytesBecomeReplacementCharacters) {
  // Each bad byte or unit becomes one U+FFFD and decoding goes on with what follows. Incomplete
  // sequences at the end are replaced as well.
  const DecodeCase cases[] = {
      {65001, "a\xFF" "b", "a" + kFffd + "b", "byte never valid in UTF-8"},
      {1250, "a\x81" "b", "a" + kFffd + "b", "0x81 is unassigned in windows-1250"},
      {932, "a\x93", "a" + kFffd, "Shift_JIS lead byte at the end"},
      {20127, "x\x80y", "x" + kFffd + "y", "US-ASCII has no byte 0x80"},
      {1200, "a\0\0\xD8" "b\0"s, "a" + kFffd + "b",
       "lone UTF-16 surrogate: the unit is skipped whole"},
      {1200, "a\0b"s, "a" + kFffd, "UTF-16 with an odd byte at the end"},
      {12000, "a\0\0\0\0\0\x11\0b\0\0\0"s, "a" + kFffd + "b", "UTF-32 beyond U+10FFFF"},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(CodePageToUtf8(c.code_page, c.bytes), c.text);
  }
}

TEST(CodePageTest, ConvertsTextToBytes) {
  // These rows run from text to bytes, so the bytes field is now the expected output.
  const DecodeCase cases[] = {
      {28592, "Za\xBF\xF3\xB3\xE6", "Zażółć", "ISO-8859-2"},
      {28592, "a?", "a€", "no euro sign in ISO-8859-2"},
      {37, "\x6F", "€", "EBCDIC writes its own question mark"},
      {1200, "\xAC\x20", "€", "UTF-16 little-endian"},
      {50220, "\x1B$BF|K\\\x1B(B", "日本", "ISO-2022-JP ends in ASCII"},
      {50220, "\x1B$BF|\x1B(B?\x1B$BK\\\x1B(B", "日€本",
       "the question mark for a missing character stands outside the two-byte mode"},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(Utf8ToCodePage(c.code_page, c.text), c.bytes);
  }
}

TEST(CodePageTest, UnknownAndUnconvertibleCodePages) {
  // 720 and 0 have no iconv name, which is reported as an empty string.
  EXPECT_EQ(CodePageIconvName(28592), "ISO-8859-2");
  EXPECT_EQ(CodePageIconvName(720), "");  // no iconv offers DOS-720
  EXPECT_EQ(CodePageIconvName(0), "");
  // Each of these code pages fails in every way: not available, nullopt instead of text, and no
  // encoding object.
  for (const TCodePage code_page : {0, 720, 12345, 57002}) {
    SCOPED_TRACE(code_page);
    EXPECT_FALSE(CodePageAvailable(code_page));
    EXPECT_EQ(CodePageToUtf8(code_page, "abc"), std::nullopt);
    EXPECT_EQ(NewCodePageEncoding(code_page), nullptr);
  }
}

TEST(CodePageTest, EncodingObject) {
  // A code-page encoding converts like the free functions. For a single-byte charset its preamble
  // is empty.
  const auto latin2 = NewCodePageEncoding(28592);
  ASSERT_NE(latin2, nullptr);
  EXPECT_EQ(latin2->Kind(), TIdTextEncodingKind::tekCodePage);
  EXPECT_EQ(latin2->GetString("\xB3\xF3" "d\xBC"), "łódź");
  EXPECT_EQ(latin2->GetBytes("łódź€"), "\xB3\xF3" "d\xBC?");
  EXPECT_EQ(latin2->Preamble(), "");

  const auto utf16 = NewCodePageEncoding(1200);
  ASSERT_NE(utf16, nullptr);
  // Code page 1200, little-endian UTF-16, reports its byte order mark as the preamble.
  EXPECT_EQ(utf16->Preamble(), "\xFF\xFE");
  EXPECT_EQ(utf16->GetBytes("a"), "a\0"s);
}

// More charsets than cached converters, in turns: evicted converters reopen
// and every conversion still starts from a clean state.
TEST(CodePageTest, ManyCodePagesInTurn) {
  // Three rounds over twelve rows make each converter be used again after the others have
  // displaced it.
  const DecodeCase cases[] = {
      {28592, "\xB3", "ł", ""},   {1250, "\x9C", "ś", ""},     {20866, "\xF0", "П", ""},
      {932, "\x93\xFA", "日", ""}, {50220, "\x1B$BF|", "日", ""}, {37, "\xC8", "H", ""},
      {1200, "a\0"s, "a", ""},    {65000, "+AXw-", "ż", ""},   {28591, "\xE9", "é", ""},
      {1251, "\xCF", "П", ""},    {10007, "\x8F", "П", ""},    {866, "\x8F", "П", ""},
  };
  for (int round = 0; round < 3; ++round) {
    for (const DecodeCase& c : cases) {
      SCOPED_TRACE(c.code_page);
      EXPECT_EQ(CodePageToUtf8(c.code_page, c.bytes), c.text);
    }
  }
}

TEST(CodePageTest, ThreadsConvertIndependently) {
  // Each worker counts mismatches in its own int, so the tallies need no locking. Running 200
  // rounds gives any sharing between threads a chance to show.
  const auto work = [](TCodePage code_page, std::string bytes, std::string text, int* failures) {
    for (int i = 0; i < 200; ++i) {
      if (CodePageToUtf8(code_page, bytes) != text) ++*failures;
    }
  };
  int failures[3] = {};
  std::vector<std::thread> threads;
  // Two threads use the same stateful code page at once, so a converter shared between them would
  // mix their shift states.
  threads.emplace_back(work, 50220, "\x1B$BF|K\\\x1B(B", "日本", &failures[0]);
  threads.emplace_back(work, 50220, "\x1B$BK\\\x1B(Bx", "本x", &failures[1]);
  threads.emplace_back(work, 28592, "\xB3", "ł", &failures[2]);
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures[0] + failures[1] + failures[2], 0);
}

}  // namespace
}  // namespace kvmail
