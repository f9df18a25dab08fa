// The updater's processes on Windows, with real children: the stand-in
// program beside this test (updater_standin.exe) plays the updater, following
// a script.txt in its folder, and, started with `sleep`, other instances of
// the application. The named mutex of the automatic check is held and waited
// for by copies of this test program started with a filter.
// clang-format off
#include "base/sys_io_windows.h"
#include <shellapi.h>  // needs windows.h before it
// clang-format on

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <thread>

#include "base/path.h"
#include "test_util.h"
#include "updater/updater.h"

namespace tavlo::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing;

// Asks the system for the running module's path in a 32768-character buffer, then shrinks the
// buffer to the length GetModuleFileNameW reports, so no trailing NULs reach the UTF-8 conversion.
// The result is passed through path::Clean.
std::string selfPath() {
  std::wstring buf(32768, L'\0');
  buf.resize(GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size())));
  return path::Clean(sysio::Utf8(buf));
}

// updater_standin.exe is looked for in the same folder as this test program, so both must be built
// side by side.
std::string standin() {
  return path::Join(path::Dir(selfPath()), "updater_standin.exe");
}

// Creates the target's folders first, because copy_file does not create them. It overwrites any
// earlier file, so a test can put a program over what is already there, as NotAProgramFailsToStart
// does after writing a text file.
void copyStandin(const std::string& to) {
  fs::create_directories(native(to).parent_path());
  fs::copy_file(native(standin()), native(to), fs::copy_options::overwrite_existing);
}

// The stand-in as the installation's updater, following `script`.
void scriptUpdater(const Installation& inst, const std::string& script) {
  // The script is written to updater/script.txt under the installation's app folder, next to the
  // copied program.
  copyStandin(inst.updaterExe);
  writeFile(inst.app("updater/script.txt"), script);
}

// A started process, ended and closed when the test is done with it.
struct Child {
  // Process handle owned by this Child. It is null when nothing was started or after a move.
  HANDLE h = nullptr;
  DWORD pid = 0;
  Child() = default;
  // The move leaves the source's handle null, so only one destructor ends and closes the process.
  // Declaring this constructor also removes the implicit copy, which keeps ownership single when
  // Child values go into a vector.
  Child(Child&& o) noexcept : h(std::exchange(o.h, nullptr)), pid(o.pid) {}
  // Ends the process with exit code 1 whether or not it has already ended. It then waits up to 5
  // seconds for it to go before closing the handle.
  ~Child() {
    if (!h) return;
    TerminateProcess(h, 1);
    WaitForSingleObject(h, 5000);
    CloseHandle(h);
  }
  // With the default of 0 ms this only polls. A timeout and a failed wait both give false.
  bool ended(DWORD ms = 0) const { return WaitForSingleObject(h, ms) == WAIT_OBJECT_0; }
  DWORD exitCode(DWORD ms) const {
    // The preset 259 is only overwritten when the process ends within ms. A process still running
    // after the wait therefore yields 259, which never equals the 0 the tests expect.
    DWORD code = 259;
    if (WaitForSingleObject(h, ms) == WAIT_OBJECT_0) GetExitCodeProcess(h, &code);
    return code;
  }
};

