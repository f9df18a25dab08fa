#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/replace_file.h"
#include "temp_folder.h"
#include "base/sys_io.h"
#include "fault_loop.h"

namespace fs = std::filesystem;
using tavlo::fsx::kTempPrefix;
using tavlo::fsx::ReplaceFileContents;
using tavlo::testing::put;
using tavlo::testing::slurp;
using tavlo::testing::tempsIn;
using Folder = tavlo::testing::TempFolder;
using tavlo::sysio::FaultPlan;
using tavlo::sysio::Op;
using tavlo::testing::EachFaultPoint;
using tavlo::testing::FaultLabel;

namespace {


}  // namespace

TEST(SysIo, FailsExactlyThePlannedCallsOfThePlannedKind) {
  Folder dir;
  put(dir / "a", "abcdef");
  const int fd = open((dir / "a").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  char buf[1];
  {
    FaultPlan plan({{Op::Read, 2, EIO, 2}});
    EXPECT_EQ(tavlo::sysio::Read(fd, buf, 1), 1);
    errno = 0;
    EXPECT_EQ(tavlo::sysio::PRead(fd, buf, 1, 0), -1);  // pread counts as a read
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(tavlo::sysio::Read(fd, buf, 1), -1);
    EXPECT_EQ(tavlo::sysio::Read(fd, buf, 1), 1);
    // Other kinds are counted apart and not failed.
    EXPECT_EQ(tavlo::sysio::Sync(fd), 0);
    EXPECT_EQ(plan.Fired(), 2);
    EXPECT_EQ(plan.Calls(Op::Read), 4);
    EXPECT_EQ(plan.Calls(Op::Sync), 1);
  }
  // Without a plan nothing fails.
  EXPECT_EQ(tavlo::sysio::Read(fd, buf, 1), 1);
  close(fd);
}

// Every write, sync and rename of a replacement failing in turn, with the
// errors a full disk, a failing device and a permission change give: the
// failure names the step and the cause, the old content stays, no temporary
// file is left, and the next replacement works.
TEST(ReplaceFileFaults, EveryFailingCallLeavesTheOldContentAndNoTemporaryFile) {
  struct Case {
    Op op;
    int error;
    const char* step;
  };
  const Case cases[] = {
      {Op::Write, ENOSPC, "write"}, {Op::Write, EIO, "write"},     {Op::Sync, EIO, "sync"},
      {Op::Sync, ENOSPC, "sync"},   {Op::Rename, EACCES, "rename"}, {Op::Rename, EIO, "rename"},
      {Op::Open, EACCES, "open"},
  };
  const std::string oldText = "old content\n";
  const std::string newText(3 << 20, 'n');  // several writes' worth
  for (const Case& c : cases) {
    Folder dir;
    const std::string file = dir / "doc.md";
    put(file, oldText);
    const int failing = EachFaultPoint(
        c.op, c.error, [&] { return ReplaceFileContents(file, newText, 0644); },
        [&](int n, bool fired, const tavlo::fsx::ReplaceFailure& f) {
          const std::string label = FaultLabel(c.op, n, c.error);
          EXPECT_EQ(tempsIn(dir.path()), 0) << label;
          if (f) {
            EXPECT_TRUE(fired) << label;
            EXPECT_EQ(f.step, c.step) << label;
            EXPECT_EQ(f.code, c.error) << label;
            EXPECT_EQ(f.Cause(), std::strerror(c.error)) << label;
            EXPECT_EQ(slurp(file), oldText) << label;
          } else {
            // Only the folder's sync after the rename may fail unreported:
            // the new content is in place by then.
            EXPECT_EQ(slurp(file), newText) << label;
          }
          ASSERT_FALSE(ReplaceFileContents(file, oldText, 0644)) << label << ": store unusable afterwards";
        });
    EXPECT_GE(failing, 1) << FaultLabel(c.op, 1, c.error) << ": the fault never fired";
  }
}

TEST(ReplaceFileFaults, InterruptedCallsAreRepeated) {
  Folder dir;
  const std::string file = dir / "doc.md";
  put(file, "old");
  FaultPlan plan({{Op::Open, 1, EINTR},
                  {Op::Write, 1, EINTR, 3},
                  {Op::Sync, 1, EINTR, 2},
                  {Op::Rename, 1, EINTR, 2}});
  EXPECT_FALSE(ReplaceFileContents(file, "new", 0644));
  EXPECT_EQ(plan.Fired(), 8);
  EXPECT_EQ(slurp(file), "new");
  EXPECT_EQ(tempsIn(dir.path()), 0);
}

// A file with a second name is rewritten in place; a write that fails before
// touching it leaves both names on the old content.
TEST(ReplaceFileFaults, AHardLinkedFileKeepsItsContentWhenTheInPlaceWriteFailsAtOnce) {
  Folder dir;
  put(dir / "a.md", "old");
  fs::create_hard_link(dir / "a.md", dir / "b.md");
  {
    // The first write fills the temporary copy; the second is the in-place one.
    FaultPlan plan({{Op::Write, 2, ENOSPC}});
    tavlo::fsx::ReplaceFailure f = ReplaceFileContents(dir / "a.md", "new", 0644);
    EXPECT_EQ(f.code, ENOSPC);
  }
  EXPECT_EQ(slurp(dir / "a.md"), "old");
  EXPECT_EQ(slurp(dir / "b.md"), "old");
  EXPECT_TRUE(fs::equivalent(dir / "a.md", dir / "b.md"));
  EXPECT_EQ(tempsIn(dir.path()), 0);
}

TEST(ReplaceFileFaults, RefusesWhatIsNotARegularFile) {
  Folder dir;
  ASSERT_EQ(mkfifo((dir / "pipe.md").c_str(), 0644), 0);
  fs::create_symlink("/dev/null", dir / "null.md");
  for (const std::string name : {"pipe.md", "null.md"}) {
    tavlo::fsx::ReplaceFailure f = ReplaceFileContents(dir / name, "x", 0644);
    EXPECT_EQ(f.code, tavlo::fsx::kNotRegularFile) << name;
    EXPECT_EQ(f.Cause(), "not a regular file") << name;
  }
  struct stat st;
  ASSERT_EQ(stat((dir / "pipe.md").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_TRUE(fs::is_symlink(dir / "null.md"));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_EQ(tempsIn(dir.path()), 0);
}
