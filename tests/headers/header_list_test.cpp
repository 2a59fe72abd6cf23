/*
 * Tests the header line list. Lookups by field name ignore letter case, continuation lines are
 * unfolded on read, and long values are folded at 78 characters on write. It also covers the
 * name-value separator, reading parameters by field, and conversion to and from name=value lists.
 * ListOf adds raw lines one by one, as a transport would hand them over. Each test builds its own
 * list, so no state is shared between tests.
 */
#include "headers/header_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/utf8.h"

namespace kvmail {
namespace {

using enum TIdHeaderQuotingType;
using Lines = std::vector<std::string>;

// Lines go in through Add without parsing, so continuation lines stay as separate entries.
TIdHeaderList ListOf(const Lines& lines, TIdHeaderQuotingType quoting = QuoteRFC822) {
  TIdHeaderList list(quoting);
  for (const std::string& line : lines) list.Add(line);
  return list;
}

// Removes spaces and tabs only, to compare values to which folding may have added blanks.
std::string WithoutBlanks(std::string s) {
  s.erase(std::remove_if(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t'; }),
          s.end());
  return s;
}

// Values and IndexOfName return only the first matching field. The name is everything before the
// colon, so "Subject " with its trailing space is a different name from Subject.
TEST(HeaderListTest, LooksUpTheFirstFieldIgnoringCase) {
  const TIdHeaderList list =
      ListOf({"Subject: first", "From: a@b", "subject: second", "Subject : spaced"});
  EXPECT_EQ(list.Values("SUBJECT"), "first");
  EXPECT_EQ(list.IndexOfName("subject"), 0);
  EXPECT_EQ(list.GetName(3), "Subject ");  // the name is not trimmed
  EXPECT_EQ(list.Values("To"), "");
  EXPECT_EQ(list.IndexOfName("To"), -1);
  EXPECT_EQ(list.IndexOfName("Subj"), -1);     // a prefix of a name is no name
  EXPECT_EQ(list.IndexOfName("Subject "), 3);  // blanks before the colon belong to it

  Lines all;
  // Extract collects the values of every field with that name, in order.
  list.Extract("Subject", &all);
  EXPECT_EQ(all, (Lines{"first", "second"}));
  list.Extract("Subject", nullptr);  // no destination: nothing happens
}

TEST(HeaderListTest, UnfoldsContinuationLines) {
  // Values trims the value and joins continuation lines with single spaces, so the folding
  // whitespace collapses.
  TIdHeaderList list = ListOf({"Subject:   a  ", " b", "\t c\t", "From: x"});
  EXPECT_EQ(list.Values("Subject"), "a b c");
  EXPECT_EQ(list.Values("From"), "x");
  Lines values;
  list.Extract("From", &values);  // skips the folded Subject as one field
  EXPECT_EQ(values, Lines{"x"});

  // With unfolding off, continuation lines are separate nameless entries and only the first line's
  // value is read.
  list.SetUnfoldLines(false);
  EXPECT_EQ(list.Values("Subject"), "a");
  EXPECT_EQ(list.Count(), 4);
  EXPECT_EQ(list.GetName(1), "");
}

TEST(HeaderListTest, EmptyAndNamelessFields) {
  // Through Values an empty value cannot be told from a missing field; IndexOfName tells them
  // apart.
  const TIdHeaderList list = ListOf({"Subject:", "garbage line", "X: 1"});
  EXPECT_EQ(list.Values("Subject"), "");  // reads like an absent field
  // "garbage line" has no colon, so its name is empty and its value the line.
  EXPECT_EQ(list.IndexOfName(""), 1);
  EXPECT_EQ(list.Values(""), "garbage line");

  const TIdHeaderList bare = ListOf({"   indented garbage"});
  EXPECT_EQ(bare.Values(""), "indented garbage");  // left-trimmed
}

// The separator is used both to split lines on read and to join name and value on write. Here no
// space is written after it.
TEST(HeaderListTest, OtherSeparator) {
  TIdHeaderList list(QuoteRFC822);
  list.SetNameValueSeparator("=");
  list.Add("name=value=more");
  EXPECT_EQ(list.Values("name"), "value=more");
  list.SetValue("other", "x");
  EXPECT_EQ(list.Strings(1), "other=x");
}

// SetValue replaces the first field of that name together with its continuation lines, and the
// name is written as given in the call. A missing field is appended at the end, and an empty value
// deletes the field and its continuation lines.
TEST(HeaderListTest, SetValueStoresReplacesAndDeletes) {
  TIdHeaderList list = ListOf({"Subject: old", " folded", "From: a"});
  list.SetValue("subject", "new");
  EXPECT_EQ(list.Lines(), (Lines{"subject: new", "From: a"}));  // continuation gone

  list.SetValue("To", "b");
  EXPECT_EQ(list.Lines(), (Lines{"subject: new", "From: a", "To: b"}));

  list.Add(" folded to");
  list.SetValue("To", "");
  EXPECT_EQ(list.Lines(), (Lines{"subject: new", "From: a"}));

  list.SetValue("Cc", "");  // deleting an absent field does nothing
  EXPECT_EQ(list.Count(), 2);

  // AddValue appends a new field even when one already exists. It ignores an empty name or an
  // empty value.
  list.AddValue("From", "c");
  list.AddValue("", "x");
  list.AddValue("X", "");
  EXPECT_EQ(list.Lines(), (Lines{"subject: new", "From: a", "From: c"}));
}

// With folding off, the value is written on one line however long it is. The old continuation line
// is left in place, because only the first line is replaced or deleted.
TEST(HeaderListTest, WithoutFoldingOnlyTheFirstLineIsReplaced) {
  TIdHeaderList list = ListOf({"Subject: old", " folded"});
  list.SetFoldLines(false);
  const std::string long_value = std::string(100, 'x') + " " + std::string(100, 'y');
  list.SetValue("Subject", long_value);
  EXPECT_EQ(list.Lines(), (Lines{"Subject: " + long_value, " folded"}));
  list.SetValue("Subject", "");
  EXPECT_EQ(list.Lines(), Lines{" folded"});
}

// Checks the shape folding promises and returns the value read back.
std::string StoreAndReadBack(TIdHeaderList& list, const std::string& value) {
  list.SetValue("Subject", value);
  for (int i = 0; i < list.Count(); ++i) {
    SCOPED_TRACE(list.Strings(i));
    // Each line must fit in 78 characters, counted as code points, and each continuation line
    // starts with exactly one space.
    EXPECT_LE(CodePointCount(list.Strings(i)), 78u);
    if (i > 0) {
      EXPECT_EQ(list.Strings(i)[0], ' ');
      EXPECT_NE(list.Strings(i)[1], ' ');
    }
  }
  return list.Values("Subject");
}

TEST(HeaderListTest, FoldsLongValuesAndReadsThemBack) {
  TIdHeaderList list(QuoteRFC822);
  std::string words;
  // Twenty 9-letter words and 19 spaces give 20*9+19 = 199 bytes, which needs at least three
  // 78-column lines.
  for (int i = 0; i < 20; ++i) words += (i ? " " : "") + std::string("abcdefghi");
  ASSERT_EQ(words.size(), 199u);
  EXPECT_EQ(StoreAndReadBack(list, words), words);
  EXPECT_GE(list.Count(), 3);

  // Columns count characters: a line of two-byte letters holds as many as ASCII.
  std::string polish;
  // Forty four-letter words of two-byte letters, 8 bytes each, joined by spaces: the first line
  // holds more than 78 bytes while staying within 78 characters.
  for (int i = 0; i < 40; ++i) polish += (i ? " " : "") + std::string("żółć");
  EXPECT_EQ(StoreAndReadBack(list, polish), polish);
  EXPECT_GT(list.Strings(0).size(), 78u);

  // Folded after a comma, the value reads back with a space after it.
  std::string commas;
  // Thirty 7-letter items joined by commas make 30*7+29 = 239 bytes with no spaces, so the commas
  // are the only break points.
  for (int i = 0; i < 30; ++i) commas += std::string(i ? "," : "") + "abcdefg";
  const std::string read_back = StoreAndReadBack(list, commas);
  EXPECT_GT(list.Count(), 1);
  EXPECT_NE(read_back.find(", "), std::string::npos);
  EXPECT_EQ(WithoutBlanks(read_back), commas);

  // No space, tab or comma in the value: it stays whole however long it is
  // (the only break left is the space after the name).
  const std::string run(200, 'x');
  list.SetValue("Subject", run);
  // The whole value moves to a single continuation line after the name.
  EXPECT_EQ(list.Lines(), (Lines{"Subject:", " " + run}));
  EXPECT_EQ(list.Values("Subject"), run);
}

// The quoted boundary is 63 characters, quotes included, with spaces inside. It must land whole on
// one line, every line must hold an even number of quotes, and the parameter must still read back
// without its quotes.
TEST(HeaderListTest, NeverFoldsInsideQuotes) {
  TIdHeaderList list(QuoteRFC822);
  std::string quoted = "\"";
  for (int i = 0; i < 30; ++i) quoted += "q ";
  quoted += "q\"";
  const std::string value =
      "a; boundary=" + quoted + "; charset=us-ascii; format=flowed; name=abcdefgh; x=yyyyyy";
  list.SetValue("Content-Type", value);
  EXPECT_GT(list.Count(), 1);
  bool whole = false;
  for (const std::string& line : list.Lines()) {
    EXPECT_EQ(std::count(line.begin(), line.end(), '"') % 2, 0) << line;
    whole = whole || line.find(quoted) != std::string::npos;
  }
  EXPECT_TRUE(whole);
  EXPECT_EQ(list.Values("Content-Type"), value);
  EXPECT_EQ(list.Params("Content-Type", "boundary"), quoted.substr(1, quoted.size() - 2));
}

// One folding case: the input line, the maximum column, the expected output, and a note for the
// failure trace.
struct WrapCase {
  std::string_view line;
  int max_col;
  std::string_view expected;
  const char* source;
};

// Breaks go after the last space, tab or comma that fits, as CR LF space. Quoted text, existing CR
// LF breaks and lines within the limit are left alone. For "aaa bbb ccc" at 5, "aaa " fits in four
// columns, so the first break comes after that space.
TEST(HeaderListTest, WrapHeaderLine) {
  const WrapCase cases[] = {
      {"aaa bbb ccc", 5, "aaa \r\n bbb \r\n ccc", "break after the last space that fits"},
      {"aaaa b", 4, "aaaa b", "one character left: no break"},
      {std::string_view("xxxxxxxxxxxxxxxxxxxx"), 5, "xxxxxxxxxxxxxxxxxxxx", "no break character"},
      {"ab\r\n cd", 78, "ab\r\n cd", "a break already in the line is kept, not doubled"},
      {"ab\rcd ef", 3, "ab\rcd \r\n ef", "a lone CR is no break"},
      {"a,bb,cc", 3, "a,\r\n bb,\r\n cc", "comma"},
      {"x \"a b c d\" y", 4, "x \"a b c d\" y", "nothing inside the quotes, nor at them"},
      {"", 5, "", "empty"},
      {"abc d", 6, "abc d", "shorter than the limit: as it is"},
      {"ab\rc d", 10, "ab\rc d", "a short line with a lone CR"},
      {"\u0105\u0105 \u0105\u0105", 6, "\u0105\u0105 \u0105\u0105",
       "more bytes than the limit, but fewer characters"},
  };
  for (const WrapCase& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(WrapHeaderLine(c.line, "\r\n ", "\t ,", c.max_col), c.expected);
  }
}

// In RFC 822 and MIME lists, Content-Type parameters are read with MIME quoting and other fields
// with RFC 822 quoting, so "." ends v only outside Content-Type. A plain list reads X-Extra
// plainly.
TEST(HeaderListTest, ParamsChooseTheQuotingTypeByField) {
  const Lines lines = {"Content-Type: text/plain; v=1.5; charset=\"utf-8\"", "X-Extra: a; v=1.5"};
  const TIdHeaderList rfc822 = ListOf(lines, QuoteRFC822);
  EXPECT_EQ(rfc822.Params("Content-Type", "v"), "1.5");  // read as MIME
  EXPECT_EQ(rfc822.Params("content-type", "CHARSET"), "utf-8");
  EXPECT_EQ(rfc822.Params("X-Extra", "v"), "1");  // "." ends an RFC 822 value
  const TIdHeaderList mime = ListOf(lines, QuoteMIME);
  EXPECT_EQ(mime.Params("Content-Type", "v"), "1.5");
  EXPECT_EQ(mime.Params("X-Extra", "v"), "1");  // read as RFC 822
  const TIdHeaderList plain = ListOf(lines, QuotePlain);
  EXPECT_EQ(plain.Params("X-Extra", "v"), "1.5");
  EXPECT_EQ(plain.Params("Missing", "v"), "");
}

// SetParam rewrites the field through the parameter helpers, so a new value is quoted when it
// needs to be. AllParams returns everything after the main item.
TEST(HeaderListTest, SetParamAndAllParams) {
  TIdHeaderList list = ListOf({"Content-Type: text/plain; charset=us-ascii; format=flowed"});
  list.SetParam("Content-Type", "charset", "utf-8");
  EXPECT_EQ(list.Values("Content-Type"), "text/plain; charset=utf-8; format=flowed");
  list.SetParam("Content-Type", "name", "a b");
  EXPECT_EQ(list.Params("Content-Type", "name"), "a b");
  EXPECT_EQ(list.AllParams("Content-Type"), "charset=utf-8; format=flowed; name=\"a b\"");

  list.SetParam("Content-Disposition", "filename", "x");  // a missing field stays missing
  EXPECT_EQ(list.IndexOfName("Content-Disposition"), -1);

  // SetAllParams keeps the main item and replaces all parameters. An empty string leaves only the
  // main item, and a missing field is not created.
  list.SetAllParams("Content-Type", "x=1");
  EXPECT_EQ(list.Values("Content-Type"), "text/plain; x=1");
  list.SetAllParams("Content-Type", "");
  EXPECT_EQ(list.Values("Content-Type"), "text/plain");
  EXPECT_EQ(list.AllParams("Content-Type"), "");
  list.SetAllParams("Missing", "x=1");
  EXPECT_EQ(list.Count(), 1);
}

// AssignTo a string list appends name=value pairs with the folded values joined. AddStrings from a
// string list skips entries that lack a name or a value. AddStrings from another header list
// copies its raw lines.
TEST(HeaderListTest, ConvertsToAndFromNameValueLists) {
  const TIdHeaderList list = ListOf({"Subject: a", " b", "From: x"});
  Lines std_values = {"kept"};
  list.AssignTo(std_values);
  EXPECT_EQ(std_values, (Lines{"kept", "Subject=a b", "From=x"}));

  TIdHeaderList other(QuoteRFC822);
  other.AddStrings(Lines{"Subject=hi", "novalue", "=x", "To="});
  EXPECT_EQ(other.Lines(), Lines{"Subject: hi"});

  other.AddStrings(list);  // another header list: lines as they are
  EXPECT_EQ(other.Lines(), (Lines{"Subject: hi", "Subject: a", " b", "From: x"}));

  list.AssignTo(other);
  EXPECT_EQ(other.Lines(), list.Lines());
}

// Index access checks bounds and throws std::out_of_range. Insert accepts an index equal to Count,
// which appends.
TEST(HeaderListTest, LineAccessOutsideTheListThrows) {
  TIdHeaderList list = ListOf({"A: 1"});
  EXPECT_THROW(list.Strings(1), std::out_of_range);
  EXPECT_THROW(list.Delete(-1), std::out_of_range);
  EXPECT_THROW(list.Insert(2, "x"), std::out_of_range);
  list.Insert(1, "B: 2");
  list.Put(0, "C: 3");
  EXPECT_EQ(list.Lines(), (Lines{"C: 3", "B: 2"}));
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

}  // namespace
}  // namespace kvmail
