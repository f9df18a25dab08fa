/*
 * Tests a per-window recovery folder and the journal entries kept in it. Each window opened under
 * the root gets a "w-" folder holding journal files and an owner.lock. A later Open adopts the
 * files of folders whose lock nobody holds and offers them through Adopted(), until they are
 * written again, removed, cleared or kept aside. The file also checks how document and log journal
 * entries go to JSON and back, and which file names count as journal names.
 */
#include "app/recovery.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tavlo::app {
namespace {

namespace fs = std::filesystem;

class RecoveryFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The root is named by pid and cleared first, so folders left by an earlier run with the same
    // pid cannot be adopted.
    root_ = fs::temp_directory_path() / ("tavlo-recovery-" + std::to_string(::getpid()));
    fs::remove_all(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Returns null on failure, so the caller's ASSERT_TRUE(folder) stops the test.
  std::unique_ptr<RecoveryFolder> open() {
    auto f = RecoveryFolder::Open(root_.string());
    EXPECT_TRUE(f.ok()) << (f.ok() ? "" : f.error().message());
    return f.ok() ? std::move(f.value()) : nullptr;
  }
  // A folder as a window that has ended leaves it: files, an unheld lock.
  fs::path leftBehind(const std::string& id, const std::map<std::string, std::string>& files) {
    // The "w-" prefix makes Open see this as a window folder. owner.lock is created and closed at
    // once, so no lock is held.
    fs::path dir = root_ / ("w-" + id);
    fs::create_directories(dir);
    std::ofstream lock(dir / "owner.lock");
    for (const auto& [name, text] : files) std::ofstream(dir / name, std::ios::binary) << text;
    return dir;
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path root_;
};

TEST_F(RecoveryFolderTest, WritesAndRemovesFilesInAFolderOfItsOwn) {
  auto folder = open();
  ASSERT_TRUE(folder);
  EXPECT_EQ(fs::path(folder->Path()).parent_path(), root_);
  EXPECT_TRUE(folder->Adopted().empty());
  // A second Put replaces the first; Put and Remove return a true Error on failure.
  ASSERT_FALSE(folder->Put("doc-a.json", "one"));
  ASSERT_FALSE(folder->Put("doc-a.json", "two"));
  EXPECT_EQ(read(fs::path(folder->Path()) / "doc-a.json"), "two");
  EXPECT_FALSE(folder->Remove("doc-a.json"));
  EXPECT_FALSE(fs::exists(fs::path(folder->Path()) / "doc-a.json"));
  EXPECT_FALSE(folder->Remove("doc-never.json")) << "removing what is not there is no error";
  // Nothing but names of the journal's own: no way out of the folder.
  for (const char* bad : {"../escape", ".hidden", "a/b", "", "owner lock"}) {
    EXPECT_TRUE(folder->Put(bad, "x")) << bad;
    EXPECT_TRUE(folder->Remove(bad)) << bad;
  }
  EXPECT_FALSE(fs::exists(root_ / "escape"));
}

TEST_F(RecoveryFolderTest, AnEmptyFolderGoesWithItsWindowAndAFullOneStays) {
  std::string emptyPath, fullPath;
  {
    // Both folders belong to this process; at the end of the block the empty one is removed and
    // the one holding a file stays for a later start.
    auto empty = open();
    auto full = open();
    ASSERT_TRUE(empty && full);
    emptyPath = empty->Path();
    fullPath = full->Path();
    ASSERT_FALSE(full->Put("doc-k.json", "unsaved"));
  }
  EXPECT_FALSE(fs::exists(emptyPath));
  EXPECT_EQ(read(fs::path(fullPath) / "doc-k.json"), "unsaved");
}

TEST_F(RecoveryFolderTest, AdoptsOnlyTheFoldersOfWindowsThatHaveEnded) {
  // The live folder's lock is held by this process, so it is not adopted even though it holds a
  // file. The third Open finds the dead folder already taken by next.
  auto live = open();
  ASSERT_TRUE(live);
  ASSERT_FALSE(live->Put("doc-live.json", "still typing"));
  leftBehind("dead", {{"doc-a.json", "lost a"}, {"doc-b.json", "lost b"}});
  auto next = open();
  ASSERT_TRUE(next);
  const std::map<std::string, std::string> want{{"doc-a.json", "lost a"}, {"doc-b.json", "lost b"}};
  EXPECT_EQ(next->Adopted(), want);
  // A second window starting now finds the dead folder taken.
  auto third = open();
  ASSERT_TRUE(third);
  EXPECT_TRUE(third->Adopted().empty());
}

TEST_F(RecoveryFolderTest, AnAdoptedFileLeavesItsOldFolderOnceWrittenAgainOrDropped) {
  const fs::path dead = leftBehind("dead", {{"doc-a.json", "old a"}, {"doc-b.json", "old b"}});
  auto folder = open();
  ASSERT_TRUE(folder);
  // Rewriting an adopted file moves it into this window's folder, removing the old copy and its
  // Adopted entry. Removing doc-b then empties the dead folder, which is deleted.
  ASSERT_FALSE(folder->Put("doc-a.json", "new a"));
  EXPECT_FALSE(fs::exists(dead / "doc-a.json"));
  EXPECT_TRUE(fs::exists(dead / "doc-b.json"));
  EXPECT_EQ(folder->Adopted().count("doc-a.json"), 0u);
  ASSERT_FALSE(folder->Remove("doc-b.json"));
  EXPECT_FALSE(fs::exists(dead)) << "an adopted folder with nothing left is removed";
  EXPECT_TRUE(folder->Adopted().empty());
}

TEST_F(RecoveryFolderTest, WhenTwoEndedWindowsLeftTheSameFileTheNewerCounts) {
  const fs::path older = leftBehind("older", {{"doc-a.json", "before"}});
  leftBehind("newer", {{"doc-a.json", "after"}});
  // The older folder's file is backdated an hour, so the newer copy wins although both folders are
  // adoptable. After the Put, the older folder is empty of live entries too and is removed.
  fs::last_write_time(older / "doc-a.json", fs::file_time_type::clock::now() - std::chrono::hours(1));
  auto folder = open();
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->Adopted().at("doc-a.json"), "after");
  ASSERT_FALSE(folder->Put("doc-a.json", "again"));
  // Both old folders are gone; only this window's own remains.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(root_)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{fs::path(folder->Path()).filename().string()});
}

TEST_F(RecoveryFolderTest, ClearRemovesOwnAndAdoptedFiles) {
  const fs::path dead = leftBehind("dead", {{"doc-a.json", "a"}});
  auto folder = open();
  ASSERT_TRUE(folder);
  ASSERT_FALSE(folder->Put("doc-b.json", "b"));
  // Clear drops adopted files as well as this window's own, which removes the adopted folder.
  folder->Clear();
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_FALSE(fs::exists(fs::path(folder->Path()) / "doc-b.json"));
  EXPECT_TRUE(folder->Adopted().empty());
}

TEST_F(RecoveryFolderTest, AKilledWindowsWorkIsAdoptedByTheNext) {
  // The child puts a file and then kills itself with SIGKILL, so no destructor or cleanup runs. If
  // Open or Put fails it exits with 2 instead, and WIFSIGNALED fails in the parent.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto f = RecoveryFolder::Open(root_.string());
    if (!f.ok() || f.value()->Put("doc-k.json", "typed before the kill")) ::_exit(2);
    (void)::raise(SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  auto folder = open();
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->Adopted().at("doc-k.json"), "typed before the kill");
}

TEST(RecoveredDocuments, ComeBackInTabOrderAndSkipWhatIsNotAWholeEntry) {
  // Fills every field, with values beyond 32 bits and non-ASCII text, so the round trip through
  // JSON is checked field by field.
  auto entry = [](const std::string& key, int64_t tab) {
    RecoveredDocument d;
    d.Key = key;
    d.Path = "/notes/" + key + ".md";
    d.Name = key + ".md";
    d.Text = "text of " + key + " \xe2\x9c\x93\n";
    d.ModifiedNS = 1'700'000'000'123'456'789;
    d.Device = 2049;
    d.Inode = 1'234'567;
    d.Line = 3;
    d.Column = 7;
    d.Tab = tab;
    d.WrittenMS = 1'700'000'000'000;
    return d;
  };
  std::map<std::string, std::string> files;
  // Added in reverse tab order, so the expected result shows sorting by Tab rather than by
  // insertion or by name.
  for (const auto& d : {entry("second", 1), entry("first", 0)}) {
    files[DocumentJournalName(d.Key).value()] = json::Marshal(ToJSON(d)).value();
  }
  // A cut-off JSON text, a valid entry stored under a name that does not match its own key, and a
  // non-document name. None of them may appear in the result.
  files["doc-cut.json"] = R"({"key":"cut","text":"half)";
  files["doc-other.json"] = json::Marshal(ToJSON(entry("elsewhere", 2))).value();
  files["log-x.json"] = "{}";
  const auto docs = RecoveredDocuments(files);
  ASSERT_EQ(docs.size(), 2u);
  EXPECT_EQ(docs[0].Key, "first");
  EXPECT_EQ(docs[1].Key, "second");
  const RecoveredDocument want = entry("first", 0);
  EXPECT_EQ(docs[0].Text, want.Text);
  EXPECT_EQ(docs[0].ModifiedNS, want.ModifiedNS);
  EXPECT_EQ(docs[0].Inode, want.Inode);
  EXPECT_EQ(docs[0].Column, 7);
}

