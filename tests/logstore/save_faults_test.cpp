// The log store under failing system calls, and logs that change under a
// running find, count or save.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "../base/fault_loop.h"
#include "test_util.h"

namespace tavlo::testing {
namespace {

using sysio::Op;

class LogFaults : public TempDir {
 protected:
  LogSaveResult waitSave(uint64_t h, uint64_t id) {
    for (int i = 0; i < 60000; ++i) {
      auto r = store_.PollSave(h, id);
      if (!r.ok()) {
        ADD_FAILURE() << r.error().message();
        return {};
      }
      if (r->Done) return *r;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ADD_FAILURE() << "save never finished";
    return {};
  }
  std::string firstLine(uint64_t h) {
    auto r = store_.Read(h, 0, false);
    if (!r.ok() || r->Lines.empty()) return r.ok() ? "" : r.error().message();
    return r->Lines.front().Text;
  }
  LogStore store_;
};

std::string lines(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "2024-06-07 12:00:00 INFO line " + std::to_string(i) + "\n";
  return s;
}

// Each write, sync, rename, open and read of a save failing in turn: the job
// reports the system's message, the log on disk is untouched, no temporary
// file stays, the handle keeps its edits and the next save succeeds.
TEST_F(LogFaults, AFailedSaveKeepsTheLogAndTheEditsAndLeavesNoTemporaryFile) {
  struct Case {
    Op op;
    int error;
  };
  const Case cases[] = {{Op::Write, ENOSPC},  {Op::Write, EIO},  {Op::Sync, EIO},
                        {Op::Rename, EACCES}, {Op::Rename, EIO}, {Op::Open, EACCES}};
  const std::string old = lines(60000);  // a few MiB: several copy rounds
  const std::string edited = "edited\n" + old;
  const std::string p = path("app.log");
  for (const Case& c : cases) {
    int fired = 0;
    for (int n = 1; n <= 100; ++n) {
      const std::string label = FaultLabel(c.op, n, c.error);
      writeFile(p, old);
      auto info = store_.Open(p);
      ASSERT_TRUE(info.ok()) << info.error().message();
      const uint64_t h = info->Handle;
      ASSERT_TRUE(store_.Replace(h, 0, 0, "edited\n").ok());
      LogSaveResult r;
      bool thisFired;
      {
        sysio::FaultPlan plan({{c.op, n, c.error}});
        auto id = store_.StartSave(h, "");
        ASSERT_TRUE(id.ok()) << label << ": " << id.error().message();
        r = waitSave(h, *id);
        thisFired = plan.Fired() > 0;
      }
      EXPECT_TRUE(filesWithPrefix(".tavlo-log-save-").empty()) << label;
      if (!r.Error.empty()) {
        EXPECT_TRUE(thisFired) << label << ": " << r.Error;
        EXPECT_TRUE(r.Error.ends_with(std::string(": ") + std::strerror(c.error))) << label << ": " << r.Error;
        EXPECT_TRUE(readFile(p) == old) << label;
        auto st = store_.Stat(h);
        ASSERT_TRUE(st.ok()) << label << ": " << st.error().message();
        EXPECT_TRUE(st->Dirty) << label;
        EXPECT_EQ(st->Size, int64_t(edited.size())) << label;
        EXPECT_EQ(firstLine(h), "edited") << label;
        auto id = store_.StartSave(h, "");
        ASSERT_TRUE(id.ok()) << label << ": " << id.error().message();
        LogSaveResult again = waitSave(h, *id);
        EXPECT_EQ(again.Error, "") << label;
      } else {
        // Only the folder's sync after the move may fail unreported.
        EXPECT_TRUE(r.Info.has_value()) << label;
      }
      EXPECT_TRUE(readFile(p) == edited) << label;
      EXPECT_EQ(firstLine(h), "edited") << label;
      EXPECT_FALSE(store_.Stat(h)->Dirty) << label;
      EXPECT_FALSE(store_.Close(h)) << label;
      if (::testing::Test::HasFatalFailure()) return;
      if (!thisFired) break;
      fired++;
    }
    EXPECT_GE(fired, 1) << FaultLabel(c.op, 1, c.error) << ": never fired";
  }
}

TEST_F(LogFaults, AFailedReadReportsTheCauseAndTheNextReadWorks) {
  const std::string p = makeLog("app.log", lines(100));
  auto info = store_.Open(p);
  ASSERT_TRUE(info.ok());
  const uint64_t h = info->Handle;
  ASSERT_NO_FATAL_FAILURE(waitLineIndex(store_, h));
  {
    sysio::FaultPlan plan({{Op::Read, 1, EIO}});
    auto r = store_.Read(h, 0, false);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "read " + p + ": " + std::strerror(EIO));
  }
#ifndef _WIN32  // Win32 calls are never interrupted by a signal
  {
    sysio::FaultPlan plan({{Op::Read, 1, EINTR, 3}});
    auto r = store_.Read(h, 0, false);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_FALSE(r->Lines.empty());
  }
#endif
  auto r = store_.Read(h, 0, false);
  ASSERT_TRUE(r.ok());
}

TEST_F(LogFaults, InterruptedCallsOfASaveAreRepeated) {
#ifdef _WIN32
  GTEST_SKIP() << "Win32 calls are never interrupted by a signal: there is no EINTR to repeat";
#endif
  const std::string p = makeLog("app.log", lines(1000));
  auto info = store_.Open(p);
  ASSERT_TRUE(info.ok());
  const uint64_t h = info->Handle;
  ASSERT_TRUE(store_.Replace(h, 0, 0, "edited\n").ok());
  sysio::FaultPlan plan({{Op::Open, 1, EINTR}, {Op::Write, 1, EINTR, 2}, {Op::Sync, 1, EINTR}, {Op::Rename, 1, EINTR}});
  auto id = store_.StartSave(h, "");
  ASSERT_TRUE(id.ok());
  LogSaveResult r = waitSave(h, *id);
  EXPECT_EQ(r.Error, "");
  EXPECT_GE(plan.Fired(), 5);
  EXPECT_TRUE(readFile(p) == "edited\n" + lines(1000));
}

// The log is deleted, emptied or replaced by a folder while a find, a count
// or a save runs on it: each job ends (no hang, no crash) and reports either
// its result or an error; a save never writes over what is there now.
TEST_F(LogFaults, ALogChangedUnderARunningJobEndsTheJobCleanly) {
  enum class Change { Delete, Truncate, Folder };
  enum class Job { Find, Count, Save };
  constexpr int64_t kSize = 64 << 20;
#ifdef _WIN32
  // A log Tavlo holds open keeps its name until the handle closes under Wine
  // (and Windows without POSIX delete semantics): it can be emptied, not
  // deleted or replaced by a folder.
  const Change changes[] = {Change::Truncate};
#else
  const Change changes[] = {Change::Delete, Change::Truncate, Change::Folder};
#endif
  for (Change change : changes) {
    for (Job job : {Job::Find, Job::Count, Job::Save}) {
      const std::string label = "change " + std::to_string(int(change)) + ", job " + std::to_string(int(job));
      const std::string p = path("big.log");
      fs::remove_all(p);
      writeFile(p, std::string(65536, '-') + "\n");  // text first, or the sparse rest would make it binary
      fs::resize_file(p, kSize);
      auto info = store_.Open(p);
      ASSERT_TRUE(info.ok()) << info.error().message();
      const uint64_t h = info->Handle;
      Result<uint64_t> id = Error("not started");
      if (job == Job::Find) id = store_.StartFind(h, "needle", 0, false);
      if (job == Job::Count) id = store_.StartCount(h, "needle");
      if (job == Job::Save) {
        ASSERT_TRUE(store_.Replace(h, 0, 0, "edited\n").ok());
        id = store_.StartSave(h, "");
      }
      ASSERT_TRUE(id.ok()) << label << ": " << id.error().message();

      if (change == Change::Delete) fs::remove(p);
      if (change == Change::Truncate) {
        fs::resize_file(p, 0);
      }
      if (change == Change::Folder) {
        fs::remove(p);
        fs::create_directory(p);
      }

      bool done = false;
      std::string error;
      for (int i = 0; i < 20000 && !done; ++i) {
        if (job == Job::Find) {
          auto r = store_.PollFind(h, *id);
          ASSERT_TRUE(r.ok()) << label << ": " << r.error().message();
          done = r->Done;
          error = r->Error;
          if (done && error.empty()) {
            EXPECT_EQ(r->Offset, -1) << label;
          }
        } else if (job == Job::Count) {
          auto r = store_.PollCount(h, *id, -1);
          ASSERT_TRUE(r.ok()) << label << ": " << r.error().message();
          done = r->Done;
          error = r->Error;
          if (done && error.empty()) {
            EXPECT_EQ(r->Total, 0) << label;
          }
        } else {
          LogSaveResult r = waitSave(h, *id);
          done = r.Done;
          error = r.Error;
        }
        if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      ASSERT_TRUE(done) << label << ": the job never ended";
      if (job == Job::Save) {
        // The save started on the original and must not have replaced what
        // stands at the path now.
        EXPECT_NE(error, "") << label;
        EXPECT_TRUE(filesWithPrefix(".tavlo-log-save-").empty()) << label;
        switch (change) {
          case Change::Delete:
            EXPECT_FALSE(fs::exists(p)) << label;
            break;
          case Change::Truncate:
            EXPECT_EQ(fs::file_size(p), 0u) << label;
            break;
          case Change::Folder:
            EXPECT_TRUE(fs::is_directory(p)) << label;
            break;
        }
      }

      // The next refresh says what happened in words.
      auto st = store_.Stat(h);
      if (change == Change::Delete) {
        ASSERT_FALSE(st.ok()) << label;
        EXPECT_EQ(st.error().message(), "stat " + p + ": No such file or directory") << label;
      } else if (change == Change::Folder) {
        ASSERT_FALSE(st.ok()) << label;
        EXPECT_EQ(st.error().message(), "log is not a regular file") << label;
      } else {
        ASSERT_TRUE(st.ok()) << label << ": " << st.error().message();
        if (job != Job::Save) {
          EXPECT_EQ(st->Size, 0) << label;
        }
      }
      EXPECT_FALSE(store_.Close(h)) << label;
    }
  }
}

}  // namespace
}  // namespace tavlo::testing
