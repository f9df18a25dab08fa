// The filter of a log handle: every line of the content on which a match of a
// pattern starts, found by a worker that walks the content once, then goes on
// over what the log gains, and starts again when the content is edited or
// replaced.
//
// The matching lines are numbered 0, 1, 2… in content order. The filter does
// not keep them all: it keeps the start of every `stride`-th one, at most
// kLogFilterMarks starts (doubling the stride and dropping every other start
// when the list is full), so its memory has a bound whatever the log holds.
// Reading lines by number walks forward from the nearest kept start, over at
// most stride - 1 matching lines.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "base/json.h"
#include "logstore/log_jobs.h"
#include "logstore/log_records.h"
#include "matcher/matcher.h"
#include "matcher/pattern.h"

namespace tavlo {

// Answer of `PollFilter`.
struct LogFilterStatus {
  bool Done = false;        // the walk has reached Size
  int64_t Total = 0;        // matching lines found so far
  int64_t Scanned = 0;      // bytes walked
  int64_t Size = 0;         // bytes to walk: the content's size when last looked at
  uint64_t Generation = 0;  // rises whenever the walk starts again from the first byte
  std::string Error;        // "error" left out when empty
};

// Answer of `FilterLines`.
struct LogFilterLines {
  uint64_t Generation = 0;
  int64_t Total = 0;
  std::vector<LogLine> Lines;
};

// Answer of `FilterIndex`.
struct LogFilterIndex {
  uint64_t Generation = 0;
  int64_t Index = -1;   // the last matching line that starts at or before the offset; -1 when none
  int64_t Offset = -1;  // where it starts
};

json::Value ToJSON(const LogFilterStatus& v);
json::Value ToJSON(const LogFilterLines& v);
json::Value ToJSON(const LogFilterIndex& v);

inline constexpr size_t kLogFilterMarks = size_t(1) << 20;

struct logFilter {
  uint64_t id = 0;
  std::stop_source cancel;
  completionSignal finished;
  // The compiled pattern, as for a count (log_jobs.h).
  std::shared_ptr<const Matcher> matcher;
  std::shared_ptr<const encodedMatcher> encoded;
  std::shared_ptr<const Pattern> pattern;
  int64_t lookBehind = 0;
  int64_t matchBytes = 0;
  size_t markCap = kLogFilterMarks;

  std::mutex mu;  // guards the fields below
  std::condition_variable_any wake;
  // starts[k] is where matching line k * stride starts.
  std::vector<int64_t> starts;
  int64_t stride = 1;
  int64_t total = 0;
  int64_t scanned = 0;
  int64_t size = 0;
  uint64_t revision = 0;  // content the starts describe
  uint64_t generation = 0;
  bool done = false;
  bool look = false;  // a poll asks the worker to look at the log again
  std::string err;
};

// Tests only: the most starts every filter started afterwards keeps (0
// restores kLogFilterMarks).
void setLogFilterMarkCap(size_t cap);

}  // namespace tavlo
