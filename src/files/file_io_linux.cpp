/*
 * Implements the file_io interface with POSIX calls: Stat and InputFile::Info turn a stat record
 * into FileInfo, opens and reads go through sysio, and WriteWhole hands the replacement to
 * fsx::ReplaceFileContents. Every error is only the system's message text for the errno value, and
 * a path with an embedded NUL is rejected with EINVAL before any call.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "base/replace_file.h"
#include "base/sys_io.h"
#include "files/file_io.h"

namespace tavlo::files::io {

namespace {

Error osError(int code) {
  return Error(std::generic_category().message(code));
}

// A path with an embedded NUL cannot be handed to the kernel: it would name a
// different, shorter path.
bool hasNul(std::string_view path) {
  return path.find('\0') != std::string_view::npos;
}

FileInfo infoOf(const struct stat& st) {
  FileInfo info;
  info.regular = S_ISREG(st.st_mode);
  info.directory = S_ISDIR(st.st_mode);
  // A negative st_size is reported as 0; the time is whole seconds times 10^9 plus the nanosecond
  // part.
  info.size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  info.modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return info;
}

}  // namespace

StatResult Stat(std::string_view path) {
  StatResult r;
  if (hasNul(path)) {
    r.error = osError(EINVAL);
    return r;
  }
  struct stat st {};
  if (::stat(std::string(path).c_str(), &st) != 0) {
    const int code = errno;
    r.error = osError(code);
    // A file standing where a folder of the path should be means the entry
    // cannot exist either.
    r.notExist = code == ENOENT || code == ENOTDIR;
    return r;
  }
  r.info = infoOf(st);
  return r;
}

Result<InputFile> InputFile::Open(std::string_view path, bool nonBlocking) {
  if (hasNul(path)) return osError(EINVAL);
  int flags = O_RDONLY | O_CLOEXEC;
  if (nonBlocking) flags |= O_NONBLOCK;
  int fd;
  // Retried only on EINTR; any other failure returns the errno text.
  do {
    fd = sysio::Open(std::string(path).c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return osError(errno);
  return InputFile(fd);
}

InputFile::InputFile(InputFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  // The self check keeps a self-move from closing the descriptor it is about to keep.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<FileInfo> InputFile::Info() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return osError(errno);
  return infoOf(st);
}

Result<std::string> InputFile::ReadAll(uint64_t limit) {
  // One byte past limit is allowed so an over-long file shows as size limit + 1; the default limit
  // makes cap UINT64_MAX without overflow.
  const uint64_t cap = limit + 1;
  std::string data;
  struct stat st {};
  if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    // A 10-byte file with limit 4 reserves min(11, 5) = 5 bytes.
    data.reserve(static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(st.st_size) + 1, cap)));
  }
  char buf[64 * 1024];
  while (data.size() < cap) {
    // Each read asks for at most the buffer size and never beyond cap, so data never exceeds limit
    // + 1 bytes.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof buf, cap - data.size()));
    const ssize_t n = sysio::Read(fd_, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return osError(errno);
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  return data;
}

Error WriteWhole(std::string_view path, std::string_view content) {
  if (hasNul(path)) return osError(EINVAL);
  if (fsx::ReplaceFailure failure = fsx::ReplaceFileContents(std::string(path), content, 0644)) {
    return Error(failure.Cause());
  }
  return {};
}

}  // namespace tavlo::files::io
