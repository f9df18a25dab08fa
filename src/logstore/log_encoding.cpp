#include "logstore/log_encoding.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

#include "base/utf8.h"
#include "logstore/log_entry.h"
#include "logstore/log_store.h"
#include "matcher/byte_freq.h"
#include "matcher/fold.h"

namespace tavlo {
namespace {

// The same bounds as the UTF-8 readers, in file bytes; all even, so that
// UTF-16 stays on unit boundaries.
constexpr int64_t kLineScan = 262144;
constexpr int64_t kAlignMax = 16384;
constexpr int64_t kLineText = 16384;
constexpr size_t kMaxLines = 120;
constexpr int64_t kWindowBefore = 524288;
constexpr int64_t kWindowSize = 2097152;

constexpr uint16_t kLF = 0x0A;
constexpr uint16_t kCR = 0x0D;

// Windows-1252 bytes 0x80-0x9F as the WHATWG encoding standard maps them; the
// five bytes Windows leaves undefined map to the C1 control of the same value.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

char32_t singleByteRune(logEncoding enc, unsigned char b) {
  if (enc == logEncoding::windows1252 && b >= 0x80 && b < 0xA0) return kWindows1252High[b - 0x80];
  return b;
}

// The byte that stands for r in a single-byte encoding, or -1.
int singleByteOf(logEncoding enc, char32_t r) {
  if (enc == logEncoding::windows1252) {
    for (int i = 0; i < 32; ++i)
      if (kWindows1252High[i] == r) return 0x80 + i;
    if (r >= 0x80 && r < 0xA0) return -1;
  }
  return r < 0x100 ? int(r) : -1;
}

// Reads code units of one encoding out of raw bytes.
struct unitReader {
  int w = 1;
  bool be = false;

  explicit unitReader(logEncoding enc) : w(logUnitBytes(enc)), be(enc == logEncoding::utf16be) {}

