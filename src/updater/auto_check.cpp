#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "base/errno_text.h"
#include "base/path.h"
#include "updater/updater.h"

namespace tavlo::updater {

namespace {

struct StateRead {
  std::string bytes;
  bool exists = false;
  Error error;
};

StateRead readState(const std::string& p) {
  StateRead r;
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) r.error = Errorf("open {}: {}", p, ErrnoText(errno));
    return r;
  }
  r.exists = true;
  char buf[256];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      r.error = Errorf("read {}: {}", p, ErrnoText(errno));
      break;
    }
    if (n == 0) break;
    r.bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return r;
}

Error writeState(const std::string& p, std::string_view bytes) {
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Errorf("open {}: {}", p, ErrnoText(errno));
  size_t off = 0;
  while (off < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return Errorf("write {}: {}", p, ErrnoText(err));
    }
    off += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return Errorf("close {}: {}", p, ErrnoText(errno));
  return {};
}

Error makeDirs(const std::string& dir) {
  if (dir.empty() || dir == "/" || dir == ".") return {};
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    return S_ISDIR(st.st_mode) ? Error() : Errorf("mkdir {}: {}", dir, ErrnoText(ENOTDIR));
  }
  if (Error e = makeDirs(path::Dir(dir))) return e;
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return Errorf("mkdir {}: {}", dir, ErrnoText(errno));
  return {};
}

int digits(std::string_view s, size_t pos, size_t n) {
  if (pos + n > s.size()) return -1;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

}  // namespace

std::string formatTimestamp(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  time_t secs = static_cast<time_t>(ns / 1000000000);
  int64_t frac = ns % 1000000000;
  if (frac < 0) {
    frac += 1000000000;
    --secs;
  }
  std::tm tm{};
  // A nanosecond time point spans some 292 years either side of 1970, far
  // inside the years localtime_r can represent, so it cannot fail here.
  (void)::localtime_r(&secs, &tm);
  char buf[64];
  // Those years have four digits, so the text always fits.
  std::string s(buf, std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm));
  if (frac) {
    std::string f = fmt::format("{:09d}", frac);
    while (f.back() == '0') f.pop_back();
    s += "." + f;
  }
  if (tm.tm_gmtoff == 0) return s + "Z";
  const long off = tm.tm_gmtoff < 0 ? -tm.tm_gmtoff : tm.tm_gmtoff;
  return s + fmt::format("{}{:02d}:{:02d}", tm.tm_gmtoff < 0 ? '-' : '+', off / 3600, off / 60 % 60);
}

std::optional<std::chrono::system_clock::time_point> parseTimestamp(std::string_view s) {
  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|±hh:mm)
  const int year = digits(s, 0, 4), month = digits(s, 5, 2), day = digits(s, 8, 2);
  const int hour = digits(s, 11, 2), minute = digits(s, 14, 2), second = digits(s, 17, 2);
  if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 59 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't') ||
      s[13] != ':' || s[16] != ':') {
    return std::nullopt;
  }
  size_t pos = 19;
  int64_t frac = 0;
  if (pos < s.size() && s[pos] == '.') {
    size_t n = 0;
    ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (n < 9) frac = frac * 10 + (s[pos] - '0');
      ++n;
      ++pos;
    }
    if (n == 0) return std::nullopt;
    for (; n < 9; ++n) frac *= 10;
  }
  int offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    const int oh = digits(s, pos + 1, 2), om = digits(s, pos + 4, 2);
    if (oh < 0 || oh > 23 || om < 0 || om > 59 || s[pos + 3] != ':') return std::nullopt;
    offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  const time_t utc = ::timegm(&tm) - offset;
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(utc) + std::chrono::nanoseconds(frac)));
}

Result<bool> tryAutoCheck(const std::string& statePath, std::chrono::system_clock::time_point now, const LockFn& lock,
                          const StartFn& start) {
  bool started = false;
  Error err = lock([&]() -> Error {
    StateRead prev = readState(statePath);
    if (prev.error) return prev.error.Wrap("read automatic update state");
    if (prev.exists) {
      // A stored time in the future also counts as recent, until an hour
      // after it.
      if (auto last = parseTimestamp(prev.bytes); last && now - *last < autoCheckInterval) return {};
    }
    if (Error e = makeDirs(path::Dir(statePath))) return e.Wrap("create automatic update state directory");
    if (Error e = writeState(statePath, formatTimestamp(now))) return e.Wrap("write automatic update state");
    if (Error startErr = start()) {
      Error restore;
      if (!prev.exists) {
        if (::unlink(statePath.c_str()) != 0 && errno != ENOENT) {
          restore = Errorf("remove {}: {}", statePath, ErrnoText(errno));
        }
      } else {
        restore = writeState(statePath, prev.bytes);
      }
      if (restore) return Join({startErr, restore.Wrap("restore automatic update state")});
      return startErr;
    }
    started = true;
    return {};
  });
  if (err) return err;
  return started;
}

Result<bool> TryAutoCheck(std::chrono::system_clock::time_point now, const StartFn& start) {
  auto settingsPath = settings::Path();
  if (!settingsPath) return settingsPath.error();
  return tryAutoCheck(path::Join(path::Dir(*settingsPath), kAutoCheckStateName), now, withAutoCheckLock, start);
}

Result<std::string> autoCheckLockPath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime && path::IsAbs(runtime)) return path::Join(runtime, kAutoCheckLockName);
  auto settingsPath = settings::Path();
  if (!settingsPath) return settingsPath.error();
  return path::Join(path::Dir(*settingsPath), kAutoCheckLockName);
}

Error withAutoCheckLock(const std::function<Error()>& action) {
  auto lockPath = autoCheckLockPath();
  if (!lockPath) return lockPath.error().Wrap("create automatic update mutex");
  if (Error e = makeDirs(path::Dir(*lockPath))) return e.Wrap("create automatic update mutex");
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

}  // namespace tavlo::updater
