// Find and count jobs on real files: block boundaries, ordinals, limits, and
// how edits, outside changes, cancellation and closing end them.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <functional>
#include <future>
#include <thread>
#include <utility>

#include "logstore/log_entry.h"
#include "test_util.h"

namespace tavlo::testing {
namespace {

// Positions below are built from multiples of this size; the tests' own comments treat these
// multiples as the boundaries of the blocks that find and count jobs read.
constexpr int64_t MiB = 1048576;

// Each test gets its own temporary folder and a fresh LogStore. Helpers start jobs and poll them
// through store_. countJob and findJob reach into the handle's entry for the job objects, so a
// test can watch cancellation and the end of a worker after the store has dropped the job.
class Search : public TempDir {
 protected:
  LogSearchResult waitFind(uint64_t h, uint64_t id) { return testing::waitFind(store_, h, id); }
  // If the find cannot start, the test gets a non-fatal failure and a default result, so the
  // caller's own expectations then fail instead of dereferencing an error Result.
  LogSearchResult findNow(uint64_t h, std::string_view q, int64_t offset, bool previous) {
    Result<uint64_t> id = store_.StartFind(h, q, offset, previous);
    if (!id.ok()) {
      ADD_FAILURE() << id.error().message();
      return {};
    }
    return waitFind(h, *id);
  }
  LogCountResult waitCount(uint64_t h, uint64_t id) { return testing::waitCount(store_, h, id); }
  // Dereferences without a check, so this is only for handles that are still open.
  std::shared_ptr<logEntry> entryOf(uint64_t h) { return *store_.entry(h); }
  // Copies the pointer under the entry's mutex, the same lock the tests hold when they set
  // jobBlockGate. The copy keeps the job alive after a later start, cancel or close replaces or
  // clears e->count.
  std::shared_ptr<logCount> countJob(uint64_t h) {
    auto e = entryOf(h);
    std::lock_guard lock(e->mu);
    return e->count;
  }
  std::shared_ptr<logSearch> findJob(uint64_t h) {
    auto e = entryOf(h);
    std::lock_guard lock(e->mu);
    return e->search;
  }

