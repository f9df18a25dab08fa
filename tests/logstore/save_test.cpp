#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <thread>

#include "logstore/log_entry.h"
#include "logstore/log_file.h"
#include "test_util.h"

namespace tavlo::testing {
namespace {

constexpr int64_t kBig = 64 << 20;  // large enough that a save is still running a moment later

// The text that a big log begins with, before its sparse rest: without it the
// log would be all NUL bytes and open read-only as binary.
std::string bigHead() {
  std::string head;
  while (head.size() < 65536) head += "a line at the head of the big log\n";
  return head;
}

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
    writeFile(p, bigHead());
    fs::resize_file(p, kBig);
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
#ifndef _WIN32  // no permission bits to keep on Windows
  EXPECT_EQ(fs::status(p).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
#endif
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

TEST_F(Saving, AnyFileNameIsADestination) {
  const std::string p = makeLog("r.log", "abc\n");
  const uint64_t h = open(p);
  ASSERT_TRUE(store_.Replace(h, 0, 0, "x").ok());
  for (const std::string name : {"copy.txt", "copy", "app.log.1"}) {
    auto id = store_.StartSave(h, path(name));
    ASSERT_TRUE(id.ok()) << name << ": " << id.error().message();
    LogSaveResult r = wait(h, *id);
    EXPECT_EQ(r.Error, "") << name;
    EXPECT_EQ(readFile(path(name)), "xabc\n") << name;
    // The handle now stands for the copy; edit it again for the next one.
    ASSERT_TRUE(store_.Replace(h, 0, 1, "x").ok()) << name;
  }
  EXPECT_EQ(store_.PollSave(h, 12345).error().message(), "save is no longer active");
}

// Outside changes that touch the bytes an edited log's pieces refer to:
// the handle is in conflict, nothing can be saved, and the log stays as the
// other program left it.
TEST_F(Saving, TruncatedOrRewrittenEditedLogRefusesEverySave) {
  std::string old;
  while (old.size() < 200000) old += "2024-06-07 12:00:00 INFO request " + std::to_string(old.size()) + "\n";
  struct Case {
    std::string name;
    std::function<void(const std::string&)> change;
  };
  const Case cases[] = {
      {"truncated", [](const std::string& p) { fs::resize_file(p, 1000); }},
      {"truncated and grown past the old size",
       [&](const std::string& p) {
         fs::resize_file(p, 0);
         appendFile(p, old + "more\n");  // same bytes but one: ...
         std::FILE* f = std::fopen(p.c_str(), "r+b");
         ASSERT_NE(f, nullptr);
         std::fseek(f, long(old.size() - 10), SEEK_SET);  // ... inside the last 64 KiB of the old end
         std::fputc('#', f);
         std::fclose(f);
       }},
      {"rewritten with the same size",
       [&](const std::string& p) {
         writeFile(p, std::string(old.size(), 'r'));
         touchBy(p, std::chrono::seconds(5));
       }},
  };
  for (const Case& c : cases) {
    const std::string p = makeLog("changed.log", old);
    const uint64_t h = open(p);
    ASSERT_TRUE(store_.Replace(h, 0, 0, "edited\n").ok());
    c.change(p);
    const std::string now = readFile(p);
    EXPECT_EQ(store_.Replace(h, 0, 0, "x").error().message(), "log changed outside the editor") << c.name;
    // A window over bytes that are gone cannot be read whole; one that can is never editable.
    auto w = store_.ReadWindow(h, 0);
    EXPECT_TRUE(!w.ok() || !w->Editable) << c.name;
    for (const std::string& dest : {std::string(), path("copy.log")}) {
      auto id = store_.StartSave(h, dest);
      ASSERT_FALSE(id.ok()) << c.name << " to " << dest;
      EXPECT_EQ(id.error().message(), "log changed outside the editor; reopen it before saving") << c.name;
    }
    EXPECT_TRUE(readFile(p) == now) << c.name;
    EXPECT_FALSE(fs::exists(path("copy.log"))) << c.name;
    EXPECT_TRUE(filesWithPrefix(".tavlo-log-save-").empty()) << c.name;
    EXPECT_FALSE(store_.Close(h)) << c.name;
  }
}

// Another program appending to an edited log is no conflict: the edits go on,
// and a save in place writes them followed by everything appended meanwhile.
TEST_F(Saving, GrowthOfAnEditedLogIsCarriedOverBySavingInPlace) {
  std::string old;
  while (old.size() < 150000) old += "line " + std::to_string(old.size()) + "\n";
  const std::string p = makeLog("growing.log", old);
  const uint64_t h = open(p);
  ASSERT_TRUE(store_.Replace(h, 0, 4, "LINE").ok());
  appendFile(p, "appended 1\n");
  touchBy(p, std::chrono::seconds(3));  // the writer's time moves with its bytes
  auto st = store_.Stat(h);
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->Size, int64_t(old.size()));  // the handle's own content, without the new bytes
  EXPECT_TRUE(store_.ReadWindow(h, 0)->Editable);
  ASSERT_TRUE(store_.Replace(h, 4, 4, "!").ok());
  appendFile(p, "appended 2\n");

  auto id = store_.StartSave(h, "");
  ASSERT_TRUE(id.ok()) << id.error().message();
  LogSaveResult r = wait(h, *id);
  ASSERT_EQ(r.Error, "");
  const std::string want = "LINE!" + old.substr(4) + "appended 1\nappended 2\n";
  EXPECT_TRUE(readFile(p) == want);
  ASSERT_TRUE(r.Info.has_value());
  EXPECT_EQ(r.Info->Size, int64_t(want.size()));
  EXPECT_FALSE(r.Info->Dirty);
  EXPECT_EQ(r.Written, r.Total);
  EXPECT_EQ(r.Total, int64_t(old.size()) + 1);
  EXPECT_TRUE(filesWithPrefix("tavlo-log-edit-").empty());
  // Unedited on the new file: it follows the writer again.
  appendFile(p, "appended 3\n");
  EXPECT_EQ(contentOf(store_, h), want + "appended 3\n");
}

// Bytes appended while the copy runs are picked up at the last step, under
// the entry lock: the test holds that lock until the copy is done and then
// appends, so the last step is sure to find them.
TEST_F(Saving, BytesAppendedDuringASaveInPlaceAreKept) {
  const uint64_t h = openBigEdited("busy.log");
  const std::string p = path("busy.log");
  appendFile(p, "before the save\n");
  auto id = store_.StartSave(h, "");
  ASSERT_TRUE(id.ok()) << id.error().message();
  std::shared_ptr<logEntry> e = *store_.entry(h);
  {
    std::unique_lock lock(e->mu);
    std::shared_ptr<logSave> job = e->saving;
    ASSERT_NE(job, nullptr);
    for (int i = 0; i < 60000 && job->written.load() < job->total; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(job->written.load(), job->total);
    appendFile(p, "during the save\n");
  }
  LogSaveResult r = wait(h, *id);
  ASSERT_EQ(r.Error, "");
  const std::string tail = "before the save\nduring the save\n";
  EXPECT_EQ(fs::file_size(p), uint64_t(kBig + 6) + tail.size());
  std::ifstream in(p, std::ios::binary);
  std::string head(16, ' ');
  in.read(head.data(), 16);
  EXPECT_EQ(head, "first\n" + bigHead().substr(0, 10));
  in.seekg(kBig + 6);
  std::string end(tail.size(), ' ');
  in.read(end.data(), std::streamsize(end.size()));
  EXPECT_EQ(end, tail);
  EXPECT_EQ(r.Info->Size, int64_t(kBig + 6 + tail.size()));
}

// A copy elsewhere is exactly what the editor shows, without what was
// appended; it is made from the open file, so neither growth nor rotation of
// the log stops it.
TEST_F(Saving, SaveAsWritesTheEditedContentAfterGrowthOrRotation) {
  for (const bool rotate : {false, true}) {
    const std::string label = rotate ? "rotated" : "grown";
    const std::string p = makeLog("app.log", "one\ntwo\n");
    fs::remove(path("app.log.1"));
    fs::remove(path("copy.log"));
    const uint64_t h = open(p);
    ASSERT_TRUE(store_.Replace(h, 0, 3, "ONE").ok());
    appendFile(p, "three\n");
    if (rotate) {
      ASSERT_EQ(std::rename(p.c_str(), path("app.log.1").c_str()), 0);
      writeFile(p, "fresh\n");
      // In place would replace the new log: refused.
      EXPECT_EQ(store_.StartSave(h, "").error().message(), "log changed outside the editor; reopen it before saving");
    }
    auto id = store_.StartSave(h, path("copy.log"));
    ASSERT_TRUE(id.ok()) << label << ": " << id.error().message();
    LogSaveResult r = wait(h, *id);
    ASSERT_EQ(r.Error, "") << label;
    EXPECT_EQ(readFile(path("copy.log")), "ONE\ntwo\n") << label;
    EXPECT_EQ(readFile(rotate ? path("app.log.1") : p), "one\ntwo\nthree\n") << label;
    if (rotate) {
      EXPECT_EQ(readFile(p), "fresh\n");
    }
    auto st = store_.Stat(h);
    ASSERT_TRUE(st.ok()) << label;
    EXPECT_EQ(st->Path, path("copy.log")) << label;
    EXPECT_FALSE(st->Dirty) << label;
    EXPECT_TRUE(store_.ReadWindow(h, 0)->Editable) << label;
    EXPECT_FALSE(store_.Close(h)) << label;
  }
}

TEST_F(Saving, HardLinkToTheLogIsAnAlias) {
  const std::string p = makeLog("orig.log", "abc\n");
  fs::create_hard_link(p, path("alias.log"));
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

// An unedited log follows a rotation at once, even while a copy of it is
// being saved elsewhere: the copy still comes from the old file, which the
// refresh leaves open for it.
TEST_F(Saving, RotationDuringASaveAsOfAnUneditedLogKeepsTheCopyWhole) {
  const std::string p = makeLog("rot.log", bigHead());
  fs::resize_file(p, kBig);
  const uint64_t h = open(p);
  auto id = store_.StartSave(h, path("copy.log"));
  ASSERT_TRUE(id.ok()) << id.error().message();
  std::shared_ptr<logEntry> e = *store_.entry(h);
  {
    std::unique_lock lock(e->mu);
    std::shared_ptr<logSave> job = e->saving;
    ASSERT_FALSE(job->finished.Raised()) << "the save ended before the rotation";
    for (int i = 0; i < 60000 && job->written.load() < job->total; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(std::rename(p.c_str(), path("rot.log.1").c_str()), 0);
    writeFile(p, "new\n");
    auto st = e->refresh();
    ASSERT_TRUE(st.ok()) << st.error().message();
    EXPECT_EQ(st->Change, "rotated");
  }
  LogSaveResult r = wait(h, *id);
  ASSERT_EQ(r.Error, "");
  const std::string copy = readFile(path("copy.log"));
  EXPECT_EQ(copy.size(), size_t(kBig));
  EXPECT_TRUE(copy.starts_with(bigHead()));
  EXPECT_EQ(readFile(path("rot.log.1")).size(), size_t(kBig));
  EXPECT_EQ(store_.Stat(h)->Path, path("copy.log"));
}

// The bytes the pieces refer to change while the copy runs: the last step
// finds out, under the entry lock, and neither the log nor the destination
// is touched. The test holds that lock until the copy is done, then changes
// the log, so the last step is sure to see it.
TEST_F(Saving, RewriteDuringASaveMakesItRefuse) {
  for (const bool inPlace : {true, false}) {
    const std::string label = inPlace ? "in place" : "elsewhere";
    const uint64_t h = openBigEdited("live.log");
    const std::string p = path("live.log");
    fs::remove(path("other.log"));
    auto id = store_.StartSave(h, inPlace ? "" : path("other.log"));
    ASSERT_TRUE(id.ok());
    std::shared_ptr<logEntry> e = *store_.entry(h);
    {
      std::unique_lock lock(e->mu);
      std::shared_ptr<logSave> job = e->saving;
      for (int i = 0; i < 60000 && job->written.load() < job->total; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      // One byte of the old end changes, and the log grows past it.
      std::FILE* f = std::fopen(p.c_str(), "r+b");
      ASSERT_NE(f, nullptr);
      std::fseek(f, long(kBig - 1), SEEK_SET);
      std::fputc('#', f);
      std::fclose(f);
      appendFile(p, "appended by the writer\n");
    }
    LogSaveResult r = wait(h, *id);
    EXPECT_EQ(r.Error, "log changed outside the editor; original was not overwritten") << label;
    const std::string content = readFile(p);
    ASSERT_EQ(content.size(), size_t(kBig) + 23) << label;
    EXPECT_EQ(content.substr(0, 8), bigHead().substr(0, 8)) << label;
    EXPECT_EQ(content.substr(size_t(kBig - 1)), "#appended by the writer\n") << label;
    EXPECT_FALSE(fs::exists(path("other.log"))) << label;
    EXPECT_TRUE(filesWithPrefix(".tavlo-log-save-").empty()) << label;
    EXPECT_EQ(store_.Replace(h, 0, 0, "x").error().message(), "log changed outside the editor") << label;
    EXPECT_FALSE(store_.Close(h)) << label;
  }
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
