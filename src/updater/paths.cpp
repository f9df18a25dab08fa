/*
 * Finds where the running application and its updater program live, and logs each step through a
 * shared logger. ResolvePaths resolves the executable's real path first, then derives the
 * application folder, the updater folder and the updater executable from it. It checks that the
 * folder is a directory and the executable exists and is not one. SetLogger and sink share a
 * single logger under a mutex, so any thread may log while another replaces it.
 */
#include <mutex>

#include "base/path.h"
#include "updater/os.h"
#include "updater/updater.h"

namespace tavlo::updater {

namespace {

std::mutex sinkMu;
logger::Logger logSink;  // holds nothing until SetLogger: discards everything

}  // namespace

void SetLogger(logger::Logger l) {
  std::lock_guard lock(sinkMu);
  logSink = std::move(l);
}

// Returns a copy taken under the lock, so the caller logs without holding the mutex and a later
// SetLogger does not affect it.
logger::Logger sink() {
  std::lock_guard lock(sinkMu);
  return logSink;
}

// A failure to resolve links is only a warning, and the name as the system gave it is used
// instead. Only a failure to learn the executable at all is an error.
Result<std::string> resolveApplicationExecutable() {
  auto exe = os::executablePath();
  if (!exe) {
    sink().Errorf("[Updater] Failed to resolve application executable path: {}", exe.error());
    return exe.error().Wrap("resolve application executable");
  }
  // The system mostly names the target of a link we were started through
  // already; resolving again matters when a folder on the way is a link.
  auto real = os::resolveLinks(*exe);
  if (!real) {
    sink().Warnf("[Updater] Failed to resolve application executable symlinks; using original path: exe={} error={}",
                 *exe, real.error());
    return *exe;
  }
  return *real;
}

// isDirectory fails for a path that does not exist. So a missing updater folder or program ends
// with an error, as does a folder at the program's place.
Result<Paths> pathsForExecutable(const std::string& applicationExecutable) {
  Paths p;
  p.ApplicationExe = applicationExecutable;
  p.AppDir = path::Dir(applicationExecutable);
  p.ApplicationExeName = path::Base(applicationExecutable);
  p.UpdaterDir = path::Join(p.AppDir, kUpdaterDirName);
  p.UpdaterExe = path::Join(p.UpdaterDir, kUpdaterExeName);

  const logger::Logger log = sink();
  log.Debugf("[Updater] Application executable: {}", p.ApplicationExe);
  log.Debugf("[Updater] Application executable name: {}", p.ApplicationExeName);
  log.Debugf("[Updater] Updater directory: {}", p.UpdaterDir);
  log.Debugf("[Updater] Updater executable: {}", p.UpdaterExe);

  auto dir = os::isDirectory(p.UpdaterDir);
  if (!dir) {
    log.Errorf("[Updater] Updater directory is unavailable: dir={} error={}", p.UpdaterDir, dir.error());
    return Errorf("check updater directory {}: {}", p.UpdaterDir, dir.error());
  }
  if (!*dir) {
    log.Errorf("[Updater] Updater path is not a directory: dir={}", p.UpdaterDir);
    return Errorf("updater path is not a directory: {}", p.UpdaterDir);
  }
  auto exeIsDir = os::isDirectory(p.UpdaterExe);
  if (!exeIsDir) {
    log.Errorf("[Updater] Updater executable is unavailable: exe={} error={}", p.UpdaterExe, exeIsDir.error());
    return Errorf("check updater executable {}: {}", p.UpdaterExe, exeIsDir.error());
  }
  if (*exeIsDir) {
    log.Errorf("[Updater] Updater executable path is a directory: exe={}", p.UpdaterExe);
    return Errorf("updater executable path is a directory: {}", p.UpdaterExe);
  }
  return p;
}

// Falls back to a lexically cleaned path when the absolute form cannot be found.
std::string cleanAbsolutePath(const std::string& p) {
  auto abs = path::Abs(p);
  return abs ? abs.value() : path::Clean(p);
}

Result<Paths> ResolvePaths() {
  auto exe = resolveApplicationExecutable();
  if (!exe) return exe.error();
  return pathsForExecutable(*exe);
}

}  // namespace tavlo::updater
