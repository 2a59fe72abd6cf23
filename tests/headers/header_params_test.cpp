/*
 * Tests the helpers that work on structured header values. They split name=value parameters under
 * four quoting types, and read, replace or remove one parameter. They also quote a value when it
 * needs it, match media types, split comma lists and bracket message IDs. The quoting type decides
 * which characters end an unquoted value and which force quotes. Most tests are tables whose rows
 * carry a note shown through SCOPED_TRACE.
 */
#include "headers/header_params.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace kvmail {
namespace {

using enum TIdHeaderQuotingType;
using Entries = std::vector<std::string>;

// One split case: the header value, the quoting type, the entries expected after the main item,
// and a note.
struct SplitCase {
  std::string_view value;
  TIdHeaderQuotingType quoting;
  Entries expected;
  const char* source;
};

TEST(HeaderParamsTest, SplitHeaderParams) {
  // Parameters start after the first ;, and values are unquoted and unescaped. An unquoted value
  // ends at the first special of its quoting type. What follows, up to the next =, becomes the
  // next name, which is why some expected entries begin with ; or (.
  const SplitCase cases[] = {
      {"text/plain; charset=\"utf-8\"", QuoteMIME, {"charset=utf-8"}, "RFC 2045 5.1: quoted"},
      {"text/plain;charset=utf-8;format=flowed", QuoteMIME, {"charset=utf-8", "format=flowed"},
       "no spaces"},
      {"text/plain; charset=\"a\\\"b\"", QuoteMIME, {"charset=a\"b"}, "escaped quote"},
      {"text/plain; charset=\"a\\\\b\"", QuoteMIME, {"charset=a\\b"}, "escaped backslash"},
      {"text/plain; charset=\"utf-8", QuoteMIME, {}, "unterminated quoted string gives nothing"},
      {"text/plain; a=\"x; b=y", QuoteMIME, {"b=y"},
       "after an unterminated string scanning goes on after its next ;"},
      {"text/plain; a=\"x\" junk; b=y", QuoteMIME, {"a=x", "b=y"},
       "text between the closing quote and ; is dropped"},
      {"text/plain", QuoteMIME, {}, "no ; means no parameters"},
      {"text/plain;", QuoteMIME, {}, "nothing after ;"},
      {"text/plain; charset=us-ascii (x); format=flowed", QuoteMIME,
       {"charset=us-ascii", "(x); format=flowed"},
       "a separator other than ; after a value starts the next name"},
      {"a; b = 1 ; c=2", QuoteMIME, {"b=1", "; c=2"}, "the space after 1 stays with the next name"},
      {"a; flag; c=d", QuoteMIME, {"flag; c=d"}, "a name runs up to the next ="},
      {"a; b=", QuoteMIME, {}, "empty value"},
      {"a; =x", QuoteMIME, {}, "empty name"},
      {"a; b=x?y", QuoteMIME, {"b=x"}, "? is a MIME special"},
      {"a; b=x?y", QuoteRFC822, {"b=x?y"}, "? is no RFC 822 special"},
      {"a; b=1.5", QuoteRFC822, {"b=1"}, ". is an RFC 822 special"},
      {"a; b=x/y", QuotePlain, {"b=x/y"}, "plain: only controls and space separate"},
      {"a; b=x{y", QuoteHTTP, {"b=x"}, "{ is an HTTP special"},
      {"a; b=ż", QuoteMIME, {"b=ż"}, "non-ASCII value"},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.source);
    Entries entries = {"kept=1"};
    SplitHeaderParams(c.value, entries, c.quoting);
    Entries expected = {"kept=1"};  // the target is appended to, never cleared
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(entries, expected);
  }
}

TEST(HeaderParamsTest, TakeQuotedString) {
  // The quoted string is taken from the front of rest and returned unescaped. Text up to and
  // including the next ; is then dropped from rest.
  std::string rest = "\"a\\\"b\" tail; next=1";
  EXPECT_EQ(TakeQuotedString(rest), "a\"b");
  EXPECT_EQ(rest, " next=1");

  rest = "\"x\"";
  EXPECT_EQ(TakeQuotedString(rest), "x");
  EXPECT_EQ(rest, "");

  rest = "\"open\\;x; y=1";  // unterminated: unescaped, then cut after the next ;
  EXPECT_EQ(TakeQuotedString(rest), "");
  EXPECT_EQ(rest, "x; y=1");
}

