// The line index against a naive count of the content, on real files, with
// blocks small enough that every test crosses many block boundaries.
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include "logstore/log_entry.h"
#include "logstore/log_lines.h"
#include "test_util.h"

namespace tavlo::testing {
namespace {

using std::chrono::milliseconds;

// Block size in bytes that every lineGate installs by default, so a 3000-byte text is split into
// about 188 blocks and line feeds land on many block edges.
constexpr int64_t kBlock = 16;

// Installs a small block size and a gate for every index started while it
// lives. The gate can hold the workers before a block, let a number of
// blocks through, or slow them down; it counts the blocks asked for.
// Declare it after the store: it opens the gate when it goes, before the
// store waits for its workers.
class lineGate {
 public:
  // The state is shared with the hook lambda through the shared_ptr, so a worker still inside
  // pass() keeps it alive. A held gate starts closed, and each block then waits for allow() or
  // open().
  explicit lineGate(int64_t block = kBlock, bool held = false) : s_(std::make_shared<state>()) {
    s_->open = !held;
    setLogLineTestHooks(block, [s = s_] { s->pass(); });
  }
  // Opening first releases any worker waiting in pass() before the hooks are reset to no block
  // size and no callback.
  ~lineGate() {
    open();
    setLogLineTestHooks(0, nullptr);
  }
  lineGate(const lineGate&) = delete;
  lineGate& operator=(const lineGate&) = delete;

  void open() {
    std::lock_guard lock(s_->mu);
    s_->open = true;
    s_->cv.notify_all();
  }
  // Lets n more blocks through a held gate.
  void allow(int n) {
    std::lock_guard lock(s_->mu);
    s_->allowance += n;
    s_->cv.notify_all();
  }
  void slowDown(std::chrono::microseconds d) {
    std::lock_guard lock(s_->mu);
    s_->delay = d;
  }
  int calls() const {
    std::lock_guard lock(s_->mu);
    return s_->calls;
  }
  // Waits until the gate has been reached n times in all.
  void waitCalls(int n) const {
    std::unique_lock lock(s_->mu);
    // wait_for returns false after 20 seconds without reaching n. The assertion then only leaves
    // this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(s_->cv.wait_for(lock, std::chrono::seconds(20), [&] { return s_->calls >= n; }))
        << "the gate was reached " << s_->calls << " times, not " << n;
  }

 private:
  struct state {
    mutable std::mutex mu;
    std::condition_variable cv;
    bool open = true;
    int allowance = 0;
    int calls = 0;
    std::chrono::microseconds delay{0};

    // The count goes up before the wait, so calls counts arrivals, not passes. After allow(2),
    // calls reaches 3 while the third block is still waiting. Allowance is used up only while the
    // gate is closed. The delay is slept after unlocking, so open() and allow() are not held up.
    void pass() {
      std::unique_lock lock(mu);
      calls++;
      cv.notify_all();
      cv.wait(lock, [&] { return open || allowance > 0; });
      if (!open) allowance--;
      const auto d = delay;
      lock.unlock();
      if (d.count() > 0) std::this_thread::sleep_for(d);
    }
  };
  std::shared_ptr<state> s_;
};

int64_t naiveLine(const std::string& c, int64_t offset) {
  offset = std::min<int64_t>(offset, int64_t(c.size()));
  return std::count(c.begin(), c.begin() + offset, '\n') + 1;
}

int64_t naiveOffset(const std::string& c, int64_t line) {
  int64_t start = 0;
  for (int64_t l = 1; l < line; ++l) {
    const size_t lf = c.find('\n', size_t(start));
    if (lf == std::string::npos) break;
    start = int64_t(lf) + 1;
  }
  return start;
}

// Waits until the index covers all `size` bytes of the content.
void waitIndexed(LogStore& store, uint64_t h, int64_t size) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    // Asking at offset size is how completion is seen: Known is true and Indexed has reached size.
    // The loop polls every millisecond until the 20-second deadline.
    Result<LogLineAtResult> r = store.LineAt(h, size);
    ASSERT_TRUE(r.ok()) << r.error().message();
    if (r->Known && r->Indexed == size) return;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "indexed " << r->Indexed << " of " << size;
    std::this_thread::sleep_for(milliseconds(1));
  }
}

