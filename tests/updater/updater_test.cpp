// The updater's application side as far as it is the same on every system:
// paths, set-up, check results, the automatic check's state file, the
// installation sequence with replaced operations, and the Windows command
// line. Real child processes are in updater_<os>_test.cpp.
#include "updater/updater.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/quote.h"
#include "test_util.h"
#include "updater/key_slot.h"

namespace tavlo::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing;

// The updater file must exist or resolution fails; the other paths all follow from the
// executable's folder and name.
TEST(UpdaterPaths, Layout) {
  Installation inst;
  writeFile(inst.updaterExe, "echo true\n");
  const Paths p = inst.paths();
  EXPECT_EQ(p.AppDir, inst.dir.join("app"));
  EXPECT_EQ(p.ApplicationExe, inst.exe);
  EXPECT_EQ(p.ApplicationExeName, "tavlo");
  EXPECT_EQ(p.UpdaterDir, inst.dir.join("app/updater"));
  EXPECT_EQ(p.UpdaterExe, inst.updaterExe);
}

// Each setup stops resolution at a different check, in order: folder missing, folder is a file,
// program missing, program is a folder.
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
       "check updater executable $APP/updater/$EXE: stat $APP/updater/$EXE: No such file or directory"},
      {"updater program is a folder",
       [](const std::string& app) { fs::create_directories(app + "/updater/" + std::string(kUpdaterExeName)); },
       "updater executable path is a directory: $APP/updater/$EXE"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string app = dir.join("app");
    fs::create_directories(app);
    c.setup(app);
    auto r = pathsForExecutable(app + "/tavlo");
    ASSERT_FALSE(r.ok()) << c.name;
    std::string want = c.want;
    // Every placeholder is replaced; the loop ends once none is left.
    for (size_t pos; (pos = want.find("$APP")) != std::string::npos;) want.replace(pos, 4, app);
    for (size_t pos; (pos = want.find("$EXE")) != std::string::npos;) want.replace(pos, 4, kUpdaterExeName);
    EXPECT_EQ(r.error().message(), want) << c.name;
  }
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
  // A missing updater folder is logged at error level.
  EXPECT_NE(text.find("[ERROR] [Updater] Updater directory is unavailable: dir="), std::string::npos) << text;
  SetLogger(logger::Logger());
}

// A program file with a key slot at `offset`: the marker, then the key.
std::string programWithSlot(size_t offset, const std::string& key) {
  // Filler fills the space after the ELF magic up to `offset`; with an offset of 10 that is 4
  // magic bytes and 6 filler bytes. The 100 trailing bytes keep the key from ending the file.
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
    // Each `back` puts the marker's start that many bytes before the 64 KiB boundary: 1 splits the
    // marker after its first byte, the marker's size puts the whole key in the next block, and
    // marker plus key minus 1 leaves only the key's last byte past the boundary.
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
  // A file that cannot be opened counts as Unknown, like one without a slot.
  EXPECT_EQ(readReleaseKeyState(dir.join("missing")), ReleaseKeyState::Unknown);
}

// The service reports no updates only when the file has a slot with no key; a missing updater and
// an Unknown state both count as set up.
TEST(UpdaterSetUp, OnlyAnUpdaterWithoutAKeyMeansNoUpdates) {
  Installation inst;
  auto service = serviceFor(inst);
  // No updater yet: the check itself will say where it looked.
  fs::remove_all(inst.dir.join("app/updater"));
  EXPECT_TRUE(service->UpdatesSetUp());
  fs::create_directories(inst.dir.join("app/updater"));
  writeFile(inst.updaterExe, "echo true\n");
  EXPECT_TRUE(service->UpdatesSetUp()) << "a stand-in program is trusted to know";
  std::ofstream(inst.updaterExe, std::ios::binary | std::ios::trunc)
      << programWithSlot(4096, std::string(kReleaseKeySize, '\0'));
  EXPECT_FALSE(service->UpdatesSetUp());
}

// The output counts only as one word, true or false, in any case and with surrounding whitespace;
// two words, other words or nothing give nullopt.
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
  // Quote makes whitespace visible in a failure message.
  for (const auto& c : cases) EXPECT_EQ(ParseCheckOutput(c.out), c.want) << Quote(c.out);
}

TEST(UpdaterCheck, Arguments) {
  settings::LogsConfig logs;
  logs.LogLevel.Active = "info";
  logs.StoreDays = 7;
  EXPECT_EQ(buildUpdaterArgs({"--check"}, logs),
            (std::vector<std::string>{"--check", "--logs-dir", logger::Directory(), "--logs-level", "info",
                                      "--logs-clear", "7"}));
  // Only the executable's base name goes into --cmd, followed by " start".
  EXPECT_EQ(buildUpgradeArgs("/opt/tavlo/tavlo"),
            (std::vector<std::string>{"--upgrade", "--gui", "--cmd", "tavlo start"}));
}

// Units run from hours down to seconds, and a zero lower unit is still printed after a larger one
// (120s gives "2m0s"); below a second the result is in ms, and 1500ms gives "1.5s".
TEST(UpdaterCheck, FormatDuration) {
  EXPECT_EQ(formatDuration(120s), "2m0s");
  EXPECT_EQ(formatDuration(2s), "2s");
  EXPECT_EQ(formatDuration(1500ms), "1.5s");
  EXPECT_EQ(formatDuration(300ms), "300ms");
  EXPECT_EQ(formatDuration(3725s), "1h2m5s");
}

