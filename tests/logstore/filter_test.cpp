// The filter of matching lines, checked against the lines a line-by-line
// reading of the same content gives, on content whose lines cross block
// boundaries, and followed through growth, edits and outside rewrites; and
// the count's map of where its matches lie.
#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <set>

#include "test_util.h"

namespace tavlo::testing {
namespace {

constexpr int64_t MiB = 1048576;

struct lineOf {
  int64_t start;
  std::string text;
};

// The lines of text that hold a match, as grep prints them.
std::vector<lineOf> oracle(const std::string& pattern, bool regex, bool matchCase, const std::string& text) {
  RE2::Options options;
  options.set_log_errors(false);
  options.set_case_sensitive(matchCase);
  options.set_literal(!regex);
  RE2 re(pattern, options);
  std::vector<lineOf> out;
  for (size_t ls = 0; ls < text.size();) {
    size_t le = text.find('\n', ls);
    if (le == std::string::npos) le = text.size();
    const std::string line = text.substr(ls, le - ls);
    if (RE2::PartialMatch(line, re)) out.push_back({int64_t(ls), line});
    ls = le + 1;
  }
  return out;
}

// About 2.5 MiB: short lines, a line of 1.2 MiB that runs over the first
// block boundary with matches on both sides of it, lines with many matches,
// matches written across the second boundary, and a last line without a line
// feed.
std::string fixture() {
  std::string s;
  uint32_t x = 777;
  auto lines = [&](size_t until) {
    for (int n = 0; s.size() < until; ++n) {
      x = x * 1103515245 + 12345;
      switch ((x >> 16) % 5) {
        case 0:
          s += "E " + std::to_string(n) + " ERROR disk full ERROR again\n";
          break;
        case 1:
          s += "W " + std::to_string(n) + " warn: slow\n";
          break;
        default:
          s += "I " + std::to_string(n) + " request done\n";
      }
    }
  };
  lines(size_t(MiB / 2));
  s += "LONG " + std::string(size_t(MiB / 2) + 100, 'x') + " ERROR " + std::string(size_t(MiB / 2), 'y') +
       " ERROR\n";
  lines(size_t(2 * MiB) - 3);
  s += "ERROR straddles\n";
  lines(size_t(2 * MiB + MiB / 2));
  s += "tail ERROR";
  return s;
}

struct Case {
  const char* pattern;
  bool regex;
  bool matchCase;
};

const Case kCases[] = {
    {"error", false, false},       // many per line, one across a boundary
    {"ERROR again", false, true},  // letter case kept
    {"^W \\d+ warn", true, false},
    {"y ERROR$", true, true},  // only the long line's end
    {"straddles|tail", true, false},
    {"zzz", false, false},  // nothing
};

class Filter : public TempDir {
 protected:
  void TearDown() override {
    setLogFilterMarkCap(0);
    TempDir::TearDown();
  }

  LogFilterStatus waitFilter(uint64_t h, uint64_t id) {
    return waitJob([&] { return store_.PollFilter(h, id); }, "filter");
  }

  // Every matching line, read by index in pages of `page`.
  std::vector<LogLine> allLines(uint64_t h, uint64_t id, int64_t total, int64_t page) {
    std::vector<LogLine> out;
    for (int64_t i = 0; i < total; i += page) {
      Result<LogFilterLines> r = store_.FilterLines(h, id, i, page);
      EXPECT_TRUE(r.ok()) << r.error().message();
      if (!r.ok()) break;
      EXPECT_EQ(r->Lines.size(), size_t(std::min(page, total - i))) << "page at " << i;
      for (LogLine& l : r->Lines) out.push_back(std::move(l));
    }
    return out;
  }

  void expectLines(uint64_t h, uint64_t id, const std::vector<lineOf>& want, int64_t page) {
    const std::vector<LogLine> got = allLines(h, id, int64_t(want.size()), page);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      ASSERT_EQ(got[i].Offset, want[i].start) << "line " << i;
      const std::string text = want[i].text.substr(0, 16384);
      EXPECT_EQ(got[i].Text, text) << "line " << i;
      EXPECT_EQ(got[i].Truncated, want[i].text.size() > 16384) << "line " << i;
    }
  }

