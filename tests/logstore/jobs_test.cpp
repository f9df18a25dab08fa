// How edits, history moves and outside changes treat the find and count jobs
// registered on an entry: the contract that the search code builds on.
#include <functional>
#include <thread>

#include "logstore/log_entry.h"
#include "test_util.h"

namespace tavlo::testing {
namespace {

// Lets tests reach a store entry directly, so they can hang find and count jobs on it by hand and
// see what each store call does to them.
class Jobs : public TempDir {
 protected:
  // The test keeps its own pointers to the jobs, so it can still check their cancellation after
  // the entry has dropped them.
  struct registered {
    std::shared_ptr<logSearch> search;
    std::shared_ptr<logCount> count;
  };
  // Both job numbers come from drawNumber. Both jobs are put on the entry under its mutex, the
  // same lock the tests take to read them back.
  registered registerJobs(uint64_t h) {
    auto e = store_.entry(h);
    EXPECT_TRUE(e.ok());
    registered r{std::make_shared<logSearch>(), std::make_shared<logCount>()};
    r.search->id = store_.drawNumber();
    r.count->id = store_.drawNumber();
    std::lock_guard lock((*e)->mu);
    (*e)->search = r.search;
    (*e)->count = r.count;
    return r;
  }
  bool stillRegistered(uint64_t h, const registered& r) {
    auto e = store_.entry(h);
    std::lock_guard lock((*e)->mu);
    // The pointers are compared, so this is true only while the very same job objects are still
    // registered.
    return (*e)->search == r.search && (*e)->count == r.count;
  }
  LogStore store_;
};

TEST_F(Jobs, EditsUndoAndRedoCancelAndDropJobs) {
  const uint64_t h = store_.Open(makeLog("j.log", "abc\n"))->Handle;
  using step = std::function<Result<LogInfo>()>;
  const std::vector<std::pair<std::string, step>> steps = {
      {"replace", [&] { return store_.Replace(h, 0, 0, "x"); }},
      {"undo", [&] { return store_.Undo(h); }},
      {"redo", [&] { return store_.Redo(h); }},
  };
  // Fresh jobs are registered before each step. Every step must request stop on both jobs and
  // clear both slots.
  for (const auto& [name, run] : steps) {
    registered r = registerJobs(h);
    ASSERT_TRUE(run().ok()) << name;
    EXPECT_TRUE(r.search->cancel.stop_requested()) << name;
    EXPECT_TRUE(r.count->cancel.stop_requested()) << name;
    auto e = store_.entry(h);
    std::lock_guard lock((*e)->mu);
    EXPECT_EQ((*e)->search, nullptr) << name;
    EXPECT_EQ((*e)->count, nullptr) << name;
  }
}

TEST_F(Jobs, HistoryStepThatCannotMoveLeavesJobsAlone) {
  const uint64_t h = store_.Open(makeLog("j.log", "abc\n"))->Handle;
  registered r = registerJobs(h);
  // An undo with no history behind it, and this Replace, leave the jobs unstopped and still on the
  // entry, unlike the steps in the test above.
  ASSERT_TRUE(store_.Undo(h).ok());
  ASSERT_TRUE(store_.Replace(h, 1, 1, "").ok());
  EXPECT_FALSE(r.search->cancel.stop_requested());
  EXPECT_TRUE(stillRegistered(h, r));
}

TEST_F(Jobs, OutsideChangeCancelsButKeepsJobsGrowthLeavesThemRunning) {
  const std::string p = makeLog("j.log", "some content\n");
  const uint64_t h = store_.Open(p)->Handle;
  registered r = registerJobs(h);
  appendFile(p, "more\n");
  ASSERT_TRUE(store_.Stat(h).ok());
  EXPECT_FALSE(r.count->cancel.stop_requested());

  // Growth left the jobs running. A truncation stops both of them but keeps them on the entry,
  // where an edit would also clear them.
  fs::resize_file(p, 4);
  ASSERT_TRUE(store_.Stat(h).ok());
  EXPECT_TRUE(r.search->cancel.stop_requested());
  EXPECT_TRUE(r.count->cancel.stop_requested());
  EXPECT_TRUE(stillRegistered(h, r));
}

TEST_F(Jobs, CompletedSaveDropsJobs) {
  const uint64_t h = store_.Open(makeLog("j.log", "abc\n"))->Handle;
  ASSERT_TRUE(store_.Replace(h, 0, 0, "x").ok());
  registered r = registerJobs(h);
  auto id = store_.StartSave(h, "");
  ASSERT_TRUE(id.ok());
  // Waits for the save in steps of 1 ms, up to about 10 seconds.
  for (int i = 0; i < 10000 && !store_.PollSave(h, *id)->Done; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(store_.PollSave(h, *id)->Error, "");
  EXPECT_TRUE(r.search->cancel.stop_requested());
  auto e = store_.entry(h);
  std::lock_guard lock((*e)->mu);
  EXPECT_EQ((*e)->search, nullptr);
  EXPECT_EQ((*e)->count, nullptr);
}

TEST_F(Jobs, JobNumbersShareTheHandleCounter) {
  const uint64_t a = store_.Open(makeLog("a.log", ""))->Handle;
  const uint64_t n = store_.drawNumber();
  const uint64_t b = store_.Open(makeLog("b.log", ""))->Handle;
  // A single counter serves both handles and job numbers, so a number drawn between two Opens
  // falls between their handles.
  EXPECT_EQ(n, a + 1);
  EXPECT_EQ(b, n + 1);
}

}  // namespace
}  // namespace tavlo::testing
