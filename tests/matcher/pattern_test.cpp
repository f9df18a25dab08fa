// Pattern against an oracle built differently: RE2::GlobalReplace over each
// line marks every match it replaces, which yields the non-overlapping
// sequence grep-like tools count. Texts are cut into blocks of many sizes the
// way the log store reads them, so matches land on every block boundary.
#include "matcher/pattern.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace tavlo {
namespace {

using Starts = std::vector<size_t>;

// Starts of the matches of an expression, line by line; the empty line after a
// final line feed is no line.
Starts oracleRegex(const std::string& pattern, bool matchCase, std::string_view text) {
  RE2::Options options;
  options.set_log_errors(false);
  options.set_case_sensitive(matchCase);
  RE2 re(pattern, options);
  EXPECT_TRUE(re.ok()) << re.error();
  Starts out;
  size_t ls = 0;
  while (ls < text.size()) {
    size_t le = text.find('\n', ls);
    if (le == std::string_view::npos) le = text.size();
    // The marker byte never occurs in the texts; each one precedes a match.
    std::string line(text.substr(ls, le - ls));
    RE2::GlobalReplace(&line, re, "\x01\\0");
    size_t markers = 0;
    for (size_t i = 0; i < line.size(); ++i)
      if (line[i] == '\x01') out.push_back(ls + i - markers++);
    ls = le + 1;
  }
  return out;
}

// Overlapping starts of an exact literal.
Starts oracleExact(const std::string& literal, std::string_view text) {
  Starts out;
  for (size_t at = text.find(literal); at != std::string_view::npos; at = text.find(literal, at + 1)) out.push_back(at);
  return out;
}

// Match starts as the store sees them: blocks of size `block`, each read with
// the pattern's context on both sides, counting starts inside the block.
Starts blockwise(const Pattern& p, std::string_view text, size_t block) {
  Starts out;
  for (size_t b = 0; b < text.size(); b += block) {
    const size_t pre = std::min(b, p.LookBehind());
    const size_t end = std::min(text.size(), b + block - 1 + p.MaxMatchBytes());
    const std::string_view window = text.substr(b - pre, end - (b - pre));
    // The last block also takes an empty match at the very end.
    const size_t limit = pre + std::min(block, text.size() - b) + (b + block >= text.size() ? 1 : 0);
    // Collect starts through FindLast walking down from the limit, and check
    // them against the Scan of the same block.
    const Matcher::BlockScan s = p.Scan(window, pre, limit);
    Starts here;
    for (size_t at = p.Find(window, pre); at != Pattern::npos && at < limit; at = p.Find(window, at + 1))
      here.push_back(b - pre + at);
    EXPECT_EQ(s.count, here.size()) << "block " << b;
    if (!here.empty()) {
      EXPECT_EQ(b - pre + s.last, here.back());
    }
    out.insert(out.end(), here.begin(), here.end());
  }
  return out;
}

constexpr std::string_view kText =
    "2024-01-02 ERROR disk full on /dev/sda1\n"
    "2024-01-02 warn retry 3 of 5\n"
    "\n"
    "error: café straße STRASSE Straße ΣΊΣΥΦΟΣ σίσυφος\n"
    "xxaxx aaaa abcabc ABC\n"
    "Kelvin \xE2\x84\xAA kelvin KELVIN ſ S s\n"
    "timeout=30s Timeout TIMEOUT time-out\n"
    "  indented line ending in spaces  \n"
    "last line without feed ERROR";

struct RegexCase {
  const char* pattern;
  bool matchCase;
};

const RegexCase kRegexCases[] = {
    {"error", false},
    {"error", true},
    {"ERROR", true},
    {"^error", false},
    {"^\\d{4}-\\d\\d", false},
    {"\\d{4}-\\d\\d", true},
    {"ERROR$", false},
    {"spaces  $", true},
    {"^$", false},
    {"^", false},
    {"$", true},
    {".", false},
    {"x*", false},
    {"a*", true},
    {"a|b", false},
    {"abc|ABC", true},
    {"(?:warn|error)\\s+\\w+", false},
    {"time(out|-out)", false},
    {"[0-9]+", true},
    {"[A-Z]{3,}", true},
    {"[A-Z]{3,}", false},
    {"café", false},
    {"CAFÉ", false},
    {"CAFÉ", true},
    {"straße", false},
    {"STRASSE", false},
    {"σίσυφος", false},
    {"σίσυφος", true},
    {"Σ", false},
    {"Σ", true},
    {"ς", false},
    {"k", false},
    {"\xE2\x84\xAA", true},
    {"s", false},
    {"\\bs\\b", false},
    {"ſ", true},
    {"a.c", false},
    {"e.*e", false},
    {"disk (full|empty)", false},
    {"(?i)ERROR", true},
    {"\\n", false},
    {"\\p{Greek}+", false},
    {"[^ ]+$", false},
    {"o?", false},
    // Classes that take a line feed: whatever searches the whole text at
    // once must still match line by line.
    {"[^x]{3}", false},
    {"\\s\\S", false},
    {"\\d\\s+\\w", true},
};

TEST(PatternRegexTest, MatchesOracleThroughEveryBlockSize) {
  for (const RegexCase& c : kRegexCases) {
    SCOPED_TRACE(std::string(c.pattern) + (c.matchCase ? " (match case)" : ""));
    Result<Pattern> p = Pattern::Compile(c.pattern, true, c.matchCase);
    ASSERT_TRUE(p) << p.error().message();
    EXPECT_TRUE(p->Regex());
    const Starts want = oracleRegex(c.pattern, c.matchCase, kText);
    EXPECT_EQ(p->Scan(kText, 0, kText.size() + 1).count, want.size());
    for (size_t block : {size_t(1), size_t(2), size_t(3), size_t(7), size_t(16), size_t(41), kText.size()})
      EXPECT_EQ(blockwise(*p, kText, block), want) << "block " << block << " strategy " << p->Strategy();
    // FindLast before every position agrees with the oracle.
    for (size_t before = 0; before <= kText.size(); ++before) {
      size_t last = Pattern::npos;
      for (size_t s : want)
        if (s < before) last = s;
      ASSERT_EQ(p->FindLast(kText, before), last) << "before " << before;
    }
  }
}

TEST(PatternRegexTest, ChoosesHowToFindCandidateLines) {
  const struct {
    const char* pattern;
    const char* strategy;
  } cases[] = {
      {"error", "regex-prefilter"},
      {"disk (full|empty)", "regex-prefilter"},
      {"warn|error", "regex-prefilter"},
      {"^\\d{4}-\\d\\d", "regex-block"},
      {".", "regex-block"},
      {"x*", "regex-lines"},      // matches empty text, so every line
      {"\\A\\d+", "regex-lines"},  // the start of the text is not a line start for a whole-text search
      {"time(out|-out)", "regex-prefilter"},
      {"code=5\\d\\d", "regex-prefilter"},  // ten atoms, one string they all hold
  };
  for (const auto& c : cases) {
    Result<Pattern> p = Pattern::Compile(c.pattern, true, false);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->Strategy(), c.strategy) << c.pattern;
  }
}

