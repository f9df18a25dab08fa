#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "base/errno_text.h"
#include "base/path.h"
#include "settings/file_io.h"
#include "updater/os.h"
#include "updater/updater.h"

namespace tavlo::updater {

namespace {

std::string listText(const std::vector<std::string>& v) {
  std::string s = "[";
  for (size_t i = 0; i < v.size(); ++i) s += (i ? " " : "") + v[i];
  return s + "]";
}

// argv for execv, built before fork: the child may only call
// async-signal-safe functions.
struct Argv {
  std::vector<std::string> strings;
  std::vector<char*> ptrs;
  Argv(const std::string& exe, const std::vector<std::string>& args) : strings{exe} {
    strings.insert(strings.end(), args.begin(), args.end());
    for (auto& s : strings) ptrs.push_back(s.data());
    ptrs.push_back(nullptr);
  }
};

// In the child after fork: standard streams, then every other descriptor
// closed on exec so the updater inherits nothing of the host.
void childStreams(int in, int out, int err) {
  ::dup2(in, 0);
  ::dup2(out, 1);
  ::dup2(err, 2);
  ::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */);
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// "exit status N" or "signal: killed", as the check's error text.
Error waitStatusError(int status) {
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return {};
    return Errorf("exit status {}", WEXITSTATUS(status));
  }
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    return Errorf("signal: {}", sig == SIGKILL ? "killed" : sigdescr_np(sig) ? sigdescr_np(sig) : "unknown");
  }
  return Error("wait: unexpected status");
}

int reap(int pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

class runningCheck final : public checkProcess {
 public:
  runningCheck(int pid, int out, int err, Deadline deadline)
      : pid_(pid), out_(out), err_(err), deadline_(std::move(deadline)) {}
  ~runningCheck() override {
    closeFd(out_);
    closeFd(err_);
  }

  int PID() const override { return pid_; }

  std::pair<processOutput, Error> Wait() override {
    processOutput o;
    bool killed = false;
    while (out_ >= 0 || err_ >= 0) {
      pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline_.At - std::chrono::steady_clock::now());
      // Cancellation is looked at every 100 ms; the deadline exactly.
      int wait = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(left.count(), 100)));
      if (killed) wait = -1;
      const int n = ::poll(fds, 2, wait);
      if (n < 0 && errno != EINTR) break;
      if (!killed && (deadline_.Exceeded() || deadline_.Stop.stop_requested())) {
        // The whole group: a script's own children would keep the pipes open.
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        killed = true;
        closeFd(out_);
        closeFd(err_);
        break;
      }
      if (n <= 0) continue;
      drain(fds[0], out_, o.Stdout);
      drain(fds[1], err_, o.Stderr);
    }
    const int status = reap(pid_);
    Error err = status < 0 ? Error("wait: " + ErrnoText(errno)) : waitStatusError(status);
    if (err) {
      sink().Errorf("[Updater] Check process completed with error: pid={} error={}", pid_, err);
    } else {
      sink().Debugf("[Updater] Check process completed successfully: pid={}", pid_);
    }
    return {o, err};
  }

 private:
  static void drain(const pollfd& p, int& fd, std::string& into) {
    if (fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) return;
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      closeFd(fd);
    }
  }

  int pid_;
  int out_, err_;
  Deadline deadline_;
};

// Updaters held at their gate. Until the gate opens such a child is still a
// copy of this process, running this executable: it must not be taken for
// another instance of the application.
std::mutex heldMu;
std::set<int> held;

void setHeld(int pid, bool on) {
  std::lock_guard lock(heldMu);
  if (on) {
    held.insert(pid);
  } else {
    held.erase(pid);
  }
}

bool isHeld(int pid) {
  std::lock_guard lock(heldMu);
  return held.count(pid) != 0;
}

