#include "logstore/log_time.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "base/quote.h"
#include "logstore/log_entry.h"
#include "logstore/log_store.h"

namespace tavlo {
namespace {

constexpr int64_t kChunk = 65536;       // bytes of one probe
constexpr int64_t kHead = 128;          // bytes of a line that hold its stamp, whatever the format
constexpr int64_t kBracketWithin = 64;  // a common log stamp's bracket lies this close to the line start
constexpr int kDetectLines = 50;
constexpr int kMaxReads = 100;
// Threads of one program write their lines a little out of order; that much
// is not a contradiction.
constexpr int64_t kOrderSlack = 1000000;
constexpr int64_t kMicrosPerDay = 86400LL * 1000000;

std::atomic<int64_t> timeReads{0};

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

struct cursor {
  std::string_view s;
  size_t i = 0;

  bool end() const { return i >= s.size(); }
  char peek() const { return i < s.size() ? s[i] : '\0'; }
  bool lit(char c) {
    if (end() || s[i] != c) return false;
    i++;
    return true;
  }
  // Exactly n digits.
  bool num(int n, int& out) {
    if (i + size_t(n) > s.size()) return false;
    int v = 0;
    for (int k = 0; k < n; ++k) {
      const char c = s[i + size_t(k)];
      if (!isDigit(c)) return false;
      v = v * 10 + (c - '0');
    }
    i += size_t(n);
    out = v;
    return true;
  }
  // One to max digits.
  bool numUpTo(int max, int& out) {
    int v = 0;
    int k = 0;
    while (k < max && isDigit(peek())) {
      v = v * 10 + (s[i] - '0');
      i++;
      k++;
    }
    out = v;
    return k > 0;
  }
  // Not followed by more of a number.
  bool boundary() const { return end() || !isDigit(peek()); }
};

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t daysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2 ? 1 : 0;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void civilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = int(doy - (153 * mp + 2) / 5 + 1);
  m = int(mp < 10 ? mp + 3 : mp - 9);
  y = int(yoe + era * 400 + (m <= 2 ? 1 : 0));
}

int currentYear() {
  const int64_t secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  int y = 0;
  int m = 0;
  int d = 0;
  civilFromDays(secs / 86400, y, m, d);
  return y;
}

bool monthName(cursor& c, int& month) {
  static constexpr const char* kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                            "jul", "aug", "sep", "oct", "nov", "dec"};
  if (c.i + 3 > c.s.size()) return false;
  for (int k = 0; k < 12; ++k) {
    const char* n = kMonths[k];
    if (lower(c.s[c.i]) == n[0] && lower(c.s[c.i + 1]) == n[1] && lower(c.s[c.i + 2]) == n[2]) {
      c.i += 3;
      month = k + 1;
      return true;
    }
  }
  return false;
}

bool validDate(const logStamp& st) {
  return st.month >= 1 && st.month <= 12 && st.day >= 1 && st.day <= 31;
}

// yyyy<sep>mm<sep>dd; loose takes one-digit months and days too.
bool ymd(cursor& c, char sep, bool loose, logStamp& st) {
  if (!c.num(4, st.year) || !c.lit(sep)) return false;
  if (!(loose ? c.numUpTo(2, st.month) : c.num(2, st.month)) || !c.lit(sep)) return false;
  if (!(loose ? c.numUpTo(2, st.day) : c.num(2, st.day))) return false;
  return validDate(st);
}

// hh:mm:ss with an optional fraction after "." or ","; loose takes a
// one-digit hour and leaves the seconds out.
bool clock(cursor& c, bool loose, logStamp& st) {
  int h = 0;
  int m = 0;
  int s = 0;
  if (!(loose ? c.numUpTo(2, h) : c.num(2, h)) || !c.lit(':') || !c.num(2, m)) return false;
  if (c.lit(':')) {
    if (!c.num(2, s)) return false;
  } else if (!loose) {
    return false;
  }
  if (h > 23 || m > 59 || s > 60) return false;
  int64_t frac = 0;
  if ((c.peek() == '.' || c.peek() == ',') && c.i + 1 < c.s.size() && isDigit(c.s[c.i + 1])) {
    c.i++;
    int64_t scale = 100000;
    while (isDigit(c.peek())) {
      frac += (c.peek() - '0') * scale;
      scale /= 10;
      c.i++;
    }
  }
  st.micros = (int64_t(h) * 3600 + int64_t(m) * 60 + s) * 1000000 + frac;
  return true;
}

