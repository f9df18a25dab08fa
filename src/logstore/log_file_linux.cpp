#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>

#include "base/errno_text.h"
#include "base/path.h"
#include "base/sys_io.h"
#include "logstore/log_file.h"

namespace tavlo {
namespace {

// "<op> <path>: <system message>", the shape of every system failure here.
Error sysError(std::string_view op, const std::string& path, int err) {
  return Errorf("{} {}: {}", op, path, ErrnoText(err));
}

Error closedError() {
  return Error("log backing store is closed");
}

int64_t toNS(const struct timespec& ts) {
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

FileAttrs toAttrs(const struct stat& st) {
  FileAttrs a;
  a.dev = st.st_dev;
  a.ino = st.st_ino;
  a.size = st.st_size;
  a.modifiedNS = toNS(st.st_mtim);
  a.mode = st.st_mode;
  a.regular = S_ISREG(st.st_mode);
  return a;
}

bool hasZero(const std::string& s) {
  return s.find('\0') != std::string::npos;
}

uint32_t randomNumber() {
  thread_local std::mt19937 gen{std::random_device{}()};
  return gen();
}

}  // namespace

LogFile::~LogFile() {
  if (fd_ >= 0) ::close(int(fd_));
}

bool LogFile::IsOpen() const {
  std::shared_lock lock(mu_);
  return fd_ >= 0;
}

Result<size_t> LogFile::ReadAt(char* buf, size_t n, int64_t off) const {
  std::shared_lock lock(mu_);
  if (fd_ < 0) return closedError();
  size_t got = 0;
  while (got < n) {
    const ssize_t r = sysio::PRead(int(fd_), buf + got, n - got, off + int64_t(got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return sysError("read", path_, errno);
    }
    if (r == 0) break;
    got += size_t(r);
  }
  return got;
}

Result<FileAttrs> LogFile::Stat() const {
  std::shared_lock lock(mu_);
  if (fd_ < 0) return closedError();
  struct stat st;
  if (::fstat(int(fd_), &st) != 0) return sysError("stat", path_, errno);
  return toAttrs(st);
}

Result<int64_t> LogFile::Append(std::string_view data) {
  std::shared_lock lock(mu_);
  if (fd_ < 0) return closedError();
  const off_t pos = ::lseek(int(fd_), 0, SEEK_END);
  if (pos < 0) return sysError("seek", path_, errno);
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t w = sysio::Write(int(fd_), data.data() + done, data.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return sysError("write", path_, errno);
    }
    done += size_t(w);
  }
  return int64_t(pos);
}

Result<size_t> LogFile::CopyTo(LogFile& out, size_t n, int64_t off, char* scratch, size_t scratchSize) const {
  size_t done = 0;
  {
    std::shared_lock lock(mu_);
    std::shared_lock outLock(out.mu_);
    if (fd_ < 0 || out.fd_ < 0) return closedError();
    while (done < n) {
      off_t from = off + int64_t(done);
      const ssize_t r = sysio::CopyFileRange(int(fd_), &from, int(out.fd_), nullptr, n - done);
      if (r < 0) {
        if (errno == EINTR) continue;
        // Not supported between these files: go on through user space.
        if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) break;
        // Both ends are named: the cause may be the source (EIO) or the
        // destination (ENOSPC).
        return Errorf("copy {} {}: {}", path_, out.path_, ErrnoText(errno));
      }
      if (r == 0) return done;
      done += size_t(r);
    }
  }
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
  if (fd_ < 0) return closedError();
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t w = sysio::Write(int(fd_), data.data() + done, data.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return sysError("write", path_, errno);
    }
    if (w == 0) return Error("short write");
    done += size_t(w);
  }
  return {};
}

Error LogFile::Sync() {
  std::shared_lock lock(mu_);
  if (fd_ < 0) return closedError();
  int r;
  do {
    r = sysio::Sync(int(fd_));
  } while (r != 0 && errno == EINTR);
  if (r != 0) return sysError("sync", path_, errno);
  return {};
}

Error LogFile::Chmod(uint32_t mode) {
  std::shared_lock lock(mu_);
  if (fd_ < 0) return closedError();
  if (::fchmod(int(fd_), mode_t(mode)) != 0) return sysError("chmod", path_, errno);
  return {};
}

Error LogFile::Close() {
  std::unique_lock lock(mu_);
  if (fd_ < 0) return {};
  const int fd = int(fd_);
  fd_ = -1;
  // The descriptor is gone after close(2) even when it reports an error, so
  // it is never retried.
  if (::close(fd) != 0 && errno != EINTR) return sysError("close", path_, errno);
  return {};
}

Result<LogFilePtr> openLogFile(const std::string& path) {
  if (hasZero(path)) return sysError("open", path, EINVAL);
  // O_NONBLOCK keeps a FIFO named like a log from hanging the caller; it is
  // cleared at once because regular files ignore it anyway.
  int fd;
  do {
    fd = sysio::Open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return sysError("open", path, errno);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
  return std::make_shared<LogFile>(fd, path);
}

Result<FileAttrs> statLogPath(const std::string& path, bool* notExist) {
  if (notExist) *notExist = false;
  if (hasZero(path)) return sysError("stat", path, EINVAL);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    const int err = errno;
    if (notExist) *notExist = err == ENOENT || err == ENOTDIR;
    return sysError("stat", path, err);
  }
  return toAttrs(st);
}

Result<std::pair<LogFilePtr, std::string>> createTempLogFile(const std::string& dir, std::string_view prefix) {
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::string name = path::Join(dir, std::string(prefix) + std::to_string(randomNumber()));
    const int fd = sysio::Open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return std::make_pair(std::make_shared<LogFile>(fd, name), name);
    if (errno == EEXIST || errno == EINTR) continue;
    return sysError("open", path::Join(dir, std::string(prefix) + "*"), errno);
  }
  return sysError("open", path::Join(dir, std::string(prefix) + "*"), EEXIST);
}

Error removeLogFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return sysError("remove", path, errno);
  return {};
}

Error replaceLogFile(const std::string& source, const std::string& destination) {
  int r;
  do {
    r = sysio::Rename(source.c_str(), destination.c_str());
  } while (r != 0 && errno == EINTR);
  if (r != 0) return Errorf("rename {} {}: {}", source, destination, ErrnoText(errno));
  // Without the folder's fsync the rename itself may be lost in a crash,
  // which would bring the old log back. It is done as well as it can be but
  // never reported: the move has happened and the caller must switch to the
  // new file, or its view of the log would no longer match the disk.
  const std::string dir = path::Dir(destination);
  int fd;
  do {
    fd = sysio::Open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return {};
  do {
    r = sysio::Sync(fd);
  } while (r != 0 && errno == EINTR);
  ::close(fd);
  return {};
}

uint64_t currentProcessId() {
  return uint64_t(::getpid());
}

std::string tempDirectory() {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::temp_directory_path(ec);
  if (!ec && !p.empty()) return path::Clean(p.string());
  // The configured folder is not usable: name it anyway, so that creating a
  // file there fails with a message that says which folder is missing,
  // instead of quietly writing elsewhere.
  const char* env = std::getenv("TMPDIR");
  return env && *env ? path::Clean(env) : "/tmp";
}

}  // namespace tavlo