// An updater forked and waiting at its gate: one byte on the pipe lets it
// exec, end of file (the host closed the pipe or died) makes it exit 127.
class gatedProcess final : public processHandle {
 public:
  gatedProcess(int pid, int gate) : pid_(pid), gate_(gate) { setHeld(pid_, true); }
  ~gatedProcess() override {
    closeFd(gate_);
    setHeld(pid_, false);
  }

  int PID() const override { return pid_; }

  Error Resume() override {
    if (gate_ < 0) return Errorf("resume updater process {}: gate is closed", pid_);
    const char go = 'g';
    ssize_t n;
    while ((n = ::write(gate_, &go, 1)) < 0 && errno == EINTR) {
    }
    const int err = errno;
    closeFd(gate_);
    setHeld(pid_, false);
    if (n != 1) return Errorf("resume updater process {}: {}", pid_, ErrnoText(err));
    return {};
  }

  Error Kill() override {
    closeFd(gate_);
    if (::kill(pid_, SIGKILL) != 0 && errno != ESRCH) return Errorf("kill process {}: {}", pid_, ErrnoText(errno));
    reap(pid_);
    reaped_ = true;
    return {};
  }

  Error Release() override {
    if (reaped_) return {};
    // Not waited for; a detached reaper keeps it from lingering as a zombie
    // while this process still runs.
    std::thread([pid = pid_] { reap(pid); }).detach();
    reaped_ = true;
    return {};
  }

 private:
  int pid_;
  int gate_;
  bool reaped_ = false;
};

int pidfdOpen(int pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

bool ended(int pidfd, int timeoutMs) {
  pollfd p{pidfd, POLLIN, 0};
  int n;
  while ((n = ::poll(&p, 1, timeoutMs)) < 0 && errno == EINTR) {
  }
  return n > 0;
}

// The executable of a process as /proc shows it; a replaced file reads as
// "<path> (deleted)", which still names the same program.
Result<std::string> processImagePath(int pid) {
  std::error_code ec;
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::string target = std::filesystem::read_symlink(link, ec).string();
  if (ec) return Error(ec.message()).Wrap("readlink " + link);
  constexpr std::string_view deleted = " (deleted)";
  if (target.size() > deleted.size() && target.ends_with(deleted)) target.resize(target.size() - deleted.size());
  return target;
}

}  // namespace

Result<std::unique_ptr<checkProcess>> startCheckProcess(const Deadline& deadline, const Paths& paths,
                                                        const std::vector<std::string>& args) {
  Argv argv(paths.UpdaterExe, args);
  int outPipe[2], errPipe[2], execPipe[2];
  const int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (devnull < 0 || ::pipe2(outPipe, O_CLOEXEC) != 0) return Error(ErrnoText(errno)).Wrap("pipe");
  if (::pipe2(errPipe, O_CLOEXEC) != 0 || ::pipe2(execPipe, O_CLOEXEC) != 0) {
    return Error(ErrnoText(errno)).Wrap("pipe");
  }
  const std::string dir = paths.UpdaterDir;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    childStreams(devnull, outPipe[1], errPipe[1]);
    int err = 0;
    if (::chdir(dir.c_str()) != 0) {
      err = errno;
    } else {
      ::execv(argv.ptrs[0], argv.ptrs.data());
      err = errno;
    }
    (void)!::write(execPipe[1], &err, sizeof err);
    ::_exit(127);
  }
  const int forkErr = errno;
  ::close(devnull);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  ::close(execPipe[1]);
  Error startErr;
  if (pid < 0) {
    startErr = Errorf("fork/exec {}: {}", paths.UpdaterExe, ErrnoText(forkErr));
  } else {
    int childErr = 0;
    ssize_t n;
    while ((n = ::read(execPipe[0], &childErr, sizeof childErr)) < 0 && errno == EINTR) {
    }
    if (n == sizeof childErr) {
      reap(pid);
      startErr = Errorf("fork/exec {}: {}", paths.UpdaterExe, ErrnoText(childErr));
    }
  }
  ::close(execPipe[0]);
  if (startErr) {
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    sink().Errorf("[Updater] Failed to start check process: exe={} dir={} args={} error={}", paths.UpdaterExe,
                  paths.UpdaterDir, listText(args), startErr);
    return startErr;
  }
  sink().Debugf("[Updater] Check process started: pid={}", pid);
  return std::unique_ptr<checkProcess>(new runningCheck(pid, outPipe[0], errPipe[0], deadline));
}

