// The application's side of updates: it never downloads or replaces files
// itself. It locates the updater program (`updater/updater-md` beside the
// executable), runs it in check mode and reads its one-word answer, or hands
// the installation over to it in upgrade mode.
//
// A check (`StartCheck`) starts the child and returns at once; one worker per
// check waits for the child (killing it at the deadline) and puts the final
// answer into a one-shot queue. Automatic checks (`TryAutoCheck`) are limited
// to one an hour across all processes of the user, through a state file and a
// file lock. An installation (`Install`) starts the updater held at a gate,
// ends every other running copy of the same executable, opens the gate, and
// ends this process two seconds later. A build whose updater has no release
// key can accept no release at all (`UpdatesSetUp` reads the key from the
// program file), so nothing is checked or installed there.
//
// Every message of the module goes through one sink (`SetLogger`) and begins
// with "[Updater] ". `Service::mu_` guards the running flag and the log
// settings; no other lock is held while it is.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "logger/logger.h"
#include "settings/settings.h"

namespace tavlo::updater {

// Paths --------------------------------------------------------------------

struct Paths {
  std::string AppDir;              // folder of the running executable
  std::string ApplicationExe;      // its full path
  std::string ApplicationExeName;  // its file name
  std::string UpdaterDir;          // AppDir/updater
  std::string UpdaterExe;          // UpdaterDir/updater-md
};

inline constexpr std::string_view kUpdaterDirName = "updater";
// Windows finds programs by their .exe ending only.
#ifdef _WIN32
inline constexpr std::string_view kUpdaterExeName = "updater-md.exe";
#else
inline constexpr std::string_view kUpdaterExeName = "updater-md";
#endif

// Locates the running executable and checks the updater beside it; nothing is
// cached, so an updater installed later is found by the next call.
Result<Paths> ResolvePaths();
// The running executable with symbolic links resolved.
Result<std::string> resolveApplicationExecutable();
Result<Paths> pathsForExecutable(const std::string& applicationExecutable);

// Installs the module's sink; the default one holds nothing and discards all.
void SetLogger(logger::Logger l);
logger::Logger sink();

// Check --------------------------------------------------------------------

struct CheckResult {
  bool OK = false;
  bool UpdateAvailable = false;
  std::string Message;
  bool operator==(const CheckResult&) const = default;
};
json::Value ToJSON(const CheckResult& r);

struct InstallResult {
  bool OK = false;
  std::string Message;
  bool operator==(const InstallResult&) const = default;
};
json::Value ToJSON(const InstallResult& r);

// Set-up -------------------------------------------------------------------

// Whether the updater program trusts a release key. The key is stamped into
// the built program, so it is read from the file and nothing needs to run.
enum class ReleaseKeyState { Present, Missing, Unknown };
// Unknown when the file cannot be read or has no key slot: any program that
// honours the updater's command-line contract may stand in for ours.
ReleaseKeyState readReleaseKeyState(const std::string& updaterExe);

// The refusal of update requests in a build without a release key; the page
// tells it apart from every other failure.
inline constexpr std::string_view kUpdatesNotSetUp = "updates are not set up for this build";

// The moment after which a check's child is killed, and the caller's
// cancellation.
struct Deadline {
  std::chrono::steady_clock::time_point At;
  std::stop_token Stop;
  bool Exceeded() const { return std::chrono::steady_clock::now() >= At; }
};

struct processOutput {
  std::string Stdout;
  std::string Stderr;
};

// A started check child.
class checkProcess {
 public:
  virtual ~checkProcess() = default;
  virtual int PID() const = 0;
  // Blocks until the child ends (or is killed at the deadline); the error
  // names a non-zero exit ("exit status 2") or the signal that ended it.
  virtual std::pair<processOutput, Error> Wait() = 0;
};

// A started updater held at its gate.
class processHandle {
 public:
  virtual ~processHandle() = default;
  virtual int PID() const = 0;
  virtual Error Resume() = 0;   // opens the gate: the updater runs
  virtual Error Kill() = 0;     // ends it (a held updater never runs)
  virtual Error Release() = 0;  // lets go without waiting
};

// One-shot hand-over of a final check result from the worker to a reader.
class CheckQueue {
 public:
  void Put(CheckResult r);
  void Close();
  // The result, or nothing once the queue is closed without one.
  std::optional<CheckResult> Receive();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<CheckResult> result_;
  bool closed_ = false;
};

inline constexpr std::chrono::milliseconds defaultTimeout{120000};
inline constexpr std::chrono::milliseconds exitDelay{2000};
inline constexpr std::chrono::milliseconds applicationExitWait{10000};

// Appends the log arguments: --logs-dir, --logs-level, --logs-clear.
std::vector<std::string> buildUpdaterArgs(std::vector<std::string> base, const settings::LogsConfig& logs);
// "--upgrade", "--gui", "--cmd", "<file name> start".
std::vector<std::string> buildUpgradeArgs(const std::string& applicationExeName);

// The updater's answer: a recognised yes or no, or nothing.
std::optional<bool> ParseCheckOutput(std::string_view stdoutText);
CheckResult parseCheckResult(bool deadlineExceeded, std::chrono::milliseconds timeout, const processOutput& out,
                             const Error& waitErr);
void logProcessOutput(const processOutput& out);

// Durations as "2m0s", "1.5s", "300ms".
std::string formatDuration(std::chrono::nanoseconds d);

class Service {
 public:
  using ResolvePathsFn = std::function<Result<Paths>()>;
  using StartCheckFn = std::function<Result<std::unique_ptr<checkProcess>>(const Deadline&, const Paths&,
                                                                           const std::vector<std::string>&)>;
  using StartUpgradeFn =
      std::function<Result<std::unique_ptr<processHandle>>(const Paths&, const std::vector<std::string>&)>;
  using StopOthersFn = std::function<Error(const std::string&)>;
  using ScheduleExitFn = std::function<void(std::chrono::milliseconds)>;

