// Find and count jobs with match case and regular expressions, on a file of
// a few blocks whose matches sit across the block boundaries, checked against
// RE2 run line by line over the same content.
#include <re2/re2.h>

#include <chrono>
#include <thread>

#include "test_util.h"

namespace tavlo::testing {
namespace {

constexpr int64_t MiB = 1048576;

// Match starts line by line, as grep-like tools count them: GlobalReplace
// marks each match it replaces (the marker byte never occurs in the content).
std::vector<int64_t> oracle(const std::string& pattern, bool regex, bool matchCase, const std::string& text) {
  RE2::Options options;
  options.set_log_errors(false);
  options.set_case_sensitive(matchCase);
  std::vector<int64_t> out;
  if (!regex) {
    for (size_t at = text.find(pattern); at != std::string::npos; at = text.find(pattern, at + 1))
      out.push_back(int64_t(at));
    return out;
  }
  RE2 re(pattern, options);
  size_t ls = 0;
  while (ls < text.size()) {
    size_t le = text.find('\n', ls);
    if (le == std::string::npos) le = text.size();
    std::string line = text.substr(ls, le - ls);
    RE2::GlobalReplace(&line, re, "\x01\\0");
    int64_t markers = 0;
    for (size_t i = 0; i < line.size(); ++i)
      if (line[i] == '\x01') out.push_back(int64_t(ls + i) - markers++);
    ls = le + 1;
  }
  return out;
}

// About 2.5 MiB of log lines, with matches written over both block
// boundaries and a last line without a line feed.
std::string fixture() {
  std::string s;
  uint32_t x = 12345;
  for (int n = 0; s.size() < size_t(2 * MiB + MiB / 2); ++n) {
    x = x * 1103515245 + 12345;
    s += "2024-01-02 12:00:" + std::to_string(10 + n % 50) + " ";
    switch ((x >> 16) % 7) {
      case 0:
        s += "ERROR disk full code=" + std::to_string(x % 1000);
        break;
      case 1:
        s += "error: retry straße " + std::to_string(x % 97);
        break;
      case 2:
        s += "Warn Timeout after 30s";
        break;
      default:
        s += "info request done in " + std::to_string(x % 5000) + "ms";
    }
    s += '\n';
  }
  // "ERROR" starting two bytes before the first boundary, "Timeout" across
  // the second, each inside a line.
  s.replace(size_t(MiB - 2), 6, "ERROR ");
  s.replace(size_t(2 * MiB - 3), 8, "Timeout ");
  s += "tail ERROR";
  return s;
}

struct Case {
  const char* pattern;
  bool regex;
  bool matchCase;
};

const Case kCases[] = {
    {"ERROR", false, true},
    {"Timeout", false, true},
    {"error", true, false},
    {"error", true, true},
    {"^2024-\\d\\d-02 12:00:1\\d (ERROR|Warn)", true, false},
    {"straße|timeout", true, false},
    {"code=\\d+$", true, false},
    {"\\d{4}", true, true},
    {"$", true, false},
};

class PatternSearch : public TempDir {
 protected:
  LogSearchResult waitFind(uint64_t h, uint64_t id) { return testing::waitFind(store_, h, id); }
  int64_t findNow(uint64_t h, const Case& c, int64_t offset, bool previous) {
    Result<uint64_t> id = store_.StartFindPattern(h, c.pattern, c.regex, c.matchCase, offset, previous);
    if (!id.ok()) {
      ADD_FAILURE() << id.error().message();
      return -2;
    }
    const LogSearchResult r = waitFind(h, *id);
    EXPECT_EQ(r.Error, "");
    return r.Offset;
  }
  LogCountResult waitCount(uint64_t h, uint64_t id) { return testing::waitCount(store_, h, id); }

  LogStore store_;
};

TEST_F(PatternSearch, CountsOrdinalsAndFindsAgreeWithLineByLineRe2) {
  const std::string content = fixture();
  const uint64_t h = store_.Open(makeLog("p.log", content))->Handle;
  const int64_t size = int64_t(content.size());
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.pattern) + (c.regex ? " regex" : "") + (c.matchCase ? " case" : ""));
    const std::vector<int64_t> want = oracle(c.pattern, c.regex, c.matchCase, content);
    ASSERT_FALSE(want.empty());

