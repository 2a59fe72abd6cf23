/*
 * Checks the header coder registry: which four coder classes it holds and in what order, how
 * CoderForCharset picks a coder for a charset name, what CanHandle accepts for each coder, and
 * sample decodes and encodes. ISO-2022-JP is checked through its escape sequences and a round
 * trip. The registry is process-wide state. The test that removes a coder puts it back through the
 * WithoutCoder guard, and the other tests rely on the count of four being restored.
 */
#include "headers/header_coders.h"

#include <gtest/gtest.h>

#include <string>

#include "headers/encoded_words.h"

namespace kvmail {
namespace {

// The order matters because coders are asked from the end, so the code page coder at index 3 is
// tried first and the plain coder at index 0 last.
TEST(HeaderCodersTest, RegistryHoldsTheFourCodersInOrder) {
  const TIdHeaderCoderList& coders = HeaderCoders();
  ASSERT_EQ(coders.Count(), 4);
  EXPECT_EQ(coders.Items(0), TIdHeaderCoderPlain::Class());
  EXPECT_EQ(coders.Items(1), TIdHeaderCoder2022JP::Class());
  EXPECT_EQ(coders.Items(2), TIdHeaderCoderUTF::Class());
  EXPECT_EQ(coders.Items(3), TIdHeaderCoderCodePage::Class());
}

// One row of the choice table: the charset name asked for, the coder class expected (null when
// none fits), and a note printed by SCOPED_TRACE on failure.
struct ChoiceCase {
  std::string_view charset;
  TIdHeaderCoderClass coder;
  const char* source;
};

// A name with an available code page goes to the code page coder even when the UTF, 2022-JP or
// plain coder would also accept it, because that coder is asked first. Names without a code page
// fall back to the plain coder's prefix rules. Null means no coder accepted the name.
TEST(HeaderCodersTest, CoderForCharsetTriesTheLastRegisteredFirst) {
  const TIdHeaderCoderClass plain = TIdHeaderCoderPlain::Class();
  const TIdHeaderCoderClass code_page = TIdHeaderCoderCodePage::Class();
  const ChoiceCase cases[] = {
      {"ISO-8859-2", code_page, "code page available"},
      {"utf-8", code_page, "code page 65001 is available, so the UTF coder is not asked"},
      {"UTF-7", code_page, "code page 65000 is available"},
      {"ISO-2022-JP", code_page, "code page 50220 is available"},
      {"us-ascii", code_page, "code page 20127"},
      {"ISO-8859-10", plain, "no code page, ISO prefix"},
      {"iso-8859-16", plain, "no code page, ISO prefix"},
      {"ISO-2022-JP-2", plain, "only the exact name ISO-2022-JP is excluded from the prefix"},
      {"windows-1250*pl", plain, "not in the table, WINDOWS prefix"},
      {"KOI8-T", plain, "no code page, KOI8 prefix"},
      {"GB2312-80x", plain, "not in the table, GB2312 prefix"},
      {"x-mac-japanese", nullptr, "code page 10001 not available, no prefix"},
      {"DOS-720", nullptr, "code page 720 not available"},
      {"no-such-charset", nullptr, "unknown"},
      {"", nullptr, "empty"},
  };
  for (const ChoiceCase& c : cases) {
    // Both traces stay in effect until the end of the loop body, so a failure shows the charset
    // and the reason.
    SCOPED_TRACE(c.source);
    SCOPED_TRACE(c.charset);
    EXPECT_EQ(CoderForCharset(c.charset), c.coder);
  }
}

// CanHandle is checked on each coder by itself, outside the registry order. Plain accepts prefixes
// such as ISO-8859, WINDOWS, KOI8 and GB2312, but not ISO-2022-JP, and it accepts US-ASCII only as
// the exact name.
TEST(HeaderCodersTest, CanHandleOfEachCoder) {
  const TIdHeaderCoder& plain = *TIdHeaderCoderPlain::Class();
  EXPECT_TRUE(plain.CanHandle("iso-8859-1"));
  EXPECT_TRUE(plain.CanHandle("Windows-1252"));
  EXPECT_TRUE(plain.CanHandle("koi8-u"));
  EXPECT_TRUE(plain.CanHandle("gb2312"));
  EXPECT_TRUE(plain.CanHandle("US-ASCII"));
  EXPECT_FALSE(plain.CanHandle("iso-2022-jp"));
  EXPECT_FALSE(plain.CanHandle("us-ascii2"));
  EXPECT_FALSE(plain.CanHandle("utf-8"));

  const TIdHeaderCoder& utf = *TIdHeaderCoderUTF::Class();
  EXPECT_TRUE(utf.CanHandle("utf-7"));
  EXPECT_TRUE(utf.CanHandle("UTF-8"));
  // Only the hyphenated names UTF-7 and UTF-8, in any letter case, are accepted.
  EXPECT_FALSE(utf.CanHandle("UTF-16"));
  EXPECT_FALSE(utf.CanHandle("utf8"));

  const TIdHeaderCoder& jis = *TIdHeaderCoder2022JP::Class();
  EXPECT_TRUE(jis.CanHandle("iso-2022-jp"));
  EXPECT_FALSE(jis.CanHandle("csISO2022JP"));

  const TIdHeaderCoder& code_page = *TIdHeaderCoderCodePage::Class();
  EXPECT_TRUE(code_page.CanHandle("latin2"));
  EXPECT_FALSE(code_page.CanHandle("ISO-8859-10"));
  EXPECT_FALSE(code_page.CanHandle("x-mac-japanese"));

  // A default-constructed base coder accepts no charset and decodes to an empty string.
  const TIdHeaderCoder base;
  EXPECT_FALSE(base.CanHandle("utf-8"));
  EXPECT_EQ(base.Decode("utf-8", "a"), "");
}

TEST(HeaderCodersTest, Decoders) {
  EXPECT_EQ(TIdHeaderCoderPlain::Class()->Decode("ISO-8859-10", "caf\xE9"), "café");
  // Invalid UTF-8 bytes decode to U+FFFD (EF BF BD in UTF-8). A charset the coder cannot handle,
  // or a code page that is not available, gives an empty string.
  EXPECT_EQ(TIdHeaderCoderUTF::Class()->Decode("UTF-8", "\xC5\xBC\xFF"), "ż\xEF\xBF\xBD");
  EXPECT_EQ(TIdHeaderCoderUTF::Class()->Decode("UTF-7", "+AXw-"), "ż");
  EXPECT_EQ(TIdHeaderCoderUTF::Class()->Decode("UTF-16", "a\0"), "");
  EXPECT_EQ(TIdHeaderCoderCodePage::Class()->Decode("windows-1250", "\x9C"), "ś");
  EXPECT_EQ(TIdHeaderCoderCodePage::Class()->Decode("x-mac-japanese", "abc"), "");
}

struct JisCase {
  std::string bytes;
  std::string text;
  const char* source;
};

// ESC $ B enters two-byte mode and ESC ( B returns to ASCII. The edge rows show what is dropped or
// kept when escapes dangle or bytes are left without a partner, instead of the decode failing.
TEST(HeaderCodersTest, ISO2022JPThroughShiftJIS) {
  const JisCase cases[] = {
      {"\x1B$BF|K\\\x1B(B", "日本", "ESC $ B switches to two bytes, ESC ( B back"},
      {"a\x1B$BF|K\\\x1B(Bz", "a日本z", "ASCII around the two-byte run"},
      {"\x1B$BF|K", "日", "a last byte without a partner is dropped"},
      {"ab\x1B$", "ab$", "an ESC with one byte after it: only the ESC is skipped"},
      {"a\x1B(Jb", "ab", "another designation is skipped and leaves the mode"},
      {"\xB1", "ｱ", "a byte above 127 in single-byte mode is Shift_JIS half-width katakana"},
      {"", "", "empty"},
  };
  const TIdHeaderCoder& jis = *TIdHeaderCoder2022JP::Class();
  for (const JisCase& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(jis.Decode("ISO-2022-JP", c.bytes), c.text);
  }
  // Encoding wraps each run of two-byte characters in ESC $ B and ESC ( B and leaves ASCII as it
  // is. The second check relies on Decode inverting Encode for full-width text and katakana.
  EXPECT_EQ(jis.Encode("ISO-2022-JP", "a日本z"), "a\x1B$BF|K\\\x1B(Bz");
  EXPECT_EQ(jis.Decode("ISO-2022-JP", jis.Encode("ISO-2022-JP", "メール「テスト」")),
            "メール「テスト」");
}

TEST(HeaderCodersTest, Encoders) {
  // A character the target charset lacks becomes '?', as the euro sign in ISO-8859-1 shows.
  EXPECT_EQ(TIdHeaderCoderPlain::Class()->Encode("ISO-8859-1", "café€"), "caf\xE9?");
  EXPECT_EQ(TIdHeaderCoderUTF::Class()->Encode("UTF-7", "ż"), "+AXw-");
  // The literal is split so that d is not read as a further hex digit of the \xF3 escape. latin2
  // is a name that only the code page coder accepts.
  EXPECT_EQ(TIdHeaderCoderCodePage::Class()->Encode("latin2", "łódź"), "\xB3\xF3" "d\xBC");
}

// Takes a coder out of the registry for one test and puts it back at the end,
// where it was registered.
class WithoutCoder {
 public:
  explicit WithoutCoder(TIdHeaderCoderClass coder) : coder_(coder) { RemoveHeaderCoder(coder); }
  ~WithoutCoder() { AddHeaderCoder(coder_); }
  // Copying is deleted so the coder is added back exactly once.
  WithoutCoder(const WithoutCoder&) = delete;
  WithoutCoder& operator=(const WithoutCoder&) = delete;