  uint16_t at(const char* p) const {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    if (w == 1) return u[0];
    return be ? uint16_t(u[0] << 8 | u[1]) : uint16_t(u[1] << 8 | u[0]);
  }
  // Whether the unit at index i of p[0, n) exists, lies on a unit boundary
  // and equals v.
  bool is(const char* p, int64_t n, int64_t i, uint16_t v) const {
    return i >= 0 && i % w == 0 && i + w <= n && at(p + i) == v;
  }
  // Index of the first LF unit in p[0, n), or -1.
  int64_t firstLF(const char* p, int64_t n) const {
    const int lo = w == 2 && be ? 1 : 0;  // where the 0x0A byte sits in the unit
    for (int64_t i = lo; i < n;) {
      const void* q = std::memchr(p + i, '\n', size_t(n - i));
      if (!q) return -1;
      const int64_t at = static_cast<const char*>(q) - p - lo;
      if (is(p, n, at, kLF)) return at;
      i = at + lo + 1;
    }
    return -1;
  }
  // Index of the last LF unit in p[0, n), or -1.
  int64_t lastLF(const char* p, int64_t n) const {
    for (int64_t i = n - n % w - w; i >= 0; i -= w)
      if (at(p + i) == kLF) return i;
    return -1;
  }
};

// Per-thread scratch space, as the UTF-8 readers keep theirs.
char* scratch(int slot, int64_t n) {
  thread_local std::vector<char> buffers[2];
  std::vector<char>& b = buffers[slot];
  if (b.size() < size_t(n)) b.resize(size_t(n));
  return b.data();
}

// Where the text of the content begins: after enc's own byte-order mark.
Result<int64_t> bodyStart(logEntry& e) {
  if (logUnitBytes(e.encoding) == 1) return int64_t(0);
  char head[2] = {};
  Result<size_t> got = e.readLogicalAt(head, 2, 0);
  if (!got) return got.error();
  return logBOMBytes(e.encoding, std::string_view(head, *got));
}

// A byte set as at most kMaxPairs (mask, value) pairs, pairing bytes that
// differ in one bit; false when it needs more.
bool toByteSet(const std::array<bool, 256>& members, matcher_detail::ByteSet& out) {
  out = {};
  std::array<bool, 256> left = members;
  for (int b = 0; b < 256; ++b) {
    if (!left[b]) continue;
    left[b] = false;
    uint8_t mask = 0;
    for (int bit = 1; bit < 256; bit <<= 1) {
      if ((b & bit) == 0 && left[b | bit]) {
        mask = uint8_t(bit);
        left[b | bit] = false;
        break;
      }
    }
    if (out.count == matcher_detail::kMaxPairs) return false;
    out.pairs[out.count++] = {mask, uint8_t(b | mask)};
  }
  return out.count > 0;
}

}  // namespace

std::string_view logEncodingName(logEncoding enc) {
  switch (enc) {
    case logEncoding::latin1:
      return "latin1";
    case logEncoding::windows1252:
      return "windows-1252";
    case logEncoding::utf16le:
      return "utf-16le";
    case logEncoding::utf16be:
      return "utf-16be";
    case logEncoding::utf8:
      break;
  }
  return "utf-8";
}

std::optional<logEncoding> parseLogEncoding(std::string_view name) {
  for (logEncoding enc :
       {logEncoding::utf8, logEncoding::latin1, logEncoding::windows1252, logEncoding::utf16le, logEncoding::utf16be})
    if (logEncodingName(enc) == name) return enc;
  return std::nullopt;
}

logEncoding logEncodingOfBOM(std::string_view head) {
  if (head.size() >= 2 && head[0] == '\xFF' && head[1] == '\xFE') return logEncoding::utf16le;
  if (head.size() >= 2 && head[0] == '\xFE' && head[1] == '\xFF') return logEncoding::utf16be;
  return logEncoding::utf8;
}

Result<logEncoding> logEncodingOfFile(const LogFile& file, int64_t size) {
  if (size < 2) return logEncoding::utf8;
  char head[2] = {};
  Result<size_t> got = file.ReadAt(head, 2, 0);
  if (!got) return got.error();
  return logEncodingOfBOM(std::string_view(head, *got));
}

int64_t logBOMBytes(logEncoding enc, std::string_view head) {
  if (logUnitBytes(enc) != 2) return 0;
  return logEncodingOfBOM(head) == enc ? 2 : 0;
}

void appendDecodedLog(logEncoding enc, std::string_view bytes, std::string& out) {
  if (logUnitBytes(enc) == 1) {
    for (char c : bytes) {
      const auto b = static_cast<unsigned char>(c);
      if (b < 0x80)
        out.push_back(c);
      else
        utf8::AppendRune(out, singleByteRune(enc, b));
    }
    return;
  }
  const unitReader u(enc);
  const size_t n = bytes.size();
  size_t i = 0;
  for (; i + 2 <= n; i += 2) {
    const char32_t a = u.at(bytes.data() + i);
    if (a < 0x80) {
      out.push_back(char(a));
    } else if (a >= 0xD800 && a < 0xDC00 && i + 4 <= n) {
      const char32_t b = u.at(bytes.data() + i + 2);
      if (b >= 0xDC00 && b < 0xE000) {
        utf8::AppendRune(out, 0x10000 + ((a - 0xD800) << 10) + (b - 0xDC00));
        i += 2;
      } else {
        out.append(utf8::kReplacementUTF8);
      }
    } else {
      // AppendRune turns a lone surrogate into U+FFFD itself.
      utf8::AppendRune(out, a);
    }
  }
  if (i < n) out.append(utf8::kReplacementUTF8);
}

std::string decodeLog(logEncoding enc, std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  appendDecodedLog(enc, bytes, out);
  return out;
}

Result<LogChunk> readEncodedLines(logEntry& e, int64_t offset, bool align) {
  const unitReader u(e.encoding);
  const int w = u.w;
  const int64_t size = e.info.Size;
  offset = std::min(offset, size);
  LogChunk chunk;
  chunk.Next = offset;
  chunk.Size = size;
  chunk.Revision = e.info.Revision;
  if (offset == size) return chunk;
  Result<int64_t> body = bodyStart(e);
  if (!body) return body.error();
  offset = std::max(offset - offset % w, *body);
  if (offset >= size) {
    chunk.Next = size;
    return chunk;
  }

  int before = -1;  // the unit before offset, when known
  if (align && offset > *body) {
    const int64_t back = std::min(offset - *body, kAlignMax + w);
    char* buf = scratch(0, back);
    Result<size_t> got = e.readLogicalAt(buf, size_t(back), offset - back);
    if (!got) return got.error();
    const int64_t lf = u.lastLF(buf, int64_t(*got));
    if (lf >= 0) {
      offset = offset - back + lf + w;
      before = kLF;
    } else if (int64_t(*got) == back) {
      before = u.at(buf + back - w);
    }
  }
  if (offset > *body && before < 0) {
    char b[2] = {};
    Result<size_t> got = e.readLogicalAt(b, size_t(w), offset - w);
    if (!got) return got.error();
    if (int64_t(*got) == w) before = u.at(b);
  }
  const bool partial = offset > *body && before >= 0 && before != kLF;

  const int64_t want = std::min(size - offset, kLineScan);
  char* buf = scratch(1, want);
  Result<size_t> got = e.readLogicalAt(buf, size_t(want), offset);
  if (!got) return got.error();
  int64_t avail = int64_t(*got);
  const char* p = buf;
  while (avail > 0 && chunk.Lines.size() < kMaxLines) {
    const int64_t lf = u.firstLF(p, avail);
    if (lf < 0 && offset + avail < size && avail < kLineText) break;
    const int64_t d = lf >= 0 ? lf + w : avail;
    int64_t t = lf >= 0 ? lf : avail;
    if (u.is(p, avail, t - w, kCR)) t -= w;
    LogLine line;
    line.Offset = offset;
    line.Next = offset + d;
    line.Truncated = (chunk.Lines.empty() && partial) || t > kLineText || (lf < 0 && line.Next < size);
    line.Text = decodeLog(e.encoding, std::string_view(p, size_t(std::min(t, kLineText))));
    chunk.Lines.push_back(std::move(line));
    offset += d;
    p += d;
    avail -= d;
  }
  chunk.Next = offset;
  return chunk;
}

Result<LogChunk> readEncodedLinesBefore(logEntry& e, int64_t offset) {
  const unitReader u(e.encoding);
  const int w = u.w;
  const int64_t size = e.info.Size;
  int64_t end = std::min(offset, size);
  // The end of a file of odd length is the only place a line may end between
  // the bytes of a unit.
  if (end < size) end -= end % w;
  LogChunk chunk;
  chunk.Next = end;
  chunk.Size = size;
  chunk.Revision = e.info.Revision;
  Result<int64_t> body = bodyStart(e);
  if (!body) return body.error();
  if (end <= *body) return chunk;

  int64_t start = std::max(*body, end - kLineScan);
  start += start % w;
  const int64_t len = end - start;
  char* b = scratch(0, len);
  Result<size_t> got = e.readLogicalAt(b, size_t(len), start);
  if (!got) return got.error();
  if (int64_t(*got) < len) return Error("log changed while reading");

  int64_t index = len;
  while (index > 0 && chunk.Lines.size() < kMaxLines) {
    int64_t end2 = index;
    if (u.is(b, len, end2 - w, kLF)) end2 -= w;
    if (u.is(b, len, end2 - w, kCR)) end2 -= w;
    const int64_t lf = u.lastLF(b, end2 - end2 % w);
    const int64_t lineStart = lf >= 0 ? lf + w : 0;
    const bool isLong = end2 - lineStart > kLineText;
    int64_t a = isLong ? end2 - kLineText : lineStart;
    a += a % w;
    const bool clipped = lf < 0 && start > *body;
    LogLine line;
    line.Offset = start + a;
    line.Next = start + index;
    line.Text = decodeLog(e.encoding, std::string_view(b + a, size_t(end2 - a)));
    line.Truncated = isLong || clipped;
    chunk.Lines.push_back(std::move(line));
    if (clipped || isLong || a == 0) break;
    index = a;
  }
  std::reverse(chunk.Lines.begin(), chunk.Lines.end());
  return chunk;
}

Result<LogWindow> readEncodedWindow(logEntry& e, int64_t offset) {
  const unitReader u(e.encoding);
  const int w = u.w;
  const int64_t size = e.info.Size;
  Result<int64_t> body = bodyStart(e);
  if (!body) return body.error();

  int64_t start = std::min(offset, size);
  start = start <= kWindowBefore ? 0 : start - kWindowBefore;
  start = std::max(start - start % w, *body);
  if (w == 2 && start > *body) {
    // Never begin between the halves of a surrogate pair.
    char b[4] = {};
    Result<size_t> got = e.readLogicalAt(b, 4, start - 2);
    if (!got) return got.error();
    if (*got == 4) {
      const uint16_t hi = u.at(b);
      const uint16_t lo = u.at(b + 2);
      if (hi >= 0xD800 && hi < 0xDC00 && lo >= 0xDC00 && lo < 0xE000) start -= 2;
    }
  }

  const int64_t n = std::min(size - start, kWindowSize);
  char* buf = scratch(1, n);
  Result<size_t> got = e.readLogicalAt(buf, size_t(n), start);
  if (!got) return got.error().Wrap("read log window");
  if (int64_t(*got) < n) return Error("read log window: unexpected EOF");

  int64_t len = n;
  if (start + n < size) {
    if (w == 2 && len >= 2) {
      const uint16_t last = u.at(buf + len - 2);
      if (last >= 0xD800 && last < 0xDC00) len -= 2;
    }
    if (u.is(buf, len, len - w, kCR)) len -= w;
  } else {
    // An odd byte at the end of a UTF-16 file is no character the page could
    // map back; it stays out of the window.
    len -= len % w;
  }

  LogWindow win;
  win.Offset = start;
  win.Text = decodeLog(e.encoding, std::string_view(buf, size_t(len)));
  win.Size = size;
  win.Revision = e.info.Revision;
  win.Editable = false;
  return win;
}

std::shared_ptr<const encodedMatcher> encodedMatcher::Compile(std::string_view query, logEncoding enc) {
  auto m = std::make_shared<encodedMatcher>();
  m->width_ = logUnitBytes(enc);
  m->bigEndian_ = enc == logEncoding::utf16be;
  for (size_t i = 0; i < query.size();) {
    const utf8::Decoded d = utf8::DecodeRune(query.substr(i));
    i += size_t(d.size);
    if (d.rune == utf8::kReplacement && d.size == 1) {
      m->never_ = true;
      break;
    }
    const std::vector<char32_t> orbit = matcher_detail::FoldOrbit(d.rune);
    if (m->width_ == 1) {
      unitSet s;
      for (char32_t r : orbit) {
        const int b = singleByteOf(enc, r);
        if (b >= 0 && s.n < kMaxUnits) s.u[s.n++] = uint16_t(b);
      }
      if (s.n == 0) m->never_ = true;
      m->units_.push_back(s);
      continue;
    }
    // A character keeps its number of code units: no simple case-folding
    // orbit mixes the BMP with the supplementary planes, and the members of
    // every supplementary orbit share their high surrogate, so the two
    // positions of a pair describe exactly the orbit.
    unitSet hi;
    unitSet lo;
    for (char32_t r : orbit) {
      if ((r >= 0x10000) != (d.rune >= 0x10000)) continue;
      if (r < 0x10000) {
        if (lo.n < kMaxUnits) lo.u[lo.n++] = uint16_t(r);
        continue;
      }
      const auto h = uint16_t(0xD800 + ((r - 0x10000) >> 10));
      const auto l = uint16_t(0xDC00 + ((r - 0x10000) & 0x3FF));
      if (std::find(hi.u, hi.u + hi.n, h) == hi.u + hi.n && hi.n < kMaxUnits) hi.u[hi.n++] = h;
      if (lo.n < kMaxUnits) lo.u[lo.n++] = l;
    }
    if (hi.n > 0) m->units_.push_back(hi);
    m->units_.push_back(lo);
  }
  if (m->never_ || m->units_.empty()) {
    m->never_ = true;
    m->bytes_ = size_t(m->width_);
    return m;
  }
  m->bytes_ = m->units_.size() * size_t(m->width_);

  // Anchor the prefilter on the rarest byte of a match, and test a second
  // rare one at its distance. In UTF-16 the zero high byte of ASCII is the
  // most common byte of all.
  std::array<uint32_t, 256> freq{};
  for (int b = 0; b < 256; ++b) freq[b] = matcher_detail::kByteFrequency[b];
  if (m->width_ == 2) freq[0] = 5000;
  struct candidate {
    size_t index;
    uint32_t cost;
    matcher_detail::ByteSet set;
  };
  std::vector<candidate> cands;
  // A long query has plenty of rare bytes near its start.
  const size_t considered = std::min<size_t>(m->bytes_, 256);
  for (size_t j = 0; j < considered; ++j) {
    const unitSet& s = m->units_[j / size_t(m->width_)];
    const int half = int(j % size_t(m->width_));
    std::array<bool, 256> members{};
    for (int k = 0; k < s.n; ++k) {
      const uint16_t v = s.u[k];
      const bool high = m->width_ == 2 && (half == 0) == m->bigEndian_;
      members[high ? v >> 8 : v & 0xFF] = true;
    }
    candidate c{j, 0, {}};
    for (int b = 0; b < 256; ++b)
      if (members[b]) c.cost += freq[b];
    if (toByteSet(members, c.set)) cands.push_back(c);
  }
  std::sort(cands.begin(), cands.end(), [](const candidate& a, const candidate& b) {
    return a.cost != b.cost ? a.cost < b.cost : a.index < b.index;
  });
  // Every query character contributes a set of at most four units, so at
  // least one byte of it fits the prefilter.
  const candidate& first = cands.front();
  if (cands.size() == 1) {
    m->pf_.first = first.set;
    m->anchor_ = first.index;
  } else {
    const candidate& second = cands[1];
    const candidate& a = first.index < second.index ? first : second;
    const candidate& b = first.index < second.index ? second : first;
    m->pf_.first = a.set;
    m->pf_.second = b.set;
    m->pf_.distance = b.index - a.index;
    m->anchor_ = a.index;
  }
  m->scan_ = matcher_detail::PickScanKernel(m->pf_).fn;
  return m;
}

bool encodedMatcher::matchesAt(const unsigned char* p) const {
  for (const unitSet& s : units_) {
    uint16_t v = p[0];
    if (width_ == 2) v = bigEndian_ ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
    if (std::find(s.u, s.u + s.n, v) == s.u + s.n) return false;
    p += width_;
  }
  return true;
}

size_t encodedMatcher::Find(std::string_view text, size_t from) const {
  const size_t n = text.size();
  if (never_ || n < bytes_ || from > n - bytes_) return Matcher::npos;
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  size_t c = from + anchor_;
  const size_t to = n - bytes_ + anchor_ + 1;
  while (c < to) {
    c = scan_(t, n, c, to, pf_);
    if (c >= to) break;
    const size_t s = c - anchor_;
    if (s % size_t(width_) == 0 && matchesAt(t + s)) return s;
    ++c;
  }
  return Matcher::npos;
}

Matcher::BlockScan encodedMatcher::Scan(std::string_view text, size_t limit) const {
  Matcher::BlockScan r;
  for (size_t from = 0;;) {
    const size_t s = Find(text, from);
    if (s == Matcher::npos || s >= limit) break;
    r.count++;
    r.last = s;
    from = s + size_t(width_);
  }
  return r;
}

Result<LogInfo> LogStore::SetEncoding(uint64_t handle, std::string_view name) {
  const std::optional<logEncoding> enc = parseLogEncoding(name);
  if (!enc) return Error("unknown encoding");
  Result<std::shared_ptr<logEntry>> found = entry(handle);
  if (!found) return found.error();
  logEntry& e = **found;
  std::lock_guard lock(e.mu);
  Result<LogInfo> st = e.refresh();
  if (!st) return st.error();
  if (e.encoding == *enc) return e.info;
  // Text, matches and counts obtained before all described the old reading.
  e.encoding = *enc;
  e.info.Encoding = std::string(logEncodingName(*enc));
  e.info.Revision++;
  e.invalidateLogJobs();
  // The filter's pattern was compiled for the old reading too.
  if (e.filter) {
    e.filter->cancel.request_stop();
    e.filter = nullptr;
  }
  return e.info;
}

}  // namespace tavlo
