// What the store's search jobs (find, count, filter) share: the compiled
// pattern in the form the log's encoding and the options ask for, the block
// buffer and the guarded block read.
//
// Every job streams the content in kSearchBlock blocks through a buffer that
// is longer than a block by the longest possible match less one byte (plus a
// look-behind for a regular expression, which must see whole lines), so every
// match that starts inside a block is complete in what was read.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string_view>

#include "base/error.h"
#include "logstore/log_encoding.h"
#include "logstore/log_entry.h"
#include "logstore/log_store.h"
#include "matcher/matcher.h"
#include "matcher/pattern.h"

namespace tavlo::search_detail {

inline constexpr int64_t kSearchBlock = 1048576;
inline constexpr size_t kMaxSearchText = 524288;

Error closedHandle();
Error changedDuringSearch();
Error canceled();
Error badSearchText();

struct searchPattern {
  std::shared_ptr<const Matcher> matcher;
  // Set instead of matcher for a log read in another encoding than UTF-8.
  std::shared_ptr<const encodedMatcher> encoded;
  int64_t matchBytes = 0;  // no match is longer
  // Set instead of both when the search respects case or takes an
  // expression; an expression also reads lookBehind bytes before each block
  // to see whole lines.
  std::shared_ptr<const Pattern> pattern;
  int64_t lookBehind = 0;

  // The first match that starts at or after from in data, which holds the
  // block's look-behind before the block; npos when none.
  size_t Find(std::string_view data, size_t from) const {
    if (pattern) return pattern->Find(data, from);
    return encoded ? encoded->Find(data, from) : matcher->Find(data, from);
  }
};

// The case-insensitive literal, in the log's encoding.
Result<searchPattern> logSearchPattern(std::string_view query, logEncoding enc);
// With letter case kept or as a regular expression (UTF-8 logs only).
Result<searchPattern> logSearchPattern(std::string_view query, logEncoding enc, bool regex, bool matchCase);

struct blockMatches {
  int64_t count = 0;
  int64_t last = -1;  // start of the last match counted
};

blockMatches scanSearchMatches(std::string_view data, const Matcher& pattern, int64_t limit);
blockMatches scanSearchMatches(std::string_view data, const encodedMatcher& pattern, int64_t limit);
blockMatches scanSearchMatches(std::string_view data, const Pattern& pattern, int64_t from, int64_t limit);
blockMatches scanSearchMatches(std::string_view data, const Matcher* pattern, const encodedMatcher* encoded,
                               int64_t limit);
// An expression can match empty text at the very end of the content (`$` on
// a last line without a line feed): the last block takes that position too.
int64_t endSlack(const Pattern& pattern, int64_t blockEnd, int64_t size);

// Reads n bytes of the content at offset, provided it is still the content of
// the given revision; fails with "context canceled" once the token is stopped.
Result<size_t> readSearchBlock(logEntry& e, uint64_t revision, const std::stop_token& token, char* buf, size_t n,
                               int64_t offset);

// One block plus the overlap, uninitialised.
std::unique_ptr<char[]> searchBuffer(int64_t matchBytes, size_t& length);

// Registers a worker's completion signal and forgets those that have ended.
// Expects the entry lock.
template <typename Job>
void trackWorker(logEntry& e, const std::shared_ptr<Job>& job) {
  std::erase_if(e.workers, [](const std::shared_ptr<completionSignal>& s) { return s->Raised(); });
  e.workers.push_back(std::shared_ptr<completionSignal>(job, &job->finished));
}

// Cancels and forgets the job a handle holds in `slot` when id names it (0:
// whatever runs there). Never fails: an unknown handle or job is no error.
template <typename Job>
Error cancelLogJob(LogStore& store, uint64_t handle, uint64_t id, std::shared_ptr<Job> logEntry::*slot) {
  Result<std::shared_ptr<logEntry>> found = store.entry(handle);
  if (!found) return {};
  std::lock_guard lock((*found)->mu);
  std::shared_ptr<Job>& job = (**found).*slot;
  if (job && (id == 0 || id == job->id)) {
    job->cancel.request_stop();
    job = nullptr;
  }
  return {};
}

}  // namespace tavlo::search_detail
