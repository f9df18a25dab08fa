/*
 * Implements the settings file access on POSIX. Reads take the whole file and accept nothing but a
 * regular file. The configuration folder comes from XDG_CONFIG_HOME or HOME. Folders are created
 * one level at a time with the given mode, and writes go through fsx::ReplaceFileContents.
 * Failures come back as "<op> <path>: <system text>".
 */
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "base/errno_text.h"
#include "base/path.h"
#include "base/replace_file.h"
#include "base/sys_io.h"
#include "settings/file_io.h"

namespace tavlo::settings {

namespace {

Error sysError(std::string_view op, const std::string& path, int err) {
  return Errorf("{} {}: {}", op, path, ErrnoText(err));
}

}  // namespace

FileRead readWholeFile(const std::string& path) {
  FileRead r;
  // Non-blocking, so that a FIFO in the file's place is refused below
  // instead of stopping the start-up until something writes to it.
  int fd;
  do {
    fd = sysio::Open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int err = errno;
    // Only ENOENT counts as missing, which lets Load fall back to the defaults. Any other open
    // failure, such as EACCES, stays an error.
    r.notExist = err == ENOENT;
    r.error = sysError("open", path, err);
    return r;
  }
  struct stat st;
  // If fstat itself fails, the type check is skipped and the read loop reports any real failure.
  if (fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) {
    r.error = S_ISDIR(st.st_mode) ? sysError("read", path, EISDIR) : Errorf("read {}: not a regular file", path);
    close(fd);
    return r;
  }
  char buf[65536];
  for (;;) {
    const ssize_t n = sysio::Read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      r.error = sysError("read", path, errno);
      // A failed read returns an error with no partial content.
      r.bytes.clear();
      break;
    }
    if (n == 0) break;
    r.bytes.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return r;
}

Result<std::string> configFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg && path::IsAbs(xdg)) return std::string(xdg);
  const char* home = std::getenv("HOME");
  if (!home || !*home) return Error("$XDG_CONFIG_HOME and $HOME are not defined");
  return path::Join(home, ".config");
}

Error makeDirectories(const std::string& dir, unsigned mode) {
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return sysError("mkdir", dir, ENOTDIR);
  }
  // Walk down from the root so that each missing parent is made in turn.
  for (size_t pos = 1; pos <= dir.size(); ++pos) {
    // Each '/' after the first character, and the end of the string, marks a prefix to create. For
    // /a/b the prefixes are /a, then /a/b.
    if (pos != dir.size() && dir[pos] != '/') continue;
    const std::string prefix = dir.substr(0, pos);
    if (mkdir(prefix.c_str(), static_cast<mode_t>(mode)) == 0) continue;
    const int err = errno;
    // EEXIST on a folder is expected for parents that already exist. EEXIST on anything else is
    // reported as ENOTDIR on that prefix.
    if (err == EEXIST && stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return sysError("mkdir", prefix, err == EEXIST ? ENOTDIR : err);
  }
  return {};
}

Error writeWholeFile(const std::string& path, std::string_view bytes, unsigned mode) {
  if (fsx::ReplaceFailure failure = fsx::ReplaceFileContents(path, bytes, mode)) {
    return Errorf("{} {}: {}", failure.step, path, failure.Cause());
  }
  return {};
}

}  // namespace tavlo::settings
