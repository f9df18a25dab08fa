// What the log store's Windows file layer does that the portable tests cannot
// show: other programs keep writing, renaming and deleting a log Tavlo has
// open; identity by volume serial number and file index; offsets past 4 GiB.
#include <gtest/gtest.h>

#include <optional>

#include "base/sys_io_windows.h"  // windows.h, which winioctl.h needs first
// (separate block: keeps the order)
#include <winioctl.h>  // FSCTL_SET_SPARSE

#include "logstore/log_file.h"
#include "test_util.h"

namespace tavlo::testing {
namespace {

// A program writing a log the way Windows programs usually do: write access,
// sharing read access only, appending.
class Writer {
 public:
  explicit Writer(const std::string& path, DWORD share = FILE_SHARE_READ)
      : h_(CreateFileW(sysio::WidePath(path).c_str(), FILE_APPEND_DATA, share, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~Writer() { Close(); }
  bool ok() const { return h_ != INVALID_HANDLE_VALUE; }
  DWORD error() const { return ok() ? 0 : GetLastError(); }
  bool Append(const std::string& s) {
    DWORD n = 0;
    return WriteFile(h_, s.data(), DWORD(s.size()), &n, nullptr) && n == s.size();
  }
  void Close() {
    if (ok()) CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE h_;
};

class WindowsLogFile : public TempDir {
 protected:
  LogStore store_;
};

TEST_F(WindowsLogFile, AWriterIsNeverLockedOutAndItsAppendsAreSeen) {
  // Both orders: the writer was there first (sharing read only), or it opens
  // the log after Tavlo did.
  for (const bool writerFirst : {true, false}) {
    const std::string p = makeLog(writerFirst ? "first.log" : "second.log", "one\n");
    std::optional<Writer> writer;
    if (writerFirst) {
      writer.emplace(p);
      ASSERT_TRUE(writer->ok()) << writer->error();
    }
    auto info = store_.Open(p);
    ASSERT_TRUE(info.ok()) << info.error().message();
    if (!writerFirst) {
      writer.emplace(p);
      ASSERT_TRUE(writer->ok()) << "a writer opening after Tavlo was refused: " << writer->error();
    }
    ASSERT_TRUE(writer->Append("two\n"));
    auto st = store_.Stat(info->Handle);
    ASSERT_TRUE(st.ok()) << st.error().message();
    EXPECT_EQ(st->Size, 8) << writerFirst;
    EXPECT_EQ(contentOf(store_, info->Handle), "one\ntwo\n") << writerFirst;
    writer.reset();
    EXPECT_FALSE(store_.Close(info->Handle));
  }
}

TEST_F(WindowsLogFile, AWriterMayRotateOrDeleteTheOpenLog) {
  const std::string p = makeLog("app.log", "old line\n");
  auto info = store_.Open(p);
  ASSERT_TRUE(info.ok()) << info.error().message();
  // Rotation renames the log away and starts a new one while Tavlo has the
  // old one open; the old one may then be deleted.
  ASSERT_TRUE(MoveFileExW(sysio::WidePath(p).c_str(), sysio::WidePath(path("app.log.1")).c_str(), 0)) << GetLastError();
  Writer fresh(p);
  ASSERT_TRUE(fresh.ok()) << fresh.error();
  ASSERT_TRUE(fresh.Append("new line\n"));
  fresh.Close();
  EXPECT_TRUE(DeleteFileW(sysio::WidePath(path("app.log.1")).c_str())) << GetLastError();
  EXPECT_FALSE(store_.Close(info->Handle));
}

TEST_F(WindowsLogFile, IdentityIsTheVolumeAndFileIndex) {
  const std::string a = makeLog("a.log", "a");
  const std::string b = makeLog("b.log", "b");
  ASSERT_TRUE(CreateHardLinkW(sysio::WidePath(path("alias.log")).c_str(), sysio::WidePath(a).c_str(), nullptr));
  Result<FileAttrs> sa = statLogPath(a), sb = statLogPath(b), alias = statLogPath(path("alias.log"));
  ASSERT_TRUE(sa.ok() && sb.ok() && alias.ok());
  EXPECT_TRUE(sa->SameFile(*alias));
  EXPECT_FALSE(sa->SameFile(*sb));
  EXPECT_TRUE(sa->regular);
  EXPECT_EQ(sa->size, 1);
  Result<LogFilePtr> open = openLogFile(a);
  ASSERT_TRUE(open.ok()) << open.error().message();
  Result<FileAttrs> byHandle = (*open)->Stat();
  ASSERT_TRUE(byHandle.ok());
  EXPECT_TRUE(byHandle->SameFile(*sa));
  EXPECT_EQ(byHandle->modifiedNS, sa->modifiedNS);
  bool notExist = false;
  EXPECT_FALSE(statLogPath(path("missing.log"), &notExist).ok());
  EXPECT_TRUE(notExist);
}

TEST_F(WindowsLogFile, SavingInPlaceMovesANewFileOverTheLog) {
  const std::string p = makeLog("saved.log", "abc\n");
  const FileAttrs before = *statLogPath(p);
  auto info = store_.Open(p);
  ASSERT_TRUE(info.ok());
  ASSERT_TRUE(store_.Replace(info->Handle, 0, 0, "x").ok());
  auto id = store_.StartSave(info->Handle, p);
  ASSERT_TRUE(id.ok()) << id.error().message();
  waitJob([&] { return store_.PollSave(info->Handle, *id); }, "save");
  EXPECT_EQ(readFile(p), "xabc\n");
  const FileAttrs after = *statLogPath(p);
  EXPECT_FALSE(after.SameFile(before));  // a new file took the name
  EXPECT_FALSE(store_.Stat(info->Handle)->Dirty);
  EXPECT_TRUE(filesWithPrefix(".tavlo-log-save-").empty());
}

// Windows replaces a file that another program holds open when that program
// shares delete access; Wine refuses the move with access denied. Either way
// nothing is lost: the log keeps the writer's bytes, and a refused save says
// why and leaves the edits in place.
TEST_F(WindowsLogFile, SavingOverALogAWriterHoldsOpen) {
  const std::string p = makeLog("busy.log", "abc\n");
  Writer writer(p, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  ASSERT_TRUE(writer.ok()) << writer.error();
  auto info = store_.Open(p);
  ASSERT_TRUE(info.ok());
  ASSERT_TRUE(store_.Replace(info->Handle, 0, 0, "x").ok());
  auto id = store_.StartSave(info->Handle, p);
  ASSERT_TRUE(id.ok()) << id.error().message();
  const LogSaveResult r = waitJob([&] { return store_.PollSave(info->Handle, *id); }, "save");
  if (r.Error.empty()) {
    EXPECT_EQ(readFile(p), "xabc\n");
    EXPECT_FALSE(store_.Stat(info->Handle)->Dirty);
  } else {
    EXPECT_NE(r.Error.find("rename "), std::string::npos) << r.Error;
    EXPECT_NE(r.Error.find("Permission denied"), std::string::npos) << r.Error;
    EXPECT_EQ(readFile(p), "abc\n");
    EXPECT_TRUE(store_.Stat(info->Handle)->Dirty);
    EXPECT_EQ(contentOf(store_, info->Handle), "xabc\n");
  }
  EXPECT_TRUE(writer.Append("more\n"));
  EXPECT_TRUE(filesWithPrefix(".tavlo-log-save-").empty());
}

TEST_F(WindowsLogFile, ReadsPastFourGiB) {
  // Sparse where the file system allows it: only the last bytes are written.
  constexpr int64_t kAt = (int64_t(5) << 30) + 3;
  const std::string p = makeLog("big.log", "head\n");
  {
    const HANDLE h = CreateFileW(sysio::WidePath(p).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD ignored = 0;
    DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
    LARGE_INTEGER at;
    at.QuadPart = kAt;
    ASSERT_TRUE(SetFilePointerEx(h, at, nullptr, FILE_BEGIN));
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "tail\n", 5, &n, nullptr));
    CloseHandle(h);
  }
  Result<LogFilePtr> f = openLogFile(p);
  ASSERT_TRUE(f.ok()) << f.error().message();
  EXPECT_EQ((*f)->Stat()->size, kAt + 5);
  char buf[16] = {};
  Result<size_t> got = (*f)->ReadAt(buf, sizeof buf, kAt - 2);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(std::string(buf, *got), std::string("\0\0tail\n", 7));
  got = (*f)->ReadAt(buf, 4, 0);
  EXPECT_EQ(std::string(buf, *got), "head");
  got = (*f)->ReadAt(buf, 4, kAt + 5);
  EXPECT_EQ(*got, 0u);
  EXPECT_FALSE((*f)->Close());
  EXPECT_EQ((*f)->ReadAt(buf, 4, 0).error().message(), "log backing store is closed");
}

}  // namespace
}  // namespace tavlo::testing