  LogStore store_;
};

// Starts of every ASCII case-insensitive occurrence of q, overlaps included.
std::vector<int64_t> occurrences(const std::string& s, const std::string& q) {
  // Restarting one byte after each hit keeps overlapping matches. For "aaaa" and "aa" this gives
  // 0, 1 and 2.
  std::vector<int64_t> out;
  // The cast to unsigned char keeps bytes above 0x7F valid for std::tolower. Only ASCII letters
  // fold here.
  auto eq = [](char a, char b) { return std::tolower((unsigned char)a) == std::tolower((unsigned char)b); };
  for (auto it = s.begin();; ++it) {
    it = std::search(it, s.end(), q.begin(), q.end(), eq);
    if (it == s.end()) return out;
    out.push_back(it - s.begin());
  }
}

// 524288 bytes is the largest text accepted. Both the empty text and one byte more are refused by
// StartFind and StartCount alike.
TEST_F(Search, SearchTextLengthLimits) {
  const uint64_t h = store_.Open(makeLog("l.log", "abc\n"))->Handle;
  const std::string longest(524288, 'x');
  EXPECT_TRUE(store_.StartFind(h, longest, 0, false).ok());
  EXPECT_TRUE(store_.StartCount(h, longest).ok());
  for (const std::string& bad : {std::string(), longest + "x"}) {
    auto f = store_.StartFind(h, bad, 0, false);
    auto c = store_.StartCount(h, bad);
    ASSERT_FALSE(f.ok());
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(f.error().message(), "search text must be 1 to 524288 bytes");
    EXPECT_EQ(c.error().message(), "search text must be 1 to 524288 bytes");
  }
  // The accepted jobs run to the end: nothing in a 4-byte log matches them.
  auto f = store_.StartFind(h, longest, 0, false);
  EXPECT_EQ(waitFind(h, *f).Offset, -1);
  EXPECT_EQ(waitCount(h, *store_.StartCount(h, longest)).Total, 0);
}

TEST_F(Search, TextIsLiteralAndIgnoresCase) {
  // Layout: "error" starts at 2, "Error" at 8, "ERROR" at 14, "axb" at 20 and "a.b" at 24. The
  // count of 1 for "a.b" shows the dot is not a wildcard. Searching forward from 3 skips the match
  // at 2, because that match starts before the offset.
  const uint64_t h = store_.Open(makeLog("c.log", "x error Error ERROR axb a.b\n"))->Handle;
  EXPECT_EQ(waitCount(h, *store_.StartCount(h, "ERROR")).Total, 3);
  EXPECT_EQ(waitCount(h, *store_.StartCount(h, "a.b")).Total, 1);
  EXPECT_EQ(findNow(h, "a.b", 0, false).Offset, 24);
  EXPECT_EQ(findNow(h, "eRrOr", 3, false).Offset, 8);
}

// "aa" in "aaaa" matches at 0, 1 and 2. A forward find returns the first start at or after the
// offset, and -7 behaves like 0. A backward find returns the last start strictly before the
// offset, so 2 gives 1, 0 gives -1, and 99 gives 2.
TEST_F(Search, OverlappingMatchesAllCount) {
  const uint64_t h = store_.Open(makeLog("a.log", "aaaa"))->Handle;
  EXPECT_EQ(waitCount(h, *store_.StartCount(h, "aa")).Total, 3);
  struct Case {
    int64_t from;
    bool previous;
    int64_t want;
  };
  for (const Case& c : std::vector<Case>{{0, false, 0},
                                         {1, false, 1},
                                         {2, false, 2},
                                         {3, false, -1},
                                         {4, false, -1},
                                         {99, false, -1},
                                         {-7, false, 0},
                                         {4, true, 2},
                                         {2, true, 1},
                                         {1, true, 0},
                                         {0, true, -1},
                                         {99, true, 2}}) {
    LogSearchResult r = findNow(h, "AA", c.from, c.previous);
    // A miss is still a finished job with no error. Only Offset carries the -1.
    EXPECT_TRUE(r.Done);
    EXPECT_EQ(r.Offset, c.want) << c.from << (c.previous ? " backward" : " forward");
    EXPECT_EQ(r.Error, "");
  }
}

// Matches placed on and around 1 MiB boundaries, seen from offsets that put
// the boundaries of the find's own blocks across them too.
TEST_F(Search, MatchesAcrossBlockBoundariesAreFoundAndCountedOnce) {
  // Lines are 81 bytes long, with a newline at every index equal to 80 mod 81. The check below
  // confirms that each inserted "nEEDLE" is exactly one of the four occurrences.
  std::string content(3 * MiB + 100, '.');
  for (int64_t i = 80; i < int64_t(content.size()); i += 81) content[size_t(i)] = '\n';
  const std::string q = "Needle";
  // MiB - 3 straddles the first boundary (bytes MiB-3 to MiB+2), MiB + 4 starts just past it, 2 *
  // MiB starts exactly on the second boundary, and 3 * MiB - 1 straddles the third.
  const std::vector<int64_t> at = {MiB - 3, MiB + 4, 2 * MiB, 3 * MiB - 1};
  for (int64_t p : at) content.replace(size_t(p), q.size(), "nEEDLE");
  ASSERT_EQ(occurrences(content, q), at);
  const uint64_t h = store_.Open(makeLog("b.log", content))->Handle;

  // Besides the neighbours added below, these start at the very beginning, at the end, and past
  // the end. Past the end, a forward find gives -1 and a backward find gives the last match.
  std::vector<int64_t> offsets = {0, 5, int64_t(content.size()), int64_t(content.size()) + 9};
  for (int64_t p : at) {
    // The ±MiB shifts place a find's start one block away from a match. If a job's blocks are
    // measured from its start, their edges then fall on or near the matches too.
    for (int64_t d : std::initializer_list<int64_t>{-1, 0, 1, 3, 3 - MiB, 3 + MiB, -2 + MiB, 2 - MiB}) {
      if (p + d >= 0 && p + d <= int64_t(content.size())) offsets.push_back(p + d);
    }
  }
  for (int64_t o : offsets) {
    // The expected answers come from the same rule as the "aaaa" table. For example, o = MiB + 4
    // expects MiB + 4 forward and MiB - 3 backward.
    auto next = std::lower_bound(at.begin(), at.end(), o);
    const int64_t wantForward = next == at.end() ? -1 : *next;
    const int64_t wantBackward = next == at.begin() ? -1 : *std::prev(next);
    EXPECT_EQ(findNow(h, q, o, false).Offset, wantForward) << "forward from " << o;
    EXPECT_EQ(findNow(h, q, o, true).Offset, wantBackward) << "backward from " << o;
  }

  const uint64_t id = *store_.StartCount(h, q);
  LogCountResult r = waitCount(h, id);
  EXPECT_EQ(r.Total, int64_t(at.size()));
  EXPECT_EQ(r.Error, "");
  for (size_t i = 0; i < at.size(); ++i) {
    // Ordinal counts the matches that start at or before the offset. At at[0] and at[0]+1 it is 1;
    // at at[0]-1 (MiB-4) it is 0.
    EXPECT_EQ(store_.PollCount(h, id, at[i])->Ordinal, int64_t(i + 1)) << at[i];
    EXPECT_EQ(store_.PollCount(h, id, at[i] + 1)->Ordinal, int64_t(i + 1)) << at[i] + 1;
    EXPECT_EQ(store_.PollCount(h, id, at[i] - 1)->Ordinal, int64_t(i)) << at[i] - 1;
  }
}

// A one-byte search text matches three-byte characters: the blocks must
// overlap by what a match can take, not by the length of the text.
TEST_F(Search, CaseFoldedMatchLongerThanTheTextAtABoundary) {
  // Each sign is 3 bytes. The first spans MiB-1 to MiB+1, across the first boundary. The second
  // spans 2*MiB-2 to 2*MiB, across the second.
  std::string content(2 * MiB + 10, '-');
  const std::string kelvin = "\xE2\x84\xAA";  // U+212A KELVIN SIGN folds to k
  content.replace(size_t(MiB - 1), 3, kelvin);
  content.replace(size_t(2 * MiB - 2), 3, kelvin);
  const uint64_t h = store_.Open(makeLog("k.log", content))->Handle;
  EXPECT_EQ(findNow(h, "k", 0, false).Offset, MiB - 1);
  // The match at MiB-1 starts before the offset MiB, so the forward find returns the second sign.
  // Likewise the backward find from 2*MiB-2 excludes the match starting exactly there.
  EXPECT_EQ(findNow(h, "K", MiB, false).Offset, 2 * MiB - 2);
  EXPECT_EQ(findNow(h, "k", int64_t(content.size()), true).Offset, 2 * MiB - 2);
  EXPECT_EQ(findNow(h, "k", 2 * MiB - 2, true).Offset, MiB - 1);
  const uint64_t id = *store_.StartCount(h, "k");
  EXPECT_EQ(waitCount(h, id).Total, 2);
  EXPECT_EQ(store_.PollCount(h, id, 2 * MiB - 2)->Ordinal, 2);
}

TEST_F(Search, OrdinalsNumberMatchesFromOne) {
  // 40 matches spread over 2.5 MiB, some of them overlapping pairs.
  std::string content(5 * MiB / 2, ' ');
  std::vector<int64_t> at;
  for (int i = 0; i < 20; ++i) {
    // The last pair starts at 19*131071+17 = 2490366, inside the 2.5 MiB content. Pair 8 starts at
    // 1048585 = MiB + 9, just past the first boundary, so at[16] is the 17th match.
    const int64_t p = int64_t(i) * 131071 + 17;
    content.replace(size_t(p), 5, "ababa");  // "aba" twice, at p and p + 2
    at.push_back(p);
    at.push_back(p + 2);
  }
  const uint64_t h = store_.Open(makeLog("o.log", content))->Handle;
  const uint64_t id = *store_.StartCount(h, "ABA");
  ASSERT_EQ(waitCount(h, id).Total, 40);
  struct Case {
    int64_t offset;
    int64_t want;
  };
  // at[16]+1 still gives 17, because the next match, at[17], starts at at[16]+2. Offsets outside
  // the content (-1 and size) give 0, while the last byte gives all 40.
  for (const Case& c : std::vector<Case>{{at[16], 17},
                                         {at[16], 17},  // cached
                                         {at[16] + 1, 17},
                                         {at[39], 40},
                                         {at[0], 1},
                                         {at[0] - 1, 0},
                                         {-1, 0},
                                         {int64_t(content.size()), 0},
                                         {int64_t(content.size()) - 1, 40}}) {
    Result<LogCountResult> r = store_.PollCount(h, id, c.offset);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->Ordinal, c.want) << c.offset;
    EXPECT_TRUE(r->Done);
    EXPECT_EQ(r->Total, 40);
  }
  // An id that is not the current count's id gets the same message as a cancelled or replaced
  // count.
  auto other = store_.PollCount(h, id + 1000, 0);
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().message(), "count is no longer active");
}

