// Linux has one root: a path that starts with `/` is absolute, however many
// slashes it starts with (on Windows two of them start a share's name).
#include <gtest/gtest.h>

#include "base/path.h"

namespace tavlo::path {
namespace {

TEST(LinuxPath, LeadingSlashesAreOneRoot) {
  EXPECT_EQ(Clean("//a//b/"), "/a/b");
  EXPECT_EQ(*Abs("/a//b/./c.log"), "/a/b/c.log");
  EXPECT_EQ(Clean("C:\\a\\..\\b"), "C:\\a\\..\\b");  // one name: `\` and `:` are ordinary characters
}

}  // namespace
}  // namespace tavlo::path