// Z, ±hh:mm or ±hhmm, optionally after a space; nothing consumed when absent.
void zone(cursor& c, bool afterSpace, logStamp& st) {
  const size_t at = c.i;
  if (afterSpace) c.lit(' ');
  if (c.lit('Z')) {
    st.zoned = true;
    st.offsetSeconds = 0;
    return;
  }
  const char sign = c.peek();
  int h = 0;
  int m = 0;
  if ((sign == '+' || sign == '-') && (c.i++, c.num(2, h)) && (c.lit(':'), c.num(2, m)) && h < 24 && m < 60) {
    st.zoned = true;
    st.offsetSeconds = (sign == '-' ? -1 : 1) * (h * 3600 + m * 60);
    return;
  }
  c.i = at;
}

std::optional<logStamp> iso8601(std::string_view line) {
  cursor c{line};
  logStamp st;
  c.lit('[');
  if (!ymd(c, '-', false, st) || !(c.lit('T') || c.lit(' ')) || !clock(c, false, st)) return std::nullopt;
  zone(c, false, st);
  if (!c.boundary()) return std::nullopt;
  return st;
}

std::optional<logStamp> slashDate(std::string_view line) {
  cursor c{line};
  logStamp st;
  c.lit('[');
  if (!ymd(c, '/', false, st) || !c.lit(' ') || !clock(c, false, st)) return std::nullopt;
  zone(c, true, st);
  if (!c.boundary()) return std::nullopt;
  return st;
}

// "Dec 16 05:00:00", the day padded with a space below 10.
bool syslogAt(cursor& c, bool loose, logStamp& st) {
  if (!monthName(c, st.month) || !c.lit(' ')) return false;
  c.lit(' ');
  if (!c.numUpTo(2, st.day) || !validDate(st) || !c.lit(' ')) return false;
  return clock(c, loose, st);
}

std::optional<logStamp> syslogStamp(std::string_view line) {
  cursor c{line};
  logStamp st;
  if (!syslogAt(c, false, st) || !c.boundary()) return std::nullopt;
  return st;
}

// "16/Dec/2026:10:00:00 +0000" after the opening bracket.
bool commonAt(cursor& c, bool loose, logStamp& st) {
  if (!c.numUpTo(2, st.day) || !c.lit('/') || !monthName(c, st.month) || !c.lit('/') || !c.num(4, st.year) ||
      !c.lit(':') || !validDate(st) || !clock(c, loose, st)) {
    return false;
  }
  zone(c, true, st);
  return true;
}

std::optional<logStamp> commonLog(std::string_view line) {
  const std::string_view head = line.substr(0, size_t(kBracketWithin));
  for (size_t at = head.find('['); at != std::string_view::npos; at = head.find('[', at + 1)) {
    cursor c{line, at + 1};
    logStamp st;
    if (commonAt(c, false, st) && c.lit(']')) return st;
  }
  return std::nullopt;
}

// Seconds since 1970 (ten digits: 2001 to 2286) with an optional fraction.
bool epochAt(cursor& c, logStamp& st) {
  int64_t secs = 0;
  int n = 0;
  while (isDigit(c.peek())) {
    secs = secs * 10 + (c.peek() - '0');
    c.i++;
    if (++n > 10) return false;
  }
  if (n != 10) return false;
  int64_t frac = 0;
  if (c.peek() == '.' && c.i + 1 < c.s.size() && isDigit(c.s[c.i + 1])) {
    c.i++;
    int64_t scale = 100000;
    while (isDigit(c.peek())) {
      frac += (c.peek() - '0') * scale;
      scale /= 10;
      c.i++;
    }
  }
  civilFromDays(secs / 86400, st.year, st.month, st.day);
  st.micros = (secs % 86400) * 1000000 + frac;
  st.zoned = true;
  st.offsetSeconds = 0;
  return true;
}

std::optional<logStamp> epoch(std::string_view line) {
  cursor c{line};
  logStamp st;
  c.lit('[');
  if (!epochAt(c, st)) return std::nullopt;
  // A number that runs on into other characters is something else (an id).
  const char next = c.peek();
  if (!c.end() && next != ' ' && next != '\t' && next != ']' && next != ',' && next != '|') return std::nullopt;
  return st;
}

