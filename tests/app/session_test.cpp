/*
 * Tests how the open tabs are saved and restored. NormalizeSession keeps only absolute, existing,
 * unrepeated paths and remaps the active index to match. MergeSession joins this window's tabs
 * with the per-window entries already stored, using start times and a process-running check to
 * decide which other windows still count. SaveSession and LoadSession store the result in
 * tavlo/session.json under XDG_CONFIG_HOME. The last test spawns this binary six times so that
 * saves from separate processes overlap.
 */
#include "app/session.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

extern char** environ;

namespace tavlo::app {
namespace {

namespace fs = std::filesystem;

TEST(Session, NormalisingKeepsWhatCanBeReopened) {
  const std::set<std::string> existing = {"/d/a.md", "/d/b.log", "/d/c.md"};
  const auto exists = [&](const std::string& p) { return existing.count(p) > 0; };
  struct Case {
    const char* name;
    Session in, want;
  };
  // Case two: active 2 pointed at /d/b.log, which moves to index 1 once /gone.md is dropped. Case
  // four: active 3 pointed at a repeat of /d/a.md, which is dropped, so active becomes -1.
  const Case cases[] = {
      {"kept as is", {{"/d/a.md", "/d/b.log"}, 1, {"/d/c.md"}}, {{"/d/a.md", "/d/b.log"}, 1, {"/d/c.md"}}},
      {"a vanished file is dropped and the active index follows its document",
       {{"/gone.md", "/d/a.md", "/d/b.log"}, 2, {}},
       {{"/d/a.md", "/d/b.log"}, 1, {}}},
      {"the active document vanished", {{"/d/a.md", "/gone.md"}, 1, {}}, {{"/d/a.md"}, -1, {}}},
      {"relative, empty and repeated paths",
       {{"a.md", "", "/d/a.md", "/d/a.md"}, 3, {"c.md", "/d/c.md", "/d/c.md"}},
       {{"/d/a.md"}, -1, {"/d/c.md"}}},
      {"an index out of range", {{"/d/a.md"}, 7, {}}, {{"/d/a.md"}, -1, {}}},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeSession(c.in, exists), c.want) << c.name;
}

TEST(Session, RecentFilesAreCapped) {
  Session s;
  for (int i = 0; i < 30; ++i) s.Recent.push_back("/r/" + std::to_string(i) + ".md");
  // Thirty recent files are cut to kMaxRecentFiles, keeping the front, so the oldest entries at
  // the end are the ones lost.
  const Session out = NormalizeSession(s, [](const std::string&) { return true; });
  ASSERT_EQ(out.Recent.size(), kMaxRecentFiles);
  EXPECT_EQ(out.Recent.front(), "/r/0.md");
}

// Two windows as the session file knows them: A started first, B (the one
// saving) at 2000.
const SessionWindow kA{100, 1000};
// Fields are pid then start time in milliseconds, as the later tests' use of Pid and StartedMS
// shows.
const SessionWindow kB{200, 2000};

// Arguments follow the field order: window, documents, active index, whether it is open, and last
// save time.
WindowTabs tabs(SessionWindow w, std::vector<std::string> docs, int64_t active, bool open, int64_t saved) {
  return WindowTabs{w, std::move(docs), active, open, saved};
}

TEST(SessionMerge, EachWindowKeepsItsTabs) {
  struct Case {
    const char* name;
    std::vector<WindowTabs> disk;
    WindowTabs mine;
    std::set<int64_t> running;
    std::vector<std::string> wantDocs;
    int64_t wantActive;
  };
  // Cases cover the rules with B started at 2000: a closed window saved at 1900 ended before B
  // began and is dropped. An open window whose pid does not run counts as ended at its last save.
  // Pid 200 with start 500 is not B, although pid 200 runs. Other windows follow by last save,
  // with c (2050) before a1 (1500), so the active index 1 comes from c when B has none.
  const Case cases[] = {
      {"a second window's save keeps the first window's tabs",
       {tabs(kA, {"/d/a1.md", "/d/a2.md"}, 1, true, 1500)},
       tabs(kB, {"/d/big.log"}, 0, true, 2100),
       {100},
       {"/d/big.log", "/d/a1.md", "/d/a2.md"},
       0},
      {"a window that ended after this one started is kept",
       {tabs(kA, {"/d/a1.md"}, 0, false, 2050)},
       tabs(kB, {"/d/big.log"}, 0, true, 2100),
       {},
       {"/d/big.log", "/d/a1.md"},
       0},
      {"a window that ended before this one started was there to reopen, and is dropped",
       {tabs(kA, {"/d/a1.md"}, 0, false, 1900)},
       tabs(kB, {"/d/big.log"}, 0, true, 2100),
       {},
       {"/d/big.log"},
       0},
      {"a window whose process is gone counts as ended at its last save",
       {tabs(kA, {"/d/a1.md"}, 0, true, 1900), tabs({300, 1200}, {"/d/c.md"}, 0, true, 2050)},
       tabs(kB, {"/d/big.log"}, 0, true, 2100),
       {},
       {"/d/big.log", "/d/c.md"},
       0},
      {"an earlier process that had this one's id is not this window, even though that id runs",
       {tabs({200, 500}, {"/d/old.md"}, 0, true, 600)},
       tabs(kB, {"/d/big.log"}, 0, true, 2100),
       {200},
       {"/d/big.log"},
       0},
      {"a tab this window closed is gone, unless another window still has it",
       {tabs(kB, {"/d/x.md", "/d/y.md", "/d/z.md"}, 0, true, 2050), tabs(kA, {"/d/z.md"}, 0, true, 1500)},
       tabs(kB, {"/d/y.md"}, 0, true, 2100),
       {100},
       {"/d/y.md", "/d/z.md"},
       0},
      {"the window that ended last gives the active document",
       {tabs(kA, {"/d/a1.md", "/d/a2.md"}, 1, false, 2500)},
       tabs(kB, {"/d/a1.md", "/d/big.log"}, 0, false, 2600),
       {},
       {"/d/a1.md", "/d/big.log", "/d/a2.md"},
       0},
      {"the other windows follow, the most recently saved first",
       {tabs(kA, {"/d/a1.md"}, 0, true, 1500), tabs({300, 1200}, {"/d/c.md"}, 0, false, 2050)},
       tabs(kB, {"/d/big.log"}, -1, true, 2100),
       {100},
       {"/d/big.log", "/d/c.md", "/d/a1.md"},
       1},
      {"without an active document of its own, the next window's counts",
       {tabs(kA, {"/d/a1.md", "/d/a2.md"}, 1, true, 1500)},
       tabs(kB, {"/d/big.log"}, -1, true, 2100),
       {100},
       {"/d/big.log", "/d/a1.md", "/d/a2.md"},
       2},
  };
  for (const auto& c : cases) {
    const auto running = [&](int64_t pid) { return c.running.count(pid) > 0; };
    // No recent files are passed; the running check answers from the case's set of pids.
    const StoredSession got = MergeSession(StoredSession{{}, c.disk}, c.mine, {}, running);
    EXPECT_EQ(got.Union.Documents, c.wantDocs) << c.name;
    EXPECT_EQ(got.Union.Active, c.wantActive) << c.name;
    ASSERT_FALSE(got.Windows.empty()) << c.name;
    // Exactly one entry for this window must remain, even when the stored entries already held one
    // for it.
    EXPECT_EQ(std::count_if(got.Windows.begin(), got.Windows.end(),
                            [&](const WindowTabs& w) { return w.Window == c.mine.Window; }),
              1)
        << c.name << ": one entry per window";
  }
}

TEST(SessionMerge, RecentFilesAreThisWindowsFirstThenTheOthers) {
  // Expected: this window's recent list in its own order, then the stored ones not already
  // present, so the repeated /r/1.md appears once.
  StoredSession disk{{{}, -1, {"/r/2.md", "/r/1.md", "/r/3.md"}}, {}};
  const StoredSession got =
      MergeSession(disk, tabs(kB, {}, -1, true, 2100), {"/r/1.md", "/r/4.md"}, [](int64_t) { return false; });
  EXPECT_EQ(got.Union.Recent, (std::vector<std::string>{"/r/1.md", "/r/4.md", "/r/2.md", "/r/3.md"}));
}

class SessionFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // A per-pid folder is set as XDG_CONFIG_HOME, so session.json lands in dir_/tavlo. Real
    // document files are made because normalising drops paths that do not exist.
    dir_ = fs::temp_directory_path() / ("tavlo-session-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "docs");
    ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(dir_); }
  void write(const std::string& text) {
    fs::create_directories(dir_ / "tavlo");
    std::ofstream(dir_ / "tavlo" / "session.json", std::ios::trunc) << text;
  }
  std::string doc(const std::string& name) {
    const fs::path p = dir_ / "docs" / name;
    std::ofstream(p) << "# " << name << "\n";
    return p.string();
  }
  fs::path dir_;
};

TEST_F(SessionFile, SavedBesideTheSettingsAndReadBack) {
  const Session s{{doc("a.md"), doc("b.md")}, 1, {doc("c.md")}};
  ASSERT_FALSE(SaveSession(s, CurrentSessionWindow(), true));
  EXPECT_TRUE(fs::exists(dir_ / "tavlo" / "session.json"));
  EXPECT_FALSE(fs::exists(dir_ / "tavlo" / "settings.json")) << "the settings file is not touched";
  EXPECT_EQ(LoadSession(), s);
}

// The reported fault: a window with Markdown tabs, then `tavlo big.log` in a
// second process, both closed; the next start must have both windows' tabs.
TEST_F(SessionFile, TwoWindowsClosedOneAfterTheOtherKeepBothTabs) {
  const std::string a1 = doc("a1.md"), a2 = doc("a2.md"), big = doc("big.log");
  // The first window belongs to a process that runs (this test's parent).
  const SessionWindow first{::getppid(), CurrentSessionWindow().StartedMS - 60000};
  const SessionWindow second = CurrentSessionWindow();
  ASSERT_FALSE(SaveSession({{a1, a2}, 1, {a2, a1}}, first, true));
  ASSERT_FALSE(SaveSession({{big}, 0, {big, a2, a1}}, second, true));
  EXPECT_EQ(LoadSession(), (Session{{big, a1, a2}, 0, {big, a2, a1}}));

  // Closing the second window first and the first window last puts the first window's tabs and
  // active index at the front.
  ASSERT_FALSE(SaveSession({{big}, 0, {big, a2, a1}}, second, false));
  ASSERT_FALSE(SaveSession({{a1, a2}, 1, {a2, a1}}, first, false));
  EXPECT_EQ(LoadSession(), (Session{{a1, a2, big}, 1, {a2, a1, big}}));

  // The next start reopens them all; its first save makes them its own.
  const SessionWindow next{CurrentSessionWindow().Pid, CurrentSessionWindow().StartedMS + 1};
  ASSERT_FALSE(SaveSession({{a1, a2, big}, 1, {a2, a1, big}}, next, true));
  ASSERT_FALSE(SaveSession({{a1, big}, 0, {a2, a1, big}}, next, true));
  EXPECT_EQ(LoadSession(), (Session{{a1, big}, 0, {a2, a1, big}})) << "a tab closed after the start stays closed";
}

// Older builds read and write only the top-level fields.
TEST_F(SessionFile, OlderBuildsReadTheUnionAndTheirFilesAreRead) {
  const std::string a = doc("a.md"), b = doc("b.md");
  // Only the top-level fields are written, the form the older build reads and writes.
  write(R"({"documents": [")" + a + R"("], "active": 0, "recent": [")" + a + R"("]})");
  EXPECT_EQ(LoadSession(), (Session{{a}, 0, {a}}));

  // A window started on b after that file was written: the old tabs were its to reopen.
  ASSERT_FALSE(SaveSession({{b}, 0, {b}}, CurrentSessionWindow(), true));
  std::ifstream in(dir_ / "tavlo" / "session.json");
  std::stringstream text;
  text << in.rdbuf();
  auto v = json::Parse(text.str());
  ASSERT_TRUE(v.ok());
  Session old;
  // Decoding only the top-level fields reads the union kept for older builds: b's tab, with a kept
  // in recent after b.
  ASSERT_FALSE(Decode(v.value(), old));
  EXPECT_EQ(old, (Session{{b}, 0, {b, a}}));
}

// One window of WindowsSavingAtOnceLoseNothing, in a process of its own.
TEST(SessionWindowChild, SavesItsTabs) {
  const char* doc = std::getenv("TAVLO_SESSION_CHILD_DOC");
  // The variables are set only by the parent test, so in a normal run of the suite this test is
  // skipped.
  if (!doc) GTEST_SKIP() << "runs only as a child of WindowsSavingAtOnceLoseNothing";
  const fs::path folder = fs::path(doc).parent_path();
  // A ready-<pid> file tells the parent this child is up; it then polls every millisecond for the
  // "go" file.
  std::ofstream(folder / ("ready-" + std::to_string(::getpid()))) << "";
  while (!fs::exists(folder / "go")) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // All children share the parent's start time, and their pids differ, so each is a separate
  // window; three rounds each widen the overlap.
  const SessionWindow me{::getpid(), std::stoll(std::getenv("TAVLO_SESSION_CHILD_STARTED"))};
  for (int round = 0; round < 3; ++round) ASSERT_FALSE(SaveSession({{doc}, 0, {}}, me, true));
}

// Windows saving at the same moment: the lock makes every read-merge-write
// see the others' entries, so no window's tabs are lost.
TEST_F(SessionFile, WindowsSavingAtOnceLoseNothing) {
  constexpr int kWindows = 6;
  // /proc/self/exe gives this test binary, so each child runs only the child test.
  std::string self = fs::read_symlink("/proc/self/exe").string();
  ::setenv("TAVLO_SESSION_CHILD_STARTED", std::to_string(CurrentSessionWindow().StartedMS).c_str(), 1);
  std::set<std::string> docs;
  std::vector<pid_t> children;
  for (int i = 0; i < kWindows; ++i) {
    const std::string d = doc("w" + std::to_string(i) + ".md");
    docs.insert(d);
    ::setenv("TAVLO_SESSION_CHILD_DOC", d.c_str(), 1);
    std::string filter = "--gtest_filter=SessionWindowChild.SavesItsTabs";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid = 0;
    // environ is passed so each child gets the document path set just before it is spawned.
    ASSERT_EQ(::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ), 0);
    children.push_back(pid);
  }
  ::unsetenv("TAVLO_SESSION_CHILD_DOC");
  ::unsetenv("TAVLO_SESSION_CHILD_STARTED");
  // All of them up and waiting, so that their saves overlap.
  const auto ready = [&] {
    int n = 0;
    for (const auto& e : fs::directory_iterator(dir_ / "docs")) n += e.path().filename().string().starts_with("ready-");
    return n;
  };
  // Waits up to 3000 × 5 ms = 15 s for all ready files, then creates "go" to release every child
  // at once.
  for (int i = 0; i < 3000 && ready() < kWindows; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::ofstream(dir_ / "docs" / "go") << "";
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const Session got = LoadSession();
  // Compared as sets, since the order of documents depends on which child saved last.
  EXPECT_EQ(std::set<std::string>(got.Documents.begin(), got.Documents.end()), docs);
}

}  // namespace
}  // namespace tavlo::app