 private:
  TIdHeaderCoderClass coder_;
};

// With the code page coder gone, the UTF and 2022-JP names are still decoded by their own coders,
// and ISO-8859-2 falls to the plain coder. A charset that no remaining coder accepts leaves the
// encoded word unchanged.
TEST(HeaderCodersTest, OtherCodersTakeOverWithoutTheCodePageCoder) {
  {
    WithoutCoder without(TIdHeaderCoderCodePage::Class());
    EXPECT_EQ(HeaderCoders().Count(), 3);
    EXPECT_EQ(HeaderCoders().IndexOf(TIdHeaderCoderCodePage::Class()), -1);
    EXPECT_EQ(DecodeHeaderText("=?ISO-2022-JP?B?GyRCRnxLXBsoQg==?="), "日本");
    EXPECT_EQ(DecodeHeaderText("=?utf-8?B?WmHFvMOzxYLEhw==?="), "Zażółć");
    EXPECT_EQ(DecodeHeaderText("=?ISO-8859-2?Q?Za=BF=F3=B3=E6?="), "Za¿ó³æ");  // Latin-1
    EXPECT_EQ(DecodeHeaderText("=?Shift_JIS?Q?=93=FA?="), "=?Shift_JIS?Q?=93=FA?=");
  }
  // Outside the block the guard has re-added the coder, at index 3 again.
  EXPECT_EQ(HeaderCoders().Count(), 4);
  EXPECT_EQ(HeaderCoders().Items(3), TIdHeaderCoderCodePage::Class());
}

// AddHeaderCoder ignores null and an already registered class, so the plain coder keeps index 0
// and the count stays four. Removing null changes nothing either.
TEST(HeaderCodersTest, RegistryRefusesNullAndDuplicates) {
  AddHeaderCoder(nullptr);
  AddHeaderCoder(TIdHeaderCoderPlain::Class());
  EXPECT_EQ(HeaderCoders().Count(), 4);
  EXPECT_EQ(HeaderCoders().IndexOf(TIdHeaderCoderPlain::Class()), 0);
  RemoveHeaderCoder(nullptr);
  EXPECT_EQ(HeaderCoders().Count(), 4);
}

}  // namespace
}  // namespace kvmail
