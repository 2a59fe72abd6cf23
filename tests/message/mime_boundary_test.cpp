/*
 * Checks that TIdMIMEBoundary works as a stack of boundary strings, each paired with a parent part
 * index. Boundary and ParentPart report the newest entry, or "" and -1 when the stack is empty.
 * Pop on an empty stack throws std::out_of_range.
 */
#include "message/mime_boundary.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace kvmail {
namespace {

TEST(MIMEBoundaryTest, TopEntryFollowsPushAndPop) {
  TIdMIMEBoundary stack;
  EXPECT_EQ(stack.Boundary(), "");
  EXPECT_EQ(stack.ParentPart(), -1);
  EXPECT_EQ(stack.Count(), 0);

  stack.Push("b1", -1);
  stack.Push("b2", 0);
  EXPECT_EQ(stack.Count(), 2);
  EXPECT_EQ(stack.Boundary(), "b2");
  EXPECT_EQ(stack.ParentPart(), 0);

  // After a pop, the older entry's parent (-1) comes back, not the parent of the popped entry.
  stack.Pop();
  EXPECT_EQ(stack.Boundary(), "b1");
  EXPECT_EQ(stack.ParentPart(), -1);
  stack.Push("b3", 7);  // a parent that is no longer the newest part
  EXPECT_EQ(stack.ParentPart(), 7);

  stack.Clear();
  EXPECT_EQ(stack.Count(), 0);
  EXPECT_EQ(stack.Boundary(), "");
  EXPECT_EQ(stack.ParentPart(), -1);
}

TEST(MIMEBoundaryTest, PoppingAnEmptyStackIsTheCallersError) {
  TIdMIMEBoundary stack;
  EXPECT_THROW(stack.Pop(), std::out_of_range);
  stack.Push("b", 3);
  stack.Pop();
  // A push followed by its pop leaves the stack empty again, so the second pop throws just as the
  // first one did.
  EXPECT_THROW(stack.Pop(), std::out_of_range);
}

}  // namespace
}  // namespace kvmail
