// Windows side of the log store's file calls. Logs are opened with read,
// write and delete sharing (through sysio::OpenFile), so the program that
// writes a log keeps appending, and may rename or delete it, while Tavlo
// has it open. Every read names its 64-bit offset in an OVERLAPPED, never the
// handle's shared position; the only writes that use a position are appends,
// made at the end of the file. A file's identity is its volume serial number
// and file index, the pair that plays the part of device and inode.
#include <algorithm>
#include <cerrno>
#include <mutex>
#include <random>

#include "base/errno_text.h"
#include "base/path.h"
#include "base/sys_io.h"
#include "base/sys_io_windows.h"
#include "logstore/log_file.h"

namespace tavlo {
namespace {

Error sysError(std::string_view op, const std::string& path, int err) {
  return Errorf("{} {}: {}", op, path, ErrnoText(err));
}

Error closedError() {
  return Error("log backing store is closed");
}

HANDLE handleOf(std::intptr_t fd) {
  return reinterpret_cast<HANDLE>(fd);
}

bool hasZero(const std::string& s) {
  return s.find('\0') != std::string::npos;
}

uint32_t randomNumber() {
  thread_local std::mt19937 gen{std::random_device{}() ^ GetCurrentThreadId()};
  return gen();
}

// FILETIME counts 100 ns from 1601-01-01 UTC.
int64_t toNS(const FILETIME& ft) {
  constexpr int64_t kFrom1601To1970 = 116444736000000000;
  const int64_t ticks = int64_t((uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
  return (ticks - kFrom1601To1970) * 100;
}

// The attributes of an open handle. Permission bits are made up from the
// read-only attribute so that the portable code sees a plausible st_mode.
Result<FileAttrs> attrsOf(HANDLE h, const std::string& path) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return sysError("stat", path, sysio::ErrnoOf(GetLastError()));
  FileAttrs a;
  a.dev = info.dwVolumeSerialNumber;
  a.ino = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  a.size = int64_t((uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  a.modifiedNS = toNS(info.ftLastWriteTime);
  const bool directory = info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
  a.regular = !directory && GetFileType(h) == FILE_TYPE_DISK;
  const uint32_t permissions = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0644;
  a.mode = (directory ? 0040000 : a.regular ? 0100000 : 0) | (directory ? 0755 : permissions);
  return a;
}

// Writes all of data at offset; offset -1 writes at the end of the file
// (FILE_WRITE_TO_END_OF_FILE), wherever other handles have put it.
bool writeAt(HANDLE h, std::string_view data, int64_t offset) {
  size_t done = 0;
  while (done < data.size()) {
    if (sysio::detail::Injected(sysio::Op::Write)) return false;
    OVERLAPPED at = {};
    const uint64_t where = offset < 0 ? UINT64_MAX : uint64_t(offset) + done;
    at.Offset = DWORD(where);
    at.OffsetHigh = DWORD(where >> 32);
    const DWORD n = DWORD(std::min<size_t>(data.size() - done, 1u << 30));
    DWORD wrote = 0;
    if (!WriteFile(h, data.data() + done, n, &wrote, &at)) {
      errno = sysio::ErrnoOf(GetLastError());
      return false;
    }
    if (wrote == 0) {
      errno = EIO;
      return false;
    }
    done += wrote;
  }
  return true;
}

}  // namespace

LogFile::~LogFile() {
  if (fd_ != -1) CloseHandle(handleOf(fd_));
}

bool LogFile::IsOpen() const {
  std::shared_lock lock(mu_);
  return fd_ != -1;
}

Result<size_t> LogFile::ReadAt(char* buf, size_t n, int64_t off) const {
  std::shared_lock lock(mu_);
  if (fd_ == -1) return closedError();
  size_t got = 0;
  while (got < n) {
    size_t r = 0;
    if (!sysio::ReadAt(handleOf(fd_), buf + got, n - got, uint64_t(off) + got, &r)) {
      return sysError("read", path_, errno);
    }
    if (r == 0) break;
    got += r;
  }
  return got;
}

Result<FileAttrs> LogFile::Stat() const {
  std::shared_lock lock(mu_);
  if (fd_ == -1) return closedError();
  return attrsOf(handleOf(fd_), path_);
}

Result<int64_t> LogFile::Append(std::string_view data) {
  std::shared_lock lock(mu_);
  if (fd_ == -1) return closedError();
  LARGE_INTEGER size;
  if (!GetFileSizeEx(handleOf(fd_), &size)) return sysError("seek", path_, sysio::ErrnoOf(GetLastError()));
  if (!writeAt(handleOf(fd_), data, size.QuadPart)) return sysError("write", path_, errno);
  return int64_t(size.QuadPart);
}

Result<size_t> LogFile::CopyTo(LogFile& out, size_t n, int64_t off, char* scratch, size_t scratchSize) const {
  // There is no copy inside the kernel to hand this to: it goes through
  // scratch, one bounded read and write at a time.
  size_t done = 0;
  while (done < n) {
    const size_t want = std::min(n - done, scratchSize);
    Result<size_t> got = ReadAt(scratch, want, off + int64_t(done));
    if (!got) return got.error();
    if (Error e = out.Write(std::string_view(scratch, *got))) return e;
    done += *got;
    if (*got < want) break;
  }
  return done;
}

Error LogFile::Write(std::string_view data) {
  std::shared_lock lock(mu_);
  if (fd_ == -1) return closedError();
  // Written only to files this process created and fills front to back, so
  // the file position is the end; naming the end keeps reads, which move the
  // handle's position, from putting a write elsewhere.
  if (!writeAt(handleOf(fd_), data, -1)) return sysError("write", path_, errno);
  return {};
}

Error LogFile::Sync() {
  std::shared_lock lock(mu_);
  if (fd_ == -1) return closedError();
  if (!sysio::Sync(handleOf(fd_))) return sysError("sync", path_, errno);
  return {};
}

Error LogFile::Chmod(uint32_t /*mode*/) {
  // Permission bits have no counterpart here: a saved log takes the
  // attributes and security of a new file in its folder, as base's
  // ReplaceFileContents does.
  std::shared_lock lock(mu_);
  if (fd_ == -1) return closedError();
  return {};
}

Error LogFile::Close() {
  std::unique_lock lock(mu_);
  if (fd_ == -1) return {};
  const HANDLE h = handleOf(fd_);
  fd_ = -1;
  if (!CloseHandle(h)) return sysError("close", path_, sysio::ErrnoOf(GetLastError()));
  return {};
}

Result<LogFilePtr> openLogFile(const std::string& path) {
  if (hasZero(path)) return sysError("open", path, EINVAL);
  // Backup semantics let a folder open as well, as open(2) does, so that the
  // caller's check for a regular file names the problem.
  const HANDLE h = sysio::OpenFile(path, GENERIC_READ, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_RANDOM_ACCESS | FILE_FLAG_BACKUP_SEMANTICS);
  if (h == INVALID_HANDLE_VALUE) return sysError("open", path, errno);
  return std::make_shared<LogFile>(reinterpret_cast<std::intptr_t>(h), path);
}

Result<FileAttrs> statLogPath(const std::string& path, bool* notExist) {
  if (notExist) *notExist = false;
  if (hasZero(path)) return sysError("stat", path, EINVAL);
  // Opened for its attributes only, so that nobody's access is disturbed.
  const HANDLE h = CreateFileW(sysio::WidePath(path).c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const int err = sysio::ErrnoOf(GetLastError());
    if (notExist) *notExist = err == ENOENT;
    return sysError("stat", path, err);
  }
  Result<FileAttrs> attrs = attrsOf(h, path);
  CloseHandle(h);
  return attrs;
}

Result<std::pair<LogFilePtr, std::string>> createTempLogFile(const std::string& dir, std::string_view prefix) {
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::string name = path::Join(dir, std::string(prefix) + std::to_string(randomNumber()));
    const HANDLE h = sysio::OpenFile(name, GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
    if (h != INVALID_HANDLE_VALUE) {
      return std::make_pair(std::make_shared<LogFile>(reinterpret_cast<std::intptr_t>(h), name), name);
    }
    if (errno == EEXIST) continue;
    return sysError("open", path::Join(dir, std::string(prefix) + "*"), errno);
  }
  return sysError("open", path::Join(dir, std::string(prefix) + "*"), EEXIST);
}

Error removeLogFile(const std::string& path) {
  if (!DeleteFileW(sysio::WidePath(path).c_str())) return sysError("remove", path, sysio::ErrnoOf(GetLastError()));
  return {};
}

Error replaceLogFile(const std::string& source, const std::string& destination) {
  // MOVEFILE_WRITE_THROUGH returns once the move is on disk: there is no
  // folder to flush afterwards.
  if (!sysio::Rename(source, destination)) return Errorf("rename {} {}: {}", source, destination, ErrnoText(errno));
  return {};
}

uint64_t currentProcessId() {
  return GetCurrentProcessId();
}

std::string tempDirectory() {
  wchar_t buf[MAX_PATH + 2];
  const DWORD n = GetTempPathW(MAX_PATH + 2, buf);
  if (n == 0 || n > MAX_PATH + 1) return path::Clean("C:/Windows/Temp");
  return path::Clean(sysio::Utf8(std::wstring_view(buf, n)));
}

}  // namespace tavlo
