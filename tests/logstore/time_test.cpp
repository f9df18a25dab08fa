// Going to a time: each stamp format, and the search against a plain scan of
// the lines on logs larger than one probe, with gaps, equal stamps, lines
// without stamps, disorder and a sparse log of 10 GiB.
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "logstore/log_time.h"
#include "test_util.h"

namespace tavlo::testing {
namespace {

class TimeTest : public TempDir {
 protected:
  uint64_t open(const std::string& content) {
    Result<LogInfo> info = store_.Open(makeLog("t.log", content));
    EXPECT_TRUE(info.ok()) << info.error().message();
    return info.ok() ? info->Handle : 0;
  }
  LogTimeOffset at(uint64_t h, const std::string& query) {
    const int64_t before = logTimeReads();
    Result<LogTimeOffset> r = store_.OffsetOfTime(h, query);
    EXPECT_TRUE(r.ok()) << query << ": " << r.error().message();
    EXPECT_LE(logTimeReads() - before, 100) << query;
    return r.ok() ? *r : LogTimeOffset{};
  }
  LogStore store_;
};

std::string hms(int seconds) {
  char b[16];
  std::snprintf(b, sizeof b, "%02d:%02d:%02d", seconds / 3600 % 24, seconds / 60 % 60, seconds % 60);
  return b;
}

struct formatCase {
  const char* format;
  std::string (*line)(int i);  // a line stamped 10:00:00 + 10 s * i on 2026-12-16
};

const formatCase kFormatCases[] = {
    {"ISO 8601", [](int i) { return "2026-12-16 " + hms(36000 + 10 * i) + ",123 INFO step " + std::to_string(i); }},
    {"ISO 8601", [](int i) { return "2026-12-16T" + hms(36000 + 10 * i) + ".250000Z step"; }},
    {"ISO 8601", [](int i) { return "[2026-12-16T" + hms(36000 + 10 * i) + "+02:00] step"; }},
    {"syslog", [](int i) { return "Dec 16 " + hms(36000 + 10 * i) + " host app[12]: step"; }},
    {"common log",
     [](int i) { return "192.168.1.20 - - [16/Dec/2026:" + hms(36000 + 10 * i) + " +0000] \"GET / HTTP/1.1\" 200"; }},
    {"yyyy/mm/dd", [](int i) { return "2026/12/16 " + hms(36000 + 10 * i) + " [error] 1#0: step"; }},
    {"epoch seconds", [](int i) { return std::to_string(1797415200 + 10 * i) + ".125 step"; }},
};

TEST_F(TimeTest, EachFormatFindsTheFirstLineAtOrAfterTheTime) {
  for (const formatCase& c : kFormatCases) {
    std::string log;
    std::vector<int64_t> starts;
    for (int i = 0; i < 6; ++i) {
      starts.push_back(int64_t(log.size()));
      log += c.line(i) + "\n";
    }
    SCOPED_TRACE(c.line(0));
    const uint64_t h = open(log);
    // 10:00:20 is line 2 exactly; 10:00:15 falls between lines 1 and 2.
    for (const char* q : {"10:00:20", "10:00:15", "2026-12-16 10:00:20", "Dec 16 10:00:15"}) {
      const LogTimeOffset r = at(h, q);
      EXPECT_EQ(r.Offset, starts[2]) << q;
      EXPECT_TRUE(r.Found);
      EXPECT_TRUE(r.InOrder);
      EXPECT_EQ(r.Format, c.format);
    }
    EXPECT_EQ(at(h, "9:00").Offset, 0);
    const LogTimeOffset late = at(h, "11:00");
    EXPECT_EQ(late.Offset, int64_t(log.size()));
    EXPECT_FALSE(late.Found);
    store_.Close(h);
  }
}

TEST_F(TimeTest, ZonedStampsCompareInUTC) {
  // The log writes +02:00; a query without a zone reads in it, one with a
  // zone is converted.
  const std::string log = "2026-12-16T10:00:00+02:00 a\n2026-12-16T10:00:10+02:00 b\n2026-12-16T10:00:20+02:00 c\n";
  const uint64_t h = open(log);
  EXPECT_EQ(at(h, "10:00:10").Offset, 28);
  EXPECT_EQ(at(h, "08:00:10Z").Offset, 28);
  EXPECT_EQ(at(h, "2026-12-16T09:00:15+01:00").Offset, 56);
}

// A log of n lines over many probes: stamps that repeat and jump, stack
// traces between them, and a header without stamps. The answer of every query
// is checked against a scan of the lines.
TEST_F(TimeTest, LargeLogAgreesWithAScanOfItsLines) {
  std::mt19937 rng(7);
  std::string log = "header without a stamp\n\n";
  struct stampedLine {
    int64_t offset;
    int seconds;
  };
  std::vector<stampedLine> stamped;
  int t = 8 * 3600;
  for (int i = 0; i < 30000; ++i) {
    const int step = int(rng() % 100);
    t += step < 50 ? 0 : step < 99 ? 1 : 90;  // equal stamps, seconds, gaps
    stamped.push_back({int64_t(log.size()), t});
    log += "2026-12-16 " + hms(t) + ".000 INFO worker " + std::to_string(i) + " did something\n";
    if (rng() % 50 == 0) {
      for (int k = 0; k < 30; ++k) log += "\tat com.example.Thing.method(Thing.java:" + std::to_string(k) + ")\n";
    }
  }
  ASSERT_GT(log.size(), 20u * 65536);
  const uint64_t h = open(log);
  const int last = stamped.back().seconds;
  std::vector<int> queries = {0, 8 * 3600, stamped.front().seconds, last, last + 1};
  for (int k = 0; k < 40; ++k) queries.push_back(stamped.front().seconds + int(rng() % (last - 8 * 3600 + 2)));
  for (const stampedLine& s : {stamped[1], stamped[777], stamped[15000], stamped[29998]}) queries.push_back(s.seconds);
  for (int q : queries) {
    if (q >= 86400) continue;
    int64_t want = int64_t(log.size());
    for (const stampedLine& s : stamped) {
      if (s.seconds >= q) {
        want = s.offset;
        break;
      }
    }
    const LogTimeOffset r = at(h, hms(q));
    EXPECT_EQ(r.Offset, want) << hms(q);
    EXPECT_EQ(r.Found, want < int64_t(log.size())) << hms(q);
    EXPECT_TRUE(r.InOrder) << hms(q);
  }
}

TEST_F(TimeTest, ALogOutOfOrderSaysSo) {
  // Two days appended the wrong way round: the first and last lines disagree.
  std::string log;
  for (int day : {17, 16}) {
    for (int i = 0; i < 3000; ++i) log += "2026-12-" + std::to_string(day) + " " + hms(36000 + i) + " line\n";
  }
  uint64_t h = open(log);
  EXPECT_FALSE(at(h, "2026-12-16 10:30").InOrder);
  store_.Close(h);

  // A stretch inside one probe that goes back an hour.
  log = "2026-12-16 10:00:00 a\n2026-12-16 10:00:01 b\n2026-12-16 09:00:00 c\n2026-12-16 10:00:02 d\n";
  h = open(log);
  EXPECT_FALSE(at(h, "10:00:01").InOrder);
  store_.Close(h);

  // Threads that write a little out of order are not a contradiction.
  log = "2026-12-16 10:00:00.900 a\n2026-12-16 10:00:00.100 b\n2026-12-16 10:00:01.000 c\n";
  h = open(log);
  EXPECT_TRUE(at(h, "10:00:01").InOrder);
}

TEST_F(TimeTest, Failures) {
  uint64_t h = open("2026-12-16 10:00:00 a\n");
  for (const char* q : {"", "noon", "25:00", "2026-13-01", "10", "10:00 tomorrow"}) {
    Result<LogTimeOffset> r = store_.OffsetOfTime(h, q);
    ASSERT_FALSE(r.ok()) << q;
    EXPECT_EQ(r.error().message(), std::string("not a time: \"") + q + "\"");
  }
  store_.Close(h);
  h = open("no stamps here\nnor here\n");
  Result<LogTimeOffset> r = store_.OffsetOfTime(h, "10:00");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "no timestamps found at the start of the lines");
  store_.Close(h);
  h = open("");
  EXPECT_FALSE(store_.OffsetOfTime(h, "10:00").ok());
  EXPECT_FALSE(store_.OffsetOfTime(h + 100, "10:00").ok());
}

TEST(TimeQuery, ShapesAPersonTypes) {
  struct {
    const char* query;
    int year, month, day;
    int64_t micros;
    bool zoned;
  } cases[] = {
      {"10:00", 0, 0, 0, 36000000000, false},
      {" 9:05:30 ", 0, 0, 0, 32730000000, false},
      {"10:00:30.5", 0, 0, 0, 36030500000, false},
      {"2026-12-16 10:00", 2026, 12, 16, 36000000000, false},
      {"2026-12-16", 2026, 12, 16, 0, false},
      {"2026/12/16 10:00:01", 2026, 12, 16, 36001000000, false},
      {"2026-12-16T10:00:00Z", 2026, 12, 16, 36000000000, true},
      {"Dec 16 10:00", 0, 12, 16, 36000000000, false},
      {"dec  6 10:00:00", 0, 12, 6, 36000000000, false},
      {"[16/Dec/2026:10:00:00 +0100]", 2026, 12, 16, 36000000000, true},
      {"1797415200", 2026, 12, 16, 36000000000, true},
  };
  for (const auto& c : cases) {
    std::optional<logStamp> st = parseTimeQuery(c.query);
    ASSERT_TRUE(st) << c.query;
    EXPECT_EQ(st->year, c.year) << c.query;
    EXPECT_EQ(st->month, c.month) << c.query;
    EXPECT_EQ(st->day, c.day) << c.query;
    EXPECT_EQ(st->micros, c.micros) << c.query;
    EXPECT_EQ(st->zoned, c.zoned) << c.query;
  }
}

TEST(TimeStamp, LinesThatOnlyLookStamped) {
  EXPECT_FALSE(parseLogStamp("ISO 8601", "2026-12-16 10:00"));      // no seconds
  EXPECT_FALSE(parseLogStamp("ISO 8601", "2026-12-16 10:00:001"));  // runs on
  EXPECT_FALSE(parseLogStamp("ISO 8601", "INFO 2026-12-16 10:00:00"));
  EXPECT_FALSE(parseLogStamp("epoch seconds", "1797415200abc"));
  EXPECT_FALSE(parseLogStamp("epoch seconds", "17974152001 x"));
  EXPECT_FALSE(parseLogStamp("syslog", "Dez 16 10:00:00 x"));
  std::string far(70, 'x');
  EXPECT_FALSE(parseLogStamp("common log", far + "[16/Dec/2026:10:00:00 +0000]"));
  EXPECT_TRUE(parseLogStamp("syslog", "Dec  6 10:00:00 x"));
}

// A 10 GiB sparse file: stamped blocks at the start, around the middle and
// at the end, NUL bytes (lines without stamps) between them.
TEST_F(TimeTest, SparseTenGiBLogTakesFewReads) {
  constexpr int64_t kSize = int64_t(10) << 30;
  const std::string p = path("sparse.log");
  writeFile(p, "");
  fs::resize_file(p, kSize);
  std::fstream out(p, std::ios::binary | std::ios::in | std::ios::out);
  ASSERT_TRUE(out.is_open());
  // Each block: an LF to end the NUL run, then n lines one second apart.
  auto block = [&](int64_t at, int from, int n) {
    std::string b = "\n";
    for (int i = 0; i < n; ++i) b += "2026-12-16 " + hms(from + i) + " line of the block\n";
    out.seekp(at);
    out.write(b.data(), std::streamsize(b.size()));
    EXPECT_TRUE(out.good());
    return at + 1;  // the first line
  };
  const int64_t head = block(0, 3600, 1000);
  const int64_t middle = block(kSize / 2 - 262144, 7200, 10000);
  const int64_t tail = block(kSize - 200000, 36000, 3000);
  out.close();

  Result<LogInfo> info = store_.Open(p);
  ASSERT_TRUE(info.ok()) << info.error().message();
  const uint64_t h = info->Handle;
  EXPECT_EQ(at(h, "00:30").Offset, head);
  EXPECT_EQ(at(h, "01:00").Offset, head);
  EXPECT_EQ(at(h, "01:30").Offset, middle);  // after the first block, before the middle one
  EXPECT_EQ(at(h, "02:00").Offset, middle);
  const LogTimeOffset inside = at(h, hms(7200 + 5000));
  EXPECT_EQ(inside.Offset, middle + 5000 * 38);
  EXPECT_TRUE(inside.InOrder);
  EXPECT_EQ(at(h, "09:00").Offset, tail);
  const LogTimeOffset past = at(h, "23:00");
  EXPECT_EQ(past.Offset, kSize);
  EXPECT_FALSE(past.Found);
}

}  // namespace
}  // namespace tavlo::testing