TEST(HeaderParamsTest, GetHeaderParamValue) {
  // Names match ignoring case, the first of duplicate names wins, and a missing name gives an
  // empty string. GetHeaderMainItem returns the trimmed text before the first ;.
  EXPECT_EQ(GetHeaderParamValue("text/plain; charset=\"utf-8\"", "CHARSET", QuoteMIME), "utf-8");
  EXPECT_EQ(GetHeaderParamValue("a; x=1; x=2", "x", QuoteMIME), "1");  // first wins
  EXPECT_EQ(GetHeaderParamValue("a; x=1", "y", QuoteMIME), "");
  EXPECT_EQ(GetHeaderParamValue("a; x=a=b", "x", QuoteMIME), "a");  // = is a MIME special
  EXPECT_EQ(GetHeaderParamValue("a; x=a=b", "x", QuoteRFC822), "a=b");
  EXPECT_EQ(GetHeaderMainItem("  text/plain ; x=1"), "text/plain");
  EXPECT_EQ(GetHeaderMainItem(""), "");
}

// old_value is what ReplaceHeaderParam reports for the replaced parameter, empty when it was
// absent.
struct ReplaceCase {
  std::string_view value;
  std::string_view name;
  std::string_view new_value;
  std::string_view expected;
  std::string_view old_value;
  const char* source;
};

TEST(HeaderParamsTest, ReplaceAndRemoveHeaderParam) {
  // The value is rebuilt even when nothing changes. The main item is trimmed, and parameters are
  // joined with "; " and quoted only where QuoteParamValue requires it. A replaced parameter keeps
  // its place but takes the name given in the call. Without a main item the result is empty.
  const ReplaceCase cases[] = {
      {"text/plain; charset=us-ascii; format=flowed", "charset", "",
       "text/plain; format=flowed", "us-ascii", "remove a parameter"},
      {"text/plain;  format=\"flowed\"", "charset", "", "text/plain; format=flowed", "",
       "remove an absent one: the rest is written anew"},
      {"multipart/mixed; boundary=\"a b\"; charset=x", "charset", "",
       "multipart/mixed; boundary=\"a b\"", "x", "a value with a space keeps its quotes"},
      {"multipart/mixed; boundary=\"ab\"", "charset", "", "multipart/mixed; boundary=ab", "",
       "quotes without need are dropped"},
      {"text/plain", "charset", "utf-8", "text/plain; charset=utf-8", "", "add a parameter"},
      {"text/plain; CHARSET=x; a=b", "charset", "y", "text/plain; charset=y; a=b", "x",
       "replaced in place under the given name"},
      {"text/plain", "charset", "  utf-8 ", "text/plain; charset=utf-8", "",
       "the new value is trimmed"},
      {"text/plain", "name", "a b", "text/plain; name=\"a b\"", "", "quoted when needed"},
      {"  text/plain  ; a=b", "x", "", "text/plain; a=b", "", "the main item is trimmed"},
      {"; charset=x", "charset", "y", "", "x", "no main item: nothing is left"},
      {"", "charset", "y", "", "", "empty value stays empty"},
  };
  for (const ReplaceCase& c : cases) {
    SCOPED_TRACE(c.source);
    // old_value starts as a marker, so the test sees it overwritten, with an empty string when the
    // parameter was absent.
    std::string old_value = "unset";
    EXPECT_EQ(ReplaceHeaderParam(c.value, c.name, c.new_value, QuoteMIME, &old_value), c.expected);
    EXPECT_EQ(old_value, c.old_value);
    // For an empty new value, RemoveHeaderParam must give the same result as replacing with an
    // empty value.
    if (c.new_value.empty()) {
      EXPECT_EQ(RemoveHeaderParam(c.value, c.name, QuoteMIME), c.expected);
    }
  }
}

struct QuoteCase {
  std::string_view value;
  TIdHeaderQuotingType quoting;
  std::string_view expected;
  const char* source;
};

