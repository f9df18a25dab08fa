// Windows roots and separators: what a path handed over by Explorer, a file
// dialog or the command line looks like.
#include <gtest/gtest.h>

#include "base/path.h"

namespace tavlo::path {
namespace {

TEST(WindowsPath, Clean) {
  // Backslashes become forward slashes, and `..` never climbs above a drive root, a server share
  // or a drive after the //?/ prefix; a rooted path with no drive, like \a, stops at /.
  const std::pair<std::string, std::string> cases[] = {
      {"C:\\Users\\me\\..\\notes.md", "C:/Users/notes.md"},
      {"C:/..", "C:/"},
      {"c:\\", "c:/"},
      {"C:", "C:"},
      {"C:a\\..\\..\\b", "C:../b"},  // drive C's current folder: `..` may climb
      {"\\\\server\\share\\logs\\..\\..\\x.log", "//server/share/x.log"},
      {"//server/share/", "//server/share"},
      {"\\\\?\\C:\\a\\.\\b", "//?/C:/a/b"},
      {"\\a\\..\\..\\b", "/b"},
      {"a\\b\\..", "a"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Clean(in), want) << in;
}

TEST(WindowsPath, OnlyDrivesAndSharesAreAbsolute) {
  // C:x is relative to drive C's current folder and /x to the current drive's root, so neither
  // counts; only a drive letter with a separator or a server share is absolute.
  const std::pair<std::string, bool> cases[] = {
      {"C:/x", true},
      {"d:\\x", true},
      {"//server/share/x", true},
      {"\\\\server\\share", true},
      {"C:x", false},
      {"/x", false},
      {"\\x", false},
      {"x/y", false},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(IsAbs(in), want) << in;
}

TEST(WindowsPath, AbsResolvesAgainstTheCurrentDrive) {
  // A relative path, a rooted path with no drive and a drive-relative path must each resolve to a
  // drive-rooted path with only forward slashes.
  for (const std::string p : {"x\\..\\y.md", "/y.md", "C:y.md"}) {
    auto abs = Abs(p);
    ASSERT_TRUE(abs.ok()) << p;
    EXPECT_TRUE(IsAbs(*abs)) << p << " -> " << *abs;
    EXPECT_EQ(Base(*abs), "y.md") << p;
    EXPECT_EQ(abs->find('\\'), std::string::npos) << *abs;
  }
  EXPECT_EQ(*Abs("D:\\a\\\\b\\.\\c.log"), "D:/a/b/c.log");
}

TEST(WindowsPath, BaseAndDirStopAtTheRoot) {
  // A root is its own base and its own dir, so repeated Dir calls stop at C:/ or //srv/share
  // instead of emptying the path.
  const struct {
    const char* path;
    const char* base;
    const char* dir;
  } cases[] = {
      {"C:\\a\\b.md", "b.md", "C:/a"},
      {"C:\\b.md", "b.md", "C:/"},
      {"C:\\", "C:/", "C:/"},
      {"C:b.md", "b.md", "C:"},
      {"\\\\srv\\share\\b.md", "b.md", "//srv/share"},
      {"\\\\srv\\share", "//srv/share", "//srv/share"},
      {"a\\b\\", "b", "a/b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base(c.path), c.base) << c.path;
    EXPECT_EQ(Dir(c.path), c.dir) << c.path;
  }
}

}  // namespace
}  // namespace tavlo::path
