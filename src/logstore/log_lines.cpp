#include "logstore/log_lines.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

#include "logstore/log_entry.h"
#include "logstore/log_marks.h"
#include "logstore/log_store.h"
#include "logstore/stop_wait.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tavlo {
namespace {

// Bytes read per positional read while counting: small enough to stay in the
// cache between the read and the count.
constexpr int64_t kLineChunk = 262144;
// An edit reads the range it removes when that is at most this many blocks;
// the page never sends more than its 2 MiB window.
constexpr int64_t kCountedEditBlocks = 4;
// A stretch between two marks that edits have grown past two blocks is
// counted again at the edit, in blocks, when it is at most this many blocks;
// a longer one is left to the worker.
constexpr int64_t kRecountBlocks = 8;

Error closedHandle() {
  return Error("log handle is closed");
}

int64_t countScalar(const unsigned char* p, size_t n) {
  int64_t c = 0;
  for (size_t i = 0; i < n; ++i) c += p[i] == '\n';
  return c;
}

#if defined(__x86_64__)
// Each byte lane counts its LFs by subtracting the all-ones compare result;
// the lanes are summed (SAD against zero) before any of them can pass 255.
// Four accumulators keep four loads in flight.
__attribute__((target("avx2"))) int64_t countAvx2(const unsigned char* p, size_t n) {
  const __m256i lf = _mm256_set1_epi8('\n');
  const __m256i zero = _mm256_setzero_si256();
  __m256i sums = zero;
  size_t i = 0;
  while (n - i >= 128) {
    __m256i a = zero;
    __m256i b = zero;
    __m256i c = zero;
    __m256i d = zero;
    const size_t rounds = std::min<size_t>((n - i) / 128, 255);
    for (size_t r = 0; r < rounds; ++r, i += 128) {
      const auto* v = reinterpret_cast<const __m256i*>(p + i);
      a = _mm256_sub_epi8(a, _mm256_cmpeq_epi8(_mm256_loadu_si256(v), lf));
      b = _mm256_sub_epi8(b, _mm256_cmpeq_epi8(_mm256_loadu_si256(v + 1), lf));
      c = _mm256_sub_epi8(c, _mm256_cmpeq_epi8(_mm256_loadu_si256(v + 2), lf));
      d = _mm256_sub_epi8(d, _mm256_cmpeq_epi8(_mm256_loadu_si256(v + 3), lf));
    }
    sums = _mm256_add_epi64(sums, _mm256_sad_epu8(a, zero));
    sums = _mm256_add_epi64(sums, _mm256_sad_epu8(b, zero));
    sums = _mm256_add_epi64(sums, _mm256_sad_epu8(c, zero));
    sums = _mm256_add_epi64(sums, _mm256_sad_epu8(d, zero));
  }
  const int64_t vec = _mm256_extract_epi64(sums, 0) + _mm256_extract_epi64(sums, 1) + _mm256_extract_epi64(sums, 2) +
                      _mm256_extract_epi64(sums, 3);
  return vec + countScalar(p + i, n - i);
}

// The same with the SSE2 every x86-64 processor has.
int64_t countSse2(const unsigned char* p, size_t n) {
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i zero = _mm_setzero_si128();
  __m128i sums = zero;
  size_t i = 0;
  while (n - i >= 64) {
    __m128i a = zero;
    __m128i b = zero;
    __m128i c = zero;
    __m128i d = zero;
    const size_t rounds = std::min<size_t>((n - i) / 64, 255);
    for (size_t r = 0; r < rounds; ++r, i += 64) {
      const auto* v = reinterpret_cast<const __m128i*>(p + i);
      a = _mm_sub_epi8(a, _mm_cmpeq_epi8(_mm_loadu_si128(v), lf));
      b = _mm_sub_epi8(b, _mm_cmpeq_epi8(_mm_loadu_si128(v + 1), lf));
      c = _mm_sub_epi8(c, _mm_cmpeq_epi8(_mm_loadu_si128(v + 2), lf));
      d = _mm_sub_epi8(d, _mm_cmpeq_epi8(_mm_loadu_si128(v + 3), lf));
    }
    sums = _mm_add_epi64(sums, _mm_sad_epu8(a, zero));
    sums = _mm_add_epi64(sums, _mm_sad_epu8(b, zero));
    sums = _mm_add_epi64(sums, _mm_sad_epu8(c, zero));
    sums = _mm_add_epi64(sums, _mm_sad_epu8(d, zero));
  }
  const int64_t vec = _mm_cvtsi128_si64(sums) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums));
  return vec + countScalar(p + i, n - i);
}
#endif

// What a count reads: a content and its backing files, taken under the entry
// lock and read without it (trees are immutable, reads are positional).
struct lineSource {
  logNodePtr root;
  LogFilePtr file;
  LogFilePtr add;

