/*
 * Tests the decoding of RFC 2047 encoded words in header text. DecodeHeaderText turns each
 * decodable =?charset?encoding?data?= word into UTF-8 and leaves words it cannot decode exactly as
 * they stand. FindEncodedWord, DecodeWordData and DecodeCharsetBytes are also tested on their own:
 * locating a word within bounds, turning Q, B or 8 data into bytes, and reading bytes in a
 * charset. The tables pair each input with its expected output and a source naming the rule it
 * shows.
 */
#include "headers/encoded_words.h"

#include <gtest/gtest.h>

#include <string>

namespace kvmail {
namespace {

using namespace std::string_literals;

struct DecodeCase {
  std::string input;
  std::string expected;
  // Names the rule or behaviour the case shows; it appears only in failure traces.
  const char* source;
};

// UTF-8 bytes of U+FFFD, the replacement character that stands in for bytes a charset does not
// define.
const std::string kFffd = "\xEF\xBF\xBD";

// In B data only complete groups of four characters give bytes, so leftovers after the last group
// are dropped, and a group ending in padding ends the data.
const DecodeCase kWellFormed[] = {
    // Charsets and encodings.
    {"=?utf-8?B?WmHFvMOzxYLEhw==?=", "Zażółć", "UTF-8, B"},
    {"=?ISO-8859-2?Q?Za=BF=F3=B3=E6?=", "Zażółć", "ISO-8859-2, Q (code page 28592)"},
    {"=?iso-8859-2?q?Za=bf=f3=b3=e6?=", "Zażółć", "ISO-8859-2, lower-case q, charset and hex"},
    {"=?windows-1250?Q?=9Cwiat?=", "świat", "windows-1250"},
    {"=?KOI8-R?Q?=F0=D2=C9=D7=C5=D4?=", "Привет", "KOI8-R"},
    {"=?ISO-2022-JP?B?GyRCRnxLXBsoQg==?=", "日本", "ISO-2022-JP, ESC $ B and ESC ( B"},
    {"=?UTF-7?Q?+AXw-?=", "ż", "UTF-7"},
    {"=?latin2?Q?=B3?=", "ł", "alias of ISO-8859-2"},
    {"=?utf-8?8?abc?=", "abc", "8: characters are bytes"},
    {"=?US-ASCII*EN?Q?Keith_Moore?=", "Keith Moore", "RFC 2231 section 5: language suffix"},
    {"=?utf-8*pl?B?xbw=?=", "ż", "RFC 2231 language suffix"},
    // Q data.
    {"=?ISO-8859-1?Q?a_b?=", "a b", "RFC 2047 4.2: underscore is a space"},
    {"=?utf-8?Q?a=4?=", "a=4", "equals sign followed by one character"},
    {"=?utf-8?Q?a=?=", "a=", "equals sign at the end"},
    {"=?utf-8?Q?=4Gx?=", " x", "invalid escape gives a space"},
    // B data.
    {"=?utf-8?B?YWJ?=", "", "three characters give no bytes: the word becomes empty"},
    {"=?utf-8?B?YQ==?=", "a", "two padding signs: one byte"},
    {"=?utf-8?B?YWI=?=", "ab", "one padding sign: two bytes"},
    {"=?utf-8?B?YWJjZ?=", "abc", "characters after the last group of four are ignored"},
    {"=?utf-8?B?YQ==YWJj?=", "a", "decoding stops after the padded group"},
    {"=?utf-8?B?YW!=?=", "a`", "a character outside the alphabet counts as 0"},
    // Where words are recognised, RFC 2047 section 8.
    {"=?ISO-8859-1?Q?a?=", "a", "RFC 2047 8"},
    {"=?ISO-8859-1?Q?a?= b", "a b", "RFC 2047 8: plain text after a word keeps the space"},
    {"=?ISO-8859-1?Q?a?= =?ISO-8859-1?Q?b?=", "ab", "RFC 2047 8: space between words dropped"},
    {"=?ISO-8859-1?Q?a?=  =?ISO-8859-1?Q?b?=", "ab", "RFC 2047 8: several spaces dropped"},
    {"=?ISO-8859-1?Q?a?=\t=?ISO-8859-1?Q?b?=", "ab", "folding tab between words dropped"},
    {"=?ISO-8859-1?Q?a?= =?ISO-8859-2?Q?_b?=", "a b", "RFC 2047 8: encoded space kept"},
    {"Re: =?utf-8?Q?a?=", "Re: a", "plain text and space in front kept"},
    {"abc=?utf-8?Q?x?=", "abcx", "text in front inside the token kept"},
    {"=?utf-8?Q?x?=xyz", "xxyz", "text behind inside the token kept"},
    {"=?utf-8?Q?a?= abc=?utf-8?Q?b?=", "a abcb", "second word behind text: space kept"},
    {"=?utf-8?Q?a?==?utf-8?Q?b?=", "ab", "adjacent words without white space"},
    {"(=?utf-8?Q?a?=)", "(a)", "word inside a comment-like token"},
    {"=?utf-8?Q?a?= b =?utf-8?Q?c?=", "a b c", "plain word between two encoded words"},
    {"  x  =?utf-8?Q?y?=  ", "  x  y  ", "white space at both ends kept"},
    {"=?utf-8?Q?=3D=3Futf-8=3FQ=3Fz=3F=3D?=", "=?utf-8?Q?z?=", "decoded text is not scanned again"},
    // Text outside words.
    {"Pr?ba =?utf-8?Q?x?=", "Pr?ba x", "raw 8-bit bytes arrive as ? and stay ?"},
    {"żółw =?utf-8?Q?x?=", "żółw x", "non-ASCII text outside words passes through"},
    {"", "", "empty value"},
    {"plain subject", "plain subject", "no encoded word"},
    // Bytes the charset does not define.
    {"=?utf-8?Q?a=FFb?=", "a" + kFffd + "b", "invalid UTF-8 byte"},
    {"=?windows-1250?Q?=81?=", kFffd, "unassigned byte of windows-1250"},
    {"=?Shift_JIS?Q?x=93?=", "x" + kFffd, "Shift_JIS lead byte without its trail byte"},
};

// Words that are not decoded stay exactly as they were.
const DecodeCase kMalformed[] = {
    {"=?utf-8?Q?a b?=", "=?utf-8?Q?a b?=", "white space inside a word"},
    {"=?utf-8?Q?abc", "=?utf-8?Q?abc", "no closing ?="},
    {"=?utf-8?Qabc?=", "=?utf-8?Qabc?=", "only two question marks before ?="},
    {"=?utf-8?Q?=", "=?utf-8?Q?=", "the closing ?= may not overlap the third ?"},
    {"=?no-such-charset?Q?a?=", "=?no-such-charset?Q?a?=", "charset no coder handles"},
    {"=?x-mac-japanese?Q?a?=", "=?x-mac-japanese?Q?a?=", "code page iconv lacks"},
    {"=??Q?a?=", "=??Q?a?=", "empty charset"},
    {"=?utf-8?X?a?=", "=?utf-8?X?a?=", "encoding letter X"},
    {"=?utf-8??a?=", "=?utf-8??a?=", "empty encoding"},
    {"=?utf-8?QQ?a?=", "=?utf-8?QQ?a?=", "encoding of two letters"},
    {"=?x=?utf-8?Q?a?=", "=?x=?utf-8?Q?a?=", "second =? inside the first word's charset"},
    {"=? ?=", "=? ?=", "bare delimiters"},
    {"=?=", "=?=", "bare delimiters"},
    {"?= =?", "?= =?", "delimiters in the wrong order"},
    {"=?bogus?Q?a?= =?utf-8?Q?b?=", "=?bogus?Q?a?=b",
     "an undecoded word still counts as encoded: the space before the next word goes"},
    {"=?utf-8?Q?b?= =?bogus?Q?a?=", "b =?bogus?Q?a?=",
     "the space before an undecoded word stays"},
};

void ExpectDecodes(const DecodeCase& c) {
  SCOPED_TRACE(c.source);
  SCOPED_TRACE(c.input);
  EXPECT_EQ(DecodeHeaderText(c.input), c.expected);
}

TEST(EncodedWordsTest, DecodesWellFormedWords) {
  // Each case uses EXPECT, so one failing row does not hide the others.
  for (const DecodeCase& c : kWellFormed) ExpectDecodes(c);
}

TEST(EncodedWordsTest, LeavesMalformedWordsAsTheyAre) {
  for (const DecodeCase& c : kMalformed) ExpectDecodes(c);
}

TEST(EncodedWordsTest, ManyAdjacentWords) {
  std::string input;
  std::string expected;
  for (int i = 0; i < 2000; ++i) {
    input += "=?ISO-8859-2?Q?=B3a?= ";
    expected += "ła";
  }
  // Every blank between words is dropped; the one after the last word is kept, as no word follows
  // it.
  EXPECT_EQ(DecodeHeaderText(input), expected + " ");
}

// Words glued without white space form one token; each is decoded in turn,
// and text glued to the last one stays. (Large enough that rescanning the
// token after every word would take minutes.)
TEST(EncodedWordsTest, ManyWordsGluedIntoOneToken) {
  std::string input;
  // Each word is 13 characters, so the token runs to 832000 characters.
  for (int i = 0; i < 64000; ++i) input += "=?utf-8?q?a?=";
  // =C5=82 is the UTF-8 of U+0142, so the last word adds ł before the glued text.
  EXPECT_EQ(DecodeHeaderText(input + "=?utf-8?q?=C5=82?=tail x"),
            std::string(64000, 'a') + "\u0142tail x");
}

TEST(EncodedWordsTest, FindEncodedWordWithinBounds) {
  const std::string_view text = "x =?cs?Q?data?= y";
  // Positions are 1-based and the word's end is inclusive: the '=' at index 2 is position 3, and
  // the closing '=' is position 15.
  const auto word = FindEncodedWord(text, 1, static_cast<int>(text.size()));
  // ASSERT stops the test before an empty result is dereferenced.
  ASSERT_TRUE(word);
  EXPECT_EQ(word->WordStart, 3);
  EXPECT_EQ(word->WordEnd, 15);
  // The parts come back without the ? delimiters.
  EXPECT_EQ(word->CharSet, "cs");
  EXPECT_EQ(word->Encoding, "Q");
  EXPECT_EQ(word->Data, "data");

  EXPECT_FALSE(FindEncodedWord(text, 1, 14));  // the final "=" lies beyond the end
  EXPECT_FALSE(FindEncodedWord(text, 4, 17));  // starts after the "=?"
  // Bounds equal to the word's own first and last positions still find it.
  EXPECT_TRUE(FindEncodedWord(text, 3, 15));

  const auto empty = FindEncodedWord("=???" "?=", 1, 6);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->CharSet, "");
  EXPECT_EQ(empty->Encoding, "");
  EXPECT_EQ(empty->Data, "");
}

// Each encoding works on the data's code points, so non-ASCII data reaches the byte result
// narrowed, differently for 8 and for Q.
TEST(EncodedWordsTest, DecodeWordDataKnowsThreeEncodings) {
  EXPECT_EQ(DecodeWordData("Q", "a_=41"), "a A");
  EXPECT_EQ(DecodeWordData("q", "a_=41"), "a A");
  EXPECT_EQ(DecodeWordData("B", "QUJD"), "ABC");
  EXPECT_EQ(DecodeWordData("b", "QUJD"), "ABC");
  EXPECT_EQ(DecodeWordData("8", "\xC5\xBC" "a"), "?a");  // U+017C is above 255
  EXPECT_EQ(DecodeWordData("8", "\xC3\xA9"), "\xE9");    // U+00E9 is one byte
  EXPECT_EQ(DecodeWordData("Q", "\xC5\x82"), "\x42");   // U+0142: its low eight bits
  // An unknown or empty encoding letter gives nullopt, while empty B data decodes to an empty
  // string.
  EXPECT_EQ(DecodeWordData("X", "abc"), std::nullopt);
  EXPECT_EQ(DecodeWordData("", "abc"), std::nullopt);
  EXPECT_EQ(DecodeWordData("B", ""), "");
}

// Results are UTF-8 text; nullopt comes for an empty or unknown charset name, while a charset
// registered without a code page still decodes through the 8-bit Latin-1 reading.
TEST(EncodedWordsTest, DecodeCharsetBytes) {
  EXPECT_EQ(DecodeCharsetBytes("ISO-8859-2", "\xB3"), "ł");
  EXPECT_EQ(DecodeCharsetBytes("utf-8", ""), "");  // decoded, to empty text
  EXPECT_EQ(DecodeCharsetBytes("ISO-8859-10", "\xE9"), "é");  // Latin-1 reading
  EXPECT_EQ(DecodeCharsetBytes("no-such-charset", "a"), std::nullopt);
  EXPECT_EQ(DecodeCharsetBytes("", "a"), std::nullopt);
}

}  // namespace
}  // namespace kvmail