// Uses the same windowsCommandLine quoting as the updater code, so children receive arguments
// exactly as that function encodes them. A failed start is reported through EXPECT_TRUE and
// returns a Child with a null handle, whose destructor then does nothing.
Child spawn(const std::string& exe, const std::vector<std::string>& args) {
  const std::wstring app = sysio::WidePath(exe);
  // CreateProcessW may write into the command-line buffer, so it gets a mutable wstring through
  // data().
  std::wstring cmd = sysio::Wide(windowsCommandLine(sysio::Utf8(app), args));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  Child c;
  EXPECT_TRUE(
      CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
      << exe << ": " << GetLastError();
  // The thread handle is not needed. Closing it at once keeps only the process handle, which is
  // used for waits and termination.
  if (pi.hThread) CloseHandle(pi.hThread);
  c.h = pi.hProcess;
  c.pid = pi.dwProcessId;
  return c;
}

// This test program again, running one test, with one variable set for it.
Child spawnSelf(const std::string& filter, const char* var, const std::string& value) {
  // CreateProcessW with a null environment gives the child a copy of this process's environment.
  // The variable is therefore set only around the start, then removed so that this process and
  // later children do not see it.
  SetEnvironmentVariableW(sysio::Wide(var).c_str(), sysio::Wide(value).c_str());
  // The filter makes the child run just the named test. The child-side tests skip themselves when
  // their variable is absent.
  Child c = spawn(selfPath(), {"--gtest_filter=" + filter});
  SetEnvironmentVariableW(sysio::Wide(var).c_str(), nullptr);
  return c;
}

bool running(DWORD pid) {
  // Only SYNCHRONIZE is asked for. A failed open, for example when the pid no longer exists,
  // counts as not running.
  const HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (!h) return false;
  const bool alive = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  CloseHandle(h);
  return alive;
}

// A started instance is only listed once the system has set it up.
bool listed(const std::string& exe, DWORD pid) {
  // True only when the listing succeeds and contains pid exactly once. A failed listing counts as
  // not listed.
  auto others = otherApplicationProcesses(exe);
  return others.ok() && std::count(others->begin(), others->end(), static_cast<int>(pid)) == 1;
}

std::string upper(std::string s) {
  // The cast to unsigned char keeps toupper defined for bytes above 127.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Paths -------------------------------------------------------------------

TEST(UpdaterWindowsPaths, ExecutableIsThisProgram) {
  // The resolved executable must be absolute and named updater_test.exe. fs::equivalent compares
  // file identity, so differences in how the two paths are spelled do not matter.
  auto exe = resolveApplicationExecutable();
  ASSERT_TRUE(exe.ok()) << exe.error().message();
  EXPECT_TRUE(path::IsAbs(*exe)) << *exe;
  EXPECT_EQ(path::Base(*exe), "updater_test.exe");
  EXPECT_TRUE(fs::equivalent(native(*exe), native(selfPath())));
}

TEST(UpdaterWindowsPaths, UpdaterProgramEndsInExe) {
  // Even when the application is named tavlo.exe, the updater path is app/updater/updater-md.exe.
  // The fourth upgrade argument joins the exe name with start.
  Installation inst("tavlo.exe");
  writeFile(inst.updaterExe, "");
  const Paths p = inst.paths();
  EXPECT_EQ(p.ApplicationExeName, "tavlo.exe");
  EXPECT_EQ(p.UpdaterExe, inst.dir.join("app/updater/updater-md.exe"));
  EXPECT_EQ(buildUpgradeArgs(p.ApplicationExeName)[3], "tavlo.exe start");
}

// Command line ------------------------------------------------------------

TEST(UpdaterWindowsCommandLine, CommandLineToArgvWGivesTheArgumentsBack) {
  // One program path contains spaces. For each, argv[0] must come back as the program unchanged,
  // followed by every case argument in order.
  for (const std::string program : {R"(C:\u\updater-md.exe)", R"(C:\Program Files\Tavlo\updater\updater-md.exe)"}) {
    for (const auto& c : commandLineCases()) {
      const std::wstring line = sysio::Wide(windowsCommandLine(program, c.args));
      int argc = 0;
      // CommandLineToArgvW returns one block that must be released with LocalFree. It is freed
      // before the comparisons, so a failed expectation cannot leak it.
      wchar_t** argv = CommandLineToArgvW(line.c_str(), &argc);
      ASSERT_NE(argv, nullptr);
      std::vector<std::string> got;
      for (int i = 0; i < argc; ++i) got.push_back(sysio::Utf8(argv[i]));
      LocalFree(argv);
      std::vector<std::string> want{program};
      want.insert(want.end(), c.args.begin(), c.args.end());
      EXPECT_EQ(got, want) << c.quoted;
    }
  }
}

// The same arguments through CreateProcessW into a real child, which reads
// its command line back with CommandLineToArgvW.
TEST(UpdaterWindowsCommandLine, ChildReceivesEveryArgumentUnchanged) {
  Installation inst;
  // The record step writes each argument the child received to app/args, one per line.
  scriptUpdater(inst, "record\n");
  std::vector<std::string> args;
  // All cases are joined into one argument list, so a single child run covers them all.
  for (const auto& c : commandLineCases()) args.insert(args.end(), c.args.begin(), c.args.end());
  // The check process is started directly with a deadline 30 seconds ahead. Wait yields output and
  // an error, and only the error is checked.
  auto check = startCheckProcess({std::chrono::steady_clock::now() + 30s, {}}, inst.paths(), args);
  ASSERT_TRUE(check.ok()) << check.error().message();
  auto [out, err] = check.value()->Wait();
  EXPECT_FALSE(err) << err.message();
  std::string want;
  for (const auto& a : args) want += a + "\n";
  EXPECT_EQ(readFile(inst.app("args")), want);
}

// Check ---------------------------------------------------------------------

TEST(UpdaterWindowsCheck, RealChildAnswers) {
  struct Case {
    const char* name;
    std::string script;
    CheckResult want;
  };
  // In a script, out writes to stdout and exit sets the status. Padding and upper case around TRUE
  // still read as an update. An empty output counts as an unknown response. A non-zero exit fails
  // even when the output was valid.
  const Case cases[] = {
      {"update", "out   TRUE\\r\\n\n", {true, true, ""}},
      {"no update", "out false\n", {true, false, ""}},
      {"garbage", "out yes\n", {false, false, "unknown updater response"}},
      {"empty", "", {false, false, "unknown updater response"}},
      {"non-zero exit", "out true\nexit 2\n", {false, false, "exit status 2"}},
  };
  // Logging is captured so that the stderr warning can be found afterwards.
  auto mem = captureLog();
  for (const auto& c : cases) {
    Installation inst;
    // Every script begins by writing warn followed by an escaped newline to stderr.
    scriptUpdater(inst, "err warn\\n\n" + c.script);
    auto service = serviceFor(inst);
    // StartCheck answers at once with an interim result; the final result arrives through queue.
    auto [initial, queue] = service->StartCheck({});
    EXPECT_EQ(initial, (CheckResult{true, false, "update check started"})) << c.name;
    EXPECT_EQ(finalResult(queue), c.want) << c.name;
  }
  // Stderr is logged as a warning, with the text quoted and the escape left visible.
  EXPECT_NE(mem->all().find("[WARN] [Updater] Check stderr: \"warn\\n\""), std::string::npos) << mem->all();
  // Restores a plain logger, so later tests stop writing into the captured memory.
  SetLogger(logger::Logger());
}

TEST(UpdaterWindowsCheck, ChildGetsTheContractArgumentsFolderAndNullInput) {
  Installation inst;
  scriptUpdater(inst, "record\nout false\n");
  auto service = serviceFor(inst);
  // The log settings reappear as arguments: the active level after --logs-level and StoreDays
  // after --logs-clear.
  settings::LogsConfig logs;
  logs.LogLevel.Active = "info";
  logs.StoreDays = 7;
  service->SetLogs(logs);
  auto [initial, queue] = service->StartCheck({});
  ASSERT_TRUE(initial.OK) << initial.Message;
  EXPECT_EQ(finalResult(queue), (CheckResult{true, false, ""}));
  EXPECT_EQ(readFile(inst.app("args")),
            "--check\n--logs-dir\n" + logger::Directory() + "\n--logs-level\ninfo\n--logs-clear\n7\n");
  // The child wrote its working directory with backslashes. They are turned into slashes so the
  // path compares with the updater folder.
  std::string cwd = readFile(inst.app("cwd"));
  std::replace(cwd.begin(), cwd.end(), '\\', '/');
  EXPECT_EQ(cwd, inst.app("updater") + "\n");
  // eof means the child's read of stdin met end of input immediately.
  EXPECT_EQ(readFile(inst.app("stdin")), "eof\n");
}

// The check's wait times out: the child and the process it started (which
// holds the output pipe open) are ended together, through their job.
TEST(UpdaterWindowsCheck, TimeOutEndsTheChildAndWhatItStarted) {
  Installation inst;
  // grandchild starts another process that keeps the output pipe open and writes its pid to
  // app/grandchild; hang keeps the child itself from exiting.
  scriptUpdater(inst, "grandchild\nhang\n");
  auto service = serviceFor(inst);
  // With a 1 second timeout, the 10 second bound below shows that the wait did not block on the
  // pipe the grandchild still holds.
  service->timeout = 1s;
  const auto start = std::chrono::steady_clock::now();
  auto [initial, queue] = service->StartCheck({});
  ASSERT_TRUE(initial.OK) << initial.Message;
  EXPECT_EQ(finalResult(queue), (CheckResult{false, false, "update check timed out"}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  // The leading 0 makes an empty file parse as 0 instead of making stoul throw, so the next
  // assertion can report it.
  const DWORD grandchild = static_cast<DWORD>(std::stoul("0" + readFile(inst.app("grandchild"))));
  ASSERT_NE(grandchild, 0u) << "the stand-in could not start its own child";
  // The grandchild must end without this test ending it.
  EXPECT_TRUE(waitUntil([&] { return !running(grandchild); }));
}

TEST(UpdaterWindowsCheck, NotAProgramFailsToStart) {
  Installation inst;
  // A text file at the updater path cannot be started. The message then begins with fork/exec, the
  // path and a colon, and no queue is returned.
  writeFile(inst.updaterExe, "not a program");
  auto service = serviceFor(inst);
  auto [r, q] = service->StartCheck({});
  EXPECT_FALSE(r.OK);
  // rfind from position 0 tests for a prefix.
  EXPECT_EQ(r.Message.rfind("fork/exec " + inst.updaterExe + ": ", 0), 0u) << r.Message;
  EXPECT_EQ(q, nullptr);
  // A failed start leaves no check running.
  scriptUpdater(inst, "out true\n");
  auto [r2, q2] = service->StartCheck({});
  ASSERT_TRUE(r2.OK) << r2.Message;
  EXPECT_EQ(finalResult(q2), (CheckResult{true, true, ""}));
}

// Automatic check: the named mutex ------------------------------------------

// Child side: holds the mutex until told to let go (or is ended holding it).
TEST(UpdaterWindowsChild, HoldAutoCheckMutex) {
  // Without the directory from the parent's environment the test skips, so an ordinary run of the
  // suite does nothing here.
  const char* dir = std::getenv("TAVLO_MUTEX_CHILD_DIR");
  if (!dir) GTEST_SKIP() << "runs only as a child of the named mutex tests";
  const std::string d = dir;
  Error e = withAutoCheckLock([&] {
    // The holding file tells the parent the lock is taken. The lock is then kept until the parent
    // creates release, or for at most 60 seconds.
    writeFile(d + "/holding", "");
    waitUntil([&] { return fs::exists(native(d + "/release")); }, 60s);
    return Error();
  });
  ASSERT_FALSE(e) << e.message();
}

// Child side of the race: waits for the start signal, then tries a check.
TEST(UpdaterWindowsChild, TryAutoCheck) {
  const char* dir = std::getenv("TAVLO_AUTO_CHILD_DIR");
  if (!dir) GTEST_SKIP() << "runs only as a child of TwoProcessesAtTheSameMomentStartExactlyOne";
  const std::string d = dir;
  // Both children poll for go, so they call tryAutoCheck as close together as possible.
  waitUntil([&] { return fs::exists(native(d + "/go")); }, 30s);
  // The process that runs the action leaves a started-<pid> file. The 100 ms sleep keeps the
  // action running while the other process makes its attempt.
  auto r = tryAutoCheck(d + "/last-update-check", std::chrono::system_clock::now(), withAutoCheckLock, [&] {
    writeFile(d + "/started-" + std::to_string(GetCurrentProcessId()), "");
    std::this_thread::sleep_for(100ms);
    return Error();
  });
  ASSERT_TRUE(r.ok()) << r.error().message();
}

TEST(UpdaterWindowsAutoCheck, MutexHeldByAnotherProcessMakesTheNextWait) {
  TempDir dir;
  // dir.join("") passes the directory's own path to the child.
  Child holder = spawnSelf("UpdaterWindowsChild.HoldAutoCheckMutex", "TAVLO_MUTEX_CHILD_DIR", dir.join(""));
  ASSERT_TRUE(waitUntil([&] { return fs::exists(native(dir.join("holding"))); }, 30s));

  // Seen from here under its name: a bounded wait times out.
  const HANDLE m = OpenMutexW(SYNCHRONIZE, FALSE, sysio::Wide(kAutoCheckMutexName).c_str());
  ASSERT_NE(m, nullptr) << GetLastError();
  // Opening the mutex by name shows it exists across processes. A 200 ms wait times out because
  // the child owns it.
  EXPECT_EQ(WaitForSingleObject(m, 200), static_cast<DWORD>(WAIT_TIMEOUT));
  CloseHandle(m);

  std::atomic<bool> ran{false};
  // withAutoCheckLock blocks on its own thread until the child lets go.
  std::thread waiter([&] {
    EXPECT_FALSE(withAutoCheckLock([&] {
      ran = true;
      return Error();
    }));
  });
  // After 300 ms the action must still not have run. Creating release then lets the child return,
  // which frees the mutex and lets the waiter in.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(ran) << "the action ran while another process held the mutex";
  writeFile(dir.join("release"), "");
  waiter.join();
  EXPECT_TRUE(ran);
  // The holder exits with 0 after releasing.
  EXPECT_EQ(holder.exitCode(30000), 0u);
}

TEST(UpdaterWindowsAutoCheck, MutexOfAProcessThatDiedIsTakenOver) {
  TempDir dir;
  Child holder = spawnSelf("UpdaterWindowsChild.HoldAutoCheckMutex", "TAVLO_MUTEX_CHILD_DIR", dir.join(""));
  ASSERT_TRUE(waitUntil([&] { return fs::exists(native(dir.join("holding"))); }, 30s));
  // Ending the holder while it owns the mutex leaves the mutex abandoned. withAutoCheckLock must
  // still take it and run the action instead of failing.
  ASSERT_TRUE(TerminateProcess(holder.h, 9));
  ASSERT_TRUE(holder.ended(5000));
  bool ran = false;
  const Error e = withAutoCheckLock([&] {
    ran = true;
    return Error();
  });
  EXPECT_FALSE(e) << e.message();
  EXPECT_TRUE(ran);
}

TEST(UpdaterWindowsAutoCheck, TwoProcessesAtTheSameMomentStartExactlyOne) {
  TempDir dir;
  std::vector<Child> children;
  for (int i = 0; i < 2; ++i) {
    // Each Child is moved into the vector, which its move constructor allows.
    children.push_back(spawnSelf("UpdaterWindowsChild.TryAutoCheck", "TAVLO_AUTO_CHILD_DIR", dir.join("")));
  }
  std::this_thread::sleep_for(300ms);  // both are up and polling
  writeFile(dir.join("go"), "");
  // Both children must exit with 0, including the one whose attempt did not run the action.
  for (auto& c : children) EXPECT_EQ(c.exitCode(60000), 0u);
  int started = 0;
  // Counts the started- files. Exactly one means only one process ran the check.
  for (const auto& e : fs::directory_iterator(native(dir.join(""))))
    started += e.path().filename().string().starts_with("started-");
  EXPECT_EQ(started, 1);
}

// Installation --------------------------------------------------------------

TEST(UpdaterWindowsInstall, SameApplicationExecutable) {
  Installation inst("tavlo.exe");
  // A hard link names the same file, while a copy is a separate file with the same bytes.
  ASSERT_TRUE(
      CreateHardLinkW(sysio::WidePath(inst.dir.join("hard.exe")).c_str(), sysio::WidePath(inst.exe).c_str(), nullptr));
  fs::copy_file(native(inst.exe), native(inst.dir.join("copy.exe")));
  // The same file reached through . and .. segments, in upper case, with backslashes or through a
  // hard link counts as the same executable. The copy and a path that does not exist do not.
  EXPECT_TRUE(sameApplicationExecutable(inst.exe, inst.dir.join("app/./x/../tavlo.exe")));
  EXPECT_TRUE(sameApplicationExecutable(inst.exe, upper(inst.exe)));
  std::string backslashes = inst.exe;
  std::replace(backslashes.begin(), backslashes.end(), '/', '\\');
  EXPECT_TRUE(sameApplicationExecutable(inst.exe, backslashes));
  EXPECT_TRUE(sameApplicationExecutable(inst.exe, inst.dir.join("hard.exe")));
  EXPECT_FALSE(sameApplicationExecutable(inst.exe, inst.dir.join("copy.exe")));
  EXPECT_FALSE(sameApplicationExecutable(inst.exe, inst.dir.join("missing.exe")));
}

struct InstallFixture {
  Installation inst{"tavlo.exe"};
  // inst is declared before service, so it is already built when serviceFor reads it.
  std::unique_ptr<Service> service = serviceFor(inst);
  std::vector<std::chrono::milliseconds> exits;
  DWORD updaterPid = 0;
  InstallFixture() {
    // The application itself is the copied program, so instances can be started from it with
    // sleep.
    copyStandin(inst.exe);
    // Records whether the instance in ..\other.pid still ran, then the arguments.
    scriptUpdater(inst, "other\nrecord\n");
    // Other instances are ended with a 5 second wait.
    service->stopOthers = [](const std::string& exe) { return terminateOtherApplicationInstances(exe, 5s); };
    // Exits are only recorded, so this test process keeps running.
    service->scheduleExit = [this](std::chrono::milliseconds d) { exits.push_back(d); };
    // Wraps the real start so the updater's pid is kept for checks after Install returns.
    service->startUpgrade = [this](const Paths& p, const std::vector<std::string>& args) {
      auto h = startUpgradeProcess(p, args);
      if (h) updaterPid = static_cast<DWORD>(h.value()->PID());
      return h;
    };
  }
};

TEST(UpdaterWindowsInstall, EndsOtherInstancesThenResumesTheUpdater) {
  InstallFixture f;
  // The same executable, directly and named in other letter case; and a
  // separate copy of the program in another folder, which must survive.
  copyStandin(f.inst.dir.join("elsewhere/tavlo.exe"));
  // same and otherCase run the installation's exe, otherCase through an upper-case path. elsewhere
  // runs an identical copy in another folder.
  Child same = spawn(f.inst.exe, {"sleep"});
  Child otherCase = spawn(upper(f.inst.exe), {"sleep"});
  Child elsewhere = spawn(f.inst.dir.join("elsewhere/tavlo.exe"), {"sleep"});
  // The updater's other step looks up the process with this pid.
  writeFile(f.inst.app("other.pid"), std::to_string(same.pid));
  // Waits until both instances are listed, since a freshly started one is not listed at once. The
  // copy elsewhere and this test process must never be listed.
  ASSERT_TRUE(waitUntil([&] { return listed(f.inst.exe, same.pid) && listed(f.inst.exe, otherCase.pid); }));
  EXPECT_FALSE(listed(f.inst.exe, elsewhere.pid));
  EXPECT_FALSE(listed(f.inst.exe, GetCurrentProcessId()));

  // Install must end the listed instances before it resumes the updater, so the updater finds the
  // process from other.pid gone.
  const InstallResult r = f.service->Install();
  EXPECT_EQ(r, (InstallResult{true, ""}));
  // The updater runs on its own; args appears only once it has recorded.
  ASSERT_TRUE(waitUntil([&] { return fs::exists(native(f.inst.app("args"))); }, 10s));
  EXPECT_EQ(readFile(f.inst.app("other")), "gone\n") << "the updater ran before the instance had ended";
  EXPECT_EQ(readFile(f.inst.app("args")), "--upgrade\n--gui\n--cmd\ntavlo.exe start\n--logs-dir\n" +
                                              logger::Directory() + "\n--logs-level\nwarning\n--logs-clear\n2\n");
  EXPECT_EQ(readFile(f.inst.app("stdin")), "eof\n");
  // Exactly one exit is scheduled, 2 seconds ahead.
  EXPECT_EQ(f.exits, std::vector<std::chrono::milliseconds>{2s});
  EXPECT_TRUE(same.ended(5000));
  EXPECT_TRUE(otherCase.ended(5000));
  // The copy in another folder must keep running.
  EXPECT_FALSE(elsewhere.ended());
}

TEST(UpdaterWindowsInstall, FailedStopKillsTheSuspendedUpdater) {
  InstallFixture f;
  // When stopOthers fails, Install reports its message unchanged, schedules no exit and kills the
  // updater it had started suspended.
  f.service->stopOthers = [](const std::string&) { return Error("wait for application process 7: result 0x102"); };
  const InstallResult r = f.service->Install();
  EXPECT_EQ(r, (InstallResult{false, "wait for application process 7: result 0x102"}));
  EXPECT_TRUE(f.exits.empty());
  ASSERT_NE(f.updaterPid, 0u);
  EXPECT_TRUE(waitUntil([&] { return !running(f.updaterPid); }));
  // A short pause after the pid has ended confirms that no args file appears later.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(fs::exists(native(f.inst.app("args")))) << "the suspended updater must never run";
}

TEST(UpdaterWindowsInstall, ResumeOfAnEndedUpdaterFails) {
  Installation inst;
  scriptUpdater(inst, "");
  auto h = startUpgradeProcess(inst.paths(), {});
  ASSERT_TRUE(h.ok()) << h.error().message();
  const int pid = h.value()->PID();
  // Kill returns no error. Afterwards Resume cannot find the process's thread and names the pid in
  // its message, while Release still returns no error.
  EXPECT_FALSE(h.value()->Kill());
  const Error e = h.value()->Resume();
  EXPECT_EQ(e.message(), "find updater thread for process " + std::to_string(pid));
  EXPECT_FALSE(h.value()->Release());
}

// Windows cannot refuse TerminateProcess, so the Linux case of an instance
// that ignores SIGTERM (and makes the installation fail after the wait) has
// no counterpart here; the failure it leads to is the one above.

}  // namespace
}  // namespace tavlo::updater
