// The updater's application side with real child processes: stand-in
// updater programs are small shell scripts written into a temporary
// installation, and "other instances" are copies of /bin/sleep.
#include "updater/updater.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/quote.h"
#include "updater/key_slot.h"

extern char** environ;

namespace tavlo::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class TempDir {
 public:
  TempDir() {
    static int counter = 0;
    path_ = fs::temp_directory_path() /
            ("tavlo-updater-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string join(const std::string& rel) const { return (path_ / rel).string(); }

 private:
  fs::path path_;
};

std::string readFile(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeScript(const std::string& p, const std::string& body) {
  fs::create_directories(fs::path(p).parent_path());
  std::ofstream(p, std::ios::binary) << "#!/bin/sh\n" << body;
  fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// A temporary installation: <dir>/app/tavlo with updater/updater-md beside it.
struct Installation {
  TempDir dir;
  std::string exe = dir.join("app/tavlo");
  std::string updaterExe = dir.join("app/updater/updater-md");
  Installation() {
    fs::create_directories(dir.join("app/updater"));
    fs::copy_file("/bin/sleep", exe);
  }
  Paths paths() const {
    auto p = pathsForExecutable(exe);
    EXPECT_TRUE(p.ok()) << p.error().message();
    return p.ok() ? p.value() : Paths{};
  }
};

// Records every message of the module's sink.
class MemorySink : public logger::Sink {
 public:
  Error Write(std::string_view bytes) override {
    std::lock_guard lock(mu);
    text.append(bytes);
    return {};
  }
  std::string all() {
    std::lock_guard lock(mu);
    return text;
  }
  std::mutex mu;
  std::string text;
};

std::shared_ptr<MemorySink> captureLog() {
  auto mem = std::make_shared<MemorySink>();
  SetLogger(logger::Logger(std::make_shared<logger::RecordLogger>(logger::NewPlainHandler(mem, logger::Level::Debug))));
  return mem;
}

std::unique_ptr<Service> serviceFor(const Installation& inst) {
  auto s = NewService();
  s->resolvePaths = [exe = inst.exe] { return pathsForExecutable(exe); };
  return s;
}

CheckResult finalResult(const std::shared_ptr<CheckQueue>& q) {
  EXPECT_NE(q, nullptr);
  if (!q) return {};
  auto r = q->Receive();
  EXPECT_TRUE(r.has_value());
  EXPECT_FALSE(q->Receive().has_value()) << "the queue delivers one result and closes";
  return r.value_or(CheckResult{});
}

int spawn(const std::vector<std::string>& argv) {
  std::vector<char*> ptrs;
  for (const auto& a : argv) ptrs.push_back(const_cast<char*>(a.c_str()));
  ptrs.push_back(nullptr);
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, ptrs[0], nullptr, nullptr, ptrs.data(), environ), 0);
  return pid;
}

bool running(int pid) {
  return fs::exists("/proc/" + std::to_string(pid) + "/exe");
}

bool waitUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit = 5s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return cond();
}

// ---------------------------------------------------------------------------

TEST(UpdaterPaths, Layout) {
  Installation inst;
  writeScript(inst.updaterExe, "echo true\n");
  const Paths p = inst.paths();
  EXPECT_EQ(p.AppDir, inst.dir.join("app"));
  EXPECT_EQ(p.ApplicationExe, inst.exe);
  EXPECT_EQ(p.ApplicationExeName, "tavlo");
  EXPECT_EQ(p.UpdaterDir, inst.dir.join("app/updater"));
  EXPECT_EQ(p.UpdaterExe, inst.updaterExe);
}

TEST(UpdaterPaths, Failures) {
  struct Case {
    const char* name;
    std::function<void(const std::string& app)> setup;
    std::string want;  // with $APP for the app folder
  };
  const Case cases[] = {
      {"no updater folder", [](const std::string&) {},
       "check updater directory $APP/updater: stat $APP/updater: No such file or directory"},
      {"updater is a file", [](const std::string& app) { std::ofstream(app + "/updater") << "x"; },
       "updater path is not a directory: $APP/updater"},
      {"no updater program", [](const std::string& app) { fs::create_directory(app + "/updater"); },
       "check updater executable $APP/updater/updater-md: stat $APP/updater/updater-md: No such file or directory"},
      {"updater program is a folder",
       [](const std::string& app) { fs::create_directories(app + "/updater/updater-md"); },
       "updater executable path is a directory: $APP/updater/updater-md"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string app = dir.join("app");
    fs::create_directories(app);
    c.setup(app);
    auto r = pathsForExecutable(app + "/tavlo");
    ASSERT_FALSE(r.ok()) << c.name;
    std::string want = c.want;
    for (size_t pos; (pos = want.find("$APP")) != std::string::npos;) want.replace(pos, 4, app);
    EXPECT_EQ(r.error().message(), want) << c.name;
  }
}

TEST(UpdaterPaths, ExecutableResolvesToTheRealFile) {
  auto exe = resolveApplicationExecutable();
  ASSERT_TRUE(exe.ok()) << exe.error().message();
  EXPECT_EQ(exe.value(), fs::canonical("/proc/self/exe").string());
}

TEST(UpdaterLog, DefaultSinkDiscardsAndInstalledSinkPrefixes) {
  SetLogger(logger::Logger());
  TempDir dir;
  (void)pathsForExecutable(dir.join("tavlo"));  // logs, but into nothing
  auto mem = captureLog();
  (void)pathsForExecutable(dir.join("tavlo"));
  const std::string text = mem->all();
  ASSERT_FALSE(text.empty());
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // "[time] [LEVEL] [Updater] ..."
    const size_t msg = line.find("] ", line.find("] ") + 2);
    ASSERT_NE(msg, std::string::npos) << line;
    EXPECT_EQ(line.substr(msg + 2, 10), "[Updater] ") << line;
  }
  EXPECT_NE(text.find("[ERROR] [Updater] Updater directory is unavailable: dir="), std::string::npos) << text;
  SetLogger(logger::Logger());
}

// A program file with a key slot at `offset`: the marker, then the key.
std::string programWithSlot(size_t offset, const std::string& key) {
  std::string bytes = "\177ELF" + std::string(offset > 4 ? offset - 4 : 0, '\x01');
  bytes.resize(offset, '\x01');
  bytes += kReleaseKeySlotMarker;
  bytes += key;
  return bytes + std::string(100, '\x02');
}

TEST(UpdaterSetUp, ReleaseKeyIsReadFromTheProgramFile) {
  const std::string none(kReleaseKeySize, '\0');
  std::string stamped = none;
  stamped.back() = '\x2a';  // a key may well start with zero bytes
  const size_t block = size_t{64} * 1024;
  TempDir dir;
  struct Case {
    std::string name, content;
    ReleaseKeyState want;
  };
  std::vector<Case> cases = {
      {"built without a key", programWithSlot(4096, none), ReleaseKeyState::Missing},
      {"stamped by release-tool", programWithSlot(4096, stamped), ReleaseKeyState::Present},
      {"a stand-in program without a slot", "#!/bin/sh\necho true\n", ReleaseKeyState::Unknown},
      {"the file ends inside the key", programWithSlot(10, none).substr(0, 10 + kReleaseKeySlotMarker.size() + 5),
       ReleaseKeyState::Unknown},
      {"an empty file", "", ReleaseKeyState::Unknown},
  };
  // Reads go block by block: the slot split at every kind of place across a boundary.
  for (const size_t back : {size_t{1}, size_t{13}, kReleaseKeySlotMarker.size(), kReleaseKeySlotMarker.size() + 1,
                            kReleaseKeySlotMarker.size() + kReleaseKeySize - 1}) {
    cases.push_back({"slot " + std::to_string(back) + " bytes before a block ends, stamped",
                     programWithSlot(block - back, stamped), ReleaseKeyState::Present});
    cases.push_back({"slot " + std::to_string(back) + " bytes before a block ends, empty",
                     programWithSlot(block - back, none), ReleaseKeyState::Missing});
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string file = dir.join("updater-" + std::to_string(i));
    std::ofstream(file, std::ios::binary) << cases[i].content;
    EXPECT_EQ(readReleaseKeyState(file), cases[i].want) << cases[i].name;
  }
  EXPECT_EQ(readReleaseKeyState(dir.join("missing")), ReleaseKeyState::Unknown);
}

TEST(UpdaterSetUp, OnlyAnUpdaterWithoutAKeyMeansNoUpdates) {
  Installation inst;
  auto service = serviceFor(inst);
  // No updater yet: the check itself will say where it looked.
  fs::remove_all(inst.dir.join("app/updater"));
  EXPECT_TRUE(service->UpdatesSetUp());
  fs::create_directories(inst.dir.join("app/updater"));
  writeScript(inst.updaterExe, "echo true\n");
  EXPECT_TRUE(service->UpdatesSetUp()) << "a stand-in program is trusted to know";
  std::ofstream(inst.updaterExe, std::ios::binary | std::ios::trunc)
      << programWithSlot(4096, std::string(kReleaseKeySize, '\0'));
  EXPECT_FALSE(service->UpdatesSetUp());
}

TEST(UpdaterCheck, ParseCheckOutput) {
  struct Case {
    std::string out;
    std::optional<bool> want;
  };
  const Case cases[] = {
      {"true", true},          {"false", false},   {"  TRUE\n", true},           {"\tFalse\r\n", false},
      {"yes", std::nullopt},   {"", std::nullopt}, {"true false", std::nullopt}, {"true\nfalse", std::nullopt},
      {"truex", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseCheckOutput(c.out), c.want) << Quote(c.out);
}

TEST(UpdaterCheck, Arguments) {
  settings::LogsConfig logs;
  logs.LogLevel.Active = "info";
  logs.StoreDays = 7;
  EXPECT_EQ(buildUpdaterArgs({"--check"}, logs),
            (std::vector<std::string>{"--check", "--logs-dir", logger::Directory(), "--logs-level", "info",
                                      "--logs-clear", "7"}));
  EXPECT_EQ(buildUpgradeArgs("/opt/tavlo/tavlo"),
            (std::vector<std::string>{"--upgrade", "--gui", "--cmd", "tavlo start"}));
}

TEST(UpdaterCheck, FormatDuration) {
  EXPECT_EQ(formatDuration(120s), "2m0s");
  EXPECT_EQ(formatDuration(2s), "2s");
  EXPECT_EQ(formatDuration(1500ms), "1.5s");
  EXPECT_EQ(formatDuration(300ms), "300ms");
  EXPECT_EQ(formatDuration(3725s), "1h2m5s");
}

// The answer of a stand-in updater, end to end through a real child.
TEST(UpdaterCheck, RealChildAnswers) {
  struct Case {
    const char* name;
    std::string script;
    CheckResult want;
  };
  const Case cases[] = {
      {"update", "printf '  TRUE\\n'\n", {true, true, ""}},
      {"no update", "echo false\n", {true, false, ""}},
      {"garbage", "echo yes\n", {false, false, "unknown updater response"}},
      {"empty", "", {false, false, "unknown updater response"}},
      {"non-zero exit", "echo true\nexit 2\n", {false, false, "exit status 2"}},
      {"killed by a signal", "kill -9 $$\n", {false, false, "signal: killed"}},
  };
  auto mem = captureLog();
  for (const auto& c : cases) {
    Installation inst;
    writeScript(inst.updaterExe, "echo warn >&2\n" + c.script);
    auto service = serviceFor(inst);
    auto [initial, queue] = service->StartCheck({});
    EXPECT_EQ(initial, (CheckResult{true, false, "update check started"})) << c.name;
    EXPECT_EQ(finalResult(queue), c.want) << c.name;
  }
  EXPECT_NE(mem->all().find("[WARN] [Updater] Check stderr: \"warn\\n\""), std::string::npos);
  SetLogger(logger::Logger());
}

TEST(UpdaterCheck, ChildGetsTheContractArgumentsAndFolder) {
  Installation inst;
  writeScript(
      inst.updaterExe,
      "pwd > ../cwd\nfor a in \"$@\"; do echo \"$a\"; done > ../args\nread x || echo eof > ../stdin\necho false\n");
  auto service = serviceFor(inst);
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
  EXPECT_EQ(readFile(inst.dir.join("app/stdin")), "eof\n");
}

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
  const int grandchild = std::stoi(readFile(inst.dir.join("app/grandchild")));
  EXPECT_TRUE(waitUntil([&] { return !running(grandchild); }));
}

TEST(UpdaterCheck, SecondCheckIsRefusedWhileOneRuns) {
  Installation inst;
  writeScript(inst.updaterExe, "while [ ! -e ../go ]; do sleep 0.02; done\necho true\n");
  auto service = serviceFor(inst);
  auto [first, queue] = service->StartCheck({});
  ASSERT_TRUE(first.OK);
  auto [second, none] = service->StartCheck({});
  EXPECT_EQ(second, (CheckResult{false, false, "update check is already running"}));
  EXPECT_EQ(none, nullptr);
  std::ofstream(inst.dir.join("app/go")) << "";
  EXPECT_EQ(finalResult(queue), (CheckResult{true, true, ""}));
  // Once the result is delivered and the worker done, a new check may start.
  std::shared_ptr<CheckQueue> again;
  ASSERT_TRUE(waitUntil([&] {
    auto [r, q] = service->StartCheck({});
    again = q;
    return r.OK;
  }));
  EXPECT_EQ(finalResult(again), (CheckResult{true, true, ""}));
}

TEST(UpdaterCheck, StartFailures) {
  {
    Installation inst;  // no updater-md
    auto service = serviceFor(inst);
    auto [r, q] = service->StartCheck({});
    EXPECT_FALSE(r.OK);
    EXPECT_EQ(r.Message.rfind("check updater executable " + inst.updaterExe + ": ", 0), 0u) << r.Message;
    EXPECT_EQ(q, nullptr);
  }
  {
    Installation inst;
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

TEST(UpdaterCheck, ResultJSON) {
  EXPECT_EQ(ToJSON(CheckResult{true, true, ""}).dump(), R"({"ok":true,"updateAvailable":true})");
  EXPECT_EQ(ToJSON(CheckResult{false, false, "x"}).dump(), R"({"ok":false,"updateAvailable":false,"message":"x"})");
  EXPECT_EQ(ToJSON(InstallResult{true, ""}).dump(), R"({"ok":true})");
}

// Automatic check -----------------------------------------------------------

Error noLock(const std::function<Error()>& action) {
  return action();
}

TEST(UpdaterAutoCheck, TimestampForm) {
  const auto t = std::chrono::system_clock::time_point(std::chrono::seconds(1741352529)) + 45123400ns;
  const std::string s = formatTimestamp(t);
  EXPECT_NE(s.find(".0451234"), std::string::npos) << s;
  EXPECT_EQ(parseTimestamp(s), t);
  EXPECT_EQ(parseTimestamp("2025-03-07T14:02:09.0451234+01:00"), t);
  EXPECT_EQ(parseTimestamp("2025-03-07T13:02:09.0451234Z"), t);
  EXPECT_EQ(parseTimestamp("2025-03-07T13:02:09Z"),
            std::chrono::system_clock::time_point(std::chrono::seconds(1741352529)));
  for (const char* bad : {"", "2025-03-07", "2025-03-07T14:02:09", "2025-03-07T14:02:09.+01:00",
                          "2025-03-07T14:02:09Z\n", "2025-13-07T14:02:09Z", "garbage"}) {
    EXPECT_FALSE(parseTimestamp(bad).has_value()) << bad;
  }
  // Whole seconds carry no fraction.
  EXPECT_EQ(formatTimestamp(std::chrono::system_clock::time_point(std::chrono::seconds(1741352529))).find('.'),
            std::string::npos);
}

TEST(UpdaterAutoCheck, RateLimit) {
  const auto now = std::chrono::system_clock::now();
  struct Case {
    const char* name;
    std::optional<std::string> before;  // content of the state file, none for no file
    bool wantStarted;
  };
  const Case cases[] = {
      {"no state file", std::nullopt, true},
      {"59 minutes ago", formatTimestamp(now - 59min), false},
      {"61 minutes ago", formatTimestamp(now - 61min), true},
      {"empty file", "", true},
      {"unreadable text", "yesterday", true},
      {"a day in the future", formatTimestamp(now + 24h), false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string state = dir.join("tavlo/last-update-check");
    if (c.before) {
      fs::create_directories(dir.join("tavlo"));
      std::ofstream(state) << *c.before;
    }
    int starts = 0;
    auto r = tryAutoCheck(state, now, noLock, [&] {
      ++starts;
      return Error();
    });
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message();
    EXPECT_EQ(r.value(), c.wantStarted) << c.name;
    EXPECT_EQ(starts, c.wantStarted ? 1 : 0) << c.name;
    EXPECT_EQ(readFile(state), c.wantStarted ? formatTimestamp(now) : *c.before) << c.name;
    if (!c.before) {
      EXPECT_EQ(fs::status(state).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    }
  }
}

TEST(UpdaterAutoCheck, FailedStartPutsTheStateBack) {
  const auto now = std::chrono::system_clock::now();
  for (const std::optional<std::string>& before : {std::optional<std::string>(), std::optional<std::string>("junk")}) {
    TempDir dir;
    const std::string state = dir.join("last-update-check");
    if (before) std::ofstream(state) << *before;
    std::string seenDuringStart;
    auto r = tryAutoCheck(state, now, noLock, [&] {
      seenDuringStart = readFile(state);
      return Error("check updater directory /x/updater: stat /x/updater: No such file or directory");
    });
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "check updater directory /x/updater: stat /x/updater: No such file or directory");
    // Written before the start, put back after it failed.
    EXPECT_EQ(seenDuringStart, formatTimestamp(now));
    EXPECT_EQ(fs::exists(state), before.has_value());
    if (before) {
      EXPECT_EQ(readFile(state), *before);
    }
  }
}

TEST(UpdaterAutoCheck, StateErrors) {
  TempDir dir;
  fs::create_directories(dir.join("state-is-a-folder"));
  auto r =
      tryAutoCheck(dir.join("state-is-a-folder"), std::chrono::system_clock::now(), noLock, [] { return Error(); });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "read automatic update state: read " + dir.join("state-is-a-folder") + ": Is a directory");

  std::ofstream(dir.join("file")) << "";
  r = tryAutoCheck(dir.join("file/sub/last-update-check"), std::chrono::system_clock::now(), noLock,
                   [] { return Error(); });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "read automatic update state: open " + dir.join("file/sub/last-update-check") + ": Not a directory");
}

// Child side of the cross-process test: waits for the shared start signal,
// then tries an automatic check whose start takes a moment.
TEST(UpdaterAutoCheckChild, Run) {
  const char* dir = std::getenv("TAVLO_AUTO_CHILD_DIR");
  if (!dir) GTEST_SKIP() << "runs only as a child of TwoProcessesAtTheSameMoment";
  const std::string d = dir;
  while (!fs::exists(d + "/go")) std::this_thread::sleep_for(1ms);
  auto r = tryAutoCheck(d + "/last-update-check", std::chrono::system_clock::now(), withAutoCheckLock, [&] {
    std::ofstream(d + "/started-" + std::to_string(::getpid())) << "";
    std::this_thread::sleep_for(100ms);
    return Error();
  });
  ASSERT_TRUE(r.ok()) << r.error().message();
}

TEST(UpdaterAutoCheck, TwoProcessesAtTheSameMomentStartExactlyOne) {
  TempDir dir;
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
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
  std::this_thread::sleep_for(100ms);  // both children are up and polling
  std::ofstream(dir.join("go")) << "";
  for (int pid : pids) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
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

struct InstallFixture {
  Installation inst;
  std::unique_ptr<Service> service = serviceFor(inst);
  std::vector<std::chrono::milliseconds> exits;
  int updaterPid = 0;
  InstallFixture(std::chrono::milliseconds wait) {
    writeScript(inst.updaterExe, kRecordingUpdater);
    service->stopOthers = [wait](const std::string& exe) { return terminateOtherApplicationInstances(exe, wait); };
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
  const int same = spawn({f.inst.exe, "60"});
  const int viaLink = spawn({f.inst.dir.join("link/tavlo"), "60"});
  const int other = spawn({f.inst.dir.join("elsewhere/tavlo"), "60"});
  std::ofstream(f.app("other.pid")) << same;
  ASSERT_TRUE(waitUntil([&] { return running(same) && running(viaLink) && running(other); }));

  const InstallResult r = f.service->Install();
  EXPECT_EQ(r, (InstallResult{true, ""}));
  ASSERT_TRUE(waitUntil([&] { return fs::exists(f.app("args")); }));
  EXPECT_EQ(readFile(f.app("other")), "gone\n") << "the updater ran before the instance had ended";
  EXPECT_EQ(readFile(f.app("args")), "--upgrade\n--gui\n--cmd\ntavlo start\n--logs-dir\n" + logger::Directory() +
                                         "\n--logs-level\nwarning\n--logs-clear\n2\n");
  EXPECT_EQ(f.exits, std::vector<std::chrono::milliseconds>{2s});
  EXPECT_FALSE(running(viaLink));
  EXPECT_TRUE(running(other));
  for (int pid : {same, viaLink, other}) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
}

TEST(UpdaterInstall, InstanceIgnoringTerminationFailsAndKillsTheUpdater) {
  InstallFixture f(300ms);
  const int stubborn = spawn({"/bin/sh", "-c", "trap '' TERM; exec '" + f.inst.exe + "' 60"});
  ASSERT_TRUE(waitUntil([&] {
    std::error_code ec;
    return fs::read_symlink("/proc/" + std::to_string(stubborn) + "/exe", ec) == f.inst.exe;
  }));

  const InstallResult r = f.service->Install();
  EXPECT_EQ(r, (InstallResult{false, "wait for application process " + std::to_string(stubborn) + ": result 0x102"}));
  EXPECT_TRUE(f.exits.empty());
  ASSERT_NE(f.updaterPid, 0);
  EXPECT_FALSE(running(f.updaterPid));
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(fs::exists(f.app("args"))) << "the held updater must never run";
  ::kill(stubborn, SIGKILL);
  ::waitpid(stubborn, nullptr, 0);
}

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

TEST(UpdaterInstall, ReplacedOperationsFailures) {
  struct FakeHandle : processHandle {
    std::vector<std::string>* calls;
    Error resumeErr, releaseErr;
    int PID() const override { return 42; }
    Error Resume() override {
      calls->push_back("resume");
      return resumeErr;
    }
    Error Kill() override {
      calls->push_back("kill");
      return {};
    }
    Error Release() override {
      calls->push_back("release");
      return releaseErr;
    }
  };
  struct Case {
    const char* name;
    Error stopErr, resumeErr, releaseErr;
    InstallResult want;
    std::vector<std::string> wantCalls;
    bool wantExit;
  };
  const Case cases[] = {
      {"success", {}, {}, {}, {true, ""}, {"resume", "release"}, true},
      {"stop fails", Error("a\nb"), {}, {}, {false, "a\nb"}, {"kill", "release"}, false},
      {"resume fails",
       {},
       Error("resume updater process 42: gate"),
       {},
       {false, "resume updater process 42: gate"},
       {"resume", "kill", "release"},
       false},
      {"release fails", {}, {}, Error("released"), {false, "released"}, {"resume", "release"}, false},
  };
  for (const auto& c : cases) {
    Installation inst;
    writeScript(inst.updaterExe, "");
    auto service = serviceFor(inst);
    std::vector<std::string> calls;
    bool exited = false;
    service->startUpgrade = [&](const Paths&,
                                const std::vector<std::string>&) -> Result<std::unique_ptr<processHandle>> {
      auto h = std::make_unique<FakeHandle>();
      h->calls = &calls;
      h->resumeErr = c.resumeErr;
      h->releaseErr = c.releaseErr;
      return std::unique_ptr<processHandle>(std::move(h));
    };
    service->stopOthers = [&](const std::string&) { return c.stopErr; };
    service->scheduleExit = [&](std::chrono::milliseconds) { exited = true; };
    EXPECT_EQ(service->Install(), c.want) << c.name;
    EXPECT_EQ(calls, c.wantCalls) << c.name;
    EXPECT_EQ(exited, c.wantExit) << c.name;
  }
}

// Until its gate opens, the held updater is a copy of this process: ending
// "other instances" must not end it.
TEST(UpdaterInstall, HeldUpdaterIsNotAnotherInstance) {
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
  EXPECT_FALSE(h.value()->Kill());
  EXPECT_FALSE(running(pid));
}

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
