#include <cerrno>

#include "base/errno_text.h"
#include "base/sys_io_windows.h"
#include "logger/append_file.h"

namespace tavlo::logger {

namespace {

HANDLE handleOf(std::intptr_t fd) {
  return reinterpret_cast<HANDLE>(fd);
}

}  // namespace

Result<std::unique_ptr<AppendFile>> AppendFile::Open(const std::string& path) {
  // Append-only access: every write lands at the end of the file, even when
  // another program appends to it too. Read, write and delete sharing let
  // anyone read, rotate or delete the log while it is open.
  const HANDLE h = sysio::OpenFile(path, FILE_APPEND_DATA | SYNCHRONIZE, OPEN_ALWAYS);
  if (h == INVALID_HANDLE_VALUE) return Errorf("open {}: {}", path, ErrnoText(errno));
  return std::unique_ptr<AppendFile>(new AppendFile(reinterpret_cast<std::intptr_t>(h), path));
}

AppendFile::~AppendFile() {
  CloseHandle(handleOf(fd_));
}

Error AppendFile::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    size_t n = 0;
    if (!sysio::Write(handleOf(fd_), bytes.data(), bytes.size(), &n)) {
      return Errorf("write {}: {}", path_, ErrnoText(errno));
    }
    bytes.remove_prefix(n);
  }
  return {};
}

Error MakeDirectories(const std::string& dir) {
  std::string failedAt;
  if (const int err = sysio::MakeDirectories(dir, &failedAt)) return Errorf("mkdir {}: {}", failedAt, ErrnoText(err));
  return {};
}

}  // namespace tavlo::logger
