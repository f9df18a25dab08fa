/*
 * Runs the updater's check in a child process and hands its result back through a queue.
 * StartCheck lets only one check run at a time through the checking_ flag under mu_. It joins the
 * previous worker thread, starts the child with a deadline, and leaves a new worker to wait for
 * it, log its output, parse the answer into a CheckResult and put that into a CheckQueue the
 * caller receives from. Path lookup, process starting and key reading are function members set in
 * the constructor, so each can be replaced. The remaining helpers build updater arguments and
 * format durations and results.
 */
#include <cctype>
#include <utility>

#include "base/path.h"
#include "base/quote.h"
#include "logger/logger.h"
#include "updater/updater.h"

namespace tavlo::updater {

namespace {

// "%v" of a list of strings: the strings separated by blanks in brackets.
std::string listText(const std::vector<std::string>& v) {
  // {"a", "b"} gives "[a b]", and an empty list gives "[]".
  std::string s = "[";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) s += ' ';
    s += v[i];
  }
  return s + "]";
}

std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

}  // namespace

json::Value ToJSON(const CheckResult& r) {
  json::Value v{{"ok", r.OK}, {"updateAvailable", r.UpdateAvailable}};
  if (!r.Message.empty()) v["message"] = r.Message;
  return v;
}

json::Value ToJSON(const InstallResult& r) {
  json::Value v{{"ok", r.OK}};
  if (!r.Message.empty()) v["message"] = r.Message;
  return v;
}

// Only the first result is kept. Later results, and any result after Close, are dropped.
void CheckQueue::Put(CheckResult r) {
  std::lock_guard lock(mu_);
  if (closed_ || result_) return;
  result_ = std::move(r);
  cv_.notify_all();
}

void CheckQueue::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  cv_.notify_all();
}

// Blocks until there is a result or the queue is closed. The result is handed out once; after
// Close, later calls return nothing at once.
std::optional<CheckResult> CheckQueue::Receive() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return result_.has_value() || closed_; });
  return std::exchange(result_, std::nullopt);
}

std::string formatDuration(std::chrono::nanoseconds d) {
  using namespace std::chrono;
  if (d == nanoseconds::zero()) return "0s";
  std::string sign = d < nanoseconds::zero() ? "-" : "";
  // The sign is split off and the magnitude is formatted.
  const uint64_t ns = static_cast<uint64_t>(d < nanoseconds::zero() ? -d.count() : d.count());
  auto fraction = [](uint64_t v, uint64_t unit) {
    std::string s = std::to_string(v / unit);
    uint64_t rest = v % unit;
    if (rest) {
      std::string digits = std::to_string(rest);
      // The remainder is padded to the unit's digit count minus one, then trailing zeros are cut:
      // 3050 ns gives rest 50, then "050", then "05", so the result is "3.05µs".
      digits.insert(0, std::to_string(unit).size() - 1 - digits.size(), '0');
      while (!digits.empty() && digits.back() == '0') digits.pop_back();
      s += "." + digits;
    }
    return s;
  };
  // Examples: 999 ns gives "999ns", 1234 ns gives "1.234µs", and 1.5 s gives "1.5s".
  if (ns < 1000) return sign + std::to_string(ns) + "ns";
  if (ns < 1000000) return sign + fraction(ns, 1000) + "µs";
  if (ns < 1000000000) return sign + fraction(ns, 1000000) + "ms";
  const uint64_t totalSeconds = ns / 1000000000;
  // 3661.5 s gives h 1 and m 1. The seconds are the rest within the minute, 1.5, so the result is
  // "1h1m1.5s". Minutes are written when hours are, even as "0m".
  const uint64_t h = totalSeconds / 3600, m = totalSeconds / 60 % 60;
  std::string s = sign;
  if (h) s += std::to_string(h) + "h";
  if (h || m) s += std::to_string(m) + "m";
  return s + fraction(ns % 60000000000, 1000000000) + "s";
}

std::vector<std::string> buildUpdaterArgs(std::vector<std::string> base, const settings::LogsConfig& logs) {
  // {"--check"} becomes "--check --logs-dir <dir> --logs-level <level> --logs-clear <days>".
  base.push_back("--logs-dir");
  base.push_back(logger::Directory());
  base.push_back("--logs-level");
  base.push_back(logs.LogLevel.Active);
  base.push_back("--logs-clear");
  base.push_back(std::to_string(logs.StoreDays));
  return base;
}

std::vector<std::string> buildUpgradeArgs(const std::string& applicationExeName) {
  // The command is the executable's base name followed by " start".
  return {"--upgrade", "--gui", "--cmd", path::Base(applicationExeName) + " start"};
}

std::optional<bool> ParseCheckOutput(std::string_view stdoutText) {
  // Case and surrounding space are ignored: " True\n" gives true. Any other text gives nothing.
  std::string word(trimSpace(stdoutText));
  for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (word == "true") return true;
  if (word == "false") return false;
  return std::nullopt;
}

