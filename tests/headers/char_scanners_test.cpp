/*
 * Checks the scanners' conventions: positions are 1-based and 0 means no match, the third argument
 * is the window's length (-1 runs to the end) and the fourth is its first position.
 */
#include "headers/char_scanners.h"

#include <gtest/gtest.h>

namespace kvmail {
namespace {

TEST(CharScannersTest, FindCharInHonoursStartAndLimit) {
  EXPECT_EQ(FindCharIn("@<", "ab<c@d"), 3);
  // Starting at position 4 passes over the '<' at 3, so the '@' at 5 is the match.
  EXPECT_EQ(FindCharIn("@<", "ab<c@d", -1, 4), 5);
  EXPECT_EQ(FindCharIn("@", "ab<c@d", 2, 3), 0);  // window is positions 3..4
  EXPECT_EQ(FindCharIn("@", "ab<c@d", 3, 3), 5);
  EXPECT_EQ(FindCharIn("", "abc"), 0);
  EXPECT_EQ(FindCharIn("a", "abc", -1, 9), 0);
}

TEST(CharScannersTest, FindCharNotIn) {
  EXPECT_EQ(FindCharNotIn(" \t", "  \tx y"), 4);
  EXPECT_EQ(FindCharNotIn(" ", "   "), 0);
  EXPECT_EQ(FindCharNotIn(" ", "abc", -1, 4), 0);  // start beyond the end
  EXPECT_EQ(FindCharNotIn("", "abc", -1, 2), 2);   // empty set: the start itself
  EXPECT_EQ(FindCharNotIn("", "abc", 0, 2), 0);    // empty window
}

TEST(CharScannersTest, TrimCharsIn) {
  EXPECT_EQ(TrimCharsIn("<> ", " <a@b> "), "a@b");
  EXPECT_EQ(TrimCharsIn("\"", "\"\""), "");
  EXPECT_EQ(TrimCharsIn("", " a "), " a ");
}

}  // namespace
}  // namespace kvmail
