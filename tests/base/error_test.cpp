/*
 * Checks how Error composes: Wrap puts context before the cause with a colon and space and leaves
 * success untouched, Join keeps only failures, an empty Error formats as <nil>, and Result holds
 * either a value or an Error.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace tavlo {
namespace {

TEST(Error, WrapPutsContextBeforeCause) {
  Error e = Error("file not found").Wrap("read \"a.md\"");
  EXPECT_EQ(e.message(), "read \"a.md\": file not found");
  EXPECT_FALSE(Error().Wrap("ctx")) << "wrapping success stays success";
}

TEST(Error, JoinSkipsSuccessAndSeparatesWithLineFeeds) {
  // The empty Error in the middle adds neither a line nor an extra separator, so two messages give
  // exactly one line feed.
  EXPECT_EQ(Join({Error("a"), Error(), Error("b")}).message(), "a\nb");
  EXPECT_TRUE(Join({Error(), Error()}).ok());
}

TEST(Error, FormatsAbsentErrorAsNil) {
  EXPECT_EQ(fmt::format("{}", Error()), "<nil>");
  EXPECT_EQ(fmt::format("x: {}", Error("boom")), "x: boom");
}

TEST(Result, HoldsValueOrError) {
  Result<int> good = 3;
  Result<int> bad = Error("nope");
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 3);
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "nope");
}

}  // namespace
}  // namespace tavlo
