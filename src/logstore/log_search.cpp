// Find and count jobs. Both stream the content in 1 MiB blocks through one
// buffer that is longer than a block by the longest possible match less one
// byte, so every match that starts inside a block is complete in what was
// read, and only matches that start inside the block are taken: a match that
// straddles a block boundary is seen once, by the block it starts in.
//
// Workers take the entry lock only to read a block, and check there that the
// content is still the one they started on; matching runs with no lock held.
#include <algorithm>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>
#include <utility>

#include "base/utf8.h"
#include "logstore/log_entry.h"
#include "logstore/log_search.h"
#include "logstore/log_store.h"
#include "matcher/matcher.h"
#include "matcher/pattern.h"

namespace tavlo {
namespace search_detail {

Error closedHandle() {
  return Error("log handle is closed");
}

Error changedDuringSearch() {
  return Error("log changed during search");
}

Error canceled() {
  return Error("context canceled");
}

Error badSearchText() {
  return Error("search text must be 1 to 524288 bytes");
}

Result<searchPattern> logSearchPattern(std::string_view query, logEncoding enc) {
  if (query.empty() || query.size() > kMaxSearchText) return badSearchText();
  if (enc != logEncoding::utf8) {
    std::shared_ptr<const encodedMatcher> m = encodedMatcher::Compile(query, enc);
    const auto bytes = int64_t(m->MaxMatchBytes());
    return searchPattern{nullptr, std::move(m), bytes, nullptr, 0};
  }
  Result<Matcher> m = Matcher::Compile(query);
  if (!m) return m.error();
  // Four bytes per character: the longest UTF-8 form of any character in a
  // case-folding set. An invalid byte counts as one character.
  const int64_t bytes = int64_t(std::max(4 * utf8::RuneCount(query), m->MaxMatchBytes()));
  return searchPattern{std::make_shared<const Matcher>(std::move(*m)), nullptr, bytes, nullptr, 0};
}

Result<searchPattern> logSearchPattern(std::string_view query, logEncoding enc, bool regex, bool matchCase) {
  if (!regex && !matchCase) return logSearchPattern(query, enc);
  if (query.empty() || query.size() > kMaxSearchText) return badSearchText();
  // The encoded matcher folds case unit by unit and has no expressions.
  if (enc != logEncoding::utf8)
    return Error(regex ? "regular expressions need a UTF-8 log" : "match case needs a UTF-8 log");
  Result<Pattern> p = Pattern::Compile(query, regex, matchCase);
  if (!p) return p.error();
  searchPattern out;
  out.matchBytes = int64_t(p->MaxMatchBytes());
  out.lookBehind = int64_t(p->LookBehind());
  out.pattern = std::make_shared<const Pattern>(std::move(*p));
  return out;
}

// Matches that start below limit; each scan resumes one character after a
// match start, so overlapping matches all count.
blockMatches scanSearchMatches(std::string_view data, const Matcher& pattern, int64_t limit) {
  Matcher::BlockScan s = pattern.Scan(data, size_t(std::max<int64_t>(0, limit)));
  return {int64_t(s.count), s.last == Matcher::npos ? -1 : int64_t(s.last)};
}

blockMatches scanSearchMatches(std::string_view data, const encodedMatcher& pattern, int64_t limit) {
  Matcher::BlockScan s = pattern.Scan(data, size_t(std::max<int64_t>(0, limit)));
  return {int64_t(s.count), s.last == Matcher::npos ? -1 : int64_t(s.last)};
}

// Matches of a pattern that start in [from, limit) of data, which holds the
// block's look-behind before from.
blockMatches scanSearchMatches(std::string_view data, const Pattern& pattern, int64_t from, int64_t limit) {
  Matcher::BlockScan s = pattern.Scan(data, size_t(from), size_t(std::max<int64_t>(from, limit)));
  return {int64_t(s.count), s.last == Matcher::npos ? -1 : int64_t(s.last)};
}

// An expression can match empty text at the very end of the content (`$` on
// a last line without a line feed): the last block takes that position too.
int64_t endSlack(const Pattern& pattern, int64_t blockEnd, int64_t size) {
  return pattern.Regex() && blockEnd >= size ? 1 : 0;
}

// Whichever of the two matchers the job compiled.
blockMatches scanSearchMatches(std::string_view data, const Matcher* pattern, const encodedMatcher* encoded,
                               int64_t limit) {
  return encoded ? scanSearchMatches(data, *encoded, limit) : scanSearchMatches(data, *pattern, limit);
}

// Reads n bytes of the content at offset, provided it is still the content of
// the given revision. A job cancelled by a change the refresh absorbed fails
// here with "context canceled" rather than reading: the refresh cancels under
// the same lock that guards the revision, so a worker never mistakes such a
// change for one it has to report. The caller tells the two apart by its token.
Result<size_t> readSearchBlock(logEntry& e, uint64_t revision, const std::stop_token& token, char* buf, size_t n,
                               int64_t offset) {
  std::lock_guard lock(e.mu);
  if (!e.file) return closedHandle();
  if (token.stop_requested()) return canceled();
  if (e.info.Revision != revision) return changedDuringSearch();
  Result<size_t> got = e.readLogicalAt(buf, n, offset);
  // A piece that ends early means the file shrank before a refresh noticed.
  if (!got && got.error().message() == "unexpected EOF") return changedDuringSearch();
  return got;
}

// One block plus the overlap; fresh and uninitialised, it is overwritten
// block by block.
std::unique_ptr<char[]> searchBuffer(int64_t matchBytes, size_t& length) {
  length = size_t(kSearchBlock - 1 + matchBytes);
  return std::make_unique_for_overwrite<char[]>(length);
}

}  // namespace search_detail

using namespace search_detail;

namespace {

// The cell of a count's map: a power of two from 4 KiB to a whole block,
// about 1/16384 of the size.
int64_t countCell(int64_t size) {
  int64_t cell = 4096;
  while (cell < kSearchBlock && cell * 16384 < size) cell *= 2;
  return cell;
}

}  // namespace

namespace {

// The thread's own copies of the arguments keep the entry and the job alive.
void runCount(const std::shared_ptr<logEntry>& ep, const std::shared_ptr<logCount>& job) {
  const std::stop_token token = job->cancel.get_token();
  const Matcher* pattern = job->matcher.get();
  const encodedMatcher* encoded = job->encoded.get();
  const Pattern* pat = job->pattern.get();
  size_t length = 0;
  std::unique_ptr<char[]> buf = searchBuffer(job->matchBytes + job->lookBehind, length);
  auto fail = [&](const Error& err) {
    std::lock_guard lock(job->mu);
    job->err = err.message();
    job->done = true;
  };
  bool complete = true;
  std::function<void()> gate;
  {
    std::lock_guard lock(ep->mu);
    gate = ep->jobBlockGate;
  }
  std::vector<uint32_t> cells;
  for (int64_t b = 0; b < job->size; b += kSearchBlock) {
    if (gate) gate();
    // A cancelled count ends without `done`: its polls keep the partial total.
    if (token.stop_requested()) {
      complete = false;
      break;
    }
    const int64_t pre = std::min(b, job->lookBehind);
    const size_t n = size_t(std::min<int64_t>(job->size - b + pre, int64_t(length)));
    Result<size_t> got = readSearchBlock(*ep, job->revision, token, buf.get(), n, b - pre);
    if (!got && token.stop_requested()) {
      complete = false;
      break;
    }
    if (!got || *got < n) {
      fail(got ? changedDuringSearch() : got.error());
      complete = false;
      break;
    }
    const int64_t limit = std::min(job->size - b, kSearchBlock);
    // Cell by cell, so that the map of matches costs no pass of its own.
    const std::string_view data(buf.get(), n);
    cells.clear();
    int64_t count = 0;
    for (int64_t c = 0; c < limit; c += job->cell) {
      const int64_t len = std::min(job->cell, limit - c);
      const int64_t slack = pat && c + len >= limit ? endSlack(*pat, b + kSearchBlock, job->size) : 0;
      // Cut after the longest match from the cell's end, so that no search for
      // the next match runs on through the rest of the block (an expression
      // cuts its text at the end of the cell's last line itself).
      const auto reach = size_t(pre + c + len + job->matchBytes - 1 + slack);
      const blockMatches m =
          pat ? scanSearchMatches(pat->Regex() ? data : data.substr(0, reach), *pat, pre + c, pre + c + len + slack)
              : scanSearchMatches(data.substr(size_t(c), size_t(len + job->matchBytes - 1)), pattern, encoded, len);
      cells.push_back(uint32_t(m.count));
      count += m.count;
    }
    std::lock_guard lock(job->mu);
    job->counts.push_back(count);
    job->cells.insert(job->cells.end(), cells.begin(), cells.end());
    job->total += count;
  }
  if (complete) {
    std::lock_guard lock(job->mu);
    job->done = true;
  }
  job->finished.Raise();
}

// The body of a find with a Pattern: as for the plain matcher, but each block
// is read with the pattern's look-behind so an expression sees whole lines.
Result<int64_t> findPattern(const std::stop_token& token, logEntry& e, uint64_t revision, int64_t size,
                            const std::function<void()>& gate, const searchPattern& sp, int64_t offset, bool previous) {
  const Pattern& pat = *sp.pattern;
  size_t length = 0;
  std::unique_ptr<char[]> buf = searchBuffer(sp.matchBytes + sp.lookBehind, length);
  int64_t pos = std::clamp<int64_t>(offset, 0, size);
  if (!previous) {
    while (pos < size) {
      if (gate) gate();
      if (token.stop_requested()) return canceled();
      const int64_t pre = std::min(pos, sp.lookBehind);
      Result<size_t> got = readSearchBlock(e, revision, token, buf.get(), length, pos - pre);
      if (!got) return got.error();
      const std::string_view block(buf.get(), *got);
      const size_t at = pat.Find(block, size_t(pre));
      if (at != Matcher::npos) {
        const int64_t rel = int64_t(at) - pre;
        if (rel < kSearchBlock + endSlack(pat, pos + kSearchBlock, size)) return pos + rel;
      }
      pos += kSearchBlock;
    }
  } else {
    while (pos > 0) {
      if (gate) gate();
      if (token.stop_requested()) return canceled();
      const int64_t from = std::max<int64_t>(0, pos - kSearchBlock);
      const int64_t pre = std::min(from, sp.lookBehind);
      Result<size_t> got = readSearchBlock(e, revision, token, buf.get(), length, from - pre);
      if (!got) return got.error();
      const blockMatches last = scanSearchMatches(std::string_view(buf.get(), *got), pat, pre, pre + pos - from);
      if (last.last >= 0) return from - pre + last.last;
      pos = from;
    }
  }
  return int64_t(-1);
}

}  // namespace

Result<int64_t> LogStore::find(const std::stop_token& token, uint64_t handle, std::string_view query, int64_t offset,
                               bool previous, bool regex, bool matchCase) {
  if (query.empty() || query.size() > kMaxSearchText) return badSearchText();
  Result<std::shared_ptr<logEntry>> found = entry(handle);
  if (!found) return found.error();
  logEntry& e = **found;
  int64_t size = 0;
  uint64_t revision = 0;
  logEncoding encoding = logEncoding::utf8;
  std::function<void()> gate;
  {
    std::lock_guard lock(e.mu);
    if (!e.file) return closedHandle();
    size = e.info.Size;
    revision = e.info.Revision;
    encoding = e.encoding;
    gate = e.jobBlockGate;
  }
  Result<searchPattern> pattern = logSearchPattern(query, encoding, regex, matchCase);
  if (!pattern) return pattern.error();
  if (pattern->pattern) return findPattern(token, e, revision, size, gate, *pattern, offset, previous);

  const Matcher* m = pattern->matcher.get();
  const encodedMatcher* em = pattern->encoded.get();
  size_t length = 0;
  std::unique_ptr<char[]> buf = searchBuffer(pattern->matchBytes, length);
  int64_t pos = std::clamp<int64_t>(offset, 0, size);
  // UTF-16 matches start at even offsets: round up, which keeps both "at or
  // after" and "strictly before" and makes every block start even.
  pos += pos % logUnitBytes(encoding);
  if (!previous) {
    while (pos < size) {
      if (gate) gate();
      if (token.stop_requested()) return canceled();
      // A short read at the end of the content is fine: the rest is empty.
      Result<size_t> got = readSearchBlock(e, revision, token, buf.get(), length, pos);
      if (!got) return got.error();
      const std::string_view block(buf.get(), *got);
      const size_t at = em ? em->Find(block, 0) : m->Find(block, 0);
      if (at != Matcher::npos && int64_t(at) < kSearchBlock) return pos + int64_t(at);
      pos += kSearchBlock;
    }
  } else {
    while (pos > 0) {
      if (gate) gate();
      if (token.stop_requested()) return canceled();
      const int64_t from = std::max<int64_t>(0, pos - kSearchBlock);
      // The read reaches matchBytes - 1 bytes past pos where the content
      // allows, so a match that starts just before pos is complete.
      Result<size_t> got = readSearchBlock(e, revision, token, buf.get(), length, from);
      if (!got) return got.error();
      const blockMatches last = scanSearchMatches(std::string_view(buf.get(), *got), m, em, pos - from);
      if (last.last >= 0) return from + last.last;
      pos = from;
    }
  }
  return int64_t(-1);
}

Result<uint64_t> LogStore::StartFind(uint64_t handle, std::string_view query, int64_t offset, bool previous) {
  return StartFindPattern(handle, query, false, false, offset, previous);
}

Result<uint64_t> LogStore::StartFindPattern(uint64_t handle, std::string_view query, bool regex, bool matchCase,
                                            int64_t offset, bool previous) {
  if (query.empty() || query.size() > kMaxSearchText) return badSearchText();
  if (Result<LogInfo> st = Stat(handle); !st) return st.error();
  Result<std::shared_ptr<logEntry>> found = entry(handle);
  if (!found) return found.error();
  logEntry& e = **found;
  if (regex || matchCase) {
    // An expression RE2 refuses fails here, so the page can show why.
    logEncoding encoding = logEncoding::utf8;
    {
      std::lock_guard lock(e.mu);
      encoding = e.encoding;
    }
    if (Result<searchPattern> p = logSearchPattern(query, encoding, regex, matchCase); !p) return p.error();
  }

  auto job = std::make_shared<logSearch>();
  job->id = drawNumber();
  job->result.Offset = -1;
  {
    std::lock_guard lock(e.mu);
    if (!e.file) {
      job->cancel.request_stop();
      return closedHandle();
    }
    if (e.search) e.search->cancel.request_stop();
    e.search = job;
    trackWorker(e, job);
  }
  // Closing the handle (and destroying the store) waits for this worker, so
  // it may use the store until it raises its signal.
  std::thread([this, job, handle, q = std::string(query), offset, previous, regex, matchCase] {
    Result<int64_t> r = find(job->cancel.get_token(), handle, q, offset, previous, regex, matchCase);
    {
      std::lock_guard lock(job->mu);
      job->result.Done = true;
      job->result.Offset = r ? *r : -1;
      job->result.Error = r ? std::string() : r.error().message();
    }
    job->finished.Raise();
  }).detach();
  return job->id;
}

Result<LogSearchResult> LogStore::PollFind(uint64_t handle, uint64_t id) {
  Result<std::shared_ptr<logEntry>> found = entry(handle);
  if (!found) return found.error();
  std::shared_ptr<logSearch> job;
  {
    std::lock_guard lock((*found)->mu);
    job = (*found)->search;
  }
  if (!job || job->id != id) return Error("search is no longer active");
  std::lock_guard lock(job->mu);
  return job->result;
}

Error LogStore::CancelFind(uint64_t handle, uint64_t id) {
  return cancelLogJob(*this, handle, id, &logEntry::search);
}

Result<uint64_t> LogStore::StartCount(uint64_t handle, std::string_view query) {
  return StartCountPattern(handle, query, false, false);
}

Result<uint64_t> LogStore::StartCountPattern(uint64_t handle, std::string_view query, bool regex, bool matchCase) {
  if (query.empty() || query.size() > kMaxSearchText) return badSearchText();
  Result<LogInfo> st = Stat(handle);
  if (!st) return st.error();
  Result<std::shared_ptr<logEntry>> found = entry(handle);
  if (!found) return found.error();
  std::shared_ptr<logEntry> ep = *found;
  logEncoding encoding = logEncoding::utf8;
  {
    // A change of encoding after the refresh also moved the revision, so the
    // count then fails at its first block rather than counting the wrong way.
    std::lock_guard lock(ep->mu);
    encoding = ep->encoding;
  }
  Result<searchPattern> pattern = logSearchPattern(query, encoding, regex, matchCase);
  if (!pattern) return pattern.error();

  auto job = std::make_shared<logCount>();
  job->id = drawNumber();
  job->matcher = pattern->matcher;
  job->encoded = pattern->encoded;
  job->pattern = pattern->pattern;
  job->lookBehind = pattern->lookBehind;
  job->matchBytes = pattern->matchBytes;
  job->size = st->Size;
  job->revision = st->Revision;
  job->ordinalOffset = -1;
  job->cell = countCell(st->Size);
  {
    std::lock_guard lock(ep->mu);
    if (!ep->file) {
      job->cancel.request_stop();
      return closedHandle();
    }
    if (ep->count) ep->count->cancel.request_stop();
    ep->count = job;
    trackWorker(*ep, job);
  }
  std::thread(runCount, std::move(ep), job).detach();
  return job->id;
}

Result<LogCountResult> LogStore::PollCount(uint64_t handle, uint64_t id, int64_t offset) {
  Result<std::shared_ptr<logEntry>> found = entry(handle);
  if (!found) return found.error();
  logEntry& e = **found;
  std::shared_ptr<logCount> job;
  {
    std::lock_guard lock(e.mu);
    job = e.count;
  }
  if (!job || job->id != id) return Error("count is no longer active");

  LogCountResult r;
  int64_t before = 0;
  const int64_t block = offset >= 0 ? offset / kSearchBlock : 0;
  {
    std::lock_guard lock(job->mu);
    r.Done = job->done;
    r.Total = job->total;
    r.Error = job->err;
    if (offset < 0 || offset >= job->size || block >= int64_t(job->counts.size())) return r;
    if (offset == job->ordinalOffset) {
      r.Ordinal = job->ordinal;
      return r;
    }
    for (int64_t i = 0; i < block; ++i) before += job->counts[size_t(i)];
  }

  // The matches of the offset's own block that start at or before it: read
  // from the block start to matchBytes past the offset, within the size the
  // count covers. Rare (the page asks again only when the match changes), so
  // the buffer is not kept.
  const int64_t start = block * kSearchBlock;
  const int64_t pre = std::min(start, job->lookBehind);
  const size_t n = size_t(std::min(offset - start + job->matchBytes, job->size - start) + pre);
  auto buf = std::make_unique_for_overwrite<char[]>(n);
  Result<size_t> got = readSearchBlock(e, job->revision, std::stop_token(), buf.get(), n, start - pre);
  if (!got || *got < n) return changedDuringSearch();
  const std::string_view read(buf.get(), n);
  const int64_t ordinal =
      before + (job->pattern ? scanSearchMatches(read, *job->pattern, pre, pre + offset - start + 1)
                             : scanSearchMatches(read, job->matcher.get(), job->encoded.get(), offset - start + 1))
                   .count;
  {
    std::lock_guard lock(job->mu);
    job->ordinalOffset = offset;
    job->ordinal = ordinal;
  }
  r.Ordinal = ordinal;
  return r;
}

Result<LogCountMap> LogStore::CountMap(uint64_t handle, uint64_t id, int64_t buckets) {
  if (buckets < 1 || buckets > 100000) return Error("bucket count must be 1 to 100000");
  Result<std::shared_ptr<logEntry>> found = entry(handle);
  if (!found) return found.error();
  std::shared_ptr<logCount> job;
  {
    std::lock_guard lock((*found)->mu);
    job = (*found)->count;
  }
  if (!job || job->id != id) return Error("count is no longer active");
  LogCountMap r;
  r.Buckets.assign(size_t(buckets), 0);
  std::lock_guard lock(job->mu);
  r.Size = job->size;
  r.Covered = std::min(job->size, int64_t(job->counts.size()) * kSearchBlock);
  if (r.Size == 0) return r;
  // A cell wider than a bucket lands in the bucket of its start: the map is
  // as fine as the cells and no finer.
  for (size_t i = 0; i < job->cells.size(); ++i) {
    const auto b = size_t(__int128(int64_t(i) * job->cell) * buckets / r.Size);
    r.Buckets[std::min(b, size_t(buckets - 1))] += job->cells[i];
  }
  return r;
}

Error LogStore::CancelCount(uint64_t handle, uint64_t id) {
  return cancelLogJob(*this, handle, id, &logEntry::count);
}

}  // namespace tavlo