TEST(PatternRegexTest, InvalidExpressionGivesRe2Message) {
  const struct {
    const char* pattern;
    const char* message;
  } cases[] = {
      {"(abc", "missing ): (abc"},
      {"a)", "unexpected ): a)"},
      {"[z-a]", "invalid character class range: z-a"},
      {"x**", "bad repetition operator: **"},
      {"\\", "trailing \\"},
  };
  for (const auto& c : cases) {
    Result<Pattern> p = Pattern::Compile(c.pattern, true, false);
    ASSERT_FALSE(p) << c.pattern;
    EXPECT_EQ(p.error().message(), c.message);
  }
  EXPECT_EQ(Pattern::Compile("", true, true).error().message(), "search text must be 1 to 524288 bytes");
  EXPECT_EQ(Pattern::Compile("a\xff", true, false).error().message(), "search text is not valid UTF-8");
}

TEST(PatternRegexTest, LineCutAtTheWindowEdgesOfTheText) {
  // The text's ends are line ends: a block that starts mid-line sees the
  // part of the line the caller gave it.
  Result<Pattern> p = Pattern::Compile("^ab", true, false);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Find("xxab\nab", 0), 5U);
  EXPECT_EQ(p->Find("xxab\nab", 2), 5U);
  EXPECT_EQ(p->Scan("ab", 0, 2).count, 1U);
}

