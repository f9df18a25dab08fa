#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/errno_text.h"
#include "base/replace_file.h"
#include "base/sys_io.h"

namespace tavlo::fsx {

namespace {

ReplaceFailure fail(std::string step, std::string path, int code) {
  return ReplaceFailure{std::move(step), std::move(path), code};
}

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// folder + "/" + name, built in one string.
std::string inFolder(std::string folder, std::string_view name) {
  folder += '/';
  folder += name;
  return folder;
}

// The file a path finally names, following symbolic links (at most 40, as
// the kernel does); a dangling link names the file it would create.
std::string resolveLinks(std::string path) {
  for (int i = 0; i < 40; i++) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096), '\0');
    const ssize_t n = readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return path;
    target.resize(static_cast<size_t>(n));
    path = target.starts_with('/') ? std::move(target) : inFolder(folderOf(path), target);
  }
  return path;
}

bool writeAll(int fd, std::string_view content, size_t* written = nullptr) {
  size_t done = 0;
  if (written) *written = 0;
  while (done < content.size()) {
    const ssize_t n = sysio::Write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
    if (written) *written = done;
  }
  return true;
}

// fsync(2) and rename(2) are not restarted by SA_RESTART on every file
// system (FUSE and NFS may return EINTR); both are safe to repeat.
int syncRetrying(int fd) {
  int r;
  do {
    r = sysio::Sync(fd);
  } while (r != 0 && errno == EINTR);
  return r;
}

int renameRetrying(const char* from, const char* to) {
  int r;
  do {
    r = sysio::Rename(from, to);
  } while (r != 0 && errno == EINTR);
  return r;
}

int openRetrying(const char* path, int flags) {
  int fd;
  do {
    fd = sysio::Open(path, flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

void syncFolder(const std::string& folder) {
  const int fd = openRetrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // Best effort: the rename has happened and cannot be taken back, so a
  // failure here must not turn a completed save into a reported failure.
  syncRetrying(fd);
  close(fd);
}

// Rewrites an open file in place: the new bytes over the old, then the length.
// touched tells whether the file may have changed before a failure.
int overwriteInPlace(const std::string& path, std::string_view content, bool& touched) {
  touched = false;
  const int fd = openRetrying(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  int code = 0;
  size_t written = 0;
  if (!writeAll(fd, content, &written)) {
    code = errno;
    touched = written > 0;
  } else {
    touched = true;
    if (ftruncate(fd, static_cast<off_t>(content.size())) != 0 || syncRetrying(fd) != 0) code = errno;
  }
  if (close(fd) != 0 && code == 0 && errno != EINTR) code = errno;
  return code;
}

}  // namespace

std::string ReplaceFailure::Cause() const {
  if (code == kNotRegularFile) return "not a regular file";
  return ErrnoText(code);
}

void RemoveStaleTemps(const std::string& folder, std::string_view prefixView) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  const std::string prefix(prefixView);
  std::vector<std::string> stale;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (!name.starts_with(prefix)) continue;
    const char* digits = name.c_str() + prefix.size();
    char* end = nullptr;
    const long pid = std::strtol(digits, &end, 10);
    if (end == digits || *end != '-' || pid <= 0) continue;
    if (pid == getpid()) continue;
    if (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM) continue;
    stale.push_back(inFolder(folder, name));
  }
  closedir(dir);
  for (const std::string& path : stale) unlink(path.c_str());
}

ReplaceFailure ReplaceFileContents(const std::string& path, std::string_view content, unsigned newMode) {
  if (path.find('\0') != std::string::npos) return fail("open", path, EINVAL);
  const std::string target = resolveLinks(path);
  const std::string folder = folderOf(target);

  struct stat st;
  bool exists = false;
  // A new file gets what open(2) would give it: the mode less the umask.
  const mode_t mask = umask(0);
  umask(mask);
  mode_t mode = static_cast<mode_t>(newMode) & ~mask;
  nlink_t links = 1;
  if (stat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return fail("open", path, EISDIR);
    if (!S_ISREG(st.st_mode)) return fail("open", path, kNotRegularFile);
    exists = true;
    mode = st.st_mode & 07777;
    links = st.st_nlink;
  }

  RemoveStaleTemps(folder, kTempPrefix);
  const std::string pattern = folder + "/" + std::string(kTempPrefix) + std::to_string(getpid()) + "-XXXXXX";
  std::string temp;
  int fd;
  do {
    temp = pattern;
    fd = sysio::MakeTemp(temp.data(), O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail("open", path, errno);
  auto abandon = [&](std::string step, int code) {
    close(fd);
    unlink(temp.c_str());
    return fail(std::move(step), path, code);
  };
  if (fchmod(fd, mode) != 0) return abandon("open", errno);
  if (!writeAll(fd, content)) return abandon("write", errno);
  if (syncRetrying(fd) != 0) return abandon("sync", errno);
  if (close(fd) != 0 && errno != EINTR) {
    const int code = errno;
    unlink(temp.c_str());
    return fail("close", path, code);
  }

  if (exists && links > 1) {
    // Every name of the file must see the new content, so it is written in
    // place; should that fail half-way, the synced copy takes the file's
    // place. A failure before the first byte leaves the old content alone.
    bool touched = false;
    if (const int code = overwriteInPlace(target, content, touched)) {
      if (touched && renameRetrying(temp.c_str(), target.c_str()) == 0)
        syncFolder(folder);
      else
        unlink(temp.c_str());
      return fail("write", path, code);
    }
    unlink(temp.c_str());
    return {};
  }

  if (renameRetrying(temp.c_str(), target.c_str()) != 0) {
    const int code = errno;
    unlink(temp.c_str());
    return fail("rename", path, code);
  }
  syncFolder(folder);
  return {};
}

}  // namespace tavlo::fsx