TEST_F(Search, OrdinalWaitsUntilItsBlockIsCounted) {
  // Every byte matches, so the count is slow enough to watch it pass blocks.
  const int64_t size = 16 * MiB;
  // Every byte is a match for "a", so Total equals the bytes counted so far. Once counted, the
  // offset 15 MiB + 5 has the ordinal offset + 1.
  const uint64_t h = store_.Open(makeLog("slow.log", std::string(size_t(size), 'a')))->Handle;
  const uint64_t id = *store_.StartCount(h, "a");
  const int64_t offset = 15 * MiB + 5;
  bool sawPending = false, sawCounted = false;
  // Each poll sleeps at least 1 ms and the loop is capped at 60000 polls. The final waitCount
  // confirms the count reached all 16 MiB.
  for (int i = 0; i < 60000; ++i) {
    Result<LogCountResult> r = store_.PollCount(h, id, offset);
    ASSERT_TRUE(r.ok()) << r.error().message();
    // Totals grow a whole block at a time: the offset's block is counted
    // exactly when the total has passed its start.
    if (r->Total <= 15 * MiB) {
      EXPECT_EQ(r->Ordinal, 0);
      sawPending = true;
    } else {
      EXPECT_EQ(r->Ordinal, offset + 1);
      sawCounted = true;
    }
    if (r->Done) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(sawPending);
  EXPECT_TRUE(sawCounted);
  EXPECT_EQ(waitCount(h, id).Total, size);
}

TEST_F(Search, FindsAndCountsTheEditedContent) {
  const std::string p = makeLog("e.log", std::string(size_t(2 * MiB), 'x'));
  const uint64_t h = store_.Open(p)->Handle;
  // Assuming the two numbers are start and end, this turns 4 bytes around the first boundary into
  // 6. The 4-byte insertion at 10 then moves "marker" from MiB-2 to MiB+2, which is where the
  // finds below expect it.
  ASSERT_TRUE(store_.Replace(h, MiB - 2, MiB + 2, "marker").ok());
  ASSERT_TRUE(store_.Replace(h, 10, 10, "MARK").ok());
  EXPECT_EQ(findNow(h, "marker", 0, false).Offset, MiB + 2);
  // "MARK" at 10 starts before 20, so the forward find from 20 skips it and lands on "marker".
  EXPECT_EQ(findNow(h, "mark", 20, false).Offset, MiB + 2);
  EXPECT_EQ(findNow(h, "mark", MiB + 2, true).Offset, 10);
  EXPECT_EQ(waitCount(h, *store_.StartCount(h, "mark")).Total, 2);
  // Undo takes the first insertion back out.
  ASSERT_TRUE(store_.Undo(h).ok());
  EXPECT_EQ(waitCount(h, *store_.StartCount(h, "mark")).Total, 1);
}

TEST_F(Search, CancelEndsTheJobAndUnregistersIt) {
  const int64_t size = 4 * MiB;
  const uint64_t h = store_.Open(makeLog("c.log", std::string(size_t(size), 'a')))->Handle;
  // Both workers wait before their first block until every cancel below has
  // arrived, however fast the machine would otherwise finish them.
  // Opened at the latest when the test ends, so that the store, which waits
  // for its workers, never waits for a gate nobody opens.
  struct blockGate {
    std::promise<void> promise;
    bool isOpen = false;
    void Open() {
      if (!std::exchange(isOpen, true)) promise.set_value();
    }
    ~blockGate() { Open(); }
  } gate;
  {
    std::shared_ptr<logEntry> e = entryOf(h);
    std::lock_guard lock(e->mu);
    // A shared_future makes the lambda copyable, as std::function requires, and lets both workers
    // wait on the one promise. It is installed under e->mu before either job starts.
    e->jobBlockGate = [opened = gate.promise.get_future().share()] { opened.wait(); };
  }
  const uint64_t find = *store_.StartFind(h, "absent", 0, false);
  std::shared_ptr<logSearch> fjob = findJob(h);
  const uint64_t count = *store_.StartCount(h, "a");
  std::shared_ptr<logCount> cjob = countJob(h);

  // A different number leaves the job alone; unknown handles never fail.
  EXPECT_TRUE(store_.CancelFind(h, find + 1000).ok());
  EXPECT_TRUE(store_.CancelCount(h, count + 1000).ok());
  EXPECT_TRUE(store_.PollFind(h, find).ok());
  EXPECT_TRUE(store_.PollCount(h, count, -1).ok());
  EXPECT_TRUE(store_.CancelFind(h + 1000, 0).ok());
  EXPECT_TRUE(store_.CancelCount(h + 1000, 0).ok());
  EXPECT_FALSE(fjob->cancel.stop_requested());
  EXPECT_FALSE(cjob->cancel.stop_requested());

  // Here id 0 is expected to end the running find, even though that find's id is find.
  EXPECT_TRUE(store_.CancelFind(h, 0).ok());
  EXPECT_TRUE(store_.CancelCount(h, count).ok());
  EXPECT_EQ(store_.PollFind(h, find).error().message(), "search is no longer active");
  EXPECT_EQ(store_.PollCount(h, count, -1).error().message(), "count is no longer active");

  // The gate opens only after both cancels, so each worker meets the stop request before reading
  // its first block.
  gate.Open();
  fjob->finished.Wait();
  cjob->finished.Wait();
  {
    std::lock_guard lock(fjob->mu);
    EXPECT_TRUE(fjob->result.Done);
    EXPECT_EQ(fjob->result.Offset, -1);
    EXPECT_EQ(fjob->result.Error, "context canceled");
  }
  std::lock_guard lock(cjob->mu);
  // A cancelled count is left unfinished with no error. It has a partial total and nothing
  // recorded in counts.
  EXPECT_FALSE(cjob->done);
  EXPECT_EQ(cjob->err, "");
  EXPECT_LT(cjob->total, size);
  EXPECT_TRUE(cjob->counts.empty());
}

TEST_F(Search, NewJobReplacesTheOldOne) {
  const uint64_t h = store_.Open(makeLog("r.log", std::string(size_t(8 * MiB), 'a')))->Handle;
  const uint64_t first = *store_.StartCount(h, "a");
  std::shared_ptr<logCount> old = countJob(h);
  // The second start stops the first job's token. "aa" over 8 MiB of 'a' overlaps at every byte
  // but the last, giving 8 MiB - 1 matches.
  const uint64_t second = *store_.StartCount(h, "aa");
  EXPECT_GT(second, first);
  EXPECT_TRUE(old->cancel.stop_requested());
  EXPECT_EQ(store_.PollCount(h, first, -1).error().message(), "count is no longer active");
  EXPECT_EQ(waitCount(h, second).Total, 8 * MiB - 1);

  const uint64_t f1 = *store_.StartFind(h, "b", 0, false);
  const uint64_t f2 = *store_.StartFind(h, "A", 3, false);
  EXPECT_EQ(store_.PollFind(h, f1).error().message(), "search is no longer active");
  // Every byte matches "A", so a forward find from 3 answers 3.
  EXPECT_EQ(waitFind(h, f2).Offset, 3);
}

TEST_F(Search, EditsAndUndoEndRunningJobs) {
  const uint64_t h = store_.Open(makeLog("i.log", std::string(size_t(16 * MiB), 'a')))->Handle;
  using step = std::function<Result<LogInfo>()>;
  // The second iteration undoes the first one's replace, so the log is back to all 'a' for the
  // next run.
  for (const auto& [name, run] : std::vector<std::pair<std::string, step>>{
           {"replace", [&] { return store_.Replace(h, 0, 1, "b"); }},
           {"undo", [&] { return store_.Undo(h); }},
       }) {
    const uint64_t find = *store_.StartFind(h, "absent", 0, false);
    const uint64_t count = *store_.StartCount(h, "a");
    ASSERT_TRUE(run().ok()) << name;
    EXPECT_EQ(store_.PollFind(h, find).error().message(), "search is no longer active") << name;
    EXPECT_EQ(store_.PollCount(h, count, -1).error().message(), "count is no longer active") << name;
  }
}

TEST_F(Search, GrowthDoesNotDisturbACount) {
  const std::string p = makeLog("g.log", std::string(size_t(8 * MiB), 'a'));
  const uint64_t h = store_.Open(p)->Handle;
  const uint64_t id = *store_.StartCount(h, "a");
  // Stat notices the growth. The running count keeps to the 8 MiB it started with, so an offset
  // past that has ordinal 0.
  appendFile(p, std::string(size_t(MiB), 'a'));
  ASSERT_TRUE(store_.Stat(h).ok());
  LogCountResult r = waitCount(h, id);
  EXPECT_EQ(r.Error, "");
  EXPECT_EQ(r.Total, 8 * MiB);
  EXPECT_EQ(store_.Stat(h)->Size, 9 * MiB);
  EXPECT_EQ(store_.PollCount(h, id, 8 * MiB)->Ordinal, 0) << "beyond what the count covers";
}

TEST_F(Search, TruncationOfAnUneditedLogStopsACountWithoutEndingIt) {
  const std::string p = makeLog("t.log", std::string(size_t(16 * MiB), 'a'));
  const uint64_t h = store_.Open(p)->Handle;
  const uint64_t id = *store_.StartCount(h, "a");
  std::shared_ptr<logCount> job = countJob(h);
  {
    // Holding the entry lock keeps the worker from reading while the file
    // shrinks and the refresh absorbs it, as a Stat in between would.
    auto e = entryOf(h);
    std::lock_guard lock(e->mu);
    ASSERT_FALSE(job->finished.Raised()) << "count ended before the truncation";
    fs::resize_file(p, MiB);
    ASSERT_TRUE(e->refresh().ok());
  }
  // The worker ends without marking the count done or failed. Polls keep reporting that partial
  // state, and a fresh count sees only the 1 MiB left.
  job->finished.Wait();
  for (int i = 0; i < 3; ++i) {
    Result<LogCountResult> r = store_.PollCount(h, id, -1);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_FALSE(r->Done);
    EXPECT_EQ(r->Error, "");
    EXPECT_LT(r->Total, 16 * MiB);
  }
  const uint64_t again = *store_.StartCount(h, "a");
  EXPECT_EQ(waitCount(h, again).Total, MiB);
}

TEST_F(Search, UnabsorbedShrinkFailsTheCount) {
  const std::string p = makeLog("s.log", std::string(size_t(16 * MiB), 'a'));
  const uint64_t h = store_.Open(p)->Handle;
  const uint64_t id = *store_.StartCount(h, "a");
  {
    auto e = entryOf(h);
    std::lock_guard lock(e->mu);
    // The lock is held only while the file shrinks. No refresh follows, so the worker later reads
    // past the new end.
    fs::resize_file(p, MiB);
  }
  // Nobody refreshes: the worker meets the missing bytes itself.
  LogCountResult r = waitCount(h, id);
  EXPECT_EQ(r.Error, "log changed during search");
}

TEST_F(Search, ClosingWaitsForRunningJobs) {
  const uint64_t h = store_.Open(makeLog("x.log", std::string(size_t(16 * MiB), 'a')))->Handle;
  const uint64_t find = *store_.StartFind(h, "absent", 0, false);
  std::shared_ptr<logSearch> fjob = findJob(h);
  // This first count is replaced by the next start, yet Close must still wait for its worker.
  ASSERT_TRUE(store_.StartCount(h, "a").ok());
  std::shared_ptr<logCount> replaced = countJob(h);
  const uint64_t count = *store_.StartCount(h, "a");
  std::shared_ptr<logCount> cjob = countJob(h);

  // Close returns only after all three workers have raised finished. Afterwards every call on h
  // reports the closed handle.
  EXPECT_TRUE(store_.Close(h).ok());
  EXPECT_TRUE(fjob->finished.Raised());
  EXPECT_TRUE(cjob->finished.Raised());
  EXPECT_TRUE(replaced->finished.Raised());
  EXPECT_EQ(store_.PollFind(h, find).error().message(), "log handle is closed");
  EXPECT_EQ(store_.PollCount(h, count, -1).error().message(), "log handle is closed");
  EXPECT_EQ(store_.StartFind(h, "a", 0, false).error().message(), "log handle is closed");
  EXPECT_EQ(store_.StartCount(h, "a").error().message(), "log handle is closed");
}

TEST_F(Search, DestroyingTheStoreWaitsForRunningJobs) {
  std::shared_ptr<logSearch> fjob;
  std::shared_ptr<logCount> cjob;
  {
    // The store is destroyed at the closing brace. The lock declared after e is released first, so
    // the destructor's wait for the workers is not blocked by this test.
    LogStore store;
    const uint64_t h = store.Open(makeLog("d.log", std::string(size_t(16 * MiB), 'a')))->Handle;
    ASSERT_TRUE(store.StartFind(h, "absent", 0, true).ok());
    ASSERT_TRUE(store.StartCount(h, "a").ok());
    auto e = *store.entry(h);
    std::lock_guard lock(e->mu);
    fjob = e->search;
    cjob = e->count;
  }
  EXPECT_TRUE(fjob->finished.Raised());
  EXPECT_TRUE(cjob->finished.Raised());
}

// Jobs started, polled and cancelled from several threads while the log is
// edited, grows and is finally closed: every failure is one of the known
// ones and nothing outlives the close.
TEST_F(Search, JobsRaceEditsGrowthAndClose) {
  // Close is delayed by 0, 5, 10 and 15 ms across the rounds, so it lands at different points of
  // the race.
  for (int round = 0; round < 4; ++round) {
    const std::string p = makeLog("race.log", std::string(size_t(3 * MiB), 'q') + "\n");
    const uint64_t h = store_.Open(p)->Handle;
    std::atomic<int> unexpected{0};
    auto check = [&](const Error& e) {
      static const std::vector<std::string> known = {"log handle is closed",      "search is no longer active",
                                                     "count is no longer active", "log changed during search",
                                                     "context canceled",          "log save is in progress"};
      // An Error that holds no error tests false and is ignored. Any message outside the known
      // list fails the round.
      if (e && std::find(known.begin(), known.end(), e.message()) == known.end()) {
        ADD_FAILURE() << e.message();
        ++unexpected;
      }
    };
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
      for (int i = 0; i < 60; ++i) {
        // Offsets step by 50000 up to 2950000, inside the 3 MiB + 1 byte log, and the direction
        // alternates.
        auto id = store_.StartFind(h, "qq", i * 50000, i % 2 == 1);
        check(id.error());
        if (!id.ok()) continue;
        if (i % 3 == 0) check(store_.CancelFind(h, 0));
        auto r = store_.PollFind(h, *id);
        check(r.error());
        // An empty job error is mapped to a message from the list, so only a non-empty Error is
        // checked for real.
        if (r.ok()) check(Error(r->Error.empty() ? "log handle is closed" : r->Error));
      }
    });
    threads.emplace_back([&] {
      for (int i = 0; i < 60; ++i) {
        auto id = store_.StartCount(h, "q");
        check(id.error());
        if (!id.ok()) continue;
        for (int k = 0; k < 5; ++k) {
          auto r = store_.PollCount(h, *id, k * 400000);
          check(r.error());
          if (r.ok() && !r->Error.empty()) check(Error(r->Error));
        }
        if (i % 4 == 0) check(store_.CancelCount(h, *id));
      }
    });
    threads.emplace_back([&] {
      for (int i = 0; i < 40; ++i) {
        // Every third step is an undo. Any failure, including after the close, must be one of the
        // known messages.
        check((i % 3 == 2 ? store_.Undo(h) : store_.Replace(h, i, i + 1, "x")).error());
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(5 * round));
    EXPECT_TRUE(store_.Close(h).ok());
    // The threads keep running after the close and get the closed-handle error until their loops
    // end.
    for (auto& t : threads) t.join();
    EXPECT_EQ(unexpected.load(), 0) << "round " << round;
    // TempDir also made this test folder the temporary folder, so no file named with this prefix
    // may remain after the close.
    EXPECT_TRUE(filesWithPrefix("tavlo-log-edit-").empty());
  }
}

}  // namespace
}  // namespace tavlo::testing
