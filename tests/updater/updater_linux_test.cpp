// The updater's processes on Linux with real children: stand-in updater
// programs are small shell scripts written into a temporary installation,
// and "other instances" are copies of /bin/sleep.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "test_util.h"
#include "updater/updater.h"

// posix_spawn below passes this environment to each child, so the cross-process test's setenv
// calls reach the two children it starts.
extern char** environ;

namespace tavlo::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing;

// Parent folders are made first, and the mode (owner rwx, others read) is what lets the child
// start; a file written by plain std::ofstream would lack the execute bit.
void writeScript(const std::string& p, const std::string& body) {
  fs::create_directories(fs::path(p).parent_path());
  std::ofstream(p, std::ios::binary) << "#!/bin/sh\n" << body;
  fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// The pointers aim into the caller's strings, which outlive the call; posix_spawn takes ptrs[0] as
// a path and does no PATH search. On failure the expectation fails and 0 comes back as the pid.
int spawn(const std::vector<std::string>& argv) {
  std::vector<char*> ptrs;
  for (const auto& a : argv) ptrs.push_back(const_cast<char*>(a.c_str()));
  ptrs.push_back(nullptr);
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, ptrs[0], nullptr, nullptr, ptrs.data(), environ), 0);
  return pid;
}

// fs::exists follows the /proc exe link, so the process counts as running only while that link
// resolves to a file.
bool running(int pid) {
  return fs::exists("/proc/" + std::to_string(pid) + "/exe");
}

// The result must equal /proc/self/exe with every symlink resolved, not the link text itself.
TEST(UpdaterPaths, ExecutableResolvesToTheRealFile) {
  auto exe = resolveApplicationExecutable();
  ASSERT_TRUE(exe.ok()) << exe.error().message();
  EXPECT_EQ(exe.value(), fs::canonical("/proc/self/exe").string());
}

// The answer of a stand-in updater, end to end through a real child.
TEST(UpdaterCheck, RealChildAnswers) {
  // Each script runs after a line that writes "warn" to stderr, so every case also produces stderr
  // output.
  struct Case {
    const char* name;
    std::string script;
    CheckResult want;
  };
  // "  TRUE\n" shows that the answer is trimmed and read without regard to case, and "echo true;
  // exit 2" shows that a non-zero exit outweighs a valid answer.
  const Case cases[] = {
      {"update", "printf '  TRUE\\n'\n", {true, true, ""}},
      {"no update", "echo false\n", {true, false, ""}},
      {"garbage", "echo yes\n", {false, false, "unknown updater response"}},
      {"empty", "", {false, false, "unknown updater response"}},
      {"non-zero exit", "echo true\nexit 2\n", {false, false, "exit status 2"}},
      {"killed by a signal", "kill -9 $$\n", {false, false, "signal: killed"}},
  };
  // One sink spans all cases; the stderr line is searched for once at the end, and the logger is
  // reset so later tests do not write into this sink.
  auto mem = captureLog();
  for (const auto& c : cases) {
    Installation inst;
    writeScript(inst.updaterExe, "echo warn >&2\n" + c.script);
    auto service = serviceFor(inst);
    // The initial result is the same for every case; the outcome arrives only through the queue.
    auto [initial, queue] = service->StartCheck({});
    EXPECT_EQ(initial, (CheckResult{true, false, "update check started"})) << c.name;
    EXPECT_EQ(finalResult(queue), c.want) << c.name;
  }
  EXPECT_NE(mem->all().find("[WARN] [Updater] Check stderr: \"warn\\n\""), std::string::npos);
  SetLogger(logger::Logger());
}