struct timeFormat {
  const char* name;
  std::optional<logStamp> (*parse)(std::string_view line);
};

// In order of preference when two parse as many lines.
constexpr timeFormat kFormats[] = {
    {"ISO 8601", iso8601},     {"syslog", syslogStamp},  {"common log", commonLog},
    {"yyyy/mm/dd", slashDate}, {"epoch seconds", epoch},
};

const timeFormat* formatNamed(std::string_view name) {
  for (const timeFormat& f : kFormats) {
    if (name == f.name) return &f;
  }
  return nullptr;
}

// Microseconds since 1970 of a stamp whose missing fields were filled in;
// a stamp without a zone counts as UTC, so wall times compare as written.
int64_t stampKey(const logStamp& s) {
  return daysFromCivil(s.year, s.month, s.day) * kMicrosPerDay + s.micros -
         (s.zoned ? int64_t(s.offsetSeconds) * 1000000 : 0);
}

// The head of every line that starts at or after from in buf (the content
// at base): fn(offset, head). Returns the end of what was examined: every line
// start in [from, end) was passed to fn. A line whose head the buffer cuts
// off ends the scan unless the content ends there too.
template <typename Fn>
int64_t forEachLineHead(const char* buf, int64_t got, int64_t base, int64_t from, bool atEnd, Fn&& fn) {
  int64_t ls = 0;
  if (from > base) {
    const void* lf = std::memchr(buf, '\n', size_t(got));
    if (!lf) return base + got;
    ls = static_cast<const char*>(lf) - buf + 1;
  }
  while (ls < got) {
    const void* lfp = std::memchr(buf + ls, '\n', size_t(got - ls));
    const int64_t lf = lfp ? static_cast<const char*>(lfp) - buf : -1;
    int64_t headEnd = 0;
    int64_t next = 0;
    if (lf >= 0) {
      headEnd = std::min(lf, ls + kHead);
      next = lf + 1;
    } else if (atEnd || got - ls >= kHead) {
      headEnd = std::min(got, ls + kHead);
      next = got;
    } else {
      return base + ls;
    }
    if (!fn(base + ls, std::string_view(buf + ls, size_t(headEnd - ls)))) return base + next;
    ls = next;
  }
  return base + got;
}

struct stamped {
  int64_t offset;
  int64_t key;
};

// One search: what is known of the content so far. The answer lies among the
// line starts in [lo, best]: every stamped line before lo is earlier than the
// query, best is the first stamped line known to be at or after it (or the
// size). `known` holds the stretches whose line starts were all examined.
class timeSearch {
 public:
  timeSearch(const logEntry& e, const timeFormat& f, int year, int64_t size)
      : e_(e), f_(f), year_(year), size_(size), best_(size), buf_(size_t(kChunk)) {}

  // Reads the chunk of a probe at p; the line starts in [p, end) with stamps.
  Result<std::pair<std::vector<stamped>, int64_t>> probe(int64_t p) {
    const int64_t base = p > 0 ? p - 1 : 0;
    const int64_t want = std::min(kChunk, size_ - base);
    Result<size_t> got = e_.readLogicalAt(buf_.data(), size_t(want), base);
    reads_++;
    timeReads.fetch_add(1, std::memory_order_relaxed);
    if (!got) return got.error();
    const bool atEnd = base + int64_t(*got) >= size_ || int64_t(*got) < want;
    std::vector<stamped> lines;
    int64_t end = forEachLineHead(buf_.data(), int64_t(*got), base, p, atEnd, [&](int64_t at, std::string_view head) {
      if (std::optional<logStamp> st = f_.parse(head)) {
        if (st->year == 0) st->year = year_;
        if (!first_) first_ = *st;
        lines.push_back({at, stampKey(*st)});
      }
      return true;
    });
    if (atEnd) end = size_;
    return std::pair{std::move(lines), std::max(end, p + 1)};
  }

