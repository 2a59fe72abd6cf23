/*
 * Checks SplitSubject, which cuts a subject at the first character of the mark, counts characters
 * rather than bytes, and drops one trailing empty piece. It also checks JournalPiece, which turns
 * CR, LF and NUL into spaces so that each piece stays on one journal line.
 */
#include "app/journal_pieces.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvmail {
namespace {

TEST(SplitSubjectTest, GivesThePiecesOfTheSplitRule) {
  struct Case {
    std::string_view subject;
    std::string_view mark;
    std::vector<std::string> pieces;
  };
  const Case cases[] = {
      {"a;b;c", ";", {"a", "b", "c"}},
      {"a;;b", ";", {"a", "", "b"}},
      {";a", ";", {"", "a"}},
      {"a;", ";", {"a"}},
      {"a;;", ";", {"a", ""}},
      {"abc", ";", {"abc"}},
      {"", ";", {""}},
      {";", ";", {""}},
      {"a;b", "", {"a;b"}},
      // Only the first character of a longer mark goes with it.
      {"a::b::c", "::", {"a", ":b", ":c"}},
      {"a::", "::", {"a", ":"}},
      // Characters, not bytes.
      {"zażółć|gęślą|", "|", {"zażółć", "gęślą"}},
      {"aębęc", "ę", {"a", "b", "c"}},
      {"xęyz", "ęy", {"x", "yz"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.subject) + " at " + std::string(c.mark));
    EXPECT_EQ(SplitSubject(c.subject, c.mark), c.pieces);
  }
}

TEST(JournalPieceTest, KeepsEveryPieceOnOneLine) {
  // The explicit length 10 keeps the embedded NUL. CR, LF and NUL each become one space, so the CR
  // LF pair turns into two spaces.
  EXPECT_EQ(JournalPiece(std::string("a\r\nb\0c\rd\ne", 10)), "a  b c d e");
  EXPECT_EQ(JournalPiece("zażółć; gęślą"), "zażółć; gęślą");
}

}  // namespace
}  // namespace kvmail