  // All n bytes at offset, or an error.
  Error read(char* buf, size_t n, int64_t offset) const {
    Result<size_t> got = readLogTree(root, file.get(), add.get(), buf, n, offset);
    if (!got) return got.error();
    if (*got < n) return Error("unexpected EOF");
    return {};
  }
};

lineSource sourceOf(const logEntry& e, logNodePtr root) {
  return lineSource{std::move(root), e.file, e.add};
}

char* chunkBuffer(std::vector<char>& buf, int64_t n) {
  const size_t want = size_t(std::min(n, kLineChunk));
  if (buf.size() < want) buf.resize(want);
  return buf.data();
}

// LF bytes in [from, from + n) of the content.
Result<int64_t> countLFsIn(const lineSource& s, int64_t from, int64_t n, std::vector<char>& buf) {
  int64_t lfs = 0;
  while (n > 0) {
    char* b = chunkBuffer(buf, n);
    const int64_t k = std::min(n, int64_t(buf.size()));
    if (Error err = s.read(b, size_t(k), from)) return err;
    lfs += countLogLFs(b, size_t(k));
    from += k;
    n -= k;
  }
  return lfs;
}

// Offset of the k-th LF (k >= 1) in [from, from + n), or -1 when there are
// fewer.
Result<int64_t> findLF(const lineSource& s, int64_t from, int64_t n, int64_t k, std::vector<char>& buf) {
  while (n > 0) {
    char* b = chunkBuffer(buf, n);
    const int64_t len = std::min(n, int64_t(buf.size()));
    if (Error err = s.read(b, size_t(len), from)) return err;
    const int64_t here = countLogLFs(b, size_t(len));
    if (here >= k) {
      const char* p = b;
      for (;;) {
        p = static_cast<const char*>(std::memchr(p, '\n', size_t(b + len - p)));
        if (--k == 0) return from + (p - b);
        ++p;
      }
    }
    k -= here;
    from += len;
    n -= len;
  }
  return int64_t(-1);
}

// The last mark at or before offset; marks[0] is at 0, so there is one.
const logLineMark& markAtOrBefore(const std::vector<logLineMark>& marks, int64_t offset) {
  auto it = std::upper_bound(marks.begin(), marks.end(), offset,
                             [](int64_t o, const logLineMark& m) { return o < m.offset; });
  return *(it - 1);
}

void dropMarksAfter(std::vector<logLineMark>& marks, int64_t offset) {
  auto it = std::upper_bound(marks.begin(), marks.end(), offset,
                             [](int64_t o, const logLineMark& m) { return o < m.offset; });
  marks.erase(it, marks.end());
}

// After an edit the stretch between the marks around it has grown by what
// was inserted. Past two blocks it is counted again, in blocks, from the new
// content, so that a question never scans much more than a block; the last
// part of the count must agree with the mark that ends the stretch.
void recountLineGap(logEntry& e, int64_t start, const logNodePtr& next) {
  logLineIndex& x = e.lines;
  std::vector<logLineMark>& m = x.marks;
  const auto after =
      std::upper_bound(m.begin(), m.end(), start, [](int64_t o, const logLineMark& k) { return o < k.offset; });
  if (after == m.end()) return;
  const logLineMark a = *(after - 1);
  const logLineMark b = *after;
  if (b.offset - a.offset <= 2 * x.block) return;
  if (b.offset - a.offset > kRecountBlocks * x.block) {
    dropMarksAfter(m, a.offset);
    return;
  }
  const lineSource src = sourceOf(e, next);
  std::vector<char> buf;
  std::vector<logLineMark> fresh;
  logLineMark at = a;
  while (b.offset - at.offset > x.block) {
    Result<int64_t> n = countLFsIn(src, at.offset, x.block, buf);
    if (!n) {
      dropMarksAfter(m, a.offset);
      return;
    }
    at = {at.offset + x.block, at.lfs + *n};
    fresh.push_back(at);
  }
  Result<int64_t> rest = countLFsIn(src, at.offset, b.offset - at.offset, buf);
  if (!rest || at.lfs + *rest != b.lfs) {
    dropMarksAfter(m, a.offset);
    return;
  }
  m.insert(after, fresh.begin(), fresh.end());
}