Result<std::unique_ptr<processHandle>> startUpgradeProcess(const Paths& paths, const std::vector<std::string>& args) {
  Argv argv(paths.UpdaterExe, args);
  auto fail = [&](Error e) {
    sink().Errorf("[Updater] Failed to start upgrade process: exe={} dir={} args={} error={}", paths.UpdaterExe,
                  paths.UpdaterDir, listText(args), e);
    return e;
  };
  // The program runs only after the gate opens, too late to report a bad
  // file: check now that it can be run at all.
  if (::access(paths.UpdaterExe.c_str(), X_OK) != 0) {
    return fail(Errorf("fork/exec {}: {}", paths.UpdaterExe, ErrnoText(errno)));
  }
  int gate[2];
  const int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devnull < 0) return fail(Error(ErrnoText(errno)).Wrap("open /dev/null"));
  if (::pipe2(gate, O_CLOEXEC) != 0) {
    ::close(devnull);
    return fail(Error(ErrnoText(errno)).Wrap("pipe"));
  }
  const std::string dir = paths.UpdaterDir;
  const pid_t pid = ::fork();
  if (pid == 0) {
    // A session of its own: the updater outlives this process and its
    // terminal, like a new process group on the host's original platform.
    ::setsid();
    // SIGPIPE is a valid signal and SIG_DFL a valid action: this cannot fail.
    (void)::signal(SIGPIPE, SIG_DFL);
    const int gateFd = gate[0];
    ::close(gate[1]);
    childStreams(devnull, devnull, devnull);
    char go = 0;
    ssize_t n;
    while ((n = ::read(gateFd, &go, 1)) < 0 && errno == EINTR) {
    }
    if (n != 1 || ::chdir(dir.c_str()) != 0) ::_exit(127);
    ::execv(argv.ptrs[0], argv.ptrs.data());
    ::_exit(127);
  }
  const int forkErr = errno;
  ::close(devnull);
  ::close(gate[0]);
  if (pid < 0) {
    ::close(gate[1]);
    return fail(Errorf("fork/exec {}: {}", paths.UpdaterExe, ErrnoText(forkErr)));
  }
  return std::unique_ptr<processHandle>(new gatedProcess(pid, gate[1]));
}

bool sameApplicationExecutable(const std::string& a, const std::string& b) {
  if (cleanAbsolutePath(a) == cleanAbsolutePath(b)) return true;
  struct stat sa {
  }, sb{};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

Result<std::vector<int>> otherApplicationProcesses(const std::string& exe) {
  DIR* proc = ::opendir("/proc");
  if (!proc) return Error("opendir /proc: " + ErrnoText(errno)).Wrap("enumerate application processes");
  const std::string name = path::Base(exe);
  const int self = ::getpid();
  std::vector<int> found;
  int readErr = 0;
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(proc);
    if (!e) {
      readErr = errno;
      break;
    }
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (*end != '\0' || pid <= 0 || pid == self || isHeld(static_cast<int>(pid))) continue;
    auto image = processImagePath(static_cast<int>(pid));
    // Gone meanwhile, a kernel thread, or another user's process that could
    // not be ended anyway.
    if (!image) continue;
    if (path::Base(*image) != name) continue;
    if (sameApplicationExecutable(exe, *image)) found.push_back(static_cast<int>(pid));
  }
  ::closedir(proc);
  if (readErr != 0) return Error("readdir /proc: " + ErrnoText(readErr)).Wrap("read application process snapshot");
  return found;
}

