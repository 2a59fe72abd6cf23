#include "platform/iconv_converter.h"

#include <gtest/gtest.h>

namespace kvmail {
namespace {

const char kFffd[] = "\xEF\xBF\xBD";

TEST(IconvConverterTest, ConvertsAndReplacesIllFormedSourceBytes) {
  auto to_utf8 = IconvConverter::Open("UTF-8", "ISO-8859-2");
  ASSERT_NE(to_utf8, nullptr);
  EXPECT_EQ(to_utf8->Convert("\xB3\xF3" "d\xBC", kFffd), "\xC5\x82\xC3\xB3" "d\xC5\xBA");

  auto from_sjis = IconvConverter::Open("UTF-8", "SHIFT_JIS");
  ASSERT_NE(from_sjis, nullptr);
  // 0x82 0xA0 is HIRAGANA A; a lone 0x82 at the end is incomplete.
  EXPECT_EQ(from_sjis->Convert("\x82\xA0" "a\x82", kFffd), "\xE3\x81\x82" "a" + std::string(kFffd));
}

TEST(IconvConverterTest, ReplacesWholeCharactersTheTargetLacks) {
  auto to_latin1 = IconvConverter::Open("ISO-8859-1", "UTF-8");
  ASSERT_NE(to_latin1, nullptr);
  // "łódź": ł and ź do not exist in Latin-1, ó does.
  EXPECT_EQ(to_latin1->Convert("\xC5\x82\xC3\xB3" "d\xC5\xBA", "?"), "?\xF3" "d?");
  // Reusable: a second call starts afresh.
  EXPECT_EQ(to_latin1->Convert("a\xE2\x82\xAC" "b", "?"), "a?b");
}

TEST(IconvConverterTest, ClosesShiftStatesAndRejectsUnknownCharsets) {
  auto to_jis = IconvConverter::Open("ISO-2022-JP", "UTF-8");
  ASSERT_NE(to_jis, nullptr);
  EXPECT_EQ(to_jis->Convert("\xE3\x81\x82", "?"), "\x1B$B$\"\x1B(B");
  EXPECT_EQ(IconvConverter::Open("UTF-8", "NO-SUCH-CHARSET"), nullptr);
}

TEST(IconvConverterTest, KeepsUnitsAlignedAndLeavesShiftStatesBeforeReplacing) {
  auto from_utf16 = IconvConverter::Open("UTF-8", "UTF-16LE");
  ASSERT_NE(from_utf16, nullptr);
  // A lone high surrogate is one bad two-byte unit; "b" after it still reads.
  EXPECT_EQ(from_utf16->Convert(std::string("a\0\0\xD8" "b\0", 6), kFffd),
            "a" + std::string(kFffd) + "b");

  auto to_jis = IconvConverter::Open("ISO-2022-JP", "UTF-8");
  ASSERT_NE(to_jis, nullptr);
  // The euro sign has no JIS form; its "?" must not land inside two-byte mode.
  EXPECT_EQ(to_jis->Convert("\xE3\x81\x82\xE2\x82\xAC", "?"), "\x1B$B$\"\x1B(B?");
}

}  // namespace
}  // namespace kvmail
