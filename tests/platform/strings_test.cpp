/*
 * Tests the ASCII string helpers: trimming of blanks and control characters, case-insensitive
 * comparison and search, and the strict integer parser with its fallback and throwing variants.
 */
#include "platform/strings.h"

#include <gtest/gtest.h>

namespace kvmail {
namespace {

TEST(StringsTest, TrimRemovesBlanksAndControlCharacters) {
  // The bytes \x01 and \x1f are trimmed along with space, tab, CR and LF.
  EXPECT_EQ(Trim(" \t\r\n\x01 a b \x1f"), "a b");
  EXPECT_EQ(TrimLeft("  a "), "a ");
  EXPECT_EQ(TrimRight("  a "), "  a");
  EXPECT_EQ(Trim("\xC5\x82 "), "\xC5\x82");  // non-ASCII is never trimmed
  EXPECT_EQ(Trim("   "), "");
}

TEST(StringsTest, CaseInsensitiveComparisons) {
  EXPECT_TRUE(SameText("Content-Type", "content-TYPE"));
  EXPECT_FALSE(SameText("abc", "abcd"));
  EXPECT_TRUE(StartsText("multi", "Multipart/mixed"));
  EXPECT_TRUE(EndsText("MIXED", "multipart/mixed"));
  // FindText returns the byte index of the first case-insensitive match (2 here) and npos when
  // there is none.
  EXPECT_EQ(FindText("a Boundary b", "bOUNDARY"), 2u);
  EXPECT_EQ(FindText("abc", "x"), std::string_view::npos);
}

TEST(StringsTest, StrToIntAcceptsOnlySignAndDigits) {
  struct Row {
    const char* text;
    std::optional<std::int32_t> want;
  };
  // The rows fence the 32-bit range: 2147483647 and -2147483648 parse, while one past either end
  // gives nullopt. Surrounding spaces, a lone sign, hex prefixes and decimal points are all
  // rejected.
  const Row rows[] = {
      {"110", 110},          {"+7", 7},       {"-60", -60},   {"0", 0},
      {"2147483647", 2147483647},             {"-2147483648", INT32_MIN},
      {"2147483648", std::nullopt},           {"-2147483649", std::nullopt},
      {"99999999999999999999", std::nullopt}, {"", std::nullopt},
      {"-", std::nullopt},   {" 1", std::nullopt},            {"1 ", std::nullopt},
      {"0x10", std::nullopt}, {"$10", std::nullopt},          {"abc", std::nullopt},
      {"1.5", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(TryStrToInt(row.text), row.want);
  }
  EXPECT_EQ(StrToIntDef("x", 60), 60);
  // StrToInt throws EConvertError for input that TryStrToInt would turn into nullopt, here a
  // trailing space.
  EXPECT_THROW(StrToInt("3 "), EConvertError);
}

}  // namespace
}  // namespace kvmail
