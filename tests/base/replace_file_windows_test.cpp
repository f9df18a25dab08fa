// The Windows side of replacing a file: the same promises as on Linux (old or
// new content whole, failures named by step, no temporary file left behind),
// kept with Win32 calls, and what a program that holds the file open sees.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "base/errno_text.h"
#include "base/replace_file.h"
#include "base/sys_io.h"
#include "base/sys_io_windows.h"
#include "fault_loop.h"
#include "windows_folder.h"

namespace fs = std::filesystem;
using tavlo::fsx::kTempPrefix;
using tavlo::fsx::ReplaceFileContents;
using tavlo::sysio::FaultPlan;
using tavlo::sysio::Op;
using tavlo::testing::EachFaultPoint;
using tavlo::testing::FaultLabel;

namespace {

using Folder = tavlo::testing::WindowsFolder;
using tavlo::testing::Native;

std::string slurp(const std::string& path) {
  return tavlo::testing::Slurp(path);
}

void put(const std::string& path, const std::string& text) {
  tavlo::testing::Put(path, text);
}

int tempsIn(const std::string& dir) {
  int n = 0;
  for (const auto& entry : fs::directory_iterator(Native(dir))) {
    n += entry.path().filename().wstring().starts_with(tavlo::sysio::Wide(kTempPrefix));
  }
  return n;
}

// A handle held open the way another program (a log writer) would hold it.
struct Holder {
  HANDLE h;
  explicit Holder(const std::string& path, DWORD share)
      : h(CreateFileW(tavlo::sysio::WidePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                      FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~Holder() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

}  // namespace

TEST(Utf16, RoundTripsWhatWindowsNamesHold) {
  const std::string cases[] = {"", "plain.md", "Grüße.md", "日本語/ノート.md", "emoji \xF0\x9F\x93\x9D.log"};
  for (const std::string& s : cases) EXPECT_EQ(tavlo::sysio::Utf8(tavlo::sysio::Wide(s)), s) << s;
  EXPECT_EQ(tavlo::sysio::Wide("\xF0\x9F\x93\x9D").size(), 2u);  // a surrogate pair
  EXPECT_EQ(tavlo::sysio::WidePath("C:/a/b.md"), L"C:\\a\\b.md");
  // Invalid UTF-8 never stops a conversion; it becomes U+FFFD.
  EXPECT_EQ(tavlo::sysio::Wide("a\xFF"
                               "b"),
            L"a\xFFFD"
            L"b");
}

TEST(Utf16, Win32ErrorsReachTheLayersAboveAsErrnoValues) {
  const std::pair<DWORD, int> cases[] = {
      {ERROR_FILE_NOT_FOUND, ENOENT},
      {ERROR_PATH_NOT_FOUND, ENOENT},
      {ERROR_ACCESS_DENIED, EACCES},
      {ERROR_SHARING_VIOLATION, EBUSY},
      {ERROR_DISK_FULL, ENOSPC},
      {ERROR_HANDLE_DISK_FULL, ENOSPC},
      {ERROR_FILE_EXISTS, EEXIST},
      {ERROR_CRC, EIO},
      {ERROR_SUCCESS, 0},
  };
  for (const auto& [win, want] : cases) EXPECT_EQ(tavlo::sysio::ErrnoOf(win), want) << win;
  EXPECT_EQ(tavlo::ErrnoText(ENOSPC), std::strerror(ENOSPC));
}

TEST(ReplaceFile, WritesANewFileAndReplacesAnOldOne) {
  Folder dir;
  EXPECT_FALSE(ReplaceFileContents(dir / "new.md", "hello", 0644));
  EXPECT_EQ(slurp(dir / "new.md"), "hello");
  EXPECT_FALSE(ReplaceFileContents(dir / "new.md", "bye", 0644));
  EXPECT_EQ(slurp(dir / "new.md"), "bye");
  EXPECT_EQ(tempsIn(dir.path()), 0);
}

TEST(ReplaceFile, TakesBackslashesAndNonAsciiNames) {
  Folder dir;
  fs::create_directory(Native(dir / "Ordner ü"));
  std::string file = dir / "Ordner ü/Notizen 日本.md";
  for (char& c : file)
    if (c == '/') c = '\\';
  EXPECT_FALSE(ReplaceFileContents(file, "text", 0644));
  EXPECT_EQ(slurp(dir / "Ordner ü/Notizen 日本.md"), "text");
}

TEST(ReplaceFile, FailuresNameTheStepAndLeaveNothingBehind) {
  Folder dir;
  fs::create_directory(Native(dir / "folder.md"));
  tavlo::fsx::ReplaceFailure f = ReplaceFileContents(dir / "folder.md", "x", 0644);
  EXPECT_EQ(f.step, "open");
  EXPECT_EQ(f.code, EISDIR);

  f = ReplaceFileContents(dir / "missing/a.md", "x", 0644);
  EXPECT_EQ(f.step, "open");
  EXPECT_EQ(f.code, ENOENT);
  EXPECT_EQ(tempsIn(dir.path()), 0);
}

// A device name is a device in every folder: a save must never write to it.
TEST(ReplaceFile, RefusesADeviceName) {
  Folder dir;
  tavlo::fsx::ReplaceFailure f = ReplaceFileContents(dir / "NUL", "x", 0644);
  EXPECT_EQ(f.code, tavlo::fsx::kNotRegularFile);
  EXPECT_EQ(f.Cause(), "not a regular file");
  EXPECT_EQ(tempsIn(dir.path()), 0);
}

TEST(ReplaceFile, RemovesTheTemporaryFilesOfSavesWhoseProcessIsGoneOnly) {
  Folder dir;
  // Windows process ids are multiples of four: 3 is never a process.
  const std::string stale = dir / (std::string(kTempPrefix) + "3-abcdef");
  const std::string mine = dir / (std::string(kTempPrefix) + std::to_string(GetCurrentProcessId()) + "-abcdef");
  const std::string other = dir / ".tavlo-save-notapid";
  put(stale, "half");
  put(mine, "in progress");
  put(other, "someone else's");
  EXPECT_FALSE(ReplaceFileContents(dir / "a.md", "x", 0644));
  EXPECT_FALSE(fs::exists(Native(stale)));
  EXPECT_TRUE(fs::exists(Native(mine)));
  EXPECT_TRUE(fs::exists(Native(other)));
}

TEST(ReplaceFile, EveryHardLinkSeesTheNewContent) {
  Folder dir;
  put(dir / "a.md", "old content that is longer");
  ASSERT_TRUE(CreateHardLinkW(tavlo::sysio::WidePath(dir / "b.md").c_str(),
                              tavlo::sysio::WidePath(dir / "a.md").c_str(), nullptr));
  EXPECT_FALSE(ReplaceFileContents(dir / "a.md", "new", 0644));
  EXPECT_EQ(slurp(dir / "a.md"), "new");
  EXPECT_EQ(slurp(dir / "b.md"), "new");
  EXPECT_EQ(tempsIn(dir.path()), 0);
}

// A program that holds the file open with read, write and delete sharing (as
// a log writer that wants to allow rotation does): Windows lets the move
// replace the name, and the writer keeps its handle to the old file. Wine
// refuses the move with access denied; the save then fails as a save must —
// named, old content kept, nothing left behind — which is what this checks
// under Wine. A holder that does not share delete blocks the move on both.
TEST(ReplaceFile, AFileAnotherProgramHoldsOpen) {
  Folder dir;
  const std::string file = dir / "held.log";
  put(file, "old");
  {
    Holder writer(file, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    ASSERT_NE(writer.h, INVALID_HANDLE_VALUE);
    tavlo::fsx::ReplaceFailure f = ReplaceFileContents(file, "new", 0644);
    if (f) {
      // Wine's behaviour.
      EXPECT_EQ(f.step, "rename");
      EXPECT_EQ(f.code, EACCES);
      EXPECT_EQ(slurp(file), "old");
    } else {
      // Windows' behaviour.
      EXPECT_EQ(slurp(file), "new");
    }
    EXPECT_EQ(tempsIn(dir.path()), 0);
  }
  {
    Holder reader(file, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_NE(reader.h, INVALID_HANDLE_VALUE);
    const std::string before = slurp(file);
    tavlo::fsx::ReplaceFailure f = ReplaceFileContents(file, "newer", 0644);
    EXPECT_EQ(f.step, "rename");
    EXPECT_EQ(f.code, EACCES) << f.Cause();
    EXPECT_EQ(slurp(file), before);
    EXPECT_EQ(tempsIn(dir.path()), 0);
  }
  EXPECT_FALSE(ReplaceFileContents(file, "after", 0644));
  EXPECT_EQ(slurp(file), "after");
}

TEST(SysIo, WindowsCallsCountAndFailAgainstThePlan) {
  Folder dir;
  put(dir / "a", "abcdef");
  const HANDLE h = tavlo::sysio::OpenFile(dir / "a", GENERIC_READ, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  char buf[1];
  size_t got = 0;
  {
    FaultPlan plan({{Op::Read, 2, EIO, 2}});
    EXPECT_TRUE(tavlo::sysio::Read(h, buf, 1, &got));
    errno = 0;
    EXPECT_FALSE(tavlo::sysio::ReadAt(h, buf, 1, 0, &got));  // a positioned read counts as a read
    EXPECT_EQ(errno, EIO);
    EXPECT_FALSE(tavlo::sysio::Read(h, buf, 1, &got));
    EXPECT_TRUE(tavlo::sysio::ReadAt(h, buf, 1, 5, &got));
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(buf[0], 'f');
    EXPECT_EQ(plan.Fired(), 2);
    EXPECT_EQ(plan.Calls(Op::Read), 4);
  }
  // Past the end is an empty read, not an error.
  EXPECT_TRUE(tavlo::sysio::ReadAt(h, buf, 1, 1ull << 33, &got));
  EXPECT_EQ(got, 0u);
  CloseHandle(h);

  // A missing file fails with errno's name for it.
  EXPECT_EQ(tavlo::sysio::OpenFile(dir / "missing", GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(errno, ENOENT);
}

// A log Tavlo has open never locks its writer out: the writer appends,
// renames and deletes the file while our handle is open.
TEST(SysIo, OpenFilesShareReadWriteAndDelete) {
  Folder dir;
  put(dir / "app.log", "one\n");
  const HANDLE ours = tavlo::sysio::OpenFile(dir / "app.log", GENERIC_READ, OPEN_EXISTING);
  ASSERT_NE(ours, INVALID_HANDLE_VALUE);
  {
    Holder writer(dir / "app.log", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    ASSERT_NE(writer.h, INVALID_HANDLE_VALUE) << GetLastError();
    SetFilePointer(writer.h, 0, nullptr, FILE_END);
    DWORD n = 0;
    EXPECT_TRUE(WriteFile(writer.h, "two\n", 4, &n, nullptr));
  }
  char buf[16] = {};
  size_t got = 0;
  EXPECT_TRUE(tavlo::sysio::ReadAt(ours, buf, sizeof buf, 0, &got));
  EXPECT_EQ(std::string(buf, got), "one\ntwo\n");
  EXPECT_TRUE(MoveFileExW(tavlo::sysio::WidePath(dir / "app.log").c_str(),
                          tavlo::sysio::WidePath(dir / "app.log.1").c_str(), 0))
      << GetLastError();
  EXPECT_TRUE(DeleteFileW(tavlo::sysio::WidePath(dir / "app.log.1").c_str())) << GetLastError();
  CloseHandle(ours);
}

// Every write, flush and move of a replacement failing in turn, with the
// errors a full disk, a failing device and a permission change give.
TEST(ReplaceFileFaults, EveryFailingCallLeavesTheOldContentAndNoTemporaryFile) {
  struct Case {
    Op op;
    int error;
    const char* step;
  };
  const Case cases[] = {
      {Op::Write, ENOSPC, "write"},   {Op::Write, EIO, "write"},  {Op::Sync, EIO, "sync"},
      {Op::Rename, EACCES, "rename"}, {Op::Open, EACCES, "open"},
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
            EXPECT_EQ(slurp(file), oldText) << label;
          } else {
            EXPECT_FALSE(fired) << label;
            EXPECT_EQ(slurp(file), newText) << label;
          }
          ASSERT_FALSE(ReplaceFileContents(file, oldText, 0644)) << label << ": store unusable afterwards";
        });
    EXPECT_GE(failing, 1) << FaultLabel(c.op, 1, c.error) << ": the fault never fired";
  }
}
