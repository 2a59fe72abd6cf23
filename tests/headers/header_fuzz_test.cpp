// Random and mutated header values through the decoding and parameter
// functions. Deterministic (fixed seed) and bounded; run under the sanitizers
// it finds out-of-range reads, overflow and non-termination, and it checks the
// properties every input must keep.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/header_properties.h"
#include "headers/encoded_words.h"
#include "headers/header_list.h"
#include "headers/header_params.h"
#include "platform/strings.h"
#include "platform/utf8.h"

namespace kvmail {
namespace {

// Each test draws this many values. The length cap keeps every run bounded.
constexpr int kValues = 3000;
constexpr std::size_t kMaxLength = 240;

// Well-formed values that Mutate starts from half the time: encoded words, quoted and commented
// parameters, and a comma list.
const std::string_view kSeeds[] = {
    "=?utf-8?B?WmHFvMOzxYLEhw==?=",
    "=?ISO-8859-2?Q?Za=BF=F3=B3=E6?= =?iso-8859-2?q?_x?=",
    "Re: [list] =?windows-1250?Q?=9Cwiat?=abc=?KOI8-R?Q?=F0=D2?=",
    "=?ISO-2022-JP?B?GyRCRnxLXBsoQg==?=",
    "=?UTF-7?Q?+AXw-?= =?utf-8*pl?8?x?=",
    "text/plain; charset=\"utf-8\"; format=flowed",
    "multipart/mixed; boundary=\"a \\\"b\\\" c\"; x=(y); =z; w",
    "attachment; filename=\"=?utf-8?Q?a=2Eb?=\"",
    "a, \"b,c\", d <e@f>",
};

// Pieces that make interesting structure more likely than single characters.
const std::string_view kTokens[] = {
    "=?", "?=", "?Q?", "?q?", "?B?", "?8?", "utf-8", "ISO-8859-2", "ISO-2022-JP", "UTF-7",
    "windows-1250", "KOI8-R", "us-ascii", "=C5=BC", "==", "\x1B$B", "\x1B(B", "; ", "=\"", "\\\"",
    "\r\n ", "żó",
};

// Single characters for insertion and substitution: specials, quotes, controls, CR, LF, and high
// bytes that start or break UTF-8 sequences.
constexpr std::string_view kAlphabet =
    "=?QqBb8_ \t;\"\\,:/()<>@[]{}aZz09+-*.\r\n\x01\x7F\x80\xBC\xC5\xFF";

// A fixed seed gives the same sequence of values on every run, since std::mt19937 is
// deterministic. Each test builds its own generator with a different seed.
class Generator {
 public:
  explicit Generator(std::uint32_t seed) : rng_(seed) {}

  // Half the values are built from nothing and half are edits of a seed. Either kind is then cut
  // to kMaxLength bytes, which may split a UTF-8 character.
  std::string Next() {
    std::string value =
        Pick(2) == 0 ? Random() : Mutate(std::string(kSeeds[Pick(std::size(kSeeds))]));
    if (value.size() > kMaxLength) value.resize(kMaxLength);
    return value;
  }

 private:
  // Returns a value in [0, n-1]. n must be at least 1, so callers pass size()+1 or first check
  // that the string is not empty.
  std::size_t Pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }

  void InsertPiece(std::string& s) {
    const std::size_t at = Pick(s.size() + 1);
    // One time in three a whole token goes in, otherwise one alphabet character; the position may
    // be the end of the string.
    if (Pick(3) == 0) {
      s.insert(at, kTokens[Pick(std::size(kTokens))]);
    } else {
      s.insert(at, 1, kAlphabet[Pick(kAlphabet.size())]);
    }
  }

  std::string Random() {
    std::string s;
    // Pick(40) can return 0, so empty values are generated too.
    const std::size_t pieces = Pick(40);
    for (std::size_t i = 0; i < pieces; ++i) InsertPiece(s);
    return s;
  }

  std::string Mutate(std::string s) {
    const std::size_t edits = 1 + Pick(4);
    for (std::size_t i = 0; i < edits; ++i) {
      // Four kinds of edit with equal odds: insert a piece, erase a run of up to 8 bytes,
      // overwrite one byte, or copy up to 16 bytes to another position.
      switch (Pick(4)) {
        case 0:
          InsertPiece(s);
          break;
        case 1:
          if (!s.empty()) {
            const std::size_t at = Pick(s.size());
            // The run is capped by the bytes left from at, so the erase stays inside the string.
            // For example, size 5 and at 3 gives Pick(2), so 1 or 2 bytes are erased.
            s.erase(at, 1 + Pick(std::min<std::size_t>(8, s.size() - at)));
          }
          break;
        case 2:
          if (!s.empty()) s[Pick(s.size())] = kAlphabet[Pick(kAlphabet.size())];
          break;
        default:
          if (!s.empty()) {
            const std::size_t at = Pick(s.size());
            // substr stops at the end of the string, so the copy may be shorter than asked.
            s.insert(Pick(s.size() + 1), s.substr(at, 1 + Pick(16)));
          }
          break;
      }
    }
    return s;
  }