  // Folds a probe at p into what is known. Needs the query.
  void take(int64_t p, const std::vector<stamped>& lines, int64_t end) {
    known_.emplace_back(p, end);
    std::sort(known_.begin(), known_.end());
    std::vector<std::pair<int64_t, int64_t>> merged;
    for (const auto& k : known_) {
      if (!merged.empty() && k.first <= merged.back().second) {
        merged.back().second = std::max(merged.back().second, k.second);
      } else {
        merged.push_back(k);
      }
    }
    known_ = std::move(merged);
    checkOrder(lines);
    for (const stamped& s : lines) {
      if (s.offset >= best_) break;
      if (s.key < query_) {
        lo_ = std::max(lo_, s.offset + 1);
      } else {
        best_ = s.offset;
        found_ = true;
        break;
      }
    }
  }

  // The parts of [lo, best) not yet examined.
  std::vector<std::pair<int64_t, int64_t>> unknown() const {
    std::vector<std::pair<int64_t, int64_t>> out;
    int64_t at = lo_;
    for (const auto& k : known_) {
      if (k.second <= at) continue;
      if (k.first >= best_) break;
      if (k.first > at) out.emplace_back(at, k.first);
      at = std::max(at, k.second);
    }
    if (at < best_) out.emplace_back(at, best_);
    return out;
  }

  Result<LogTimeOffset> run() {
    while (reads_ < kMaxReads) {
      const std::vector<std::pair<int64_t, int64_t>> parts = unknown();
      if (parts.empty()) break;
      int64_t total = 0;
      for (const auto& u : parts) total += u.second - u.first;
      // Bisect the unknown bytes while they are many; then read them in
      // order, which lands on the exact line. A stretch without stamps
      // answers nothing, and proving it empty would take reading all of it,
      // so the probes take turns: the middle of everything unknown, and
      // closer and closer to either end of the range, where the stamps that
      // decide the answer are nearest.
      int64_t p = parts.front().first;
      if (total > 2 * kChunk) {
        const int turn = turn_++ % 3;
        const std::pair<int64_t, int64_t> u = turn == 1 ? parts.back() : parts.front();
        p = u.second - u.first <= kChunk - kHead ? u.first : u.first + (u.second - u.first) / 2;
        if (turn == 0) {
          int64_t half = total / 2;
          for (const auto& v : parts) {
            if (half < v.second - v.first) {
              p = v.first + half;
              break;
            }
            half -= v.second - v.first;
          }
        }
      }
      auto got = probe(p);
      if (!got) return got.error();
      take(p, got->first, got->second);
    }
    LogTimeOffset r;
    r.Offset = best_;
    r.Found = found_;
    r.Format = f_.name;
    r.InOrder = inOrder_;
    return r;
  }

  std::optional<logStamp> first_;  // the first stamp read, with the year filled in
  int64_t query_ = 0;
  int reads_ = 0;

 private:
  // Stamps are compared with their neighbours in the probe and with the
  // nearest stamps of earlier probes on either side.
  void checkOrder(const std::vector<stamped>& lines) {
    for (size_t i = 1; i < lines.size(); ++i) {
      if (lines[i].key + kOrderSlack < lines[i - 1].key) inOrder_ = false;
    }
    if (lines.empty()) return;
    for (const stamped& s : {lines.front(), lines.back()}) {
      auto after = seen_.lower_bound(s.offset);
      if (after != seen_.end() && after->first != s.offset && after->second + kOrderSlack < s.key) inOrder_ = false;
      if (after != seen_.begin() && std::prev(after)->second > s.key + kOrderSlack) inOrder_ = false;
      seen_[s.offset] = s.key;
    }
  }

  const logEntry& e_;
  const timeFormat& f_;
  int year_;
  int64_t size_;
  int64_t lo_ = 0;
  int64_t best_;
  bool found_ = false;
  bool inOrder_ = true;
  int turn_ = 0;
  std::vector<std::pair<int64_t, int64_t>> known_;
  std::map<int64_t, int64_t> seen_;
  std::vector<char> buf_;
};

}  // namespace

json::Value ToJSON(const LogTimeOffset& v) {
  json::Value o = json::Value::object();
  o["offset"] = v.Offset;
  o["found"] = v.Found;
  o["format"] = v.Format;
  o["inOrder"] = v.InOrder;
  return o;
}

std::optional<logStamp> parseLogStamp(std::string_view format, std::string_view line) {
  const timeFormat* f = formatNamed(format);
  if (!f) return std::nullopt;
  return f->parse(line);
}

