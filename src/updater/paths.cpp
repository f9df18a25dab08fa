#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "base/errno_text.h"
#include "base/path.h"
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

logger::Logger sink() {
  std::lock_guard lock(sinkMu);
  return logSink;
}

Result<std::string> resolveApplicationExecutable() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    const Error e = Error(ec.message()).Wrap("readlink /proc/self/exe");
    sink().Errorf("[Updater] Failed to resolve application executable path: {}", e);
    return e.Wrap("resolve application executable");
  }
  // The kernel already names the target of a link we were started through;
  // resolving again only matters when a folder on the way was replaced.
  const std::filesystem::path real = std::filesystem::canonical(exe, ec);
  if (ec) {
    sink().Warnf("[Updater] Failed to resolve application executable symlinks; using original path: exe={} error={}",
                 exe.string(), ec.message());
    return exe.string();
  }
  return real.string();
}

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

  struct stat st {};
  if (::stat(p.UpdaterDir.c_str(), &st) != 0) {
    const std::string cause = "stat " + p.UpdaterDir + ": " + ErrnoText(errno);
    log.Errorf("[Updater] Updater directory is unavailable: dir={} error={}", p.UpdaterDir, cause);
    return Errorf("check updater directory {}: {}", p.UpdaterDir, cause);
  }
  if (!S_ISDIR(st.st_mode)) {
    log.Errorf("[Updater] Updater path is not a directory: dir={}", p.UpdaterDir);
    return Errorf("updater path is not a directory: {}", p.UpdaterDir);
  }
  if (::stat(p.UpdaterExe.c_str(), &st) != 0) {
    const std::string cause = "stat " + p.UpdaterExe + ": " + ErrnoText(errno);
    log.Errorf("[Updater] Updater executable is unavailable: exe={} error={}", p.UpdaterExe, cause);
    return Errorf("check updater executable {}: {}", p.UpdaterExe, cause);
  }
  if (S_ISDIR(st.st_mode)) {
    log.Errorf("[Updater] Updater executable path is a directory: exe={}", p.UpdaterExe);
    return Errorf("updater executable path is a directory: {}", p.UpdaterExe);
  }
  return p;
}

Result<Paths> ResolvePaths() {
  auto exe = resolveApplicationExecutable();
  if (!exe) return exe.error();
  return pathsForExecutable(*exe);
}

}  // namespace tavlo::updater
