// The diagnostic log on Windows: written append-only with every kind of
// sharing, so that nobody who reads, appends to, rotates or deletes the log
// is locked out while Tavlo writes it.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "../base/fault_loop.h"
#include "../base/windows_folder.h"
#include "logger/append_file.h"
#include "logger/logger.h"

namespace tavlo::logger {
namespace {

namespace fs = std::filesystem;
using sysio::Op;
using testing::Native;
using testing::Slurp;

HANDLE openShared(const std::string& path, DWORD access) {
  return CreateFileW(sysio::WidePath(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST(WindowsLog, MakesMissingFoldersAndAppendsBesideAnotherWriter) {
  testing::WindowsFolder dir;
  const std::string logs = dir / "Daten ü/tavlo/logs";
  RotatingWriter w(logs, "tavlo", 2);
  ASSERT_FALSE(w.Write("one\n"));
  EXPECT_EQ(w.CurrentPath(), logs + "/tavlo.log");

  // Another program appends through its own handle; neither write lands on
  // the other's bytes.
  const HANDLE other = openShared(w.CurrentPath(), FILE_APPEND_DATA);
  ASSERT_NE(other, INVALID_HANDLE_VALUE) << GetLastError();
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(other, "theirs\n", 7, &n, nullptr));
  ASSERT_FALSE(w.Write("two\n"));
  CloseHandle(other);
  EXPECT_EQ(Slurp(w.CurrentPath()), "one\ntheirs\ntwo\n");
}

TEST(WindowsLog, ReadersRenamersAndDeletersAreNotLockedOut) {
  testing::WindowsFolder dir;
  RotatingWriter w(dir.path(), "tavlo", 2);
  ASSERT_FALSE(w.Write("line\n"));
  // A viewer that asks only for read and write sharing (the usual choice).
  const HANDLE viewer = CreateFileW(sysio::WidePath(w.CurrentPath()).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(viewer, INVALID_HANDLE_VALUE) << GetLastError();
  if (viewer != INVALID_HANDLE_VALUE) CloseHandle(viewer);
  // A rotation by another tool, then a clean-up.
  EXPECT_TRUE(MoveFileExW(sysio::WidePath(w.CurrentPath()).c_str(), sysio::WidePath(dir / "tavlo.log.1").c_str(), 0))
      << GetLastError();
  EXPECT_TRUE(DeleteFileW(sysio::WidePath(dir / "tavlo.log.1").c_str())) << GetLastError();
}

TEST(WindowsLog, AFailedWriteIsReportedAndTheNextLineIsWritten) {
  testing::WindowsFolder dir;
  RotatingWriter w(dir.path(), "tavlo", 2);
  ASSERT_FALSE(w.Write("first\n"));
  for (int error : {ENOSPC, EIO}) {
    sysio::FaultPlan plan({{Op::Write, 1, error}});
    Error e = w.Write("lost\n");
    EXPECT_EQ(e.message(), "write " + dir.path() + "/tavlo.log: " + std::strerror(error));
  }
  ASSERT_FALSE(w.Write("second\n"));
  EXPECT_EQ(Slurp(w.CurrentPath()), "first\nsecond\n");
}

TEST(WindowsLog, AFileInTheFoldersPlaceIsNamed) {
  testing::WindowsFolder dir;
  testing::Put(dir / "logs", "a file");
  Error e = MakeDirectories(dir / "logs/deeper");
  EXPECT_EQ(e.message(), "mkdir " + dir.path() + "/logs: " + std::strerror(ENOTDIR));
}

}  // namespace
}  // namespace tavlo::logger