  LogStore store_;
};

TEST_F(Filter, ListsTheLinesALineByLineReadingFindsWhateverTheStride) {
  const std::string content = fixture();
  const uint64_t h = store_.Open(makeLog("f.log", content))->Handle;
  // The default keeps every start; a cap of 5 makes the stride grow to 8 and
  // more, so reads walk from kept starts over the lines between.
  for (size_t cap : {size_t(0), size_t(5)}) {
    setLogFilterMarkCap(cap);
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.pattern) + (c.regex ? " regex" : "") + (c.matchCase ? " case" : "") + " cap " +
                   std::to_string(cap));
      const std::vector<lineOf> want = oracle(c.pattern, c.regex, c.matchCase, content);
      Result<uint64_t> id = store_.StartFilter(h, c.pattern, c.regex, c.matchCase);
      ASSERT_TRUE(id.ok()) << id.error().message();
      const LogFilterStatus st = waitFilter(h, *id);
      EXPECT_EQ(st.Error, "");
      EXPECT_EQ(st.Total, int64_t(want.size()));
      EXPECT_EQ(st.Scanned, int64_t(content.size()));
      EXPECT_EQ(st.Generation, 1u);
      expectLines(h, *id, want, 200);
      if (want.empty()) continue;

      // The line at or before an offset: line starts, the bytes around them, the ends.
      std::vector<int64_t> offsets = {0, int64_t(content.size()) - 1, int64_t(content.size())};
      for (size_t i = 0; i < want.size(); i += std::max<size_t>(1, want.size() / 40))
        for (int64_t d : {-1, 0, 1}) offsets.push_back(want[i].start + d);
      for (int64_t o : offsets) {
        if (o < 0) continue;
        Result<LogFilterIndex> r = store_.FilterIndex(h, *id, o);
        ASSERT_TRUE(r.ok()) << r.error().message();
        const auto after = std::upper_bound(want.begin(), want.end(), o,
                                            [](int64_t v, const lineOf& l) { return v < l.start; });
        const int64_t index = int64_t(after - want.begin()) - 1;
        EXPECT_EQ(r->Index, index) << "at " << o;
        EXPECT_EQ(r->Offset, index < 0 ? -1 : want[size_t(index)].start) << "at " << o;
      }
    }
  }
}

TEST_F(Filter, ReadsAnyRangeByIndex) {
  std::string content;
  for (int i = 0; i < 3000; ++i) content += (i % 3 == 0 ? "match " : "other ") + std::to_string(i) + "\n";
  const uint64_t h = store_.Open(makeLog("r.log", content))->Handle;
  setLogFilterMarkCap(16);
  Result<uint64_t> id = store_.StartFilter(h, "match", false, false);
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(waitFilter(h, *id).Total, 1000);
  for (auto [index, count, first, n] : std::vector<std::array<int64_t, 4>>{
           {0, 1, 0, 1}, {63, 3, 63, 3}, {997, 10, 997, 3}, {1000, 5, 0, 0}, {500, 500, 500, 200}}) {
    Result<LogFilterLines> r = store_.FilterLines(h, *id, index, count);
    ASSERT_TRUE(r.ok()) << r.error().message();
    ASSERT_EQ(int64_t(r->Lines.size()), n) << index;
    for (int64_t k = 0; k < n; ++k)
      EXPECT_EQ(r->Lines[size_t(k)].Text, "match " + std::to_string(3 * (first + k))) << index << "+" << k;
  }
}

TEST_F(Filter, FollowsGrowthAndStartsOverAfterEditsAndRewrites) {
  const std::string p = makeLog("g.log", "a hit\nb\nc hi");
  const uint64_t h = store_.Open(p)->Handle;
  Result<uint64_t> id = store_.StartFilter(h, "hit", false, false);
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(waitFilter(h, *id).Total, 1);

  // Growth completes the last line into a match and adds one more.
  appendFile(p, "t\nd\ne hit\n");
  LogFilterStatus st = waitFilter(h, *id);
  EXPECT_EQ(st.Total, 3);
  EXPECT_EQ(st.Generation, 1u);
  expectLines(h, *id, {{0, "a hit"}, {8, "c hit"}, {16, "e hit"}}, 10);

  // Another program writes a shorter log in its place.
  writeFile(p, "x\nhit again\n");
  st = waitFilter(h, *id);
  EXPECT_EQ(st.Generation, 2u);
  EXPECT_EQ(st.Total, 1);
  expectLines(h, *id, {{2, "hit again"}}, 10);

  // An edit moves what follows: the walk starts over, and so on undo and redo.
  ASSERT_TRUE(store_.Replace(h, 0, 0, "hit first\n").ok());
  st = waitFilter(h, *id);
  EXPECT_EQ(st.Generation, 3u);
  EXPECT_EQ(st.Total, 2);
  expectLines(h, *id, {{0, "hit first"}, {12, "hit again"}}, 1);
  ASSERT_TRUE(store_.Undo(h).ok());
  st = waitFilter(h, *id);
  EXPECT_EQ(st.Generation, 4u);
  EXPECT_EQ(st.Total, 1);
  ASSERT_TRUE(store_.Redo(h).ok());
  EXPECT_EQ(waitFilter(h, *id).Total, 2);
}

