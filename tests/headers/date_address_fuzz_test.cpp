// Random and mutated field values through the date and address readers. Under
// the sanitizers any out-of-bounds access or overflow fails the run; the checks
// below add what must hold for every value. The seed is fixed, so a failure
// reproduces, and the counts are bounded.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "fuzz/header_properties.h"
#include "headers/email_address.h"
#include "headers/internet_date.h"
#include "platform/strings.h"
#include "tests/support/scoped_time_zone.h"

namespace kvmail {
namespace {

constexpr int kCases = 4000;

class Generator {
 public:
  explicit Generator(std::uint32_t seed) : rng_(seed) {}

  int Below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool OneIn(int n) { return Below(n) == 0; }
  template <typename T>
  const T& Pick(const std::vector<T>& items) {
    return items[static_cast<std::size_t>(Below(static_cast<int>(items.size())))];
  }

  // Text over an alphabet weighted towards what the readers react to, with
  // now and then any byte at all (controls, NUL, broken UTF-8).
  std::string Text(std::string_view alphabet, int maxLength) {
    std::string out;
    const int length = Below(maxLength + 1);
    for (int i = 0; i < length; ++i) {
      out += OneIn(10) ? static_cast<char>(Below(256))
                       : alphabet[static_cast<std::size_t>(Below(static_cast<int>(alphabet.size())))];
    }
    return out;
  }

  // seed changed by a few random edits: replace, insert, delete, duplicate or
  // cut a run.
  std::string Mutate(std::string text, std::string_view alphabet) {
    const int edits = 1 + Below(4);
    for (int e = 0; e < edits; ++e) {
      const int size = static_cast<int>(text.size());
      const auto at = static_cast<std::size_t>(Below(size + 1));
      const char c = OneIn(8) ? static_cast<char>(Below(256))
                              : alphabet[static_cast<std::size_t>(Below(static_cast<int>(alphabet.size())))];
      switch (Below(5)) {
        case 0:
          if (at < text.size()) text[at] = c;
          break;
        case 1:
          text.insert(at, 1, c);
          break;
        case 2:
          if (at < text.size()) text.erase(at, static_cast<std::size_t>(1 + Below(3)));
          break;
        case 3:
          if (at < text.size()) {
            text.insert(at, text.substr(at, static_cast<std::size_t>(1 + Below(8))));
          }
          break;
        default:
          text.resize(at);
          break;
      }
    }
    return text;
  }

