/*
 * Maps a charset name to a code page and then to a text encoding, matching names without regard to
 * ASCII letter case. The fixed table keeps its rows grouped by code page and is searched through a
 * separate row order sorted by name while compiling. Two static checks stop compilation if the row
 * count changes or two names clash. CharsetIndex gives a table row, CodePageOfCharset reads that
 * row's code page, and EncodingForCharset picks a constructor from the code page, falling back to
 * an 8-bit encoding when none was built.
 */
#include "headers/charset_table.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>

namespace kvmail {
namespace {

// Registered charset names and aliases with a code page, grouped by code page.
// Exceptions to keep: "ISO-8859-6" is 28596 while its aliases are 708;
// "csISO2022JP" is 50221 while "ISO-2022-JP" is 50220; "UTF-16" is 1200
// (little-endian) and "UTF-32" is 12000.
// clang-format off
constexpr TIdCharsetRow kCharsetTable[] = {
    {"", 0},
    {"IBM037", 37}, {"cp037", 37}, {"ebcdic-cp-us", 37}, {"ebcdic-cp-ca", 37}, {"ebcdic-cp-wt", 37},
    {"ebcdic-cp-nl", 37}, {"csIBM037", 37},
    {"IBM437", 437}, {"cp437", 437}, {"437", 437}, {"csPC8CodePage437", 437},
    {"IBM500", 500}, {"CP500", 500}, {"ebcdic-cp-be", 500}, {"ebcdic-cp-ch", 500},
    {"csIBM500", 500},
    {"ISO_8859-6:1987", 708}, {"iso-ir-127", 708}, {"ISO_8859-6", 708}, {"ECMA-114", 708},
    {"ASMO-708", 708}, {"arabic", 708}, {"csISOLatinArabic", 708},
    {"DOS-720", 720},
    {"ibm737", 737},
    {"IBM775", 775}, {"cp775", 775}, {"csPC775Baltic", 775},
    {"IBM850", 850}, {"cp850", 850}, {"850", 850}, {"csPC850Multilingual", 850},
    {"IBM852", 852}, {"cp852", 852}, {"852", 852}, {"csPCp852", 852},
    {"IBM855", 855}, {"cp855", 855}, {"855", 855}, {"csIBM855", 855},
    {"IBM857", 857}, {"cp857", 857}, {"857", 857}, {"csIBM857", 857},
    {"IBM00858", 858}, {"CCSID00858", 858}, {"CP00858", 858}, {"PC-Multilingual-850+euro", 858},
    {"IBM860", 860}, {"cp860", 860}, {"860", 860}, {"csIBM860", 860},
    {"IBM861", 861}, {"cp861", 861}, {"861", 861}, {"cp-is", 861}, {"csIBM861", 861},
    {"DOS-862", 862},
    {"IBM863", 863}, {"cp863", 863}, {"863", 863}, {"csIBM863", 863},
    {"IBM864", 864}, {"cp864", 864}, {"csIBM864", 864},
    {"IBM865", 865}, {"cp865", 865}, {"865", 865}, {"csIBM865", 865},
    {"IBM866", 866}, {"cp866", 866}, {"866", 866}, {"csIBM866", 866},
    {"IBM869", 869}, {"cp869", 869}, {"869", 869}, {"cp-gr", 869}, {"csIBM869", 869},
    {"IBM870", 870}, {"CP870", 870}, {"ebcdic-cp-roece", 870}, {"ebcdic-cp-yu", 870},
    {"csIBM870", 870},
    {"windows-874", 874},
    {"cp875", 875}, {"x-EBCDIC-GreekModern", 875},
    {"Shift_JIS", 932}, {"MS_Kanji", 932}, {"csShiftJIS", 932},
    {"GB_2312-80", 936}, {"iso-ir-58", 936}, {"chinese", 936}, {"csISO58GB231280", 936},
    {"GBK", 936}, {"CP936", 936}, {"MS936", 936}, {"windows-936", 936}, {"GB2312", 936},
    {"csGB2312", 936},
    {"KS_C_5601-1987", 949}, {"iso-ir-149", 949}, {"KS_C_5601-1989", 949}, {"KSC_5601", 949},
    {"korean", 949}, {"csKSC56011987", 949},
    {"Big5", 950}, {"csBig5", 950},
    {"IBM1026", 1026}, {"CP1026", 1026}, {"csIBM1026", 1026},
    {"IBM01047", 1047},
    {"IBM01140", 1140}, {"CCSID01140", 1140}, {"CP01140", 1140}, {"ebcdic-us-37+euro", 1140},
    {"x-ebcdic-cp-us-euro", 1140},
    {"IBM01141", 1141}, {"CCSID01141", 1141}, {"CP01141", 1141}, {"ebcdic-de-273+euro", 1141},
    {"x-ebcdic-germany-euro", 1141},
    {"IBM01142", 1142}, {"CCSID01142", 1142}, {"CP01142", 1142}, {"ebcdic-dk-277+euro", 1142},
    {"ebcdic-no-277+euro", 1142}, {"x-ebcdic-denmarknorway-euro", 1142},
    {"IBM01143", 1143}, {"CCSID01143", 1143}, {"CP01143", 1143}, {"ebcdic-fi-278+euro", 1143},
    {"ebcdic-se-278+euro", 1143}, {"x-ebcdic-finlandsweden-euro", 1143}, {"X-EBCDIC-France", 1143},
    {"IBM01144", 1144}, {"CCSID01144", 1144}, {"CP01144", 1144}, {"ebcdic-it-280+euro", 1144},
    {"x-ebcdic-italy-euro", 1144},
    {"IBM01145", 1145}, {"CCSID01145", 1145}, {"CP01145", 1145}, {"ebcdic-es-284+euro", 1145},
    {"x-ebcdic-spain-euro", 1145},
    {"IBM01146", 1146}, {"CCSID01146", 1146}, {"CP01146", 1146}, {"ebcdic-gb-285+euro", 1146},
    {"x-ebcdic-uk-euro", 1146},
    {"IBM01147", 1147}, {"CCSID01147", 1147}, {"CP01147", 1147}, {"ebcdic-fr-297+euro", 1147},
    {"x-ebcdic-france-euro", 1147},
    {"IBM01148", 1148}, {"CCSID01148", 1148}, {"CP01148", 1148},
    {"ebcdic-international-500+euro", 1148}, {"x-ebcdic-international-euro", 1148},
    {"IBM01149", 1149}, {"CCSID01149", 1149}, {"CP01149", 1149}, {"ebcdic-is-871+euro", 1149},
    {"x-ebcdic-icelandic-euro", 1149},
    {"UTF-16LE", 1200}, {"UTF-16", 1200},
    {"UTF-16BE", 1201}, {"unicodeFFFE", 1201},
    {"windows-1250", 1250},
    {"windows-1251", 1251},
    {"windows-1252", 1252},
    {"windows-1253", 1253},
    {"windows-1254", 1254},
    {"windows-1255", 1255},
    {"windows-1256", 1256},
    {"windows-1257", 1257},
    {"windows-1258", 1258},
    {"Johab", 1361},
    {"macintosh", 10000}, {"mac", 10000}, {"csMacintosh", 10000},
    {"x-mac-japanese", 10001},
    {"x-mac-chinesetrad", 10002},
    {"x-mac-korean", 10003},
    {"x-mac-arabic", 10004},
    {"x-mac-hebrew", 10005},
    {"x-mac-greek", 10006},
    {"x-mac-cyrillic", 10007},
    {"x-mac-chinesesimp", 10008},
    {"x-mac-romanian", 10010},
    {"x-mac-ukrainian", 10017},
    {"x-mac-thai", 10021},
    {"x-mac-ce", 10029},
    {"x-mac-icelandic", 10079},
    {"x-mac-turkish", 10081},
    {"x-mac-croatian", 10082},
    {"UTF-32", 12000}, {"UTF-32LE", 12000},
    {"UTF-32BE", 12001},
    {"x-Chinese-CNS", 20000},
    {"x-cp20001", 20001},
    {"x-Chinese-Eten", 20002},
    {"x-cp20003", 20003},
    {"x-cp20004", 20004},
    {"x-cp20005", 20005},
    {"x-IA5", 20105},
    {"x-IA5-German", 20106},
    {"x-IA5-Swedish", 20107},
    {"x-IA5-Norwegian", 20108},
    {"US-ASCII", 20127}, {"ANSI_X3.4-1968", 20127}, {"iso-ir-6", 20127}, {"ANSI_X3.4-1986", 20127},
    {"ISO_646.irv:1991", 20127}, {"ASCII", 20127}, {"ISO646-US", 20127}, {"us", 20127},
    {"IBM367", 20127}, {"cp367", 20127}, {"csASCII", 20127},
    {"x-cp20261", 20261},
    {"x-cp20269", 20269},
    {"IBM273", 20273}, {"CP273", 20273}, {"csIBM273", 20273}, {"x-EBCDIC-Germany", 20273},
    {"IBM277", 20277}, {"EBCDIC-CP-DK", 20277}, {"EBCDIC-CP-NO", 20277}, {"csIBM277", 20277},
    {"x-EBCDIC-DenmarkNorway", 20277},
    {"IBM278", 20278}, {"CP278", 20278}, {"ebcdic-cp-fi", 20278}, {"ebcdic-cp-se", 20278},
    {"csIBM278", 20278}, {"x-EBCDIC-FinlandSweden", 20278},
    {"IBM280", 20280}, {"CP280", 20280}, {"ebcdic-cp-it", 20280}, {"csIBM280", 20280},
    {"x-EBCDIC-Italy", 20280},
    {"IBM284", 20284}, {"CP284", 20284}, {"ebcdic-cp-es", 20284}, {"csIBM284", 20284},
    {"X-EBCDIC-Spain", 20284},
    {"IBM285", 20285}, {"CP285", 20285}, {"ebcdic-cp-gb", 20285}, {"csIBM285", 20285},
    {"x-EBCDIC-UK", 20285},
    {"IBM290", 20290}, {"cp290", 20290}, {"EBCDIC-JP-kana", 20290}, {"csIBM290", 20290},
    {"x-EBCDIC-JapaneseKatakana", 20290},
    {"IBM297", 20297}, {"cp297", 20297}, {"ebcdic-cp-fr", 20297}, {"csIBM297", 20297},
    {"IBM420", 20420}, {"cp420", 20420}, {"ebcdic-cp-ar1", 20420}, {"csIBM420", 20420},
    {"x-EBCDIC-Arabic", 20420},
    {"IBM423", 20423}, {"cp423", 20423}, {"ebcdic-cp-gr", 20423}, {"csIBM423", 20423},
    {"x-EBCDIC-Greek", 20423},
    {"IBM424", 20424}, {"cp424", 20424}, {"ebcdic-cp-he", 20424}, {"csIBM424", 20424},
    {"x-EBCDIC-Hebrew", 20424},
    {"x-EBCDIC-KoreanExtended", 20833},
    {"x-EBCDIC-Thai", 20838}, {"IBM-Thai", 20838}, {"csIBMThai", 20838},
    {"KOI8-R", 20866}, {"csKOI8R", 20866},
    {"IBM871", 20871}, {"CP871", 20871}, {"ebcdic-cp-is", 20871}, {"csIBM871", 20871},
    {"x-EBCDIC-Icelandic", 20871},
    {"IBM880", 20880}, {"cp880", 20880}, {"EBCDIC-Cyrillic", 20880}, {"csIBM880", 20880},
    {"x-EBCDIC-CyrillicRussian", 20880},
    {"IBM905", 20905}, {"CP905", 20905}, {"ebcdic-cp-tr", 20905}, {"csIBM905", 20905},
    {"x-EBCDIC-Turkish", 20905},
    {"IBM00924", 20924}, {"CCSID00924", 20924}, {"CP00924", 20924}, {"ebcdic-Latin9--euro", 20924},
    {"EUC-JP", 20932}, {"Extended_UNIX_Code_Packed_Format_for_Japanese", 20932},
    {"csEUCPkdFmtJapanese", 20932},
    {"x-cp20936", 20936},
    {"x-cp20949", 20949},
    {"cp1025", 21025}, {"x-EBCDIC-CyrillicSerbianBulgarian", 21025},
    {"KOI8-U", 21866},
    {"ISO-8859-1", 28591}, {"ISO_8859-1:1987", 28591}, {"iso-ir-100", 28591}, {"ISO_8859-1", 28591},
    {"latin1", 28591}, {"l1", 28591}, {"IBM819", 28591}, {"CP819", 28591}, {"csISOLatin1", 28591},
    {"ISO-8859-2", 28592}, {"ISO_8859-2:1987", 28592}, {"iso-ir-101", 28592}, {"ISO_8859-2", 28592},
    {"latin2", 28592}, {"l2", 28592}, {"csISOLatin2", 28592},
    {"ISO-8859-3", 28593}, {"ISO_8859-3:1988", 28593}, {"iso-ir-109", 28593}, {"ISO_8859-3", 28593},
    {"latin3", 28593}, {"l3", 28593}, {"csISOLatin3", 28593},
    {"ISO-8859-4", 28594}, {"ISO_8859-4:1988", 28594}, {"iso-ir-110", 28594}, {"ISO_8859-4", 28594},
    {"latin4", 28594}, {"l4", 28594}, {"csISOLatin4", 28594},
    {"ISO-8859-5", 28595}, {"ISO_8859-5:1988", 28595}, {"iso-ir-144", 28595}, {"ISO_8859-5", 28595},
    {"cyrillic", 28595}, {"csISOLatinCyrillic", 28595},
    {"ISO-8859-6", 28596},
    {"ISO-8859-7", 28597}, {"ISO_8859-7:1987", 28597}, {"iso-ir-126", 28597}, {"ISO_8859-7", 28597},
    {"ELOT_928", 28597}, {"ECMA-118", 28597}, {"greek", 28597}, {"greek8", 28597},
    {"csISOLatinGreek", 28597},
    {"ISO-8859-8", 28598}, {"ISO_8859-8:1988", 28598}, {"iso-ir-138", 28598}, {"ISO_8859-8", 28598},
    {"hebrew", 28598}, {"csISOLatinHebrew", 28598},
    {"ISO-8859-9", 28599}, {"ISO_8859-9:1989", 28599}, {"iso-ir-148", 28599}, {"ISO_8859-9", 28599},
    {"latin5", 28599}, {"l5", 28599}, {"csISOLatin5", 28599},
    {"ISO-8859-13", 28603},
    {"ISO-8859-15", 28605}, {"ISO_8859-15", 28605}, {"Latin-9", 28605},
    {"x-Europa", 29001},
    {"ISO-8859-8-I", 38598}, {"ISO_8859-8-I", 38598}, {"csISO88598I", 38598},
    {"ISO-2022-JP", 50220},
    {"csISO2022JP", 50221},
    {"ISO-2022-KR", 50225}, {"csISO2022KR", 50225},
    {"x-cp50227", 50227},
    {"x-EBCDIC-JapaneseAndKana", 50930},
    {"x-EBCDIC-JapaneseAndUSCanada", 50931},
    {"x-EBCDIC-KoreanAndKoreanExtended", 50933},
    {"x-EBCDIC-SimplifiedChinese", 50935},
    {"x-EBCDIC-TraditionalChinese", 50937},
    {"x-EBCDIC-JapaneseAndJapaneseLatin", 50939},
    {"EUC-CN", 51936},
    {"EUC-KR", 51949}, {"csEUCKR", 51949},
    {"HZ-GB-2312", 52936},
    {"GB18030", 54936},
    {"x-iscii-de", 57002},
    {"x-iscii-be", 57003},
    {"x-iscii-ta", 57004},
    {"x-iscii-te", 57005},
    {"x-iscii-as", 57006},
    {"x-iscii-or", 57007},
    {"x-iscii-ka", 57008},
    {"x-iscii-ma", 57009},
    {"x-iscii-gu", 57010},
    {"x-iscii-pa", 57011},
    {"UTF-7", 65000},
    {"UTF-8", 65001},
};
// clang-format on
constexpr std::size_t kRowCount = std::size(kCharsetTable);
// Pins the row count, so adding or removing a row fails to compile until this number is changed
// with it; the name order below stores row numbers in 16-bit entries, which this count fits.
static_assert(kRowCount == 405);

// Lowers only A to Z by adding the ASCII case gap of 32; every other byte, including those of
// multi-byte UTF-8, passes unchanged.
constexpr char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Orders two names by a case-insensitive, byte-wise comparison, returning -1, 0 or 1; it is
// constexpr so that the compile-time sort and the uniqueness check can use it.
constexpr int CompareText(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Bytes are compared as unsigned, so a byte of 0x80 or above sorts after ASCII rather than
    // before it, giving the same order while compiling and at lookup.
    const auto x = static_cast<unsigned char>(LowerAscii(a[i]));
    const auto y = static_cast<unsigned char>(LowerAscii(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  // When one name is a prefix of the other, the shorter sorts first, so "UTF-16" comes before
  // "UTF-16BE"; equal lengths with equal lowered bytes give 0, as for "utf-8" against "UTF-8".
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Row numbers in name order, sorted while compiling, for a binary search.
constexpr auto kRowsByName = [] {
  // Starts as the identity order 0 to kRowCount-1 and is then sorted by each row's name, leaving
  // the table itself in its code-page grouping.
  std::array<std::uint16_t, kRowCount> rows{};
  for (std::size_t i = 0; i < kRowCount; ++i) rows[i] = static_cast<std::uint16_t>(i);
  // std::sort runs here while compiling, so a lookup does no sorting at run time; the comparator
  // must be a strict order, which comparing with CompareText below 0 gives.
  std::sort(rows.begin(), rows.end(), [](std::uint16_t a, std::uint16_t b) {
    return CompareText(kCharsetTable[a].Name, kCharsetTable[b].Name) < 0;
  });
  return rows;
}();

// A lookup can only be exact if no two names differ in letter case alone.
constexpr bool NamesAreUnique() {
  // After sorting, names equal apart from case would sit next to each other, so comparing only
  // neighbours finds any such pair.
  for (std::size_t i = 1; i < kRowCount; ++i) {
    if (CompareText(kCharsetTable[kRowsByName[i - 1]].Name, kCharsetTable[kRowsByName[i]].Name) ==
        0) {
      // The first clash is enough to make the static_assert fail.
      return false;
    }
  }
  return true;
}
// Fails compilation if two rows, such as a name and an alias spelled with other capitals, compare
// equal, since lower_bound would then reach only one of them.
static_assert(NamesAreUnique());

}  // namespace

// Exposes the rows in table order, so an index from CharsetIndex can be used directly on this
// span.
std::span<const TIdCharsetRow> CharsetTable() { return kCharsetTable; }

int CharsetIndex(std::string_view name) {
  // Binary search over the name order: the comparator takes a row number and the sought name and
  // is true while that row's name sorts before it, so the search stops at the first row not below
  // the name.
  const auto it = std::lower_bound(kRowsByName.begin(), kRowsByName.end(), name,
                                   [](std::uint16_t row, std::string_view key) {
                                     return CompareText(kCharsetTable[row].Name, key) < 0;
                                   });
  // lower_bound only gives where the name would go; it is a match only if that row compares equal,
  // otherwise the lookup gives 0, the first row, whose code page is 0.
  if (it == kRowsByName.end() || CompareText(kCharsetTable[*it].Name, name) != 0) return 0;
  // Gives the row's place in kCharsetTable, not its place in kRowsByName; for "utf-8" this is the
  // row of "UTF-8", found regardless of case.
  return *it;
}

TCodePage CodePageOfCharset(std::string_view name) {
  // An unknown name reaches row 0 and so code page 0; aliases give their group's page, so "latin1"
  // and "ISO-8859-1" both give 28591.
  return kCharsetTable[CharsetIndex(name)].CodePage;
}

std::unique_ptr<TIdTextEncoding> EncodingForCharset(std::string_view name) {
  std::unique_ptr<TIdTextEncoding> encoding;
  // Code page 0 leaves encoding empty; the page of "US-ASCII" and its aliases and the UTF-8 page
  // each have their own constructor.
  switch (const TCodePage code_page = CodePageOfCharset(name)) {
    case 0:
      break;
    case 20127:
      encoding = NewASCIIEncoding();
      break;
    case kCodePageUTF8:
      encoding = NewUTF8Encoding();
      break;
    default:
      // Every other page in the table, including the UTF-16 and UTF-32 pages, is handed to the
      // code-page constructor.
      encoding = NewCodePageEncoding(code_page);
      break;
  }
  // Whenever no encoding was built, as for an unknown name, an 8-bit encoding is returned instead.
  return encoding ? std::move(encoding) : New8BitEncoding();
}

}  // namespace kvmail
