/*
 * Windows counterparts of the sys_io wrappers. Each file call first asks the shared fault plan
 * through planned(), then calls the Win32 function; on failure it turns GetLastError into an errno
 * value through ErrnoOf, so callers test a bool or INVALID_HANDLE_VALUE and read errno as on
 * Linux. Paths arrive as UTF-8 with either slash, and WidePath turns them into UTF-16 with
 * backslashes. Read and write counts are capped per call, so callers loop on the count returned.
 * MakeDirectories and Identify call no planned() and are never failed by a plan.
 */
#include "base/sys_io_windows.h"

#include <algorithm>
#include <cerrno>
#include <limits>

#include "base/path_os.h"
#include "base/sys_io.h"

namespace tavlo::sysio {

namespace {

// Fails the call (errno set) when the plan says so.
bool planned(Op op) {
  return detail::Injected(op) != 0;
}

// Always returns false, so callers can write return failed(). It reads the last Win32 error, so it
// must run before any other Win32 call.
bool failed() {
  errno = ErrnoOf(GetLastError());
  return false;
}

// ReadFile and WriteFile take a 32-bit count.
DWORD chunk(size_t n) {
  // 1u << 30 is 1 GiB, within the DWORD range; a larger request is served in parts, with the
  // smaller count returned.
  return static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
}

}  // namespace

std::wstring Wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  // Inputs longer than INT_MAX are cut to that length because the API takes an int count. The
  // first call measures the output and the second fills it.
  const int len = static_cast<int>(std::min<size_t>(utf8.size(), std::numeric_limits<int>::max()));
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), len, nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), len, out.data(), n);
  return out;
}

std::string Utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int len = static_cast<int>(std::min<size_t>(wide.size(), std::numeric_limits<int>::max()));
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), len, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), len, out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring WidePath(std::string_view utf8) {
  std::wstring w = Wide(utf8);
  // Every Win32 path call gets backslashes, so "C:/a/b" becomes "C:\a\b".
  std::replace(w.begin(), w.end(), L'/', L'\\');
  return w;
}

int ErrnoOf(DWORD e) {
  switch (e) {
    case ERROR_SUCCESS:
      return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_UNIT:
    case ERROR_NOT_READY:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_CANNOT_MAKE:
    case ERROR_PRIVILEGE_NOT_HELD:
      return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_BUSY:
      return EBUSY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_NOT_SUPPORTED:
    case ERROR_CALL_NOT_IMPLEMENTED:
      return ENOSYS;
    // Any code not listed is reported as a generic I/O error.
    default:
      return EIO;
  }
}

HANDLE OpenFile(std::string_view path, DWORD access, DWORD disposition, DWORD flags) {
  if (planned(Op::Open)) return INVALID_HANDLE_VALUE;
  // An embedded NUL would cut the name short once it reaches the NUL-terminated Win32 string, so
  // it is refused before the call.
  if (path.find('\0') != std::string_view::npos) {
    errno = EINVAL;
    return INVALID_HANDLE_VALUE;
  }
  // Full sharing keeps this handle from blocking other programs that read, write, rename or delete
  // the file.
  const HANDLE h = CreateFileW(WidePath(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, disposition, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) failed();
  return h;
}

// *got is zeroed first so that a failed or planned failure reports no bytes.
bool Read(HANDLE h, void* buf, size_t n, size_t* got) {
  *got = 0;
  if (planned(Op::Read)) return false;
  DWORD done = 0;
  if (!ReadFile(h, buf, chunk(n), &done, nullptr)) return failed();
  *got = done;
  return true;
}

bool ReadAt(HANDLE h, void* buf, size_t n, std::uint64_t offset, size_t* got) {
  *got = 0;
  if (planned(Op::Read)) return false;
  OVERLAPPED at = {};
  // The 64-bit offset is split across OVERLAPPED's two 32-bit halves: 0x100000010 gives OffsetHigh
  // 1 and Offset 0x10.
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD done = 0;
  if (!ReadFile(h, buf, chunk(n), &done, &at)) {
    if (GetLastError() == ERROR_HANDLE_EOF) return true;  // at or past the end: nothing to read
    return failed();
  }
  *got = done;
  return true;
}

bool Write(HANDLE h, const void* buf, size_t n, size_t* wrote) {
  *wrote = 0;
  if (planned(Op::Write)) return false;
  DWORD done = 0;
  if (!WriteFile(h, buf, chunk(n), &done, nullptr)) return failed();
  *wrote = done;
  return true;
}

bool Sync(HANDLE h) {
  if (planned(Op::Sync)) return false;
  return FlushFileBuffers(h) ? true : failed();
}

bool Rename(std::string_view from, std::string_view to) {
  if (planned(Op::Rename)) return false;
  // MOVEFILE_WRITE_THROUGH returns only once the move is on disk, and MOVEFILE_REPLACE_EXISTING
  // lets it take an existing target's place.
  return MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
             ? true
             : failed();
}

// Creates each folder of dir in turn, shortest prefix first, skipping the root and empty
// components. On failure it stores the failing prefix in failedAt and returns an errno value; it
// returns 0 when done. For "C:/a//b" it tries "C:/a", then "C:/a//b".
int MakeDirectories(std::string_view dir, std::string* failedAt) {
  const std::string s = path::os::Slashes(dir);
  const size_t root = path::os::RootLength(s);
  // pos runs up to s.size() inclusive, so the last component, which has no trailing slash, is
  // created too.
  for (size_t pos = root; pos <= s.size(); ++pos) {
    if (pos != s.size() && s[pos] != '/') continue;
    if (pos == root || s[pos - 1] == '/') continue;  // the root itself, or "a//b"
    const std::string prefix = s.substr(0, pos);
    if (CreateDirectoryW(WidePath(prefix).c_str(), nullptr)) continue;
    const DWORD e = GetLastError();
    const DWORD attributes = GetFileAttributesW(WidePath(prefix).c_str());
    // A prefix that already exists as a folder counts as success, whatever CreateDirectoryW
    // reported.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
    *failedAt = prefix;
    // Something other than a folder sits at that prefix, so it is reported as ENOTDIR rather than
    // EEXIST.
    return e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS ? ENOTDIR : ErrnoOf(e);
  }
  return 0;
}

bool Identify(HANDLE h, FileIdentity* id) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return failed();
  id->volume = info.dwVolumeSerialNumber;
  // The file index comes in two 32-bit halves, joined here into one 64-bit value with the high
  // half shifted up.
  id->index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

}  // namespace tavlo::sysio
