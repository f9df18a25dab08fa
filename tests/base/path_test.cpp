/*
 * Pins the lexical path helpers on slash-separated input: Clean collapses slashes and resolves .
 * and .., Abs gives a cleaned absolute path, and Ext, Base and Dir split a path at its last
 * separator.
 */
#include "base/path.h"

#include <gtest/gtest.h>

namespace tavlo::path {
namespace {

TEST(Path, Clean) {
  // A `..` at the root is dropped because / has no parent, while leading `..` of a relative path
  // are kept; a path that cleans away to nothing becomes ".".
  const std::pair<std::string, std::string> cases[] = {
      {"", "."},           {"/", "/"},
      {"/a//b/", "/a/b"},  {"a/./b/../c", "a/c"},
      {"/../x", "/x"},     {"../../x", "../../x"},
      {"a/..", "."},       {"/a/b/..", "/a"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Clean(in), want) << in;
}

TEST(Path, AbsIsCleanAndAbsolute) {
  auto abs = Abs("x/../y.md");
  ASSERT_TRUE(abs.ok());
  EXPECT_TRUE(IsAbs(*abs));
  EXPECT_EQ(Base(*abs), "y.md");
}

TEST(Path, ExtensionStopsAtEitherSeparator) {
  const std::pair<std::string, std::string> cases[] = {
      {"notes.md", ".md"},       {"a.tar.gz", ".gz"}, {"README", ""},
      {"C:\\dir.md\\file", ""},  {"/x.md/file", ""},  {"SERVER.LOG", ".LOG"},
      {"/a/.hidden", ".hidden"}, {"trailing.", "."},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Ext(in), want) << in;
}

TEST(Path, BaseAndDir) {
  EXPECT_EQ(Base("/a/b/c.md"), "c.md");
  EXPECT_EQ(Base("/a/b/"), "b");
  EXPECT_EQ(Base("/"), "/");
  EXPECT_EQ(Dir("/a/b/c.md"), "/a/b");
  EXPECT_EQ(Dir("c.md"), ".");
  EXPECT_EQ(Dir("/c.md"), "/");
}

}  // namespace
}  // namespace tavlo::path