// Every offset and every line (and two past the last) against the naive
// answers; the index must already cover the content.
void expectIndexMatches(LogStore& store, uint64_t h, const std::string& c) {
  const int64_t size = int64_t(c.size());
  const int64_t lfs = std::count(c.begin(), c.end(), '\n');
  // Goes one past the end, so the clamped answer beyond the content is checked too. Lines is the
  // LF count, not the number of line starts.
  for (int64_t off = 0; off <= size + 1; ++off) {
    Result<LogLineAtResult> r = store.LineAt(h, off);
    ASSERT_TRUE(r.ok()) << r.error().message();
    ASSERT_TRUE(r->Known) << "offset " << off;
    ASSERT_EQ(r->Line, naiveLine(c, off)) << "offset " << off;
    ASSERT_EQ(r->Indexed, size);
    ASSERT_EQ(r->Lines, lfs);
  }
  // Lines -1 and 0 must map to offset 0, and lines past the last must map to the last line's
  // start, both as naiveOffset does.
  for (int64_t line = -1; line <= lfs + 3; ++line) {
    Result<LogLineOffsetResult> r = store.OffsetOfLine(h, line);
    ASSERT_TRUE(r.ok()) << r.error().message();
    ASSERT_TRUE(r->Known) << "line " << line;
    ASSERT_EQ(r->Offset, naiveOffset(c, line)) << "line " << line;
  }
}

// Text of n bytes with lines of random length (sometimes CRLF, sometimes
// longer than several blocks).
std::string randomText(std::mt19937& rnd, size_t n) {
  std::string s;
  while (s.size() < n) {
    const int kind = int(rnd() % 10);
    // About one line in ten is 40 to 99 bytes, which spans several 16-byte blocks, and one in ten
    // ends with CRLF. The final resize can cut the last line, so the text may end without an LF or
    // with a lone CR.
    const size_t len = kind == 0 ? 40 + rnd() % 60 : rnd() % 12;
    s.append(len, char('a' + rnd() % 26));
    s += kind == 1 ? "\r\n" : "\n";
  }
  s.resize(n);
  return s;
}

// Reads the entry's marks vector under the entry's own mutex. The handle must be open, because the
// Result is dereferenced without a check.
size_t markCount(LogStore& store, uint64_t h) {
  std::shared_ptr<logEntry> e = *store.entry(h);
  std::lock_guard lock(e->mu);
  return e->lines.marks.size();
}

class LogLines : public TempDir {};

TEST(LogLineCount, VectorPathsAgreeWithAByteLoop) {
  std::mt19937 rnd(7);
  std::string data(70000, 'x');
  // About one byte in five is an LF, and the rest are arbitrary bytes.
  for (char& c : data) c = rnd() % 5 == 0 ? '\n' : char(rnd());
  // Long runs of LF overflow a byte lane if the lanes are not summed in time.
  data.replace(1000, 40000, std::string(40000, '\n'));
  // Start offsets include unaligned ones. Lengths include zero, one, sizes either side of 64 and
  // 128, larger runs, and the whole remainder, so that both counters see short tails as well as
  // long runs.
  for (size_t from : {size_t(0), size_t(1), size_t(31), size_t(33)}) {
    for (size_t n : {size_t(0), size_t(1), size_t(15), size_t(63), size_t(64), size_t(127), size_t(128), size_t(129),
                     size_t(4095), size_t(32640), size_t(32768), data.size() - from}) {
      // Both counters must match std::count on the same range.
      const int64_t want = std::count(data.begin() + long(from), data.begin() + long(from + n), '\n');
      EXPECT_EQ(countLogLFs(data.data() + from, n), want) << from << "+" << n;
      EXPECT_EQ(countLogLFsNarrow(data.data() + from, n), want) << from << "+" << n;
    }
  }
}