CheckResult parseCheckResult(bool deadlineExceeded, std::chrono::milliseconds timeout, const processOutput& out,
                             const Error& waitErr) {
  const logger::Logger log = sink();
  // A timeout wins over a wait error, and a wait error wins over whatever the child printed.
  if (deadlineExceeded) {
    log.Errorf("[Updater] Update check timed out after {}", formatDuration(timeout));
    return {false, false, "update check timed out"};
  }
  if (waitErr) {
    log.Errorf("[Updater] Update check failed: {}", waitErr);
    return {false, false, waitErr.message()};
  }
  if (auto answer = ParseCheckOutput(out.Stdout)) {
    log.Infof("[Updater] Update check completed: update_available={}", *answer);
    return {true, *answer, ""};
  }
  log.Warnf("[Updater] Unknown update check response: stdout={}", Quote(out.Stdout));
  return {false, false, "unknown updater response"};
}

void logProcessOutput(const processOutput& out) {
  const logger::Logger log = sink();
  log.Debugf("[Updater] Check stdout: {}", Quote(out.Stdout));
  if (!trimSpace(out.Stderr).empty()) log.Warnf("[Updater] Check stderr: {}", Quote(out.Stderr));
}

// The defaults run real processes and read the real updater file. Logs start from the settings
// defaults until SetLogs is called.
Service::Service()
    : resolvePaths(ResolvePaths),
      startCheck(startCheckProcess),
      startUpgrade(startUpgradeProcess),
      stopOthers([](const std::string& exe) { return terminateOtherApplicationInstances(exe); }),
      scheduleExit(scheduleApplicationExit),
      releaseKeyState(readReleaseKeyState),
      logs_(settings::Defaults().Logs) {}

// The worker is moved out under the lock but joined outside it, because the worker's endCheck
// takes mu_ and would deadlock a join held under the lock.
Service::~Service() {
  std::thread w;
  {
    std::lock_guard lock(mu_);
    w = std::move(worker_);
  }
  if (w.joinable()) w.join();
}

void Service::SetLogs(const settings::LogsConfig& logs) {
  std::lock_guard lock(mu_);
  logs_ = logs;
}

settings::LogsConfig Service::logsConfig() const {
  std::lock_guard lock(mu_);
  return logs_;
}

// Returns false only when the updater file surely has no key. An unresolved path or an unreadable
// file still counts as set up.
bool Service::UpdatesSetUp() {
  auto paths = resolvePaths();
  if (!paths) return true;
  if (releaseKeyState(paths->UpdaterExe) != ReleaseKeyState::Missing) return true;
  sink().Debugf("[Updater] Updates are not set up: the updater has no release key: exe={}", paths->UpdaterExe);
  return false;
}

// Testing and setting under one lock keeps two callers from both starting a check.
bool Service::beginCheck() {
  std::lock_guard lock(mu_);
  if (checking_) return false;
  checking_ = true;
  return true;
}

void Service::endCheck() {
  std::lock_guard lock(mu_);
  checking_ = false;
}

std::pair<CheckResult, std::shared_ptr<CheckQueue>> Service::StartCheck(std::stop_token ctx) {
  const logger::Logger log = sink();
  if (!beginCheck()) {
    log.Warnf("[Updater] Update check skipped because another check is already running");
    return {{false, false, "update check is already running"}, nullptr};
  }
  // The previous worker has cleared the flag and is at most closing its queue.
  std::thread previous;
  {
    std::lock_guard lock(mu_);
    previous = std::move(worker_);
  }
  if (previous.joinable()) previous.join();

  auto paths = resolvePaths();
  if (!paths) {
    endCheck();
    return {{false, false, paths.error().message()}, nullptr};
  }
  const std::vector<std::string> args = buildUpdaterArgs({"--check"}, logsConfig());
  log.Infof("[Updater] Starting update check");
  log.Debugf("[Updater] Updater executable: {}", paths->UpdaterExe);
  log.Debugf("[Updater] Updater working directory: {}", paths->UpdaterDir);
  log.Debugf("[Updater] Check arguments: {}", listText(args));

  // The limit is kept apart from the deadline so a timeout message can state it.
  const std::chrono::milliseconds limit = timeout;
  const Deadline deadline{std::chrono::steady_clock::now() + limit, std::move(ctx)};
  auto child = startCheck(deadline, *paths, args);
  if (!child) {
    endCheck();
    return {{false, false, child.error().message()}, nullptr};
  }
  auto queue = std::make_shared<CheckQueue>();
  // The worker owns the child process. The flag is cleared only after the result is queued. Close
  // comes last, which is why the next StartCheck's join waits at most for it.
  std::thread worker([this, deadline, limit, queue, proc = std::move(child.value())]() mutable {
    auto [out, err] = proc->Wait();
    logProcessOutput(out);
    queue->Put(parseCheckResult(deadline.Exceeded(), limit, out, err));
    endCheck();
    queue->Close();
  });
  {
    std::lock_guard lock(mu_);
    worker_ = std::move(worker);
  }
  return {{true, false, "update check started"}, queue};
}

std::unique_ptr<Service> NewService() {
  return std::make_unique<Service>();
}

Service& DefaultService() {
  // The service is never deleted, so its destructor, and the join inside it, never runs at process
  // exit.
  static Service* service = NewService().release();  // lives until the process ends
  return *service;
}

}  // namespace tavlo::updater
