/*
 * Tests the UTF-8 helpers. AppendUtf8 encodes one to four bytes per code point and writes a
 * replacement character for a surrogate or a value past U+10FFFF. SanitizeUtf8 replaces each
 * ill-formed byte on its own, so a three-byte surrogate yields three replacements. IsValidUtf8
 * holds exactly when sanitizing changes nothing. CodePointPrefix counts characters, not bytes.
 */
#include "platform/utf8.h"

#include <gtest/gtest.h>

namespace kvmail {
namespace {

TEST(Utf8Test, AppendEncodesEveryLength) {
  std::string s;
  for (char32_t cp : {U'a', U'\u0142', U'\u20AC', U'\U0001F600'}) AppendUtf8(s, cp);
  EXPECT_EQ(s, "a\xC5\x82\xE2\x82\xAC\xF0\x9F\x98\x80");
  std::string bad;
  // 0xD800 is a surrogate and 0x110000 lies one past the last code point, so each becomes one
  // replacement character.
  AppendUtf8(bad, 0xD800);
  AppendUtf8(bad, 0x110000);
  EXPECT_EQ(bad, "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Utf8Test, IllFormedBytesBecomeReplacementOneByOne) {
  struct Row {
    const char* name;
    std::string in;
    std::string want;
  };
  const std::string r = "\xEF\xBF\xBD";
  const Row rows[] = {
      {"valid", "Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87", "Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87"},
      {"stray continuation", "a\x80" "b", "a" + r + "b"},
      {"overlong slash", "\xC0\xAF", r + r},
      {"truncated at end", "a\xE2\x82", "a" + r + r},
      {"surrogate", "\xED\xA0\x80", r + r + r},
      {"latin-1 byte", "caf\xE9", "caf" + r},
      {"replacement char itself", r, r},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(SanitizeUtf8(row.in), row.want);
    EXPECT_EQ(IsValidUtf8(row.in), row.in == row.want);
  }
}

TEST(Utf8Test, PrefixNeverCutsInsideACharacter) {
  const std::string s = "\xC5\xBC\xC3\xB3\xC5\x82w";  // four code points
  EXPECT_EQ(CodePointCount(s), 4u);
  EXPECT_EQ(CodePointPrefix(s, 2), "\xC5\xBC\xC3\xB3");
  EXPECT_EQ(CodePointPrefix(s, 10), s);
  EXPECT_EQ(CodePointPrefix(s, 0), "");
}

}  // namespace
}  // namespace kvmail
