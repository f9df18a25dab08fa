#include <unistd.h>

#include <atomic>
#include <thread>

#include "logstore/log_file.h"
#include "test_util.h"

namespace tavlo::testing {
namespace {

constexpr int64_t kBig = 64 << 20;  // large enough that a save is still running a moment later

class Saving : public TempDir {
 protected:
  uint64_t open(const std::string& p) {
    auto info = store_.Open(p);
    EXPECT_TRUE(info.ok()) << info.error().message();
    return info.ok() ? info->Handle : 0;
  }
  // An edited handle on a sparse log of kBig bytes.
  uint64_t openBigEdited(const std::string& name) {
    const std::string p = path(name);
    writeFile(p, "");
    EXPECT_EQ(truncate(p.c_str(), kBig), 0);
    const uint64_t h = open(p);
    EXPECT_TRUE(store_.Replace(h, 0, 0, "first\n").ok());
    return h;
  }
  LogSaveResult wait(uint64_t h, uint64_t id) {
    for (int i = 0; i < 120000; ++i) {
      auto r = store_.PollSave(h, id);
      EXPECT_TRUE(r.ok()) << r.error().message();
      if (!r.ok() || r->Done) return r.ok() ? *r : LogSaveResult{};
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ADD_FAILURE() << "save did not finish";
    return {};
  }
  LogStore store_;
};

TEST_F(Saving, UneditedSaveToItsOwnPathIsDoneAtOnce) {
  const std::string p = makeLog("same.log", "abc\n");
  const auto before = fs::last_write_time(p);
  const uint64_t h = open(p);
  auto id = store_.StartSave(h, "");
  ASSERT_TRUE(id.ok()) << id.error().message();
  auto r = store_.PollSave(h, *id);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->Done);
  EXPECT_EQ(r->Written, 0);
  EXPECT_EQ(r->Total, 4);
  ASSERT_TRUE(r->Info.has_value());
  EXPECT_EQ(r->Info->Revision, 1u);
  EXPECT_EQ(fs::last_write_time(p), before);
  EXPECT_TRUE(filesWithPrefix(".tavlo-log-save-").empty());
}

TEST_F(Saving, EditedSaveReplacesTheLogAndStartsOver) {
  const std::string p = makeLog("edited.log", "one\ntwo\n");
  ASSERT_EQ(chmod(p.c_str(), 0640), 0);
  const uint64_t h = open(p);
  ASSERT_TRUE(store_.Replace(h, 4, 7, "TWO").ok());
  auto id = store_.StartSave(h, "");
  ASSERT_TRUE(id.ok()) << id.error().message();
  LogSaveResult r = wait(h, *id);
  ASSERT_EQ(r.Error, "");
  ASSERT_TRUE(r.Info.has_value());
  EXPECT_FALSE(r.Info->Dirty);
  EXPECT_EQ(r.Info->Revision, 3u);
  EXPECT_EQ(r.Written, 8);
  EXPECT_EQ(readFile(p), "one\nTWO\n");
  EXPECT_EQ(fs::status(p).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_TRUE(filesWithPrefix("tavlo-log-edit-").empty());
  EXPECT_TRUE(filesWithPrefix(".tavlo-log-save-").empty());
  EXPECT_EQ(store_.Undo(h)->Revision, 3u);  // history starts over
  // The handle follows the saved file from now on.
  appendFile(p, "three\n");
  EXPECT_EQ(contentOf(store_, h), "one\nTWO\nthree\n");
  // And can be edited again, with a new add file.
  ASSERT_TRUE(store_.Replace(h, 0, 0, "#").ok());
  EXPECT_EQ(filesWithPrefix("tavlo-log-edit-").size(), 1u);
}

TEST_F(Saving, SaveAsLeavesTheOldLogAndSwitchesTheHandle) {
  const std::string p = makeLog("old.log", "data\n");
  const uint64_t h = open(p);
  ASSERT_TRUE(store_.Replace(h, 0, 4, "DATA").ok());
  auto id = store_.StartSave(h, path("new.log"));
  ASSERT_TRUE(id.ok());
  LogSaveResult r = wait(h, *id);
  ASSERT_EQ(r.Error, "");
  EXPECT_EQ(readFile(p), "data\n");
  EXPECT_EQ(readFile(path("new.log")), "DATA\n");
  EXPECT_EQ(r.Info->Path, path("new.log"));
  EXPECT_EQ(r.Info->Name, "new.log");
  EXPECT_EQ(store_.Stat(h)->Path, path("new.log"));
}

TEST_F(Saving, RefusalsBeforeAnyJob) {
  const std::string p = makeLog("r.log", "abc\n");
  const uint64_t h = open(p);
  ASSERT_TRUE(store_.Replace(h, 0, 0, "x").ok());
  auto txt = store_.StartSave(h, path("copy.txt"));
  ASSERT_FALSE(txt.ok());
  EXPECT_EQ(txt.error().message(), "log destination must have .log extension");
  EXPECT_EQ(store_.PollSave(h, 12345).error().message(), "save is no longer active");

  appendFile(p, "outside\n");
  auto conflict = store_.StartSave(h, "");
  ASSERT_FALSE(conflict.ok());
  EXPECT_EQ(conflict.error().message(), "log changed outside the editor; reopen it before saving");
  EXPECT_TRUE(filesWithPrefix(".tavlo-log-save-").empty());
}

TEST_F(Saving, HardLinkToTheLogIsAnAlias) {
  const std::string p = makeLog("orig.log", "abc\n");
  ASSERT_EQ(link(p.c_str(), path("alias.log").c_str()), 0);
  const uint64_t h = open(p);
  ASSERT_TRUE(store_.Replace(h, 0, 0, "x").ok());
  auto id = store_.StartSave(h, path("alias.log"));
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(wait(h, *id).Error, "destination aliases original log");
  EXPECT_EQ(readFile(p), "abc\n");
  EXPECT_TRUE(filesWithPrefix(".tavlo-log-save-").empty());
  EXPECT_TRUE(store_.Stat(h)->Dirty);
}

TEST_F(Saving, RunningSaveBlocksEditsAndASecondSave) {
  const uint64_t h = openBigEdited("big.log");
  auto id = store_.StartSave(h, "");
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(store_.StartSave(h, "").error().message(), "log save is already in progress");
  EXPECT_EQ(store_.Replace(h, 0, 0, "y").error().message(), "log save is in progress");
  EXPECT_EQ(store_.Undo(h).error().message(), "log save is in progress");
  EXPECT_EQ(store_.Redo(h).error().message(), "log save is in progress");
  // A number that is not this save's cancels nothing.
  EXPECT_TRUE(store_.CancelSave(h, *id + 1000).ok());
  auto running = store_.PollSave(h, *id);
  ASSERT_TRUE(running.ok());
  EXPECT_EQ(running->Total, kBig + 6);
  LogSaveResult r = wait(h, *id);
  EXPECT_EQ(r.Error, "");
  EXPECT_EQ(r.Written, kBig + 6);
  EXPECT_EQ(fs::file_size(path("big.log")), uint64_t(kBig + 6));
}

TEST_F(Saving, CancelLeavesNoTraceAndKeepsTheEdits) {
  const uint64_t h = openBigEdited("cancel.log");
  auto id = store_.StartSave(h, "");
  ASSERT_TRUE(id.ok());
  EXPECT_TRUE(store_.CancelSave(h, 0).ok());
  EXPECT_TRUE(store_.CancelSave(h + 1000, 0).ok()) << "cancelling on an unknown handle never fails";
  LogSaveResult r = wait(h, *id);
  EXPECT_EQ(r.Error, "context canceled");
  EXPECT_FALSE(r.Info.has_value());
  EXPECT_TRUE(filesWithPrefix(".tavlo-log-save-").empty());
  EXPECT_EQ(fs::file_size(path("cancel.log")), uint64_t(kBig));
  auto st = store_.Stat(h);
  EXPECT_TRUE(st->Dirty);
  EXPECT_EQ(st->Size, kBig + 6);
  // The handle can still be edited and read after the failed save.
  ASSERT_TRUE(store_.Replace(h, 0, 0, ">").ok());
  EXPECT_EQ(store_.Read(h, 0, false)->Lines[0].Text, ">first");
}

TEST_F(Saving, AppendingWriterMakesTheSaveRefuse) {
  const uint64_t h = openBigEdited("live.log");
  const std::string p = path("live.log");
  auto id = store_.StartSave(h, "");
  ASSERT_TRUE(id.ok());
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    while (!stop) {
      appendFile(p, "appended by the writer\n");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  LogSaveResult r = wait(h, *id);
  stop = true;
  writer.join();
  EXPECT_EQ(r.Error, "log changed outside the editor; original was not overwritten");
  // The original is the writer's, untouched by the save.
  const std::string content = readFile(p);
  ASSERT_GT(content.size(), size_t(kBig));
  EXPECT_EQ(content.substr(0, 8), std::string(8, '\0'));
  EXPECT_EQ(content.substr(size_t(kBig), 23), "appended by the writer\n");
  EXPECT_TRUE(filesWithPrefix(".tavlo-log-save-").empty());
  EXPECT_EQ(store_.Replace(h, 0, 0, "x").error().message(), "log changed outside the editor");
}

TEST_F(Saving, CloseDuringASaveWaitsForTheWorker) {
  const uint64_t h = openBigEdited("closing.log");
  auto id = store_.StartSave(h, path("other.log"));
  ASSERT_TRUE(id.ok());
  EXPECT_TRUE(store_.Close(h).ok());
  // Once Close returns the worker is gone: nothing half-written remains.
  EXPECT_TRUE(filesWithPrefix(".tavlo-log-save-").empty());
  EXPECT_TRUE(filesWithPrefix("tavlo-log-edit-").empty());
  EXPECT_FALSE(fs::exists(path("other.log")));
  EXPECT_EQ(store_.PollSave(h, *id).error().message(), "log handle is closed");
}

// The copy behind saving goes through the kernel on one file system and
// through the scratch buffer between two (the temporary-file system here);
// either way the bytes arrive in order and a copy past the end stops short.
TEST_F(Saving, CopyBetweenFilesWithinAndAcrossFileSystems) {
  std::string content(3 * 1048576 + 77, 'c');
  for (size_t i = 0; i < content.size(); i += 4093) content[i] = char('a' + i % 26);
  const std::string src = makeLog("src.log", content);
  for (const std::string& dir : {dir_, std::string("/dev/shm")}) {
    if (!fs::is_directory(dir)) continue;
    auto in = openLogFile(src);
    ASSERT_TRUE(in.ok());
    auto out = createTempLogFile(dir, "tavlo-copy-test-");
    ASSERT_TRUE(out.ok()) << dir;
    std::vector<char> scratch(4096);
    auto first = (*in)->CopyTo(*out->first, 1048576 + 3, 5, scratch.data(), scratch.size());
    auto rest = (*in)->CopyTo(*out->first, content.size(), 1048576 + 8, scratch.data(), scratch.size());
    out->first->Close();
    const std::string copied = readFile(out->second);
    fs::remove(out->second);
    ASSERT_TRUE(first.ok()) << first.error().message();
    ASSERT_TRUE(rest.ok()) << rest.error().message();
    EXPECT_EQ(*first, size_t(1048576 + 3)) << dir;
    EXPECT_EQ(*rest, content.size() - (1048576 + 8)) << dir;
    EXPECT_TRUE(copied == content.substr(5)) << dir;
  }
}

}  // namespace
}  // namespace tavlo::testing
