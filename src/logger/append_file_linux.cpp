/*
 * Opens, appends to and closes a log file through a raw descriptor, and creates log folders one
 * path component at a time. The descriptor, marked close-on-exec, belongs to the AppendFile and is
 * closed in its destructor.
 */
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/errno_text.h"
#include "base/sys_io.h"
#include "logger/append_file.h"

namespace tavlo::logger {

Result<std::unique_ptr<AppendFile>> AppendFile::Open(const std::string& path) {
  // Non-blocking only while opening: a FIFO in the log's place with nobody
  // reading it fails at once instead of hanging the start of the program.
  int fd;
  do {
    fd = sysio::Open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Errorf("open {}: {}", path, ErrnoText(errno));
  const int flags = fcntl(fd, F_GETFL);
  // Clearing the flag again makes later writes wait rather than fail with EAGAIN; if F_GETFL
  // fails, the descriptor stays non-blocking.
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return std::unique_ptr<AppendFile>(new AppendFile(fd, path));
}

AppendFile::~AppendFile() {
  close(static_cast<int>(fd_));
}

Error AppendFile::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = sysio::Write(static_cast<int>(fd_), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Errorf("write {}: {}", path_, ErrnoText(errno));
    }
    // A short write advances past the bytes taken, and the loop writes the rest.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Error MakeDirectories(const std::string& dir) {
  struct stat st;
  if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  // Each prefix that ends before a slash is made in turn, then the whole path: "/a/b" tries "/a",
  // then "/a/b".
  for (size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos != dir.size() && dir[pos] != '/') continue;
    const std::string prefix = dir.substr(0, pos);
    if (mkdir(prefix.c_str(), 0755) == 0) continue;
    const int err = errno;
    if (err == EEXIST && stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return Errorf("mkdir {}: {}", prefix, ErrnoText(err == EEXIST ? ENOTDIR : err));
  }
  return {};
}

}  // namespace tavlo::logger