std::optional<logStamp> parseTimeQuery(std::string_view query) {
  while (!query.empty() && (query.front() == ' ' || query.front() == '\t')) query.remove_prefix(1);
  while (!query.empty() && (query.back() == ' ' || query.back() == '\t')) query.remove_suffix(1);
  if (query.empty()) return std::nullopt;
  // Whatever shape matched must have used up the whole query.
  auto done = [](cursor& c) {
    c.lit(']');
    return c.end();
  };
  auto timeAndZone = [](cursor& c, logStamp& st) {
    if (!clock(c, true, st)) return false;
    zone(c, true, st);
    return true;
  };
  {
    cursor c{query};
    logStamp st;
    if (epochAt(c, st) && c.end()) return st;
  }
  for (char sep : {'-', '/'}) {
    cursor c{query};
    logStamp st;
    c.lit('[');
    if (!ymd(c, sep, true, st)) continue;
    if (done(c)) return st;
    if ((c.lit('T') || c.lit(' ')) && timeAndZone(c, st) && done(c)) return st;
  }
  {
    cursor c{query};
    logStamp st;
    if (syslogAt(c, true, st)) {
      zone(c, true, st);
      if (done(c)) return st;
    }
  }
  {
    cursor c{query};
    c.lit('[');
    logStamp st;
    if (commonAt(c, true, st) && done(c)) return st;
  }
  {
    cursor c{query};
    logStamp st;
    if (timeAndZone(c, st) && done(c)) return st;
  }
  return std::nullopt;
}

int64_t logTimeReads() {
  return timeReads.load(std::memory_order_relaxed);
}

Result<LogTimeOffset> LogStore::OffsetOfTime(uint64_t handle, std::string_view query) {
  Result<std::shared_ptr<logEntry>> found = entry(handle);
  if (!found) return found.error();
  std::optional<logStamp> q = parseTimeQuery(query);
  if (!q) return Errorf("not a time: {}", Quote(query));
  logEntry& e = **found;
  // The reads are few and bounded, so they run under the entry lock like
  // every other reader's, and see exactly the content the refresh left.
  std::lock_guard lock(e.mu);
  if (Result<LogInfo> st = e.refresh(); !st) return st.error();
  if (!e.file) return Error("log handle is closed");
  const int64_t size = e.info.Size;

  // The format that most of the first lines start with.
  std::vector<char> head(size_t(std::min(kChunk, size)));
  Result<size_t> got = e.readLogicalAt(head.data(), head.size(), 0);
  timeReads.fetch_add(1, std::memory_order_relaxed);
  if (!got) return got.error();
  int counts[std::size(kFormats)] = {};
  int lines = 0;
  forEachLineHead(head.data(), int64_t(*got), 0, 0, true, [&](int64_t, std::string_view h) {
    for (size_t k = 0; k < std::size(kFormats); ++k) {
      if (kFormats[k].parse(h)) counts[k]++;
    }
    return ++lines < kDetectLines;
  });
  const size_t pick = size_t(std::max_element(std::begin(counts), std::end(counts)) - std::begin(counts));
  if (counts[pick] == 0) return Error("no timestamps found at the start of the lines");

  // A stamp without a year takes the query's, else this year's, on both sides.
  const int year = q->year != 0 ? q->year : currentYear();
  timeSearch s(e, kFormats[pick], year, size);
  s.reads_ = 1;
  auto first = s.probe(0);
  if (!first) return first.error();
  if (!s.first_) return Error("no timestamps found at the start of the lines");
  // A query without a date is on the day of the first stamp; one without a
  // zone reads in the zone the log writes (its first stamp's).
  logStamp want = *q;
  if (want.month == 0) {
    want.year = s.first_->year;
    want.month = s.first_->month;
    want.day = s.first_->day;
  }
  if (want.year == 0) want.year = s.first_->year;
  if (!s.first_->zoned) {
    want.zoned = false;
  } else if (!want.zoned) {
    want.zoned = true;
    want.offsetSeconds = s.first_->offsetSeconds;
  }
  s.query_ = stampKey(want);
  s.take(0, first->first, first->second);
  // The last lines once, so that a log out of order from end to end shows.
  if (first->second < size) {
    const int64_t p = std::max(first->second, size - kChunk + 1);
    auto last = s.probe(p);
    if (!last) return last.error();
    s.take(p, last->first, last->second);
  }
  return s.run();
}

}  // namespace tavlo