// Moves the marks across an edit: those up to its start stay, those inside
// the removed range go, those after it shift by the bytes and LF bytes it
// added. Without both LF counts, or when the edit reaches past the frontier
// (the LF bytes before its end are not known), everything after its start
// goes and the worker counts it again.
void applyLineEdit(logEntry& e, const logLineEdit& ed, const logNodePtr& next) {
  logLineIndex& x = e.lines;
  std::vector<logLineMark>& m = x.marks;
  x.generation++;
  x.wake.notify_all();
  const int64_t end = ed.start + ed.removed;
  if (ed.lfRemoved < 0 || ed.lfInserted < 0 || end > m.back().offset) {
    dropMarksAfter(m, ed.start);
    return;
  }
  const int64_t bytes = ed.inserted - ed.removed;
  const int64_t lfs = ed.lfInserted - ed.lfRemoved;
  size_t w = 0;
  for (logLineMark k : m) {
    if (k.offset > ed.start && k.offset < end) continue;
    if (k.offset > ed.start) {
      k.offset += bytes;
      k.lfs += lfs;
    }
    if (w > 0 && m[w - 1].offset == k.offset) continue;
    m[w++] = k;
  }
  m.resize(w);
  recountLineGap(e, ed.start, next);
}

bool hasLineWork(const logEntry& e) {
  const logLineIndex& x = e.lines;
  return e.file && x.stalledAt != x.generation && x.marks.back().offset < logLength(e.root);
}

// The worker: extends the index one block at a time from its frontier, and
// sleeps while there is nothing to extend. A block counted on a content that
// changed meanwhile is dropped and counted again from the new frontier.
void runLogLines(const std::stop_token& token, logEntry& e) {
  logLineIndex& x = e.lines;
  std::vector<char> buf;
  std::unique_lock lock(e.mu);
  for (;;) {
    if (!hasLineWork(e)) {
      // An idle handle keeps no buffer.
      std::vector<char>().swap(buf);
      waitForWorkOrStop(x.wake, lock, token, [&] { return hasLineWork(e); });
    }
    if (token.stop_requested()) return;

    // A last stretch shorter than a block (the end of a log that grows a
    // line at a time) is extended in place, so the marks stay one per block
    // however often the log grows.
    const logLineMark from = x.marks.back();
    const size_t count = x.marks.size();
    const int64_t last = count > 1 ? from.offset - x.marks[count - 2].offset : x.block;
    const bool partial = last < x.block;
    const int64_t n = std::min(partial ? x.block - last : x.block, logLength(e.root) - from.offset);
    const lineSource src = sourceOf(e, e.root);
    const uint64_t generation = x.generation;
    const std::function<void()> gate = x.gate;
    lock.unlock();
    if (gate) gate();
    Result<int64_t> lfs = countLFsIn(src, from.offset, n, buf);
    lock.lock();
    if (generation != x.generation) continue;
    if (!lfs) {
      // The file shrank or went away before a refresh noticed; the refresh
      // that absorbs it changes the generation.
      x.stalledAt = generation;
      continue;
    }
    const logLineMark reached{from.offset + n, from.lfs + *lfs};
    if (partial)
      x.marks.back() = reached;
    else
      x.marks.push_back(reached);
  }
}

std::mutex testHooksMu;
int64_t testBlock = 0;
std::function<void()> testGate;

}  // namespace

int64_t countLogLFs(const char* p, size_t n) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2 ? countAvx2(u, n) : countSse2(u, n);
#else
  return countScalar(u, n);
#endif
}

int64_t countLogLFsNarrow(const char* p, size_t n) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
#if defined(__x86_64__)
  return countSse2(u, n);
#else
  return countScalar(u, n);
#endif
}

json::Value ToJSON(const LogLineAtResult& v) {
  json::Value o = json::Value::object();
  o["line"] = v.Line;
  o["known"] = v.Known;
  o["indexed"] = v.Indexed;
  o["lines"] = v.Lines;
  return o;
}

json::Value ToJSON(const LogLineOffsetResult& v) {
  json::Value o = json::Value::object();
  o["offset"] = v.Offset;
  o["known"] = v.Known;
  return o;
}

void setLogLineTestHooks(int64_t block, std::function<void()> gate) {
  std::lock_guard lock(testHooksMu);
  testBlock = block;
  testGate = std::move(gate);
}

void startLogLines(logEntry& e) {
  {
    std::lock_guard lock(testHooksMu);
    if (testBlock > 0) e.lines.block = testBlock;
    e.lines.gate = testGate;
  }
  e.lines.worker = std::jthread(runLogLines, std::ref(e));
}

void stopLogLines(logEntry& e) {
  std::jthread worker;
  {
    std::lock_guard lock(e.mu);
    worker = std::move(e.lines.worker);
  }
  // The worker takes the entry lock once per block: wait with no lock held.
  if (worker.joinable()) {
    worker.request_stop();
    worker.join();
  }
}

void restartLogLines(logEntry& e) {
  logLineIndex& x = e.lines;
  x.marks.assign(1, logLineMark{});
  x.generation++;
  x.wake.notify_all();
}

void keepLogLines(logEntry& e) {
  logLineIndex& x = e.lines;
  x.steps.clear();
  // The new content is at least as long as the old one; a shorter one would
  // mean the caller should have restarted, and the marks past it are no use.
  dropMarksAfter(x.marks, logLength(e.root));
  x.generation++;
  x.wake.notify_all();
}

