/*
 * Tests ParseDotLine, which applies the RFC 1939 dot rule to one line given without its
 * terminator. An exact end mark ends the data. Otherwise, only a line that starts with two dots
 * loses its first dot. An optional second argument replaces the default "." end mark.
 */
#include "platform/dot_lines.h"

#include <gtest/gtest.h>

namespace kvmail {
namespace {

TEST(DotLines, AppliesTheRuleLineByLine) {
  struct Case {
    std::string_view line;
    bool end;
    std::string_view data;
    const char* source;
  };
  // The match is exact: any byte before or after the dot, a CR included, makes the line data.
  const Case cases[] = {
      {".", true, ".", "the end mark alone"},
      {"..", false, ".", "a stuffed single dot"},
      {"...baz", false, "..baz", "only the first of several dots goes"},
      {"..bar", false, ".bar", "RFC 1939 byte-stuffing"},
      {".foo", false, ".foo", "a single leading dot stays (unlike Go's textproto)"},
      {"", false, "", "an empty line is data"},
      {"a.b", false, "a.b", "dots inside stay"},
      {" .", false, " .", "a blank before the dot makes it data"},
      {".\r", false, ".\r", "a stray CR makes it data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const TIdDotLine parsed = ParseDotLine(c.line);
    EXPECT_EQ(parsed.end_of_data, c.end);
    EXPECT_EQ(parsed.data, c.data);
  }
}

TEST(DotLines, TakesAnotherEndMark) {
  EXPECT_TRUE(ParseDotLine("--end", "--end").end_of_data);
  // Once another end mark is given, a lone dot is plain data.
  EXPECT_FALSE(ParseDotLine(".", "--end").end_of_data);
}

}  // namespace
}  // namespace kvmail
