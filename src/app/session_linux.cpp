// The session file's platform side on Linux: process ids, and flock(2) on a
// file beside session.json, which the kernel releases with the descriptor
// however the process ends.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "app/session.h"
#include "base/errno_text.h"

namespace tavlo::app {

int64_t currentProcessId() {
  return ::getpid();
}

bool processRunning(int64_t pid) {
  if (pid <= 0 || pid > INT32_MAX) return false;
  // EPERM: it runs, as another user.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

Error withSessionLock(const std::string& lockPath, const std::function<Error()>& action) {
  // Close-on-exec: a program started meanwhile must not inherit the lock.
  const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Errorf("open {}: {}", lockPath, ErrnoText(errno));
  int r = 0;
  while ((r = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
  }
  if (r != 0) {
    const int err = errno;
    ::close(fd);
    return Errorf("lock {}: {}", lockPath, ErrnoText(err));
  }
  Error result = action();
  ::close(fd);  // releases the lock
  return result;
}

}  // namespace tavlo::app