  Service();  // the default operations, 120 s limit, default log settings
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // The initial result, and the queue of the final one when a check started.
  std::pair<CheckResult, std::shared_ptr<CheckQueue>> StartCheck(std::stop_token ctx);
  InstallResult Install();
  // False only when the updater is there and recognisably has no release key;
  // a missing updater is left to the check, which says where it looked.
  bool UpdatesSetUp();

  void SetLogs(const settings::LogsConfig& logs);
  settings::LogsConfig logsConfig() const;

  // Replaceable before first use; the program keeps the defaults.
  std::chrono::milliseconds timeout = defaultTimeout;
  ResolvePathsFn resolvePaths;
  StartCheckFn startCheck;
  StartUpgradeFn startUpgrade;
  StopOthersFn stopOthers;
  ScheduleExitFn scheduleExit;
  std::function<ReleaseKeyState(const std::string& updaterExe)> releaseKeyState;

 private:
  bool beginCheck();
  void endCheck();

  mutable std::mutex mu_;  // guards checking_, logs_, worker_
  bool checking_ = false;
  settings::LogsConfig logs_;
  std::thread worker_;
};

std::unique_ptr<Service> NewService();
// The process-wide service the application uses.
Service& DefaultService();

// Automatic check ----------------------------------------------------------

inline constexpr std::chrono::hours autoCheckInterval{1};
inline constexpr std::string_view kAutoCheckStateName = "last-update-check";
// The user-wide lock: on Linux a file locked with flock(2), in
// $XDG_RUNTIME_DIR or else the settings folder; on Windows a named mutex in
// the session's namespace, released by the system when its holder dies.
inline constexpr std::string_view kAutoCheckLockName = "tavlo-updater-auto-check.lock";
inline constexpr std::string_view kAutoCheckMutexName = "Local\\tavlo-updater-auto-check";

using StartFn = std::function<Error()>;
using LockFn = std::function<Error(const std::function<Error()>&)>;

// Starts `start` unless an automatic check was started less than an hour ago
// by any process of the user; returns whether it started.
Result<bool> TryAutoCheck(std::chrono::system_clock::time_point now, const StartFn& start);
Result<bool> tryAutoCheck(const std::string& statePath, std::chrono::system_clock::time_point now, const LockFn& lock,
                          const StartFn& start);
// Runs the action while holding the user-wide lock.
Error withAutoCheckLock(const std::function<Error()>& action);

// RFC 3339 local time with up to nine fraction digits (trailing zeros cut).
std::string formatTimestamp(std::chrono::system_clock::time_point t);
std::optional<std::chrono::system_clock::time_point> parseTimestamp(std::string_view s);

// Processes ----------------------------------------------------------------

Result<std::unique_ptr<checkProcess>> startCheckProcess(const Deadline& deadline, const Paths& paths,
                                                        const std::vector<std::string>& args);
Result<std::unique_ptr<processHandle>> startUpgradeProcess(const Paths& paths, const std::vector<std::string>& args);

// Ends every other process running the executable at `exe` (SIGTERM on Linux,
// TerminateProcess on Windows, then up
// to `wait` for each to end).
Error terminateOtherApplicationInstances(const std::string& exe, std::chrono::milliseconds wait = applicationExitWait);
// Ids of the other processes running `exe`.
Result<std::vector<int>> otherApplicationProcesses(const std::string& exe);
bool sameApplicationExecutable(const std::string& a, const std::string& b);
// The command line that starts `program` with `args` on Windows, quoted so
// that CommandLineToArgvW and the C runtime split it back into exactly those
// arguments (spaces, quotes and trailing backslashes included).
std::string windowsCommandLine(std::string_view program, const std::vector<std::string>& args);
std::string cleanAbsolutePath(const std::string& p);
// Ends this process with code 0 after the delay, on a worker of its own.
void scheduleApplicationExit(std::chrono::milliseconds delay);

}  // namespace tavlo::updater