TEST_F(Filter, RefusesWhatItCannotListAndEndsWithTheHandle) {
  const uint64_t h = store_.Open(makeLog("e.log", "abc\n"))->Handle;
  Result<uint64_t> r = store_.StartFilter(h, "(abc", true, false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "missing ): (abc");
  r = store_.StartFilter(h, "", false, false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "search text must be 1 to 524288 bytes");

  // A new filter replaces the old one; cancelling drops it.
  Result<uint64_t> first = store_.StartFilter(h, "a", false, false);
  Result<uint64_t> second = store_.StartFilter(h, "b", false, false);
  ASSERT_TRUE(first.ok() && second.ok());
  Result<LogFilterStatus> old = store_.PollFilter(h, *first);
  ASSERT_FALSE(old.ok());
  EXPECT_EQ(old.error().message(), "filter is no longer active");
  EXPECT_EQ(waitFilter(h, *second).Total, 1);
  EXPECT_FALSE(store_.CancelFilter(h, 0));
  EXPECT_FALSE(store_.PollFilter(h, *second).ok());

  // Another encoding: Latin-1 is listed, UTF-16 is refused.
  ASSERT_TRUE(store_.SetEncoding(h, "latin1").ok());
  r = store_.StartFilter(h, "ABC", false, false);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(waitFilter(h, *r).Total, 1);
  ASSERT_TRUE(store_.SetEncoding(h, "utf-16le").ok());
  r = store_.StartFilter(h, "a", false, false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "matching lines are not listed for UTF-16 logs");

  // Closing the handle stops a running filter and a waiting one alike.
  const uint64_t big = store_.Open(makeLog("big.log", std::string(size_t(8 * MiB), 'a')))->Handle;
  ASSERT_TRUE(store_.StartFilter(big, "a+b", true, false).ok());
  ASSERT_TRUE(store_.SetEncoding(h, "utf-8").ok());
  ASSERT_TRUE(store_.StartFilter(h, "abc", false, false).ok());
  EXPECT_FALSE(store_.Close(big));
  EXPECT_FALSE(store_.Close(h));
}

TEST_F(Filter, CountMapPlacesTheMatchesWhereTheyAre) {
  // Matches only in the second of four equal quarters, then a few at the end.
  std::string content(size_t(4 * MiB), '.');
  for (int64_t at = MiB; at < 2 * MiB; at += 4096) content.replace(size_t(at), 3, "hit");
  content.replace(content.size() - 3, 3, "hit");
  const uint64_t h = store_.Open(makeLog("m.log", content))->Handle;
  Result<uint64_t> id = store_.StartCountPattern(h, "hit", false, false);
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(waitCount(store_, h, *id).Total, 257);
  Result<LogCountMap> map = store_.CountMap(h, *id, 4);
  ASSERT_TRUE(map.ok()) << map.error().message();
  EXPECT_EQ(map->Size, 4 * MiB);
  EXPECT_EQ(map->Covered, 4 * MiB);
  EXPECT_EQ(map->Buckets, (std::vector<int64_t>{0, 256, 0, 1}));
  // Finer buckets than cells still add up; a regular expression maps the same.
  map = store_.CountMap(h, *id, 5000);
  ASSERT_TRUE(map.ok());
  int64_t sum = 0;
  for (int64_t n : map->Buckets) sum += n;
  EXPECT_EQ(sum, 257);
  Result<uint64_t> re = store_.StartCountPattern(h, "h.t", true, false);
  ASSERT_TRUE(re.ok());
  EXPECT_EQ(waitCount(store_, h, *re).Total, 257);
  map = store_.CountMap(h, *re, 4);
  ASSERT_TRUE(map.ok());
  EXPECT_EQ(map->Buckets, (std::vector<int64_t>{0, 256, 0, 1}));
  EXPECT_FALSE(store_.CountMap(h, *re, 0).ok());
  EXPECT_FALSE(store_.CountMap(h, *id, 4).ok());  // replaced by the second count
}

}  // namespace
}  // namespace tavlo::testing