  std::mt19937 rng_;
};

using fuzz::HasControlOtherThanTab;
using fuzz::WithoutControlsAndBlanks;

TEST(HeaderFuzzTest, DecodeHeaderTextKeepsItsPromises) {
  Generator generator(0x4B564D31);
  for (int i = 0; i < kValues; ++i) {
    const std::string value = generator.Next();
    SCOPED_TRACE(value);
    const std::string decoded = DecodeHeaderText(value);
    // Text without =? must pass through unchanged, and valid UTF-8 must stay valid after decoding.
    if (value.find("=?") == std::string::npos) {
      EXPECT_EQ(decoded, value);
    }
    if (IsValidUtf8(value)) {
      EXPECT_TRUE(IsValidUtf8(decoded));
    }
  }
}

TEST(HeaderFuzzTest, ParameterFunctionsKeepTheirPromises) {
  using enum TIdHeaderQuotingType;
  Generator generator(0x4B564D32);
  for (int i = 0; i < kValues; ++i) {
    const std::string value = generator.Next();
    SCOPED_TRACE(value);
    // Under each of the four quoting types, every split entry must have a non-empty name and value
    // around its first =. After charset is removed, it must no longer read back.
    for (const TIdHeaderQuotingType quoting : {QuotePlain, QuoteRFC822, QuoteMIME, QuoteHTTP}) {
      std::vector<std::string> params;
      SplitHeaderParams(value, params, quoting);
      for (const std::string& entry : params) {
        const std::size_t eq = entry.find('=');
        EXPECT_TRUE(eq != std::string::npos && eq > 0 && eq + 1 < entry.size()) << entry;
      }
      std::string old_value;
      const std::string rebuilt = RemoveHeaderParam(value, "charset", quoting, &old_value);
      EXPECT_EQ(GetHeaderParamValue(rebuilt, "charset", quoting), "");
    }

    // Any text set as a parameter value reads back, trimmed.
    const std::string with_param =
        ReplaceHeaderParam("text/plain; a=b", "x", value, TIdHeaderQuotingType::QuoteMIME);
    EXPECT_EQ(GetHeaderParamValue(with_param, "x", TIdHeaderQuotingType::QuoteMIME),
              Trim(value));

    // Comma list items are never empty and carry no surrounding blanks.
    std::vector<std::string> items;
    SplitCommaList(items, value);
    for (const std::string& item : items) {
      EXPECT_FALSE(item.empty());
      EXPECT_EQ(Trim(item), item);
    }
  }
}

TEST(HeaderFuzzTest, FoldingLosesNothing) {
  Generator generator(0x4B564D33);
  for (int i = 0; i < kValues; ++i) {
    const std::string value = generator.Next();
    SCOPED_TRACE(value);

    // max_col cycles through 1 to 80, so very narrow widths are tried as well.
    const int max_col = 1 + i % 80;
    const std::string wrapped = WrapHeaderLine(value, "\r\n ", "\t ,", max_col);
    if (IsValidUtf8(value)) {
      EXPECT_TRUE(IsValidUtf8(wrapped));  // never cuts a character
    }
    // When the input has no CR, every CR LF space in the output came from wrapping, so deleting
    // them must give back the input exactly.
    if (value.find('\r') == std::string::npos) {
      std::string unwrapped = wrapped;
      for (std::size_t at; (at = unwrapped.find("\r\n ")) != std::string::npos;) {
        unwrapped.erase(at, 3);
      }
      EXPECT_EQ(unwrapped, value);
    }

    // The transport hands the header over line by line.
    TIdHeaderList list(TIdHeaderQuotingType::QuoteRFC822);
    // Splits on LF, keeps any CR at line ends, and adds a last, possibly empty, line even when the
    // value ends in LF. The calls after the loop are only required to return without faults.
    for (std::size_t start = 0; start <= value.size();) {
      const std::size_t end = std::min(value.find('\n', start), value.size());
      list.Add(value.substr(start, end - start));
      start = end + 1;
    }
    list.Values("Subject");
    list.Params("Content-Type", "charset");
    std::vector<std::string> all;
    list.Extract("", &all);
    list.ConvertToStdValues(all);

    // A stored value may be folded and unfolded on the way back, so the comparison ignores
    // controls and blanks.
    if (!HasControlOtherThanTab(value)) {
      list.SetValue("Subject", value);
      EXPECT_EQ(WithoutControlsAndBlanks(list.Values("Subject")), WithoutControlsAndBlanks(value));
    }
  }
}

}  // namespace
}  // namespace kvmail
