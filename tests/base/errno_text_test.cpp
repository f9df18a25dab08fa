#include "base/errno_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace tavlo {
namespace {

// Error messages quote this text, and tests elsewhere compare against what
// strerror gives, so the two must agree for known and unknown values alike.
TEST(ErrnoText, SameTextAsTheCLibrary) {
  const struct {
    int err;
    const char* text;
  } cases[] = {
      {ENOENT, "No such file or directory"}, {EACCES, "Permission denied"},
      {ENOSPC, "No space left on device"},   {EISDIR, "Is a directory"},
      {EINTR, "Interrupted system call"},    {0, "Success"},
      {123456, "Unknown error 123456"},      {-5, "Unknown error -5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrnoText(c.err), c.text) << c.err;
  }
}

}  // namespace
}  // namespace tavlo
