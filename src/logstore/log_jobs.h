// Background jobs of a log handle: save, find and count. Each job is one
// object shared by the entry that registers it and the worker thread that
// runs it. The worker watches the job's stop token (checked once per block),
// publishes its outcome under the job's own lock, and raises `finished` once
// when it ends. A job lock is always the innermost lock (see log_store.h).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "logstore/log_encoding.h"
#include "logstore/log_records.h"
#include "matcher/matcher.h"
#include "matcher/pattern.h"

namespace tavlo {

// Raised exactly once, when a job's worker has ended; waiters block until then.
class completionSignal {
 public:
  void Raise() {
    {
      std::lock_guard lock(mu_);
      raised_ = true;
    }
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return raised_; });
  }
  bool Raised() const {
    std::lock_guard lock(mu_);
    return raised_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool raised_ = false;
};

struct logSave {
  uint64_t id = 0;
  std::stop_source cancel;
  completionSignal finished;
  std::atomic<int64_t> written{0};  // bytes copied so far, read without a lock
  int64_t total = 0;                // length of the content being saved
  std::mutex mu;                    // guards result
  LogSaveResult result;
};

struct logSearch {
  uint64_t id = 0;
  std::stop_source cancel;
  completionSignal finished;
  std::mutex mu;  // guards result
  LogSearchResult result;
};

struct logCount {
  uint64_t id = 0;
  std::stop_source cancel;
  completionSignal finished;
  std::shared_ptr<const Matcher> matcher;  // compiled search text, shared with the worker
  // Instead of matcher when the log is read in another encoding than UTF-8.
  std::shared_ptr<const encodedMatcher> encoded;
  // Instead of both when the count respects case or takes an expression.
  std::shared_ptr<const Pattern> pattern;
  int64_t lookBehind = 0;       // bytes a block is read with before its start
  int64_t matchBytes = 0;       // longest possible match
  int64_t size = 0;             // the count covers [0, size)
  uint64_t revision = 0;        // content the count started on
  std::mutex mu;                // guards the fields below
  std::vector<int64_t> counts;  // matches per finished 1 MiB block
  // Matches per cell of `cell` bytes (a power of two that divides a block),
  // for the map of where they lie; at most about 16384 cells below 16 GiB.
  int64_t cell = 0;
  std::vector<uint32_t> cells;
  int64_t total = 0;
  bool done = false;
  std::string err;
  int64_t ordinalOffset = -1;  // last ordinal asked for, cached
  int64_t ordinal = 0;
};

}  // namespace tavlo