void editLogLines(logEntry& e, int64_t start, int64_t end, std::string_view inserted, const logNodePtr& next) {
  logLineIndex& x = e.lines;
  logLineEdit ed{start, end - start, int64_t(inserted.size()), -1, countLogLFs(inserted.data(), inserted.size())};
  if (ed.removed == 0) {
    ed.lfRemoved = 0;
  } else if (ed.removed <= kCountedEditBlocks * x.block) {
    std::vector<char> buf;
    Result<int64_t> lfs = countLFsIn(sourceOf(e, e.root), start, ed.removed, buf);
    if (lfs) ed.lfRemoved = *lfs;
  }
  // Missing records (there should be none) come out uncounted, which only
  // costs a recount.
  x.steps.resize(e.historyAt);
  x.steps.push_back(ed);
  moveLogMarks(e, ed);
  applyLineEdit(e, ed, next);
}

void stepLogLines(logEntry& e, int step, const logNodePtr& next) {
  const logLineIndex& x = e.lines;
  const size_t at = e.historyAt;
  logLineEdit ed;  // uncounted from 0: index everything again
  if (step < 0 && at >= 1 && at - 1 < x.steps.size()) ed = x.steps[at - 1].inverse();
  if (step > 0 && at < x.steps.size()) ed = x.steps[at];
  moveLogMarks(e, ed);
  applyLineEdit(e, ed, next);
}

Result<LogLineAtResult> LogStore::LineAt(uint64_t handle, int64_t offset) {
  Result<std::shared_ptr<logEntry>> found = entry(handle);
  if (!found) return found.error();
  logEntry& e = **found;
  std::vector<char> buf;
  for (int attempt = 0;; ++attempt) {
    LogLineAtResult r;
    logLineMark from;
    int64_t at = 0;
    lineSource src;
    uint64_t generation = 0;
    {
      std::lock_guard lock(e.mu);
      if (!e.file) return closedHandle();
      if (offset < 0) return Error("negative log offset");
      const std::vector<logLineMark>& m = e.lines.marks;
      r.Indexed = m.back().offset;
      r.Lines = m.back().lfs;
      at = std::min(offset, logLength(e.root));
      if (at > r.Indexed) return r;
      from = markAtOrBefore(m, at);
      r.Known = true;
      r.Line = from.lfs + 1;
      if (from.offset == at) return r;
      src = sourceOf(e, e.root);
      generation = e.lines.generation;
    }
    Result<int64_t> lfs = countLFsIn(src, from.offset, at - from.offset, buf);
    if (lfs) {
      r.Line += *lfs;
      return r;
    }
    // A save that completed or a refresh that followed the file meanwhile
    // closes the files the snapshot reads; ask the new content.
    std::lock_guard lock(e.mu);
    if (attempt >= 2 || e.lines.generation == generation) return lfs.error();
  }
}

Result<LogLineOffsetResult> LogStore::OffsetOfLine(uint64_t handle, int64_t line) {
  Result<std::shared_ptr<logEntry>> found = entry(handle);
  if (!found) return found.error();
  logEntry& e = **found;
  std::vector<char> buf;
  for (int attempt = 0;; ++attempt) {
    LogLineOffsetResult r;
    logLineMark from;
    int64_t to = 0;
    int64_t nth = 0;
    lineSource src;
    uint64_t generation = 0;
    {
      std::lock_guard lock(e.mu);
      if (!e.file) return closedHandle();
      r.Known = true;
      if (line <= 1) return r;
      const std::vector<logLineMark>& m = e.lines.marks;
      // Line k + 1 starts after the k-th LF.
      int64_t k = line - 1;
      if (k > m.back().lfs) {
        // Past the last line once the whole content is indexed: its start.
        if (m.back().offset < logLength(e.root)) {
          r.Known = false;
          return r;
        }
        k = m.back().lfs;
        if (k == 0) return r;
      }
      // The k-th LF lies between the last mark with fewer LF bytes before it
      // and the next mark.
      auto it = std::lower_bound(m.begin(), m.end(), k, [](const logLineMark& x, int64_t v) { return x.lfs < v; });
      from = *(it - 1);
      to = it->offset;
      nth = k - from.lfs;
      src = sourceOf(e, e.root);
      generation = e.lines.generation;
    }
    Result<int64_t> lf = findLF(src, from.offset, to - from.offset, nth, buf);
    if (lf && *lf >= 0) {
      r.Offset = *lf + 1;
      return r;
    }
    std::lock_guard lock(e.mu);
    if (attempt < 2 && e.lines.generation != generation) continue;
    if (!lf) return lf.error();
    return Error("log line index does not match the content");
  }
}

}  // namespace tavlo