 private:
  std::mt19937 rng_;
};

// ---- Dates -----------------------------------------------------------------

const std::vector<std::string> kDateSeeds = {
    "Tue, 15 Nov 1994 08:12:31 +0100",
    "Tue,15 Nov 1994 08:12:31 GMT",
    "15-Nov-1994 08:12:31 -0500",
    "Nov 15 1994 08:12:31",
    "Sun Nov  6 08:49:37 1994",
    "15 Nov 94 08:12 EST",
    "15 Nov 101 08:12",
    "15 AOÛT 1994",
    "15 Nov 1994 12:30 AM",
    "15 Nov 1994 08:12:31 PM +0100",
    "15 Nov 1994 08:12:31 -0500 (Std. Time)",
    "Thu, 29 Feb 2024 23:59:59 -1200",
};
constexpr std::string_view kDateAlphabet = "0123456789 :.-+,()APMSTUNOVJEGDCZaeuv\t";

// "DD Mon YYYY hh:mm:ss" of the date and time as written.
std::string FormatWall(TDateTime value) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto parts = DecodeDateTime(value);
  char text[48];
  std::snprintf(text, sizeof text, "%02d %s %04d %02d:%02d:%02d", parts->Day,
                kMonths[parts->Month - 1], parts->Year, parts->Hour, parts->Minute,
                parts->Second);
  return text;
}

void CheckDate(const std::string& value) {
  SCOPED_TRACE(testing::Message() << "date value: \"" << value << '"');
  std::string text = value;
  TDateTime parsed = -1;
  if (!ParseDateTimeText(text, parsed)) {
    ASSERT_EQ(parsed, 0.0);
    ASSERT_EQ(text, value);
    ASSERT_EQ(InternetDateToLocal(value), 0.0);
    return;
  }
  // A date that was read lies in the calendar, is whole seconds, and reads
  // back the same when written out plainly.
  const auto parts = DecodeDateTime(parsed);
  ASSERT_TRUE(parts.has_value());
  ASSERT_EQ(parts->Millisecond, 0);
  std::string again = FormatWall(parsed);
  TDateTime reparsed = 0;
  ASSERT_TRUE(ParseDateTimeText(again, reparsed)) << FormatWall(parsed);
  ASSERT_EQ(reparsed, parsed);
  ASSERT_EQ(again, "");
  // Local time is UTC here: the result is the value less its zone.
  const TDateTime local = InternetDateToLocal(value);
  ASSERT_TRUE(std::isfinite(local));
  ASSERT_NEAR(local, parsed - ZoneOffsetFromText(text), 1e-9);
  ASSERT_LE(std::abs(ZoneOffsetFromText(text)), 1.0);
}

TEST(DateAddressFuzzTest, DatesFromRandomAndMutatedValues) {
  ScopedTimeZone zone("UTC0");
  Generator gen(20240611);
  int readCount = 0;
  for (int i = 0; i < kCases; ++i) {
    const std::string value = gen.OneIn(3) ? gen.Text(kDateAlphabet, 40)
                                           : gen.Mutate(gen.Pick(kDateSeeds), kDateAlphabet);
    CheckDate(value);
    if (HasFatalFailure()) return;
    std::string copy = value;
    TDateTime ignored = 0;
    readCount += ParseDateTimeText(copy, ignored) ? 1 : 0;
  }
  // The mutations must reach the reading paths, not only the early failures.
  EXPECT_GT(readCount, kCases / 10);
}

// ---- Addresses -------------------------------------------------------------

const std::vector<std::string> kAddressSeeds = {
    "John Doe <a@b.c>",
    "\"Doe, John\" <a@b.c>, x@y.z",
    "a@b.c (John), <d@e.f>",
    "A Group:Ed Jones <c@a.test>,joe@where.test,John <jdoe@one.test>;",
    "\"Giant; \\\"Big\\\" Box\" <sysservices@example.net>",
    "Pete(A nice \\) chap) <pete(his account)@silly.test(his host)>",
    "<a@b . c>, <\"a b\"@c.d>, \"John Doe\" <\"john doe\"@x.y>",
    "John <a@b.c> d@e.f,, <>",
};
constexpr std::string_view kAddressAlphabet = "ab.@<>\"\\(),;: \tJo";

using fuzz::PlainDomains;

// Returns whether the round-trip check applied to this value.
bool CheckAddresses(const std::string& value) {
  SCOPED_TRACE(testing::Message() << "address value: \"" << value << '"');
  const TIdEMailAddressItem item(value);
  (void)item.Text();
  (void)item.Domain();
  (void)item.User();

  TIdEMailAddressList list;
  list.SetEMailAddresses(value);
  const std::string text = list.EMailAddresses();
  if (list.Count() > 1) {
    for (int i = 0; i < list.Count(); ++i) {
      EXPECT_FALSE(Trim(list.GetItem(i).Text()).empty()) << "empty entry kept";
    }
  }
  if (!PlainDomains(list)) return false;
  // Writing a parsed list and reading it again is a fixed point: the second
  // round changes nothing.
  TIdEMailAddressList again;
  again.SetEMailAddresses(text);
  TIdEMailAddressList third;
  third.SetEMailAddresses(again.EMailAddresses());
  EXPECT_EQ(third.EMailAddresses(), again.EMailAddresses()) << "first text: " << text;
  return true;
}

TEST(DateAddressFuzzTest, AddressesFromRandomAndMutatedValues) {
  Generator gen(19940611);
  int checked = 0;
  for (int i = 0; i < kCases; ++i) {
    const std::string value = gen.OneIn(3) ? gen.Text(kAddressAlphabet, 40)
                                           : gen.Mutate(gen.Pick(kAddressSeeds), kAddressAlphabet);
    checked += CheckAddresses(value) ? 1 : 0;
    if (HasFailure()) return;
  }
  EXPECT_GT(checked, kCases / 2);
}

// Items made of awkward names and local parts are written as a field value
// and read back as the same items.
TEST(DateAddressFuzzTest, FormattedListsReadBackAsTheSameItems) {
  Generator gen(5322);
  const std::vector<std::string> words = {
      "John", "Doe", "O'Brien", "Doe,", "Jr.", "(x)", "\"q\"", "a\\b", "<b>", "Who?",
      "x@y",  "Łukasz", ";", ":", "a\tb", "\"", "\\", "\\\"", "semi;colon", "\"\"",
  };
  const std::vector<std::string> locals = {
      "a", "john.doe", "a b", "a.b c", "a\"b", "a\\b", "a@b", "a,b", "a(b)", "x;y",
      "!#$%&'*+-/=?_`{}|~", "ü", "<a>", "a:b",
  };
  const std::vector<std::string> domains = {"example.org", "b.c", "x-y.test", ""};
  for (int i = 0; i < kCases / 4; ++i) {
    TIdEMailAddressList list;
    const int count = 1 + gen.Below(4);
    for (int n = 0; n < count; ++n) {
      std::string name;
      const int nameWords = gen.Below(4);
      for (int w = 0; w < nameWords; ++w) name += (w ? " " : "") + gen.Pick(words);
      const std::string& domain = gen.Pick(domains);
      const std::string address = gen.Pick(locals) + (domain.empty() ? "" : "@" + domain);
      TIdEMailAddressItem& item = list.Add();
      item.SetName(name);
      item.SetAddress(address);
    }
    const std::string text = list.EMailAddresses();
    SCOPED_TRACE(testing::Message() << "field value: " << text);
    TIdEMailAddressList back;
    back.SetEMailAddresses(text);
    ASSERT_EQ(back.Count(), list.Count());
    for (int n = 0; n < list.Count(); ++n) {
      EXPECT_EQ(back.GetItem(n).Address(), list.GetItem(n).Address());
      // A name equal to its address is the one thing not written.
      const TIdEMailAddressItem& sent = list.GetItem(n);
      EXPECT_EQ(back.GetItem(n).Name(), SameText(sent.Name(), sent.Address()) ? "" : sent.Name());
    }
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace kvmail