TEST(RecoveredDocuments, KeysCannotNameOtherFiles) {
  EXPECT_EQ(DocumentJournalName("3f9a-01").value(), "doc-3f9a-01.json");
  // Keys with dots, slashes, spaces or non-ASCII bytes are refused, as are an empty key and one of
  // 65 characters.
  for (const char* bad : {"", "../x", "a.b", "a/b", "a b", "\xc3\xa9"}) EXPECT_FALSE(DocumentJournalName(bad)) << bad;
  EXPECT_FALSE(DocumentJournalName(std::string(65, 'a')));
}

}  // namespace
}  // namespace tavlo::app

namespace tavlo::app {
namespace {

TEST_F(RecoveryFolderTest, KeepsAsideWhatCannotBePutBack) {
  leftBehind("dead", {{"log-00ff.json", "edits of a changed log"}});
  auto folder = open();
  ASSERT_TRUE(folder);
  // KeepAside moves an adopted file into root/kept and returns its new path. The file leaves
  // Adopted, and the emptied dead folder is removed. A second call fails because the name is no
  // longer adopted.
  auto where = folder->KeepAside("log-00ff.json");
  ASSERT_TRUE(where.ok()) << where.error().message();
  EXPECT_EQ(fs::path(where.value()).parent_path(), root_ / "kept");
  EXPECT_EQ(read(where.value()), "edits of a changed log");
  EXPECT_TRUE(folder->Adopted().empty());
  EXPECT_FALSE(fs::exists(root_ / "w-dead")) << "nothing is left to adopt";
  EXPECT_FALSE(folder->KeepAside("log-00ff.json").ok());
  // A later start offers nothing from the kept folder.
  folder.reset();
  auto next = open();
  ASSERT_TRUE(next);
  EXPECT_TRUE(next->Adopted().empty());
}

TEST(LogJournal, EditsRoundTripAndAreFoundByTheirLogsPath) {
  LogEdits e;
  e.Path = "/var/log/app.log";
  e.Device = 2049;
  // The inode, the 5e9 size, the nanosecond time and the full 64-bit Head and Tail all exceed 32
  // bits and must survive the JSON round trip.
  e.Inode = 1ULL << 40;
  e.Size = 5'000'000'000;
  e.ModifiedNS = 1'765'969'327'123'456'789;
  e.Head = 0xfedcba9876543210ULL;
  e.Tail = 0x0123456789abcdefULL;
  e.Runs = {LogEditRun{false, 0, 100, ""}, LogEditRun{true, 0, 9, "ins \xc3\xa9rt"}, LogEditRun{false, 120, 80, ""}};
  // The name depends only on the path: the same path gives the same name, and a close path such as
  // app.log.1 gives another.
  const std::string name = LogJournalName(e.Path);
  EXPECT_TRUE(name.starts_with("log-") && ValidJournalName(name)) << name;
  EXPECT_EQ(LogJournalName(e.Path), name);
  EXPECT_NE(LogJournalName("/var/log/app.log.1"), name);

  auto text = json::Marshal(ToJSON(e));
  ASSERT_TRUE(text.ok());
  LogEdits back;
  ASSERT_FALSE(Decode(json::Parse(text.value()).value(), back));
  EXPECT_EQ(back.Path, e.Path);
  EXPECT_EQ(back.Inode, e.Inode);
  EXPECT_EQ(back.ModifiedNS, e.ModifiedNS) << "host-only numbers keep every bit";
  EXPECT_EQ(back.Head, e.Head);
  EXPECT_EQ(back.Tail, e.Tail);
  EXPECT_EQ(back.Runs, e.Runs);

  // The same content stored under a name that is not LogJournalName(e.Path), and a doc- file, must
  // both be ignored, leaving one path.
  const std::map<std::string, std::string> files{
      {name, text.value()}, {"log-0000000000000000.json", text.value()}, {"doc-x.json", "{}"}};
  EXPECT_EQ(RecoveredLogPaths(files), std::vector<std::string>{e.Path}) << "a file under another log's name is no entry";
}

}  // namespace
}  // namespace tavlo::app