    Result<uint64_t> id = store_.StartCountPattern(h, c.pattern, c.regex, c.matchCase);
    ASSERT_TRUE(id.ok()) << id.error().message();
    const LogCountResult total = waitCount(h, *id);
    EXPECT_EQ(total.Error, "");
    EXPECT_EQ(total.Total, int64_t(want.size()));

    // Offsets around both boundaries, the ends, and the matches there.
    std::vector<int64_t> offsets = {0, 1, size - 1, size};
    for (int64_t b : {MiB, 2 * MiB})
      for (int64_t d = -40; d <= 40; d += 3) offsets.push_back(b + d);
    for (int64_t o : offsets) {
      auto after = std::lower_bound(want.begin(), want.end(), o);
      const int64_t next = after == want.end() ? -1 : *after;
      const int64_t prev = after == want.begin() ? -1 : *(after - 1);
      // A find starts only below the size, so an empty match at the very
      // end is found backward and counted, never found forward from there.
      EXPECT_EQ(findNow(h, c, o, false), o < size ? next : -1) << "forward from " << o;
      EXPECT_EQ(findNow(h, c, o, true), prev) << "backward from " << o;
      if (next >= 0 && next < size) {
        Result<LogCountResult> r = store_.PollCount(h, *id, next);
        ASSERT_TRUE(r.ok()) << r.error().message();
        EXPECT_EQ(r->Ordinal, int64_t(after - want.begin()) + 1) << "ordinal of " << next;
      }
    }
    // Wrapping is the page's: past the last match forward finds nothing,
    // and a find from the start then finds the first.
    EXPECT_EQ(findNow(h, c, want.back() + 1, false), -1);
    EXPECT_EQ(findNow(h, c, 0, false), want.front());
    EXPECT_EQ(findNow(h, c, 0, true), -1);
  }
}

TEST_F(PatternSearch, MatchCaseDiffersFromThePlainFind) {
  const uint64_t h = store_.Open(makeLog("c.log", "error Error ERROR\nERROR\n"))->Handle;
  const Case exact{"ERROR", false, true};
  EXPECT_EQ(findNow(h, exact, 0, false), 12);
  Result<uint64_t> plain = store_.StartFind(h, "ERROR", 0, false);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(waitFind(h, *plain).Offset, 0);
  Result<uint64_t> id = store_.StartCountPattern(h, "ERROR", false, true);
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(waitCount(h, *id).Total, 2);
}

TEST_F(PatternSearch, InvalidExpressionAndOtherEncodingsFailTheStart) {
  const uint64_t h = store_.Open(makeLog("e.log", "abc\n"))->Handle;
  for (bool count : {false, true}) {
    Result<uint64_t> r = count ? store_.StartCountPattern(h, "(abc", true, false)
                               : store_.StartFindPattern(h, "(abc", true, false, 0, false);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "missing ): (abc");
    r = count ? store_.StartCountPattern(h, "", true, true) : store_.StartFindPattern(h, "", false, true, 0, false);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "search text must be 1 to 524288 bytes");
  }
  ASSERT_TRUE(store_.SetEncoding(h, "latin1").ok());
  Result<uint64_t> r = store_.StartFindPattern(h, "a.c", true, false, 0, false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "regular expressions need a UTF-8 log");
  r = store_.StartCountPattern(h, "abc", false, true);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "match case needs a UTF-8 log");
  // The plain options still search the encoded log.
  r = store_.StartCountPattern(h, "ABC", false, false);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(waitCount(h, *r).Total, 1);
}

TEST_F(PatternSearch, CancelledJobsAreNoLongerActive) {
  const uint64_t h = store_.Open(makeLog("x.log", std::string(size_t(4 * MiB), 'a')))->Handle;
  Result<uint64_t> count = store_.StartCountPattern(h, "a+b", true, false);
  ASSERT_TRUE(count.ok());
  EXPECT_FALSE(store_.CancelCount(h, *count));
  Result<LogCountResult> cr = store_.PollCount(h, *count, -1);
  ASSERT_FALSE(cr.ok());
  EXPECT_EQ(cr.error().message(), "count is no longer active");
  Result<uint64_t> find = store_.StartFindPattern(h, "a+b", true, false, 0, false);
  ASSERT_TRUE(find.ok());
  EXPECT_FALSE(store_.CancelFind(h, 0));
  Result<LogSearchResult> fr = store_.PollFind(h, *find);
  ASSERT_FALSE(fr.ok());
  EXPECT_EQ(fr.error().message(), "search is no longer active");
}

}  // namespace
}  // namespace tavlo::testing
