#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/replace_file.h"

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
    path = target.starts_with('/') ? target : folderOf(path) + "/" + target;
  }
  return path;
}

bool writeAll(int fd, std::string_view content) {
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Removes temporary files of saves whose process is gone.
void removeStaleTemps(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  const std::string prefix(kTempPrefix);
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
    stale.push_back(folder + "/" + name);
  }
  closedir(dir);
  for (const std::string& path : stale) unlink(path.c_str());
}

void syncFolder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// Rewrites an open file in place: the new bytes over the old, then the length.
int overwriteInPlace(const std::string& path, std::string_view content) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  int code = 0;
  if (!writeAll(fd, content) || ftruncate(fd, static_cast<off_t>(content.size())) != 0 || fsync(fd) != 0) code = errno;
  if (close(fd) != 0 && code == 0 && errno != EINTR) code = errno;
  return code;
}

}  // namespace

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
    exists = S_ISREG(st.st_mode);
    if (exists) {
      mode = st.st_mode & 07777;
      links = st.st_nlink;
    }
  }

  removeStaleTemps(folder);
  std::string temp = folder + "/" + std::string(kTempPrefix) + std::to_string(getpid()) + "-XXXXXX";
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return fail("open", path, errno);
  auto abandon = [&](std::string step, int code) {
    close(fd);
    unlink(temp.c_str());
    return fail(std::move(step), path, code);
  };
  if (fchmod(fd, mode) != 0) return abandon("open", errno);
  if (!writeAll(fd, content)) return abandon("write", errno);
  if (fsync(fd) != 0) return abandon("sync", errno);
  if (close(fd) != 0 && errno != EINTR) {
    const int code = errno;
    unlink(temp.c_str());
    return fail("close", path, code);
  }

  if (exists && links > 1) {
    // Every name of the file must see the new content, so it is written in
    // place; should that fail half-way, the synced copy takes the file's place.
    if (const int code = overwriteInPlace(target, content)) {
      if (rename(temp.c_str(), target.c_str()) == 0)
        syncFolder(folder);
      else
        unlink(temp.c_str());
      return fail("write", path, code);
    }
    unlink(temp.c_str());
    return {};
  }

  if (rename(temp.c_str(), target.c_str()) != 0) {
    const int code = errno;
    unlink(temp.c_str());
    return fail("rename", path, code);
  }
  syncFolder(folder);
  return {};
}

}  // namespace tavlo::fsx
