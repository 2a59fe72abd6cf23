/*
 * Checks the charset table and the lookups built on it. Row 0 is an empty entry that CharsetIndex
 * returns for any name it does not find, and CodePageOfCharset gives 0 both for unknown names and
 * for registered charsets without a code page. Names match whole and ignoring letter case, and
 * aliases map to their charset's code page. EncodingForCharset turns a name into a decoder,
 * falling back to an 8-bit reading when there is no code page or this machine's iconv cannot
 * convert it.
 */
#include "headers/charset_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/strings.h"

namespace kvmail {
namespace {

TEST(CharsetTableTest, HoldsEveryRowWithACodePage) {
  const auto table = CharsetTable();
  ASSERT_EQ(table.size(), 405u);  // row 0 and the 404 rows with a code page
  EXPECT_EQ(table[0].Name, "");
  EXPECT_EQ(table[0].CodePage, 0);
  // Rows share code pages, so the 404 rows hold only 144 distinct values.
  std::set<TCodePage> code_pages;
  for (std::size_t row = 1; row < table.size(); ++row) {
    EXPECT_NE(table[row].CodePage, 0) << table[row].Name;
    code_pages.insert(table[row].CodePage);
  }
  EXPECT_EQ(code_pages.size(), 144u);
}

TEST(CharsetTableTest, EveryNameFindsItsOwnRowInAnyLetterCase) {
  const auto table = CharsetTable();
  for (std::size_t row = 1; row < table.size(); ++row) {
    SCOPED_TRACE(table[row].Name);
    // Each name must lead to its own row and not an earlier one, so no two names in the table may
    // be equal ignoring case.
    EXPECT_EQ(CharsetIndex(table[row].Name), static_cast<int>(row));
    EXPECT_EQ(CharsetIndex(UpperCase(table[row].Name)), static_cast<int>(row));
    EXPECT_EQ(CharsetIndex(LowerCase(table[row].Name)), static_cast<int>(row));
  }
}

struct CodePageCase {
  std::string_view name;
  TCodePage code_page;
  const char* source;
};

TEST(CharsetTableTest, CodePageOfCharset) {
  const CodePageCase cases[] = {
      {"UTF-8", 65001, "registered name"},
      {"utf-8", 65001, "letter case is ignored"},
      {"uTf-8", 65001, "letter case is ignored"},
      {"latin2", 28592, "alias"},
      {"WINDOWS-1250", 1250, "windows name in capitals"},
      {"us-ascii", 20127, "the message object's default charset"},
      {"us", 20127, "shortest alias"},
      {"GB2312", 936, "GB2312 is read as code page 936"},
      {"ks_c_5601-1987", 949, "Korean"},
      {"Shift_JIS", 932, "Japanese"},
      {"EUC-JP", 20932, "Japanese"},
      {"KOI8-R", 20866, "Cyrillic"},
      {"437", 437, "numeric alias"},
      {"PC-Multilingual-850+euro", 858, "name with a plus sign"},
      {"ebcdic-Latin9--euro", 20924, "name with a double hyphen"},
      {"ISO-8859-6", 28596, "exception: the name itself is 28596"},
      {"ISO_8859-6", 708, "exception: its aliases are 708"},
      {"csISOLatinArabic", 708, "exception: its aliases are 708"},
      {"ISO-2022-JP", 50220, "exception: the name itself is 50220"},
      {"csISO2022JP", 50221, "exception: its alias is 50221"},
      {"ISO-8859-8-I", 38598, "exception: logical Hebrew"},
      {"csISO88598I", 38598, "exception: logical Hebrew"},
      {"UTF-16", 1200, "exception: UTF-16 is little-endian"},
      {"unicodeFFFE", 1201, "exception: big-endian"},
      {"UTF-32", 12000, "exception: UTF-32 is little-endian"},
      {"ISO-8859-10", 0, "registered without a code page"},
      {"ISO-8859-16", 0, "registered without a code page"},
      {"ISO-2022-JP-2", 0, "registered without a code page"},
      {"TIS-620", 0, "registered without a code page"},
      {"no-such-charset", 0, "not in the table"},
      {"", 0, "empty name"},
      {" utf-8", 0, "names are not trimmed"},
      {"utf-8 ", 0, "names are not trimmed"},
      {"utf-8*pl", 0, "no language suffix is removed here"},
  };
  for (const CodePageCase& c : cases) {
    SCOPED_TRACE(c.source);
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CodePageOfCharset(c.name), c.code_page);
  }
  // A name not found gives index 0, the empty row, which holds code page 0, the same value
  // CodePageOfCharset returns for such names.
  EXPECT_EQ(CharsetIndex(""), 0);
  EXPECT_EQ(CharsetIndex("no-such-charset"), 0);
  // The lookup ignores case, but the row keeps its stored spelling.
  EXPECT_EQ(CharsetTable()[static_cast<std::size_t>(CharsetIndex("LATIN2"))].Name, "latin2");
}

// Which code pages of the table this machine's iconv converts. A change that
// loses one (a missing gconv module, a renamed charset) shows up here.
TEST(CharsetTableTest, CodePagesThisMachineConverts) {
  const std::set<TCodePage> expected_available = {
      37,    437,   500,   708,   737,   775,   850,   852,   855,   857,   858,   860,
      861,   862,   863,   864,   865,   866,   869,   870,   874,   875,   932,   936,
      949,   950,   1026,  1047,  1140,  1141,  1142,  1143,  1144,  1145,  1146,  1147,
      1148,  1149,  1200,  1201,  1250,  1251,  1252,  1253,  1254,  1255,  1256,  1257,
      1258,  1361,  10000, 10007, 10017, 10029, 10079, 12000, 12001, 20106, 20107, 20108,
      20127, 20261, 20269, 20273, 20277, 20278, 20280, 20284, 20285, 20290, 20297, 20420,
      20423, 20424, 20866, 20871, 20880, 20905, 20932, 20936, 20949, 21025, 21866, 28591,
      28592, 28593, 28594, 28595, 28596, 28597, 28598, 28599, 28603, 28605, 38598, 50220,
      50221, 50225, 50227, 50930, 50933, 50935, 50937, 50939, 51936, 51949, 54936, 65000,
      65001,
  };
  std::set<TCodePage> available;
  std::vector<TCodePage> unavailable;
  // subspan(1) skips the empty row 0, whose code page 0 is not a real code page.
  for (const TIdCharsetRow& row : CharsetTable().subspan(1)) {
    if (CodePageAvailable(row.CodePage)) {
      available.insert(row.CodePage);
    } else if (unavailable.empty() || unavailable.back() != row.CodePage) {
      unavailable.push_back(row.CodePage);
    }
  }
  // Comparing whole sets fails on a code page gained as well as one lost.
  EXPECT_EQ(available, expected_available);
  std::string listed;
  for (const TCodePage code_page : unavailable) listed += std::to_string(code_page) + " ";
  // The unavailable list is only recorded in the test report, never checked.
  RecordProperty("unavailable_code_pages", listed);
}

struct EncodingCase {
  std::string_view charset;
  TIdTextEncodingKind kind;
  std::string_view bytes;
  std::string_view text;
  const char* source;
};

TEST(CharsetTableTest, EncodingForCharset) {
  using enum TIdTextEncodingKind;
  // Rows fall into four kinds: ASCII for any alias of code page 20127, UTF-8, a code page iconv
  // converts, and 8-bit for everything else.
  const EncodingCase cases[] = {
      {"us-ascii", tekASCII, "caf\xE9", "caf?", "ASCII reads bytes above 127 as ?"},
      {"ANSI_X3.4-1968", tekASCII, "\xE9", "?", "any alias of code page 20127"},
      {"iso-8859-1", tekCodePage, "caf\xE9", "café", "code page 28591"},
      {"windows-1250", tekCodePage, "\x9Cwiat", "świat", "code page 1250"},
      {"KOI8-R", tekCodePage, "\xF0", "П", "code page 20866"},
      {"UTF-8", tekUTF8, "\xC5\xBC\xFF", "ż\xEF\xBF\xBD", "UTF-8 replaces what is invalid"},
      {"", tek8Bit, "caf\xE9", "café", "empty name: 8-bit"},
      {"ISO-8859-10", tek8Bit, "\xE9", "é", "no code page: 8-bit"},
      {"no-such-charset", tek8Bit, "\xE9", "é", "unknown: 8-bit"},
      {"x-mac-japanese", tek8Bit, "\xE9", "é", "a code page iconv lacks: 8-bit"},
  };
  for (const EncodingCase& c : cases) {
    SCOPED_TRACE(c.source);
    const auto encoding = EncodingForCharset(c.charset);
    // Every name, even an empty or unknown one, gets an encoding object; the fallback is the 8-bit
    // kind.
    ASSERT_NE(encoding, nullptr);
    EXPECT_EQ(encoding->Kind(), c.kind);
    // The 8-bit kind maps each byte to the code point of the same value, which is why 0xE9 reads
    // as é in each 8-bit row.
    EXPECT_EQ(encoding->GetString(c.bytes), c.text);
  }
  EXPECT_NE(EncodingForCharset("utf-8"), EncodingForCharset("utf-8"));  // a new object each time
}

}  // namespace
}  // namespace kvmail