TEST(HeaderParamsTest, QuoteParamValue) {
  // A non-empty value is quoted when it holds a space, a control or a special of its quoting type;
  // bytes above 127 need no quotes. Inside the quotes, double quote and backslash are escaped with
  // a backslash, and CR is too, except in plain mode.
  const QuoteCase cases[] = {
      {"abc", QuoteMIME, "abc", "nothing to quote"},
      {"", QuoteMIME, "", "empty"},
      {"a/b", QuoteMIME, "\"a/b\"", "MIME special"},
      {"a.b", QuoteMIME, "a.b", "no MIME special"},
      {"a.b", QuoteRFC822, "\"a.b\"", "RFC 822 special"},
      {"a{b", QuoteHTTP, "\"a{b\"", "HTTP special"},
      {"a b", QuoteMIME, "\"a b\"", "space"},
      {"a\"b", QuoteMIME, "\"a\\\"b\"", "double quote escaped"},
      {"a\\b", QuoteMIME, "\"a\\\\b\"", "backslash escaped"},
      {"a\rb", QuoteMIME, "\"a\\\rb\"", "CR escaped for MIME"},
      {"a\rb", QuoteRFC822, "\"a\\\rb\"", "CR escaped for RFC 822"},
      {"a\rb", QuotePlain, "\"a\rb\"", "plain: CR only quoted"},
      {"a/b", QuotePlain, "a/b", "plain: specials do not matter"},
      {"a b", QuotePlain, "\"a b\"", "plain: space"},
      {"a\x7F", QuotePlain, "\"a\x7F\"", "plain: DEL"},
      {"a\"", QuotePlain, "\"a\\\"\"", "plain: double quote escaped"},
      {"żółw", QuoteMIME, "żółw", "non-ASCII needs no quotes"},
  };
  for (const QuoteCase& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(QuoteParamValue(c.value, c.quoting), c.expected);
  }
}

TEST(HeaderParamsTest, MediaTypes) {
  // The trimmed main item is compared ignoring case. A name without / matches the type part only
  // when a / follows it, and a name with / must match the whole main item.
  EXPECT_TRUE(HeaderHasMediaType("Multipart/Mixed; boundary=x", "multipart"));
  EXPECT_FALSE(HeaderHasMediaType("multipartx/y", "multipart"));
  EXPECT_FALSE(HeaderHasMediaType("multipart", "multipart"));
  EXPECT_TRUE(HeaderHasMediaType(" text/html ; charset=x", "TEXT/HTML"));
  EXPECT_FALSE(HeaderHasMediaType("text/plain", "text/html"));
  EXPECT_FALSE(MatchesMediaType("text/html2", "text/html"));

  // True when any listed name matches, false for an empty list.
  constexpr std::array<std::string_view, 2> kTypes = {"text/html", "message"};
  EXPECT_TRUE(HeaderHasAnyMediaType("message/rfc822", kTypes));
  EXPECT_TRUE(HeaderHasAnyMediaType("TEXT/HTML", kTypes));
  EXPECT_FALSE(HeaderHasAnyMediaType("text/plain", kTypes));
  EXPECT_FALSE(HeaderHasAnyMediaType("text/html", {}));

  // Compares the whole main item ignoring case, so a longer item does not match.
  EXPECT_TRUE(HeaderMainItemIs("Inline; filename=x", "inline"));
  EXPECT_FALSE(HeaderMainItemIs("inline2", "inline"));
}

TEST(HeaderParamsTest, SplitCommaList) {
  // Each call clears the target first, then adds the trimmed, non-empty items split at commas.
  Entries items = {"old"};
  SplitCommaList(items, "a, \"b,c\", d");
  EXPECT_EQ(items, (Entries{"a", "\"b,c\"", "d"}));
  SplitCommaList(items, " , , a");
  EXPECT_EQ(items, (Entries{"a"}));
  SplitCommaList(items, "");
  EXPECT_EQ(items, Entries{});
  // Only exactly one open quote protects a comma.
  SplitCommaList(items, "a\"b\"c\"d,e");
  EXPECT_EQ(items, (Entries{"a\"b\"c\"d", "e"}));
  SplitCommaList(items, "comp.lang.c++,alt.test");
  EXPECT_EQ(items, (Entries{"comp.lang.c++", "alt.test"}));
}

TEST(HeaderParamsTest, BracketMessageId) {
  // Only the missing angle brackets are added, and an empty ID stays empty.
  EXPECT_EQ(BracketMessageId("1234.5678"), "<1234.5678>");
  EXPECT_EQ(BracketMessageId("<a@b>"), "<a@b>");
  EXPECT_EQ(BracketMessageId("<a@b"), "<a@b>");
  EXPECT_EQ(BracketMessageId("a@b>"), "<a@b>");
  EXPECT_EQ(BracketMessageId(""), "");
}

}  // namespace
}  // namespace kvmail