// The child starts in the updater folder, so ../ writes its folder, argument list and stdin state
// into app/ for the checks below.
TEST(UpdaterCheck, ChildGetsTheContractArgumentsAndFolder) {
  Installation inst;
  writeScript(
      inst.updaterExe,
      "pwd > ../cwd\nfor a in \"$@\"; do echo \"$a\"; done > ../args\nread x || echo eof > ../stdin\necho false\n");
  auto service = serviceFor(inst);
  // With level "info" and 7 days, the arguments become --logs-level info and --logs-clear 7, after
  // --check and --logs-dir.
  settings::LogsConfig logs;
  logs.LogLevel.Active = "info";
  logs.StoreDays = 7;
  service->SetLogs(logs);
  auto [initial, queue] = service->StartCheck({});
  ASSERT_TRUE(initial.OK) << initial.Message;
  EXPECT_EQ(finalResult(queue), (CheckResult{true, false, ""}));
  EXPECT_EQ(readFile(inst.dir.join("app/args")),
            "--check\n--logs-dir\n" + logger::Directory() + "\n--logs-level\ninfo\n--logs-clear\n7\n");
  EXPECT_EQ(readFile(inst.dir.join("app/cwd")), inst.dir.join("app/updater") + "\n");
  // "eof" means the first read hit end of input, so the child's stdin is empty rather than
  // inherited from the test.
  EXPECT_EQ(readFile(inst.dir.join("app/stdin")), "eof\n");
}