TEST_F(LogLines, IndexMatchesANaiveCountAcrossBlockBoundaries) {
  std::mt19937 rnd(11);
  const struct {
    const char* name;
    std::string content;
  } cases[] = {
      {"empty log", ""},
      {"one line without LF", "abc"},
      {"only LF", std::string(50, '\n')},
      {"no trailing LF", "first\nsecond\nthird line without end"},
      {"CRLF lines", "one\r\ntwo\r\n\r\nthree\r\n"},
      {"LF exactly at block ends", std::string(15, 'a') + "\n" + std::string(15, 'b') + "\n" + std::string(15, 'c')},
      {"line longer than several blocks", "x\n" + std::string(200, 'y') + "\nz\n"},
      {"random lines", randomText(rnd, 3000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogStore store;
    // Declared after the store so that the gate opens before the store's destructor waits for its
    // workers.
    lineGate gate;
    auto info = store.Open(makeLog("index.log", c.content));
    ASSERT_TRUE(info.ok());
    ASSERT_NO_FATAL_FAILURE(waitIndexed(store, info->Handle, int64_t(c.content.size())));
    ASSERT_NO_FATAL_FAILURE(expectIndexMatches(store, info->Handle, c.content));
  }
}

TEST_F(LogLines, OffsetsBeyondTheIndexAreNotKnownYet) {
  LogStore store;
  lineGate gate(kBlock, /*held=*/true);
  std::mt19937 rnd(3);
  const std::string c = randomText(rnd, 400);
  auto info = store.Open(makeLog("held.log", c));
  ASSERT_TRUE(info.ok());
  const uint64_t h = info->Handle;
  // Two blocks, 32 bytes, are counted. The worker then arrives at the third block and waits there.
  gate.allow(2);
  ASSERT_NO_FATAL_FAILURE(gate.waitCalls(3));  // two blocks counted, the worker waits before the third

  // The LFs in the first 32 bytes, which is all the index holds so far.
  const int64_t lfs = std::count(c.begin(), c.begin() + 2 * kBlock, '\n');
  for (int64_t off = 0; off <= 2 * kBlock; ++off) {
    auto r = store.LineAt(h, off);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->Known);
    EXPECT_EQ(r->Line, naiveLine(c, off)) << off;
  }
  auto beyond = store.LineAt(h, 2 * kBlock + 1);
  ASSERT_TRUE(beyond.ok());
  EXPECT_FALSE(beyond->Known);
  EXPECT_EQ(beyond->Line, 0);
  EXPECT_EQ(beyond->Indexed, 2 * kBlock);
  EXPECT_EQ(beyond->Lines, lfs);
  auto line = store.OffsetOfLine(h, lfs + 2);
  ASSERT_TRUE(line.ok());
  EXPECT_FALSE(line->Known);
  if (lfs >= 1) {
    // Line lfs+1 starts just after the last counted LF, which is inside the indexed range, so its
    // offset is already known.
    auto known = store.OffsetOfLine(h, lfs + 1);
    ASSERT_TRUE(known.ok());
    EXPECT_TRUE(known->Known);
    EXPECT_EQ(known->Offset, naiveOffset(c, lfs + 1));
  }

  gate.open();
  ASSERT_NO_FATAL_FAILURE(waitIndexed(store, h, int64_t(c.size())));
  ASSERT_NO_FATAL_FAILURE(expectIndexMatches(store, h, c));
}

TEST_F(LogLines, GrowthExtendsTheIndexFromWhereItStopped) {
  LogStore store;
  lineGate gate;
  std::mt19937 rnd(5);
  std::string c = randomText(rnd, 1000);
  const std::string p = makeLog("grow.log", c);
  auto info = store.Open(p);
  ASSERT_TRUE(info.ok());
  const uint64_t h = info->Handle;
  ASSERT_NO_FATAL_FAILURE(waitIndexed(store, h, int64_t(c.size())));
  // Counts gate calls from here, so only the work for appended bytes is measured.
  const int before = gate.calls();

  // A log that grows a little at a time, as a running program writes it.
  for (int i = 0; i < 40; ++i) {
    const std::string more = randomText(rnd, 1 + rnd() % 9);
    appendFile(p, more);
    c += more;
    ASSERT_EQ(store.Stat(h)->Size, int64_t(c.size()));
    ASSERT_NO_FATAL_FAILURE(waitIndexed(store, h, int64_t(c.size())));
  }
  ASSERT_NO_FATAL_FAILURE(expectIndexMatches(store, h, c));
  // Only the new bytes were counted, and the marks stay about one per block.
  EXPECT_LE(gate.calls() - before, 2 * 40);
  EXPECT_LE(markCount(store, h), c.size() / kBlock + 2);
}

TEST_F(LogLines, AnOutsideChangeStartsTheIndexAgain) {
  // 163 bytes of three lines. fresh is 51 bytes: nine 2-byte lines and eleven 3-byte lines.
  const std::string old = std::string(30, 'a') + "\n" + std::string(30, 'b') + "\n" + std::string(100, 'c') + "\n";
  const std::string fresh = "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n13\n14\n15\n16\n17\n18\n19\n20\n";
  const struct {
    const char* name;
    std::function<void(const std::string& p)> change;
    std::string now;
  } cases[] = {
      {"truncated and rewritten shorter", [&](const std::string& p) { writeFile(p, fresh); }, fresh},
      {"rewritten at the same size",
       [&](const std::string& p) {
         std::string same = fresh;
         // Padding with LFs to 163 bytes keeps the size unchanged, and touchBy moves the
         // modification time so the change can still be seen.
         same.resize(old.size(), '\n');
         writeFile(p, same);
         touchBy(p, std::chrono::seconds(5));
       },
       [&] {
         std::string same = fresh;
         same.resize(old.size(), '\n');
         return same;
       }()},
      {"rotated",
       [&](const std::string& p) {
         ASSERT_EQ(std::rename(p.c_str(), (p + ".1").c_str()), 0);
         writeFile(p, fresh + fresh + fresh + fresh + fresh + fresh + fresh + fresh + fresh + fresh);
       },
       fresh + fresh + fresh + fresh + fresh + fresh + fresh + fresh + fresh + fresh},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogStore store;
    lineGate gate;
    const std::string p = makeLog("outside.log", old);
    auto info = store.Open(p);
    ASSERT_TRUE(info.ok());
    ASSERT_NO_FATAL_FAILURE(waitIndexed(store, info->Handle, int64_t(old.size())));
    c.change(p);
    auto st = store.Stat(info->Handle);
    ASSERT_TRUE(st.ok());
    // Each outside change must raise the revision by exactly one before the index is rebuilt for
    // the new content.
    ASSERT_EQ(st->Revision, info->Revision + 1);
    ASSERT_NO_FATAL_FAILURE(waitIndexed(store, info->Handle, int64_t(c.now.size())));
    ASSERT_NO_FATAL_FAILURE(expectIndexMatches(store, info->Handle, c.now));
  }
}

TEST_F(LogLines, EditsMoveTheIndexWithoutCountingAgain) {
  LogStore store;
  lineGate gate;
  std::mt19937 rnd(9);
  std::string c = randomText(rnd, 600);
  auto info = store.Open(makeLog("edit.log", c));
  ASSERT_TRUE(info.ok());
  const uint64_t h = info->Handle;
  ASSERT_NO_FATAL_FAILURE(waitIndexed(store, h, int64_t(c.size())));
  const int calls = gate.calls();

  // Edits short enough to count at once; the answers are right at once and
  // the worker never runs.
  ASSERT_TRUE(store.Replace(h, 100, 100, "new\nlines\r\n\n").ok());
  // The model string is given the same edit as the store, so the naive answers follow it.
  c.insert(100, "new\nlines\r\n\n");
  ASSERT_NO_FATAL_FAILURE(expectIndexMatches(store, h, c));
  ASSERT_TRUE(store.Replace(h, 40, 90, "").ok());
  c.erase(40, 50);
  ASSERT_NO_FATAL_FAILURE(expectIndexMatches(store, h, c));
  ASSERT_TRUE(store.Replace(h, 0, 7, "\n\n\n").ok());
  // replace returns a reference to c, and edited takes a copy of the content after all three
  // edits.
  const std::string edited = c.replace(0, 7, "\n\n\n");
  ASSERT_NO_FATAL_FAILURE(expectIndexMatches(store, h, edited));
  // Two undos and two redos come back to edited, and the index must match again with no worker
  // calls.
  ASSERT_TRUE(store.Undo(h).ok());
  ASSERT_TRUE(store.Undo(h).ok());
  ASSERT_TRUE(store.Redo(h).ok());
  ASSERT_TRUE(store.Redo(h).ok());
  ASSERT_NO_FATAL_FAILURE(expectIndexMatches(store, h, edited));
  EXPECT_EQ(gate.calls(), calls);
}

// A content model that follows the store's history rules.
struct historyModel {
  // Content after each edit, with at marking the current one.
  std::vector<std::string> roots;
  size_t at = 0;

  const std::string& now() const { return roots[at]; }
  // An edit after undos drops the redo entries past at, then becomes the new current content.
  void replace(int64_t start, int64_t end, const std::string& text) {
    std::string next = now();
    next.replace(size_t(start), size_t(end - start), text);
    roots.resize(at + 1);
    roots.push_back(std::move(next));
    at++;
  }
  void step(int d) {
    const int64_t target = int64_t(at) + d;
    // Undo at the first state and redo at the last change nothing here. The test expects the store
    // to succeed the same way.
    if (target >= 0 && target < int64_t(roots.size())) at = size_t(target);
  }
};

TEST_F(LogLines, RandomEditsUndoAndRedoMatchANaiveCount) {
  LogStore store;
  lineGate gate;
  std::mt19937 rnd(21);
  historyModel model{{randomText(rnd, 1500)}};
  auto info = store.Open(makeLog("random.log", model.now()));
  ASSERT_TRUE(info.ok());
  const uint64_t h = info->Handle;
  ASSERT_NO_FATAL_FAILURE(waitIndexed(store, h, int64_t(model.now().size())));

  for (int i = 0; i < 150; ++i) {
    SCOPED_TRACE(i);
    // About 20% undo, 10% redo and 70% replace.
    const int op = int(rnd() % 10);
    if (op < 2) {
      ASSERT_TRUE(store.Undo(h).ok());
      model.step(-1);
    } else if (op < 3) {
      ASSERT_TRUE(store.Redo(h).ok());
      model.step(+1);
    } else {
      const int64_t size = int64_t(model.now().size());
      // Mostly short ranges; some longer than the edit counts itself (four
      // blocks), some inserted texts longer than a recount covers (eight).
      const int64_t span = rnd() % 8 == 0 ? int64_t(rnd() % 200) : int64_t(rnd() % 24);
      // start falls anywhere in [0, size], and end is clamped to size, so ranges at the end
      // shrink.
      const int64_t start = size == 0 ? 0 : int64_t(rnd() % uint64_t(size + 1));
      const int64_t end = std::min(size, start + span);
      const size_t len = rnd() % 8 == 0 ? 20 + rnd() % 200 : rnd() % 20;
      const std::string text = randomText(rnd, len);
      auto r = store.Replace(h, start, end, text);
      ASSERT_TRUE(r.ok()) << r.error().message();
      model.replace(start, end, text);
    }
    ASSERT_EQ(store.Stat(h)->Size, int64_t(model.now().size()));
    ASSERT_NO_FATAL_FAILURE(waitIndexed(store, h, int64_t(model.now().size())));
    ASSERT_NO_FATAL_FAILURE(expectIndexMatches(store, h, model.now()));
  }
  EXPECT_EQ(contentOf(store, h), model.now());
}

TEST_F(LogLines, EditsWhileTheWorkerCountsAreNotLost) {
  LogStore store;
  lineGate gate(kBlock, /*held=*/true);
  std::mt19937 rnd(13);
  historyModel model{{randomText(rnd, 800)}};
  auto info = store.Open(makeLog("busy.log", model.now()));
  ASSERT_TRUE(info.ok());
  const uint64_t h = info->Handle;
  gate.allow(10);
  // Checks that the frontier sits at exactly ten blocks, 160 bytes, before any edit.
  ASSERT_NO_FATAL_FAILURE(gate.waitCalls(11));  // ten blocks counted; the eleventh was taken before these edits
  auto frontier = [&] { return store.LineAt(h, 0)->Indexed; };
  ASSERT_EQ(frontier(), 10 * kBlock);

  // Before the frontier, straddling it, and after it.
  const std::function<int64_t()> starts[] = {[] { return int64_t(20); }, [&] { return frontier() - 5; },
                                             [&] { return frontier() + 100; }};
  for (const auto& at : starts) {
    const int64_t start = at();
    ASSERT_TRUE(store.Replace(h, start, start + 10, "a\r\nb\n").ok());
    model.replace(start, start + 10, "a\r\nb\n");
    // What the index says it knows is right at every moment.
    const std::string& c = model.now();
    for (int64_t off = 0; off <= int64_t(c.size()); ++off) {
      auto r = store.LineAt(h, off);
      ASSERT_TRUE(r.ok());
      // Unknown answers are allowed while the worker is held, but every answer marked known must
      // match the model.
      if (r->Known) {
        ASSERT_EQ(r->Line, naiveLine(c, off)) << off;
      }
    }
  }
  // Undoes one edit before the worker is released. After indexing completes, the redo must bring
  // back correct answers too.
  ASSERT_TRUE(store.Undo(h).ok());
  model.step(-1);

  gate.open();
  ASSERT_NO_FATAL_FAILURE(waitIndexed(store, h, int64_t(model.now().size())));
  ASSERT_NO_FATAL_FAILURE(expectIndexMatches(store, h, model.now()));
  ASSERT_TRUE(store.Redo(h).ok());
  model.step(+1);
  ASSERT_NO_FATAL_FAILURE(waitIndexed(store, h, int64_t(model.now().size())));
  ASSERT_NO_FATAL_FAILURE(expectIndexMatches(store, h, model.now()));
}

TEST_F(LogLines, ACompletedSaveKeepsTheIndex) {
  LogStore store;
  lineGate gate;
  std::mt19937 rnd(17);
  std::string c = randomText(rnd, 700);
  const std::string p = makeLog("save.log", c);
  auto info = store.Open(p);
  ASSERT_TRUE(info.ok());
  const uint64_t h = info->Handle;
  ASSERT_NO_FATAL_FAILURE(waitIndexed(store, h, int64_t(c.size())));
  ASSERT_TRUE(store.Replace(h, 300, 350, "saved\n\nedit\n").ok());
  c.replace(300, 50, "saved\n\nedit\n");
  const int calls = gate.calls();

  // With an empty path, the save goes to the log's own file, as the readFile check below requires.
  auto id = store.StartSave(h, "");
  ASSERT_TRUE(id.ok()) << id.error().message();
  for (;;) {
    auto r = store.PollSave(h, *id);
    ASSERT_TRUE(r.ok());
    if (r->Done) {
      ASSERT_EQ(r->Error, "");
      break;
    }
    std::this_thread::sleep_for(milliseconds(1));
  }
  ASSERT_EQ(readFile(p), c);
  ASSERT_NO_FATAL_FAILURE(expectIndexMatches(store, h, c));
  // An unchanged call count shows that the save did not recount the index.
  EXPECT_EQ(gate.calls(), calls);
  // An undo after the save has nothing to undo, and the index stays.
  ASSERT_TRUE(store.Undo(h).ok());
  ASSERT_NO_FATAL_FAILURE(expectIndexMatches(store, h, c));

  // The saved log grows; the index goes on from its end.
  appendFile(p, "after\nthe save\n");
  c += "after\nthe save\n";
  ASSERT_EQ(store.Stat(h)->Size, int64_t(c.size()));
  ASSERT_NO_FATAL_FAILURE(waitIndexed(store, h, int64_t(c.size())));
  ASSERT_NO_FATAL_FAILURE(expectIndexMatches(store, h, c));
  // The 15 appended bytes span at most two 16-byte blocks, so three calls leave room for one
  // partial block being counted again.
  EXPECT_LE(gate.calls() - calls, 3);
}

TEST_F(LogLines, ClosedHandlesAndNegativeOffsetsFail) {
  LogStore store;
  lineGate gate;
  auto info = store.Open(makeLog("errors.log", "a\nb\n"));
  ASSERT_TRUE(info.ok());
  const uint64_t h = info->Handle;
  auto negative = store.LineAt(h, -1);
  ASSERT_FALSE(negative.ok());
  EXPECT_EQ(negative.error().message(), "negative log offset");

  // Close returns false when closing succeeds, as it does in every test here.
  ASSERT_FALSE(store.Close(h));
  // A negative offset on a closed handle reports the closed handle, not the offset, and an unknown
  // handle 999 reports the same message.
  for (const Error& err : {store.LineAt(h, 0).error(), store.OffsetOfLine(h, 1).error(), store.LineAt(h, -1).error(),
                           store.LineAt(999, 0).error()}) {
    EXPECT_EQ(err.message(), "log handle is closed");
  }
}

TEST_F(LogLines, ClosingStopsAWorkerInTheMiddleOfALog) {
  std::string big;
  while (big.size() < (1u << 20)) big += "2024-06-07 12:00:00 INFO request served\n";
  const std::string p = makeLog("big.log", big);
  // The content is just over 1 MiB, so about 256 blocks of 4096 bytes for each worker.
  const int blocks = int(big.size() / 4096);

  auto store = std::make_unique<LogStore>();
  lineGate gate(4096);
  // At 200 µs per block, each worker takes at least about 51 ms, so the closes below arrive while
  // counting is still going on.
  gate.slowDown(std::chrono::microseconds(200));
  auto one = store->Open(p);
  auto two = store->Open(p);
  auto three = store->Open(p);
  ASSERT_TRUE(one.ok() && two.ok() && three.ok());
  // Waits for six blocks in all across the three handles, so workers are running before any close.
  ASSERT_NO_FATAL_FAILURE(gate.waitCalls(6));

  ASSERT_FALSE(store->Close(one->Handle));
  EXPECT_EQ(store->LineAt(one->Handle, 0).error().message(), "log handle is closed");
  // The store's own end closes the rest.
  store.reset();
  const int calls = gate.calls();
  // If no gate call appears within 20 ms after the store is gone, no worker was left running.
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(gate.calls(), calls) << "a worker outlived its handle";
  // Fewer calls than three full logs shows that the workers stopped partway and were not run to
  // the end.
  EXPECT_LT(calls, 3 * blocks);
}

TEST(LogLineRecords, JSONShapes) {
  // Fields come out in the order line, known, indexed, lines. A default record gives zeros and
  // false.
  EXPECT_EQ(*json::Marshal(ToJSON(LogLineAtResult{1272318, true, 4096, 1272317})),
            R"({"line":1272318,"known":true,"indexed":4096,"lines":1272317})");
  EXPECT_EQ(*json::Marshal(ToJSON(LogLineAtResult{})), R"({"line":0,"known":false,"indexed":0,"lines":0})");
  EXPECT_EQ(*json::Marshal(ToJSON(LogLineOffsetResult{77, true})), R"({"offset":77,"known":true})");
}

}  // namespace
}  // namespace tavlo::testing