TEST(PatternExactTest, MatchesOracleThroughEveryBlockSize) {
  const char* literals[] = {"ERROR", "error", "a", "aa",           "xx",      "Straße", "STRASSE",
                            "Σ",     "ς",     "e", "\xE2\x84\xAA", "2024-01", "  \n",   "in spaces  \nlast"};
  for (const char* lit : literals) {
    SCOPED_TRACE(lit);
    Result<Pattern> p = Pattern::Compile(lit, false, true);
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->Regex());
    EXPECT_EQ(p->LookBehind(), 0U);
    const Starts want = oracleExact(lit, kText);
    for (size_t block : {size_t(1), size_t(2), size_t(5), size_t(64), kText.size()})
      EXPECT_EQ(blockwise(*p, kText, block), want) << "block " << block;
    for (size_t before = 0; before <= kText.size(); ++before) {
      size_t last = Pattern::npos;
      for (size_t s : want)
        if (s < before) last = s;
      ASSERT_EQ(p->FindLast(kText, before), last) << "before " << before;
    }
  }
}

TEST(PatternExactTest, EveryLengthAndPosition) {
  // Shifts the literal through a buffer so every anchor offset meets the
  // edges of the text.
  const std::string lit = "qXzqXzq";
  for (size_t len = 1; len <= lit.size(); ++len) {
    const std::string q = lit.substr(0, len);
    Result<Pattern> p = Pattern::Compile(q, false, true);
    ASSERT_TRUE(p);
    for (size_t at = 0; at < 40; ++at) {
      std::string text(40 + len, 'q');
      text.replace(at, len, q);
      std::string upper = text;
      for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
      EXPECT_EQ(p->Count(text, text.size()), oracleExact(q, text).size()) << q << " at " << at;
      EXPECT_EQ(p->Count(upper, upper.size()), oracleExact(q, upper).size()) << q << " at " << at;
    }
  }
}

TEST(PatternFoldTest, PlainTextIgnoringCaseIsTheMatcher) {
  Result<Pattern> p = Pattern::Compile("aa", false, false);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Count("aAaa", 4), 3U);
  EXPECT_EQ(p->Scan("aAaa", 1, 4).count, 2U);
  EXPECT_EQ(p->Scan("aAaa", 1, 4).last, 2U);
  EXPECT_EQ(p->MaxMatchBytes(), 8U);
  Result<Pattern> exact = Pattern::Compile("aa", false, true);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->Count("aAaa", 4), 1U);
}

// Counts from ripgrep on a fixture, where it is installed. Patterns that use
// \d, \w, \s or \b are left out: ripgrep reads those as Unicode classes, RE2
// as ASCII ones. So are patterns that match empty text anywhere in a line:
// ripgrep 13 counts those inside multi-byte characters and misses the one at
// the end of a file without a final line feed (later versions agree with
// us); the fixture ends in a line feed for the same reason.
TEST(PatternRipgrepTest, CountsEqualRipgrep) {
  // The shell finds rg on PATH; the command line is the test's own.
  if (std::system("rg --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "rg is not installed";  // NOLINT(cert-env33-c)
  const std::filesystem::path dir = std::filesystem::temp_directory_path();
  const std::filesystem::path file = dir / ("tavlo_pattern_rg_" + std::to_string(::getpid()) + ".log");
  {
    std::ofstream out(file, std::ios::binary);
    out << kText << '\n';
  }
  const std::string text = std::string(kText) + "\n";
  for (const RegexCase& c : kRegexCases) {
    const std::string pat = c.pattern;
    if (pat.find("\\d") != std::string::npos || pat.find("\\w") != std::string::npos ||
        pat.find("\\s") != std::string::npos || pat.find("\\b") != std::string::npos || pat == "\\n" || pat == "x*" ||
        pat == "a*" || pat == "o?")
      continue;
    Result<Pattern> p = Pattern::Compile(pat, true, c.matchCase);
    ASSERT_TRUE(p);
    std::string cmd = "rg --no-config --count-matches ";
    cmd += c.matchCase ? "-s" : "-i";
    cmd += " -e '" + pat + "' '" + file.string() + "'";
    FILE* f = popen(cmd.c_str(), "r");  // NOLINT(cert-env33-c)
    ASSERT_NE(f, nullptr);
    char buf[64] = {};
    const size_t got = std::fread(buf, 1, sizeof buf - 1, f);
    pclose(f);
    const uint64_t rg = got ? std::stoull(std::string(buf, got)) : 0;
    EXPECT_EQ(p->Count(text, text.size() + 1), rg) << pat << (c.matchCase ? " (match case)" : "");
  }
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace tavlo
