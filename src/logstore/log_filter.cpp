// The filter job (log_filter.h). One walk serves the worker and the readers:
// it goes through the content block by block, finds each match with the
// job's pattern, takes the line the match starts on, and resumes after that
// line's line feed, so a line with many matches costs one match. The line
// start comes from the last line feed before the match, which the walk
// carries from block to block.
#include "logstore/log_filter.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <thread>
#include <utility>

#include "logstore/log_entry.h"
#include "logstore/log_search.h"
#include "logstore/log_store.h"
#include "logstore/log_text.h"
#include "logstore/stop_wait.h"

namespace tavlo {

using namespace search_detail;

namespace {

constexpr int64_t kFilterLineText = 16384;  // text kept of one line, as the readers keep
constexpr int64_t kFilterMaxLines = 200;    // lines per FilterLines call

std::atomic<size_t> markCapForTests{0};

Error noFilter() {
  return Error("filter is no longer active");
}

// Where a walk stands between two blocks.
struct lineWalk {
  int64_t pos = 0;        // the next byte a match may start at
  int64_t lineStart = 0;  // start of the line that holds pos
  bool inTaken = false;   // pos lies inside a line already taken: skip to its end first
};

// Walks the block held in data: data[0] is content byte base, the block is
// data[pre, limit) and the rest of data is the overlap a match may run into.
// take(lineStart) is called for every line that a match starting in the block
// lies on, in order; when it returns false the walk stops there and returns
// false (w is then left behind).
template <typename Take>
bool walkBlock(const searchPattern& sp, std::string_view data, int64_t base, size_t pre, size_t limit, lineWalk& w,
               Take&& take) {
  const size_t end = std::min(limit, data.size());
  size_t pos = size_t(std::max<int64_t>(w.pos - base, int64_t(pre)));
  if (pos >= limit) return true;
  if (w.inTaken) {
    const void* lf = std::memchr(data.data() + pos, '\n', end - pos);
    if (!lf) {
      w.pos = base + int64_t(end);
      return true;
    }
    pos = size_t(static_cast<const char*>(lf) - data.data()) + 1;
    w.lineStart = base + int64_t(pos);
    w.inTaken = false;
  }
  while (pos < limit) {
    const size_t at = sp.Find(data, pos);
    if (at == Matcher::npos || at >= limit) break;
    if (const char* lf = lastLogLF(data.data() + pos, at - pos)) w.lineStart = base + (lf - data.data()) + 1;
    if (!take(w.lineStart)) return false;
    const void* lf = at < data.size() ? std::memchr(data.data() + at, '\n', data.size() - at) : nullptr;
    if (!lf) {
      // The line runs on past what was read: nothing else in the block counts.
      w.inTaken = true;
      w.pos = base + int64_t(end);
      return true;
    }
    pos = size_t(static_cast<const char*>(lf) - data.data()) + 1;
    w.lineStart = base + int64_t(pos);
  }
  if (pos < end) {
    if (const char* lf = lastLogLF(data.data() + pos, end - pos)) w.lineStart = base + (lf - data.data()) + 1;
  }
  w.pos = base + int64_t(std::max(pos, end));
  return true;
}

searchPattern patternOf(const logFilter& f) {
  return searchPattern{f.matcher, f.encoded, f.matchBytes, f.pattern, f.lookBehind};
}

// Walks [w.pos, until) of the content as of revision, calling take as
// walkBlock does, in blocks of `block` bytes; each block is read with what
// follows it in the content, so that the matches it holds are whole. False
// when take stopped the walk.
template <typename Take>
Result<bool> walkContent(logEntry& e, uint64_t revision, const std::stop_token& token, const searchPattern& sp,
                         int64_t block, int64_t until, lineWalk& w, std::vector<char>& buffer, Take&& take) {
  int64_t size = 0;
  {
    std::lock_guard lock(e.mu);
    if (!e.file) return closedHandle();
    if (e.info.Revision != revision) return changedDuringSearch();
    size = e.info.Size;
  }
  until = std::min(until, size);
  // The caller keeps the buffer from walk to walk: a fresh one of this size
  // comes straight from mmap and costs a page fault per 4 KiB of every block.
  const auto length = size_t(block - 1 + sp.matchBytes + sp.lookBehind);
  if (buffer.size() < length) buffer.resize(length);
  char* const buf = buffer.data();
  while (w.pos < until) {
    if (token.stop_requested()) return canceled();
    const int64_t b = w.pos;
    const int64_t pre = std::min(b, sp.lookBehind);
    const size_t n = size_t(std::min<int64_t>(size - b + pre, int64_t(length)));
    Result<size_t> got = readSearchBlock(e, revision, token, buf, n, b - pre);
    if (!got) return got.error();
    if (*got < n) return changedDuringSearch();
    const int64_t len = std::min(until - b, block);
    const int64_t slack = sp.pattern ? endSlack(*sp.pattern, b + len, size) : 0;
    if (!walkBlock(sp, std::string_view(buf, n), b - pre, size_t(pre), size_t(pre + len + slack), w, take))
      return false;
    w.pos = std::max(w.pos, b + len);
  }
  return true;
}

// Just past the line feed that ends the line holding offset, looked for over
// at most 1 MiB; the content's end when there is none.
Result<int64_t> lineEndAfter(logEntry& e, uint64_t revision, int64_t offset) {
  constexpr int64_t kStep = 65536;
  std::string buf(size_t(kStep), '\0');
  for (int64_t at = offset; at < offset + 16 * kStep; at += kStep) {
    Result<size_t> got = readSearchBlock(e, revision, std::stop_token(), buf.data(), size_t(kStep), at);
    if (!got) return got.error();
    if (const void* lf = std::memchr(buf.data(), '\n', *got)) return at + (static_cast<const char*>(lf) - buf.data()) + 1;
    if (*got < size_t(kStep)) return at + int64_t(*got);
  }
  return offset + 1;
}

void addStart(logFilter& f, int64_t start) {
  if (f.total % f.stride == 0) {
    f.starts.push_back(start);
    if (f.starts.size() > f.markCap) {
      // Keep starts of lines 0, 2s, 4s…: the stride doubles.
      size_t k = 0;
      for (size_t i = 0; i < f.starts.size(); i += 2) f.starts[k++] = f.starts[i];
      f.starts.resize(k);
      f.stride *= 2;
    }
  }
  ++f.total;
}

// The worker: walks to the end, then waits until a poll asks it to look at
// the log again; starts over whenever the revision moved. The thread's own
// copies of the arguments keep the entry and the job alive.
void runFilter(const std::shared_ptr<logEntry>& ep, const std::shared_ptr<logFilter>& job) {
  const std::stop_token token = job->cancel.get_token();
  const searchPattern sp = patternOf(*job);
  lineWalk walk;
  std::vector<int64_t> found;
  std::vector<char> buffer;
  std::function<void()> gate;
  {
    std::lock_guard lock(ep->mu);
    gate = ep->jobBlockGate;
  }
  while (!token.stop_requested()) {
    uint64_t revision = 0;
    int64_t size = 0;
    int64_t scanned = 0;
    {
      std::lock_guard lock(ep->mu);
      if (!ep->file) break;
      revision = ep->info.Revision;
      size = ep->info.Size;
    }
    {
      std::unique_lock lock(job->mu);
      if (revision != job->revision) {
        job->starts.clear();
        job->stride = 1;
        job->total = 0;
        job->scanned = 0;
        job->revision = revision;
        job->generation++;
        job->err.clear();
        walk = lineWalk{};
      }
      job->size = size;
      scanned = job->scanned;
      if (job->scanned >= size || !job->err.empty()) {
        job->done = true;
        waitForWorkOrStop(job->wake, lock, token, [&] { return job->look; });
        job->look = false;
        continue;
      }
      job->done = false;
    }
    if (gate) gate();
    // One block at a time, so that lines reach the page as they are found.
    // The walk may resume before what was scanned (the last line, above).
    const int64_t from = scanned;
    found.clear();
    Result<bool> walked = walkContent(*ep, revision, token, sp, kSearchBlock, std::min(size, from + kSearchBlock), walk,
                                      buffer, [&](int64_t start) {
                                        found.push_back(start);
                                        return true;
                                      });
    if (!walked) {
      if (token.stop_requested()) break;
      // A change the next look at the log starts over from.
      if (walked.error().message() == changedDuringSearch().message()) continue;
      std::lock_guard lock(job->mu);
      job->err = walked.error().message();
      continue;
    }
    const int64_t reached = std::min(size, from + kSearchBlock);
    if (reached >= size && !walk.inTaken) {
      // The last line may still be written: a match may start in what was
      // read and end in what comes, so the next walk looks at that line
      // again (as far back as a match or an expression's window reaches).
      const int64_t back = sp.pattern && sp.pattern->Regex() ? sp.lookBehind : sp.matchBytes - 1;
      walk.pos = std::min(walk.pos, std::max(walk.lineStart, size - back));
    }
    std::lock_guard lock(job->mu);
    if (job->revision != revision) continue;
    for (int64_t start : found) addStart(*job, start);
    job->scanned = std::max(reached, walk.pos);
  }
  job->finished.Raise();
}

// The filter of a handle, if id names it.
Result<std::pair<std::shared_ptr<logEntry>, std::shared_ptr<logFilter>>> filterOf(LogStore& store, uint64_t handle,
                                                                                  uint64_t id) {
  Result<std::shared_ptr<logEntry>> found = store.entry(handle);
  if (!found) return found.error();
  std::shared_ptr<logFilter> job;
  {
    std::lock_guard lock((*found)->mu);
    job = (*found)->filter;
  }
  if (!job || job->id != id) return noFilter();
  return std::make_pair(*found, job);
}

// What a reader needs from the job, taken at once under its lock.
struct filterView {
  uint64_t revision = 0;
  uint64_t generation = 0;
  int64_t total = 0;
  int64_t scanned = 0;
  int64_t stride = 1;
};

filterView viewOf(logFilter& f) {
  std::lock_guard lock(f.mu);
  return {f.revision, f.generation, f.total, f.scanned, f.stride};
}

// One line of the content, as the readers show it.
Result<LogLine> readFilterLine(logEntry& e, uint64_t revision, int64_t start) {
  std::lock_guard lock(e.mu);
  if (!e.file) return closedHandle();
  if (e.info.Revision != revision) return changedDuringSearch();
  const int64_t size = e.info.Size;
  const auto want = size_t(std::min(size - start, kFilterLineText + 2));
  std::string bytes(want, '\0');
  Result<size_t> got = e.readLogicalAt(bytes.data(), want, start);
  if (!got) return got.error();
  bytes.resize(*got);
  const size_t lf = bytes.find('\n');
  int64_t t = lf == std::string::npos ? int64_t(bytes.size()) : int64_t(lf);
  LogLine line;
  line.Offset = start;
  line.Next = lf == std::string::npos ? start + int64_t(bytes.size()) : start + int64_t(lf) + 1;
  if (t > 0 && bytes[size_t(t) - 1] == '\r') t--;
  line.Truncated = t > kFilterLineText || (lf == std::string::npos && line.Next < size);
  const std::string_view text(bytes.data(), size_t(std::min(t, kFilterLineText)));
  line.Text = e.encoding == logEncoding::utf8 ? shownLogText(text) : decodeLog(e.encoding, text);
  return line;
}

}  // namespace

void setLogFilterMarkCap(size_t cap) {
  markCapForTests = cap;
}

Result<uint64_t> LogStore::StartFilter(uint64_t handle, std::string_view query, bool regex, bool matchCase) {
  if (query.empty() || query.size() > kMaxSearchText) return badSearchText();
  if (Result<LogInfo> st = Stat(handle); !st) return st.error();
  Result<std::shared_ptr<logEntry>> found = entry(handle);
  if (!found) return found.error();
  std::shared_ptr<logEntry> ep = *found;
  logEncoding encoding = logEncoding::utf8;
  {
    std::lock_guard lock(ep->mu);
    encoding = ep->encoding;
  }
  // A UTF-16 line feed is two bytes, which the walk does not look for.
  if (logUnitBytes(encoding) != 1) return Error("matching lines are not listed for UTF-16 logs");
  Result<searchPattern> pattern = logSearchPattern(query, encoding, regex, matchCase);
  if (!pattern) return pattern.error();

  auto job = std::make_shared<logFilter>();
  job->id = drawNumber();
  job->matcher = pattern->matcher;
  job->encoded = pattern->encoded;
  job->pattern = pattern->pattern;
  job->lookBehind = pattern->lookBehind;
  job->matchBytes = pattern->matchBytes;
  if (const size_t cap = markCapForTests; cap > 0) job->markCap = cap;
  {
    std::lock_guard lock(ep->mu);
    if (!ep->file) {
      job->cancel.request_stop();
      return closedHandle();
    }
    if (ep->filter) ep->filter->cancel.request_stop();
    ep->filter = job;
    trackWorker(*ep, job);
  }
  std::thread(runFilter, std::move(ep), job).detach();
  return job->id;
}

Result<LogFilterStatus> LogStore::PollFilter(uint64_t handle, uint64_t id) {
  auto found = filterOf(*this, handle, id);
  if (!found) return found.error();
  // The refresh is what notices growth and outside changes; the worker then
  // goes on or starts over when it looks again.
  if (Result<LogInfo> st = Stat(handle); !st) return st.error();
  logFilter& f = *found->second;
  LogFilterStatus r;
  uint64_t revision = 0;  // the worker's, read under its lock
  {
    std::lock_guard lock(f.mu);
    f.look = true;
    revision = f.revision;
    r.Done = f.done;
    r.Total = f.total;
    r.Scanned = f.scanned;
    r.Size = f.size;
    r.Generation = f.generation;
    r.Error = f.err;
  }
  f.wake.notify_all();
  // A change the worker has not seen yet: not done, whatever it last said.
  {
    std::lock_guard lock(found->first->mu);
    if (found->first->info.Revision != revision || found->first->info.Size != r.Size) r.Done = false;
  }
  return r;
}

Result<LogFilterLines> LogStore::FilterLines(uint64_t handle, uint64_t id, int64_t index, int64_t count) {
  if (index < 0 || count < 0) return Error("negative filter index");
  auto found = filterOf(*this, handle, id);
  if (!found) return found.error();
  logEntry& e = *found->first;
  logFilter& f = *found->second;
  const filterView v = viewOf(f);
  LogFilterLines r;
  r.Generation = v.generation;
  r.Total = v.total;
  count = std::min({count, kFilterMaxLines, v.total - index});
  if (count <= 0) return r;
  int64_t from = 0;
  {
    std::lock_guard lock(f.mu);
    if (f.generation != v.generation) return changedDuringSearch();
    from = f.starts[size_t(index / v.stride)];
  }
  // Walk from the kept start over the lines before index, then take count.
  int64_t skip = index % v.stride;
  std::vector<int64_t> starts;
  lineWalk w{from, from, false};
  std::vector<char> buffer;
  Result<bool> walked = walkContent(e, v.revision, std::stop_token(), patternOf(f), 262144, v.scanned, w, buffer,
                                    [&](int64_t start) {
                                      if (skip > 0) {
                                        --skip;
                                        return true;
                                      }
                                      starts.push_back(start);
                                      return int64_t(starts.size()) < count;
                                    });
  if (!walked) return walked.error();
  for (int64_t start : starts) {
    Result<LogLine> line = readFilterLine(e, v.revision, start);
    if (!line) return line.error();
    r.Lines.push_back(std::move(*line));
  }
  return r;
}

Result<LogFilterIndex> LogStore::FilterIndex(uint64_t handle, uint64_t id, int64_t offset) {
  auto found = filterOf(*this, handle, id);
  if (!found) return found.error();
  logEntry& e = *found->first;
  logFilter& f = *found->second;
  const filterView v = viewOf(f);
  LogFilterIndex r;
  r.Generation = v.generation;
  int64_t k = 0;
  int64_t from = 0;
  {
    std::lock_guard lock(f.mu);
    if (f.generation != v.generation) return changedDuringSearch();
    const auto it = std::upper_bound(f.starts.begin(), f.starts.end(), offset);
    if (it == f.starts.begin()) return r;
    k = int64_t(it - f.starts.begin()) - 1;
    from = f.starts[size_t(k)];
  }
  // The kept start is at or before offset; later lines of its stride may be
  // too, up to the line that holds offset, whose match may lie after it.
  Result<int64_t> until = lineEndAfter(e, v.revision, offset);
  if (!until) return until.error();
  int64_t index = k * v.stride;
  int64_t at = from;
  lineWalk w{from, from, false};
  std::vector<char> buffer;
  Result<bool> walked = walkContent(e, v.revision, std::stop_token(), patternOf(f), 262144, std::min(*until, v.scanned), w,
                                    buffer, [&](int64_t start) {
                                      if (start == from) return true;
                                      if (start > offset || index + 1 >= v.total) return false;
                                      ++index;
                                      at = start;
                                      return index + 1 < (k + 1) * v.stride;
                                    });
  if (!walked) return walked.error();
  r.Index = index;
  r.Offset = at;
  return r;
}

Error LogStore::CancelFilter(uint64_t handle, uint64_t id) {
  return cancelLogJob(*this, handle, id, &logEntry::filter);
}

json::Value ToJSON(const LogFilterStatus& v) {
  json::Value o = json::Value::object();
  o["done"] = v.Done;
  o["total"] = v.Total;
  o["scanned"] = v.Scanned;
  o["size"] = v.Size;
  o["generation"] = v.Generation;
  if (!v.Error.empty()) o["error"] = v.Error;
  return o;
}

json::Value ToJSON(const LogFilterLines& v) {
  json::Value lines = json::Value::array();
  for (const LogLine& line : v.Lines) lines.push_back(ToJSON(line));
  json::Value o = json::Value::object();
  o["generation"] = v.Generation;
  o["total"] = v.Total;
  o["lines"] = std::move(lines);
  return o;
}

json::Value ToJSON(const LogFilterIndex& v) {
  json::Value o = json::Value::object();
  o["generation"] = v.Generation;
  o["index"] = v.Index;
  o["offset"] = v.Offset;
  return o;
}

}  // namespace tavlo
