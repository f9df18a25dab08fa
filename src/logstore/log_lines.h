// The line index of a log handle: how many LF bytes lie before a byte offset
// of the current content, for logs of any size.
//
// The index is a sorted list of marks (offset, LF bytes before it), about one
// per block of content, that covers a prefix of the content; its last mark is
// how far the index reaches. A worker thread per handle extends it block by
// block and sleeps when it has reached the end. A question about an offset
// inside the covered prefix costs a binary search and the scan of at most the
// stretch between two marks; beyond it the answer is "not known yet", never a
// guess. Memory is 16 bytes per block, whatever else happens to the log.
//
// The index follows the content without rescanning it: an edit moves the
// marks after it by the bytes and LF bytes it inserted and removed, and
// every undo history step keeps that record so that undo and redo move them
// back and forth. Growth of an unedited log and a completed save keep the
// marks (the content they describe is unchanged); an outside change of an
// unedited log starts the index again from the first byte.
//
// All of it lives in the entry and is guarded by the entry's `mu`; the worker
// takes that lock only to pick its next block and to publish the block's
// count, never while it reads or counts.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <string_view>
#include <thread>
#include <vector>

#include "base/json.h"
#include "logstore/log_pieces.h"

namespace tavlo {

// Answer of `LineAt`.
struct LogLineAtResult {
  int64_t Line = 0;     // 1-based number of the line holding the offset; 0 when not known
  bool Known = false;   // false while the index has not reached the offset
  int64_t Indexed = 0;  // bytes from the start that the index covers
  int64_t Lines = 0;    // LF bytes in the covered part
};

// Answer of `OffsetOfLine`.
struct LogLineOffsetResult {
  int64_t Offset = 0;  // first byte of the line; 0 when not known
  bool Known = false;  // false while the index has not reached the line
};

json::Value ToJSON(const LogLineAtResult& v);
json::Value ToJSON(const LogLineOffsetResult& v);

struct logEntry;

inline constexpr int64_t kLogLineBlock = 1048576;

// `lfs` LF bytes lie before `offset`.
struct logLineMark {
  int64_t offset = 0;
  int64_t lfs = 0;
};

// An effective edit as the index sees it: [start, start + removed) became
// `inserted` bytes. An LF count of -1 was not taken (the range was too long
// to read during the edit); the marks after start are then dropped instead
// of moved.
struct logLineEdit {
  int64_t start = 0;
  int64_t removed = 0;
  int64_t inserted = 0;
  int64_t lfRemoved = -1;
  int64_t lfInserted = -1;

  logLineEdit inverse() const { return {start, inserted, removed, lfInserted, lfRemoved}; }
};

struct logLineIndex {
  // Sorted by offset (and so by lfs); never empty, marks[0] is {0, 0}. The
  // last mark is the frontier: the index covers [0, marks.back().offset).
  std::vector<logLineMark> marks{logLineMark{}};
  // steps[i] is the edit that leads from history[i] to history[i + 1].
  std::vector<logLineEdit> steps;
  // Rises whenever the marks, the content or its backing files change, so
  // that the worker drops a block it counted on what is no longer current.
  uint64_t generation = 0;
  // A generation whose next block could not be read; the worker waits for
  // the next change instead of trying again and again.
  uint64_t stalledAt = ~uint64_t(0);
  int64_t block = kLogLineBlock;
  // Tests only: called by the worker, with no lock held, before each block.
  std::function<void()> gate;
  std::condition_variable_any wake;  // waited on with the entry's mu
  // Declared last: destroyed first, so the worker has stopped before anything
  // it uses goes away.
  std::jthread worker;
};

// All of these expect the entry's mu to be held, except stopLogLines.

// Starts the handle's worker (when it opens).
void startLogLines(logEntry& e);
// Stops the worker and waits for it, with no lock held. Takes mu itself.
void stopLogLines(logEntry& e);
// The content was replaced from the outside: index it again from the start.
void restartLogLines(logEntry& e);
// The content became a single piece with the same bytes, perhaps followed by
// new ones (growth, a completed save); the history was reset with it.
void keepLogLines(logEntry& e);
// Replace is about to make `next` the content: `e.root` still holds the
// content before the edit and `e.historyAt` the position it came from.
void editLogLines(logEntry& e, int64_t start, int64_t end, std::string_view inserted, const logNodePtr& next);
// Undo (step -1) or redo (+1) is about to make `next` the content; `e.historyAt`
// is still the position it comes from.
void stepLogLines(logEntry& e, int step, const logNodePtr& next);

// Tests only: the block size and gate of every index started afterwards
// (0 and none restore the defaults).
void setLogLineTestHooks(int64_t block, std::function<void()> gate);

// The number of LF bytes in p[0, n), with the widest vectors the processor has.
int64_t countLogLFs(const char* p, size_t n);
// The same with the narrower vectors every machine of this architecture has,
// so that tests on a wider machine run that path too.
int64_t countLogLFsNarrow(const char* p, size_t n);

}  // namespace tavlo
