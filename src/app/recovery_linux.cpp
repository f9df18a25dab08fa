// Where the journal lives on Linux, and its locks: flock(2), which the
// kernel drops when the last descriptor of the open file goes, so a killed
// window never leaves a folder looking owned.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "app/recovery.h"
#include "base/errno_text.h"
#include "base/path.h"

namespace tavlo::app {

namespace {

class flockLock final : public ProcessLock {
 public:
  explicit flockLock(int fd) : fd_(fd) {}
  ~flockLock() override { ::close(fd_); }
  flockLock(const flockLock&) = delete;
  flockLock& operator=(const flockLock&) = delete;

 private:
  int fd_;
};

}  // namespace

Result<std::string> RecoveryRoot() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state && path::IsAbs(state)) return path::Join(state, "tavlo/recovery");
  const char* home = std::getenv("HOME");
  if (!home || !path::IsAbs(home)) return Error("neither XDG_STATE_HOME nor HOME names a folder");
  return path::Join(home, ".local/state/tavlo/recovery");
}

Result<std::unique_ptr<ProcessLock>> TryTakeLock(const std::string& path) {
  // Close-on-exec: a program started from the window (a link's handler, the
  // updater) must not keep the lock alive after the window has gone.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Errorf("open {}: {}", path, ErrnoText(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int code = errno;
    ::close(fd);
    if (code == EWOULDBLOCK) return std::unique_ptr<ProcessLock>();
    return Errorf("lock {}: {}", path, ErrnoText(code));
  }
  return std::unique_ptr<ProcessLock>(new flockLock(fd));
}

}  // namespace tavlo::app
