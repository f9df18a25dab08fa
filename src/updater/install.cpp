/*
 * Service::Install starts the updater program held, so that it does not run at once, then stops
 * the application's other instances, and only then lets the updater go. After that it gives up the
 * process handle and schedules this process's exit. A failure before the release kills the held
 * updater and returns the error text. A result of true means the updater is running and exit is
 * pending.
 */
#include "updater/updater.h"

namespace tavlo::updater {

namespace {

std::string listText(const std::vector<std::string>& v) {
  std::string s = "[";
  for (size_t i = 0; i < v.size(); ++i) s += (i ? " " : "") + v[i];
  return s + "]";
}

}  // namespace

InstallResult Service::Install() {
  const logger::Logger log = sink();
  auto paths = resolvePaths();
  if (!paths) return {false, paths.error().message()};

  const std::vector<std::string> args = buildUpdaterArgs(buildUpgradeArgs(paths->ApplicationExeName), logsConfig());
  log.Infof("[Updater] Starting update installation");
  log.Debugf("[Updater] Updater executable: {}", paths->UpdaterExe);
  log.Debugf("[Updater] Updater working directory: {}", paths->UpdaterDir);
  log.Debugf("[Updater] Restart command: {} start", paths->ApplicationExeName);
  log.Debugf("[Updater] Upgrade arguments: {}", listText(args));

  auto started = startUpgrade(*paths, args);
  if (!started) {
    log.Errorf("[Updater] Failed to start update installation: {}", started.error());
    return {false, started.error().message()};
  }
  // From here on, Install owns the updater process. Every failure path below must either kill it
  // or release it.
  std::unique_ptr<processHandle> proc = std::move(started.value());
  const int pid = proc->PID();
  log.Debugf("[Updater] Update installation process started: pid={}", pid);

  // Kills the held updater and still releases the handle, so an aborted start leaves no process
  // behind.
  auto abort = [&] {
    if (Error e = proc->Kill())
      log.Errorf("[Updater] Failed to stop update installation process: pid={} error={}", pid, e);
    if (Error e = proc->Release()) {
      log.Errorf("[Updater] Failed to release aborted update installation process handle: pid={} error={}", pid, e);
    }
  };
  // The updater is still held here. The other instances end before it can run, so they never run
  // alongside it.
  if (Error e = stopOthers(paths->ApplicationExe)) {
    log.Errorf("[Updater] Failed to stop other application instances: {}", e);
    abort();
    return {false, e.message()};
  }
  if (Error e = proc->Resume()) {
    log.Errorf("[Updater] Failed to resume update installation process: pid={} error={}", pid, e);
    abort();
    return {false, e.message()};
  }
  // The updater is already running when this fails, so it is not aborted. Install still reports
  // failure and schedules no exit.
  if (Error e = proc->Release()) {
    log.Errorf("[Updater] Failed to release update installation process handle: pid={} error={}", pid, e);
    return {false, e.message()};
  }
  log.Infof("[Updater] Update installation started successfully: pid={}", pid);
  log.Infof("[Updater] Application exit scheduled after {}", formatDuration(exitDelay));
  // This process exits after exitDelay, once the updater is on its way.
  scheduleExit(exitDelay);
  return {true, ""};
}

}  // namespace tavlo::updater