// The message key is left out when the message is empty.
TEST(UpdaterCheck, ResultJSON) {
  EXPECT_EQ(ToJSON(CheckResult{true, true, ""}).dump(), R"({"ok":true,"updateAvailable":true})");
  EXPECT_EQ(ToJSON(CheckResult{false, false, "x"}).dump(), R"({"ok":false,"updateAvailable":false,"message":"x"})");
  EXPECT_EQ(ToJSON(InstallResult{true, ""}).dump(), R"({"ok":true})");
}

// Automatic check -----------------------------------------------------------

TEST(UpdaterAutoCheck, TimestampForm) {
  // 45123400 ns is 0.0451234 s, so the fraction has seven digits and parsing must round-trip it
  // exactly; the +01:00 and Z forms name the same instant.
  const auto t = std::chrono::system_clock::time_point(std::chrono::seconds(1741352529)) + 45123400ns;
  const std::string s = formatTimestamp(t);
  EXPECT_NE(s.find(".0451234"), std::string::npos) << s;
  EXPECT_EQ(parseTimestamp(s), t);
  EXPECT_EQ(parseTimestamp("2025-03-07T14:02:09.0451234+01:00"), t);
  EXPECT_EQ(parseTimestamp("2025-03-07T13:02:09.0451234Z"), t);
  EXPECT_EQ(parseTimestamp("2025-03-07T13:02:09Z"),
            std::chrono::system_clock::time_point(std::chrono::seconds(1741352529)));
  // Rejected forms: no time, no zone, a dot with no digits, a trailing newline, month 13.
  for (const char* bad : {"", "2025-03-07", "2025-03-07T14:02:09", "2025-03-07T14:02:09.+01:00",
                          "2025-03-07T14:02:09Z\n", "2025-13-07T14:02:09Z", "garbage"}) {
    EXPECT_FALSE(parseTimestamp(bad).has_value()) << bad;
  }
  // Whole seconds carry no fraction.
  EXPECT_EQ(formatTimestamp(std::chrono::system_clock::time_point(std::chrono::seconds(1741352529))).find('.'),
            std::string::npos);
}

// The limit falls between 59 and 61 minutes; a stamp in the future also blocks, while a missing,
// empty or unparseable file lets the check start.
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
    // noLock runs the action directly, so only the state file decides.
    auto r = tryAutoCheck(state, now, noLock, [&] {
      ++starts;
      return Error();
    });
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message();
    EXPECT_EQ(r.value(), c.wantStarted) << c.name;
    EXPECT_EQ(starts, c.wantStarted ? 1 : 0) << c.name;
    // A started check rewrites the file with `now`; a refused one leaves it byte for byte.
    EXPECT_EQ(readFile(state), c.wantStarted ? formatTimestamp(now) : *c.before) << c.name;
    // A newly created state file (and its missing "tavlo" folder) gets owner read and write only.
    if (!c.before && kHasPermissionBits) {
      EXPECT_EQ(fs::status(state).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    }
  }
}

// Both a missing file and a file with junk must come back exactly as they were.
TEST(UpdaterAutoCheck, FailedStartPutsTheStateBack) {
  const auto now = std::chrono::system_clock::now();
  for (const std::optional<std::string>& before : {std::optional<std::string>(), std::optional<std::string>("junk")}) {
    TempDir dir;
    const std::string state = dir.join("last-update-check");
    if (before) std::ofstream(state) << *before;
    std::string seenDuringStart;
    // The action fails, so its error must come back from tryAutoCheck unchanged.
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
  // A folder in place of the state file is a read error, not an absent state.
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
  // Windows reports a file in the way of a folder as a path that does not
  // exist, so there the state counts as absent and making its folder fails.
  EXPECT_EQ(r.error().message(),
            kWindows
                ? "create automatic update state directory: mkdir " + dir.join("file") + ": Not a directory"
                : "read automatic update state: open " + dir.join("file/sub/last-update-check") + ": Not a directory");
}

TEST(UpdaterInstall, ReplacedOperationsFailures) {
  // The handle logs each call so the order of Install's steps can be compared; PID 42 appears in
  // the resume error text.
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
    // In every case release comes last; a stop failure leads to kill without resume, so the handle
    // exists before the others are stopped.
    bool wantExit;
  };
  // A vector, not an array: mingw's g++ takes the array's strings for
  // uninitialised (-Wmaybe-uninitialized).
  const std::vector<Case> cases = {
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
    // An existing updater file lets the paths resolve; its content is never run.
    writeFile(inst.updaterExe, "");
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

// The quoting every Windows program's C runtime undoes; updater_windows_test
// checks the same table against CommandLineToArgvW.
TEST(UpdaterCommandLine, QuotesOnlyWhatNeedsIt) {
  // The program path has spaces, so it is quoted, and with no arguments nothing follows it.
  EXPECT_EQ(windowsCommandLine(R"(C:\Program Files\Tavlo\updater-md.exe)", {}),
            R"("C:\Program Files\Tavlo\updater-md.exe")");
  for (const auto& c : commandLineCases()) {
    // This program path has no spaces and stays bare, so each case's quoted form follows after one
    // space.
    EXPECT_EQ(windowsCommandLine(R"(C:\u\updater-md.exe)", c.args), R"(C:\u\updater-md.exe )" + c.quoted) << c.quoted;
  }
}

}  // namespace
}  // namespace tavlo::updater
