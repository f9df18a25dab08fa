// Windows side of ReplaceFileContents: the new content goes to a temporary
// file beside the target, is flushed with FlushFileBuffers, and is moved over
// the target with MoveFileExW(MOVEFILE_REPLACE_EXISTING |
// MOVEFILE_WRITE_THROUGH), which returns only once the move itself is on
// disk, so there is no folder to sync afterwards. Permission bits have no
// meaning here: the replaced file's attributes and security come from the
// temporary file, which inherits the folder's, as a new file would.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "base/errno_text.h"
#include "base/replace_file.h"
#include "base/sys_io.h"
#include "base/sys_io_windows.h"

namespace tavlo::fsx {

namespace {

ReplaceFailure fail(std::string step, std::string path, int code) {
  return ReplaceFailure{std::move(step), std::move(path), code};
}

bool isSeparator(char c) {
  return c == '/' || c == '\\';
}

std::string folderOf(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  // "C:\x" and "\x": the folder keeps its separator, it is the root.
  if (slash == 0 || (slash == 2 && path[1] == ':')) return path.substr(0, slash + 1);
  return path.substr(0, slash);
}

std::string inFolder(std::string folder, std::string_view name) {
  if (!folder.empty() && !isSeparator(folder.back())) folder += '/';
  folder += name;
  return folder;
}

// The file a symbolic link finally names, so that the link stays a link and
// its target is replaced; the path itself for anything else.
std::string resolveLinks(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(sysio::WidePath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return path;
  const HANDLE h = CreateFileW(sysio::WidePath(path).c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return path;
  std::wstring target(MAX_PATH, L'\0');
  DWORD n = GetFinalPathNameByHandleW(h, target.data(), static_cast<DWORD>(target.size()), FILE_NAME_NORMALIZED);
  if (n >= target.size()) {
    target.resize(n + 1);
    n = GetFinalPathNameByHandleW(h, target.data(), static_cast<DWORD>(target.size()), FILE_NAME_NORMALIZED);
  }
  CloseHandle(h);
  if (n == 0 || n >= target.size()) return path;
  target.resize(n);
  return sysio::Utf8(target);
}

bool writeAll(HANDLE h, std::string_view content, size_t* written = nullptr) {
  size_t done = 0;
  if (written) *written = 0;
  while (done < content.size()) {
    // Bounded writes: one call per mebibyte keeps a failing device's
    // report close to where it happened.
    size_t n = 0;
    if (!sysio::Write(h, content.data() + done, std::min<size_t>(content.size() - done, 1 << 20), &n)) return false;
    done += n;
    if (written) *written = done;
  }
  return true;
}

// Rewrites a file in place: the new bytes over the old, then the length.
// touched tells whether the file may have changed before a failure.
int overwriteInPlace(const std::string& path, std::string_view content, bool& touched) {
  touched = false;
  const HANDLE h = sysio::OpenFile(path, GENERIC_WRITE, OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE) return errno;
  int code = 0;
  size_t written = 0;
  if (!writeAll(h, content, &written)) {
    code = errno;
    touched = written > 0;
  } else {
    touched = true;
    if (!SetEndOfFile(h)) {
      code = sysio::ErrnoOf(GetLastError());
    } else if (!sysio::Sync(h)) {
      code = errno;
    }
  }
  CloseHandle(h);
  return code;
}

bool processRuns(unsigned long pid) {
  const HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  // A process we may not look at still runs.
  if (!h) return GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  const bool running = GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
  CloseHandle(h);
  return running;
}

// A name that no other save of this process picks at the same moment.
std::string tempName(const std::string& folder) {
  static thread_local std::mt19937 random(std::random_device{}() ^ GetCurrentThreadId());
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string name = std::string(kTempPrefix) + std::to_string(GetCurrentProcessId()) + "-";
  for (int i = 0; i < 6; i++) name += kLetters[random() % (sizeof kLetters - 1)];
  return inFolder(folder, name);
}

}  // namespace

std::string ReplaceFailure::Cause() const {
  if (code == kNotRegularFile) return "not a regular file";
  return ErrnoText(code);
}

void RemoveStaleTemps(const std::string& folder, std::string_view prefixView) {
  const std::string prefix(prefixView);
  WIN32_FIND_DATAW entry;
  const HANDLE find = FindFirstFileW(sysio::WidePath(inFolder(folder, prefix + "*")).c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return;
  std::vector<std::string> stale;
  do {
    const std::string name = sysio::Utf8(entry.cFileName);
    if (!name.starts_with(prefix)) continue;
    const char* digits = name.c_str() + prefix.size();
    char* end = nullptr;
    const unsigned long pid = std::strtoul(digits, &end, 10);
    if (end == digits || *end != '-' || pid == 0) continue;
    if (pid == GetCurrentProcessId() || processRuns(pid)) continue;
    stale.push_back(inFolder(folder, name));
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  for (const std::string& path : stale) DeleteFileW(sysio::WidePath(path).c_str());
}

ReplaceFailure ReplaceFileContents(const std::string& path, std::string_view content, unsigned /*newMode*/) {
  if (path.find('\0') != std::string::npos) return fail("open", path, EINVAL);
  const std::string target = resolveLinks(path);
  const std::string folder = folderOf(target);

  bool exists = false;
  DWORD links = 1;
  {
    // Opened for its attributes only, sharing everything: a program that
    // holds the file open is never disturbed by a look.
    const HANDLE h = CreateFileW(sysio::WidePath(target).c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      BY_HANDLE_FILE_INFORMATION info;
      const DWORD type = GetFileType(h);
      const bool known = GetFileInformationByHandle(h, &info);
      CloseHandle(h);
      if (type != FILE_TYPE_DISK) return fail("open", path, kNotRegularFile);
      if (known && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return fail("open", path, EISDIR);
      exists = true;
      if (known) links = info.nNumberOfLinks;
    }
  }

  RemoveStaleTemps(folder, kTempPrefix);
  std::string temp;
  HANDLE h = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; attempt++) {
    temp = tempName(folder);
    h = sysio::OpenFile(temp, GENERIC_WRITE, CREATE_NEW);
    if (h == INVALID_HANDLE_VALUE && errno != EEXIST) break;
  }
  if (h == INVALID_HANDLE_VALUE) return fail("open", path, errno);
  auto abandon = [&](std::string step, int code) {
    CloseHandle(h);
    DeleteFileW(sysio::WidePath(temp).c_str());
    return fail(std::move(step), path, code);
  };
  if (!writeAll(h, content)) return abandon("write", errno);
  if (!sysio::Sync(h)) return abandon("sync", errno);
  if (!CloseHandle(h)) {
    const int code = sysio::ErrnoOf(GetLastError());
    DeleteFileW(sysio::WidePath(temp).c_str());
    return fail("close", path, code);
  }

  if (exists && links > 1) {
    // Every name of the file must see the new content, so it is written in
    // place; should that fail half-way, the flushed copy takes the file's
    // place. A failure before the first byte leaves the old content alone.
    bool touched = false;
    if (const int code = overwriteInPlace(target, content, touched)) {
      if (!touched || !sysio::Rename(temp, target)) DeleteFileW(sysio::WidePath(temp).c_str());
      return fail("write", path, code);
    }
    DeleteFileW(sysio::WidePath(temp).c_str());
    return {};
  }

  if (!sysio::Rename(temp, target)) {
    const int code = errno;
    DeleteFileW(sysio::WidePath(temp).c_str());
    return fail("rename", path, code);
  }
  return {};
}

}  // namespace tavlo::fsx