Error terminateOtherApplicationInstances(const std::string& exe, std::chrono::milliseconds wait) {
  auto pids = otherApplicationProcesses(exe);
  if (!pids) return pids.error();
  std::vector<Error> failures;
  std::vector<std::pair<int, int>> open;  // pid, pidfd
  for (int pid : *pids) {
    const int fd = pidfdOpen(pid);
    if (fd < 0) {
      if (errno == ESRCH) continue;  // ended meanwhile
      failures.push_back(Errorf("open application process {}: {}", pid, ErrnoText(errno)));
      continue;
    }
    // The id may have been reused between the scan and the open: the handle
    // must still name the same program.
    auto image = processImagePath(pid);
    if (!image) {
      if (!ended(fd, 0)) failures.push_back(Errorf("identify application process {}: {}", pid, image.error()));
      ::close(fd);
      continue;
    }
    if (!sameApplicationExecutable(exe, *image)) {
      ::close(fd);
      continue;
    }
    open.emplace_back(pid, fd);
  }
  for (auto [pid, fd] : open) {
    if (ended(fd, 0)) continue;
    if (::syscall(SYS_pidfd_send_signal, fd, SIGTERM, nullptr, 0) != 0 && errno != ESRCH && !ended(fd, 0)) {
      failures.push_back(Errorf("terminate application process {}: {}", pid, ErrnoText(errno)));
    }
  }
  for (auto [pid, fd] : open) {
    if (!ended(fd, static_cast<int>(wait.count()))) {
      failures.push_back(Errorf("wait for application process {}: result {:#x}", pid, 0x102));
    }
  }
  for (auto [pid, fd] : open) ::close(fd);
  return Join(failures);
}

void scheduleApplicationExit(std::chrono::milliseconds delay) {
  std::thread([delay] {
    std::this_thread::sleep_for(delay);
    sink().Infof("[Updater] Exiting application after update installation start");
    ::_exit(0);
  }).detach();
}

namespace {

// Where the lock file lives: $XDG_RUNTIME_DIR, else the settings folder.
Result<std::string> autoCheckLockPath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime && path::IsAbs(runtime)) return path::Join(runtime, kAutoCheckLockName);
  auto settingsPath = settings::Path();
  if (!settingsPath) return settingsPath.error();
  return path::Join(path::Dir(*settingsPath), kAutoCheckLockName);
}

}  // namespace

Error withAutoCheckLock(const std::function<Error()>& action) {
  auto lockPath = autoCheckLockPath();
  if (!lockPath) return lockPath.error().Wrap("create automatic update mutex");
  if (Error e = settings::makeDirectories(path::Dir(*lockPath), 0755)) return e.Wrap("create automatic update mutex");
  const int fd = ::open(lockPath->c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Errorf("create automatic update mutex: open {}: {}", *lockPath, ErrnoText(errno));
  // The lock belongs to this open file description: a holder that dies
  // releases it with its descriptors, like an abandoned mutex.
  int r;
  while ((r = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
  }
  if (r != 0) {
    const int err = errno;
    ::close(fd);
    return Errorf("wait for automatic update mutex: flock {}: {}", *lockPath, ErrnoText(err));
  }
  Error result = action();
  ::flock(fd, LOCK_UN);
  ::close(fd);
  return result;
}

namespace os {

Result<std::string> executablePath() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Error(ec.message()).Wrap("readlink /proc/self/exe");
  return exe.string();
}

Result<std::string> resolveLinks(const std::string& p) {
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::canonical(p, ec);
  if (ec) return Error(ec.message());
  return real.string();
}

Result<bool> isDirectory(const std::string& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return Errorf("stat {}: {}", p, ErrnoText(errno));
  return S_ISDIR(st.st_mode);
}

Error removeFile(const std::string& p) {
  if (::unlink(p.c_str()) != 0 && errno != ENOENT) return Errorf("remove {}: {}", p, ErrnoText(errno));
  return {};
}

}  // namespace os

}  // namespace tavlo::updater