// The background sleep inherits the output pipe, so waiting for end of output would take 30 s; a
// 300 ms timeout must give "timed out" well under 5 s and must also end the grandchild.
TEST(UpdaterCheck, TimeOutKillsTheChildAndItsChildren) {
  Installation inst;
  // The script's own child keeps the output pipe open.
  writeScript(inst.updaterExe, "echo $$ > ../pid\nsleep 30 &\necho $! > ../grandchild\nwait\necho true\n");
  auto service = serviceFor(inst);
  service->timeout = 300ms;
  const auto start = std::chrono::steady_clock::now();
  auto [initial, queue] = service->StartCheck({});
  ASSERT_TRUE(initial.OK);
  EXPECT_EQ(finalResult(queue), (CheckResult{false, false, "update check timed out"}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // The script writes this pid before its wait, long before the 300 ms timeout, so the file is
  // there.
  const int grandchild = std::stoi(readFile(inst.dir.join("app/grandchild")));
  EXPECT_TRUE(waitUntil([&] { return !running(grandchild); }));
}

// The script polls for ../go every 20 ms, which keeps the first check running until the test
// creates app/go.
TEST(UpdaterCheck, SecondCheckIsRefusedWhileOneRuns) {
  Installation inst;
  writeScript(inst.updaterExe, "while [ ! -e ../go ]; do sleep 0.02; done\necho true\n");
  auto service = serviceFor(inst);
  auto [first, queue] = service->StartCheck({});
  ASSERT_TRUE(first.OK);
  // A refused check gives no queue at all, not an empty one.
  auto [second, none] = service->StartCheck({});
  EXPECT_EQ(second, (CheckResult{false, false, "update check is already running"}));
  EXPECT_EQ(none, nullptr);
  std::ofstream(inst.dir.join("app/go")) << "";
  EXPECT_EQ(finalResult(queue), (CheckResult{true, true, ""}));
  // Once the result is delivered and the worker done, a new check may start.
  std::shared_ptr<CheckQueue> again;
  // The worker may still be winding down after it delivers its result, so refusals are retried;
  // only the try that succeeds leaves its queue in `again`.
  ASSERT_TRUE(waitUntil([&] {
    auto [r, q] = service->StartCheck({});
    again = q;
    return r.OK;
  }));
  EXPECT_EQ(finalResult(again), (CheckResult{true, true, ""}));
}

// Both failures are reported in the initial result, with no queue.
TEST(UpdaterCheck, StartFailures) {
  {
    Installation inst;  // no updater-md
    auto service = serviceFor(inst);
    auto [r, q] = service->StartCheck({});
    EXPECT_FALSE(r.OK);
    // rfind(prefix, 0) == 0 tests for a prefix; the rest of the message is the system's error
    // text.
    EXPECT_EQ(r.Message.rfind("check updater executable " + inst.updaterExe + ": ", 0), 0u) << r.Message;
    EXPECT_EQ(q, nullptr);
  }
  {
    Installation inst;
    // std::ofstream creates the file without an execute bit, so the spawn itself fails.
    std::ofstream(inst.updaterExe) << "not a program";  // not executable
    auto service = serviceFor(inst);
    auto [r, q] = service->StartCheck({});
    EXPECT_EQ(r, (CheckResult{false, false, "fork/exec " + inst.updaterExe + ": Permission denied"}));
    EXPECT_EQ(q, nullptr);
    // A failed start leaves no check running.
    writeScript(inst.updaterExe, "echo false\n");
    auto [r2, q2] = service->StartCheck({});
    EXPECT_TRUE(r2.OK) << r2.Message;
    EXPECT_EQ(finalResult(q2), (CheckResult{true, false, ""}));
  }
}

// Child side of the cross-process test: waits for the shared start signal,
// then tries an automatic check whose start takes a moment.
TEST(UpdaterAutoCheckChild, Run) {
  // The variable is set only by the parent test, so in an ordinary run this test is skipped
  // instead of failing.
  const char* dir = std::getenv("TAVLO_AUTO_CHILD_DIR");
  if (!dir) GTEST_SKIP() << "runs only as a child of TwoProcessesAtTheSameMoment";
  const std::string d = dir;
  while (!fs::exists(d + "/go")) std::this_thread::sleep_for(1ms);
  // The action leaves a started-<pid> marker and holds for 100 ms so that the other process's
  // attempt overlaps it; the child asserts only that its call succeeded, whether or not it started
  // the check.
  auto r = tryAutoCheck(d + "/last-update-check", std::chrono::system_clock::now(), withAutoCheckLock, [&] {
    std::ofstream(d + "/started-" + std::to_string(::getpid())) << "";
    std::this_thread::sleep_for(100ms);
    return Error();
  });
  ASSERT_TRUE(r.ok()) << r.error().message();
}

TEST(UpdaterAutoCheck, TwoProcessesAtTheSameMomentStartExactlyOne) {
  TempDir dir;
  // The test binary re-runs itself; the filter below limits each copy to the child test.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // Both variables are restored right after the spawns, so only the children see the temporary
  // folder. XDG_RUNTIME_DIR points there so that the lock file checked at the end lands in it.
  const std::string savedRuntime = runtime ? runtime : "";
  ::setenv("TAVLO_AUTO_CHILD_DIR", dir.join("").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", dir.join("").c_str(), 1);
  std::vector<int> pids;
  for (int i = 0; i < 2; ++i) pids.push_back(spawn({self, "--gtest_filter=UpdaterAutoCheckChild.Run"}));
  ::unsetenv("TAVLO_AUTO_CHILD_DIR");
  if (runtime) {
    ::setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
  // If a child started late it would still find go, but the two attempts would no longer be
  // simultaneous.
  std::this_thread::sleep_for(100ms);  // both children are up and polling
  std::ofstream(dir.join("go")) << "";
  for (int pid : pids) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Exit status 0 means the child's ASSERT held.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // Exactly one started- marker means exactly one action ran, although both processes tried at the
  // same moment within the rate limit.
  int started = 0;
  for (const auto& e : fs::directory_iterator(dir.join("")))
    started += e.path().filename().string().starts_with("started-");
  EXPECT_EQ(started, 1);
  EXPECT_TRUE(fs::exists(dir.join("tavlo-updater-auto-check.lock")));
}

// Installation ------------------------------------------------------------

// A stand-in updater that records its arguments and whether the instance
// named in ../other.pid was still running when it got to run.
const char* kRecordingUpdater =
    "for a in \"$@\"; do echo \"$a\"; done > ../args.tmp\n"
    "if readlink /proc/$(cat ../other.pid)/exe >/dev/null 2>&1; then echo alive; else echo gone; fi > ../other.tmp\n"
    "mv ../other.tmp ../other\nmv ../args.tmp ../args\n";

// The program file is a copy of /bin/sleep, so the spawned instances really run the installation's
// file. scheduleExit records each delay instead of ending the test process, and startUpgrade keeps
// the real start but remembers the updater's pid.
struct InstallFixture {
  Installation inst;
  std::unique_ptr<Service> service = serviceFor(inst);
  std::vector<std::chrono::milliseconds> exits;
  int updaterPid = 0;
  InstallFixture(std::chrono::milliseconds wait) {
    // copy_file with default options fails when the target exists, so the empty file from
    // Installation goes first.
    fs::remove(inst.exe);
    fs::copy_file("/bin/sleep", inst.exe);
    writeScript(inst.updaterExe, kRecordingUpdater);
    service->stopOthers = [wait](const std::string& exe) { return terminateOtherApplicationInstances(exe, wait); };
    // The lambdas keep `this`; the fixture cannot be copied or moved because TempDir deletes
    // copying, so the pointer stays valid.
    service->scheduleExit = [this](std::chrono::milliseconds d) { exits.push_back(d); };
    service->startUpgrade = [this](const Paths& p, const std::vector<std::string>& args) {
      auto h = startUpgradeProcess(p, args);
      if (h) updaterPid = h.value()->PID();
      return h;
    };
  }
  std::string app(const std::string& rel) const { return inst.dir.join("app/" + rel); }
};

TEST(UpdaterInstall, EndsOtherInstancesThenResumesTheUpdater) {
  InstallFixture f(5s);
  // Same executable, directly and through a linked folder; and a separate
  // copy of the program in another folder, which must survive.
  fs::create_directory_symlink(f.inst.dir.join("app"), f.inst.dir.join("link"));
  fs::create_directories(f.inst.dir.join("elsewhere"));
  fs::copy_file(f.inst.exe, f.inst.dir.join("elsewhere/tavlo"));
  // "60" keeps each sleep copy alive long enough; the three processes differ only in the path used
  // to start them.
  const int same = spawn({f.inst.exe, "60"});
  const int viaLink = spawn({f.inst.dir.join("link/tavlo"), "60"});
  const int other = spawn({f.inst.dir.join("elsewhere/tavlo"), "60"});
  // The recording script reads this pid to report whether `same` still lived when the updater ran.
  std::ofstream(f.app("other.pid")) << same;
  ASSERT_TRUE(waitUntil([&] { return running(same) && running(viaLink) && running(other); }));

  const InstallResult r = f.service->Install();
  EXPECT_EQ(r, (InstallResult{true, ""}));
  ASSERT_TRUE(waitUntil([&] { return fs::exists(f.app("args")); }));
  EXPECT_EQ(readFile(f.app("other")), "gone\n") << "the updater ran before the instance had ended";
  // No SetLogs call was made, so the log arguments are level warning and 2 days.
  EXPECT_EQ(readFile(f.app("args")), "--upgrade\n--gui\n--cmd\ntavlo start\n--logs-dir\n" + logger::Directory() +
                                         "\n--logs-level\nwarning\n--logs-clear\n2\n");
  // A single exit is scheduled, 2 s after Install returns.
  EXPECT_EQ(f.exits, std::vector<std::chrono::milliseconds>{2s});
  EXPECT_FALSE(running(viaLink));
  EXPECT_TRUE(running(other));
  // Survivors are killed and every child is reaped; killing one that has already ended is harmless
  // here.
  for (int pid : {same, viaLink, other}) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
}

TEST(UpdaterInstall, InstanceIgnoringTerminationFailsAndKillsTheUpdater) {
  InstallFixture f(300ms);
  // Ignored signals stay ignored across exec, so the sleep copy that replaces the shell ignores
  // SIGTERM too.
  const int stubborn = spawn({"/bin/sh", "-c", "trap '' TERM; exec '" + f.inst.exe + "' 60"});
  // The exec has happened once the exe link names the installation's file; before that the process
  // is still /bin/sh.
  ASSERT_TRUE(waitUntil([&] {
    std::error_code ec;
    return fs::read_symlink("/proc/" + std::to_string(stubborn) + "/exe", ec) == f.inst.exe;
  }));

  const InstallResult r = f.service->Install();
  // The error names the pid that would not end within 300 ms.
  EXPECT_EQ(r, (InstallResult{false, "wait for application process " + std::to_string(stubborn) + ": result 0x102"}));
  EXPECT_TRUE(f.exits.empty());
  ASSERT_NE(f.updaterPid, 0);
  EXPECT_FALSE(running(f.updaterPid));
  // The pause gives a released updater time to write args, so its absence shows it never got past
  // its gate.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(fs::exists(f.app("args"))) << "the held updater must never run";
  ::kill(stubborn, SIGKILL);
  ::waitpid(stubborn, nullptr, 0);
}

// The updater's presence is checked before anything is stopped.
TEST(UpdaterInstall, MissingUpdaterFailsAtOnce) {
  InstallFixture f(300ms);
  fs::remove(f.inst.updaterExe);
  const int same = spawn({f.inst.exe, "60"});
  ASSERT_TRUE(waitUntil([&] { return running(same); }));
  const InstallResult r = f.service->Install();
  EXPECT_FALSE(r.OK);
  EXPECT_EQ(r.Message.rfind("check updater executable ", 0), 0u) << r.Message;
  EXPECT_TRUE(running(same)) << "nothing else happens";
  EXPECT_TRUE(f.exits.empty());
  ::kill(same, SIGKILL);
  ::waitpid(same, nullptr, 0);
}

// Until its gate opens, the held updater is a copy of this process: ending
// "other instances" must not end it.
TEST(UpdaterInstall, HeldUpdaterIsNotAnotherInstance) {
  // An empty script is enough: the updater must only be started and held, never run.
  Installation inst;
  writeScript(inst.updaterExe, "");
  auto h = startUpgradeProcess(inst.paths(), {});
  ASSERT_TRUE(h.ok()) << h.error().message();
  const int pid = h.value()->PID();
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  ASSERT_TRUE(waitUntil([&] { return running(pid); }));
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/exe").string(), self);
  auto others = otherApplicationProcesses(self);
  ASSERT_TRUE(others.ok()) << others.error().message();
  EXPECT_EQ(std::count(others->begin(), others->end(), pid), 0);
  // A falsy Error means Kill reported no failure.
  EXPECT_FALSE(h.value()->Kill());
  EXPECT_FALSE(running(pid));
}

// Dots and a linked folder resolve to the same file and a hard link is the same file, while a
// byte-identical copy is not; a missing path gives false, not an error.
TEST(UpdaterInstall, SameApplicationExecutable) {
  Installation inst;
  fs::create_directory_symlink(inst.dir.join("app"), inst.dir.join("link"));
  fs::create_hard_link(inst.exe, inst.dir.join("hard"));
  fs::copy_file(inst.exe, inst.dir.join("copy"));
  EXPECT_TRUE(sameApplicationExecutable(inst.exe, inst.dir.join("app/./x/../tavlo")));
  EXPECT_TRUE(sameApplicationExecutable(inst.exe, inst.dir.join("link/tavlo")));
  EXPECT_TRUE(sameApplicationExecutable(inst.exe, inst.dir.join("hard")));
  EXPECT_FALSE(sameApplicationExecutable(inst.exe, inst.dir.join("copy")));
  EXPECT_FALSE(sameApplicationExecutable(inst.exe, inst.dir.join("missing")));
}

}  // namespace
}  // namespace tavlo::updater
