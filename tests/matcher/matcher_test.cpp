/*
 * Tests Matcher directly on hand-made queries and texts. They check the query limits and refusals
 * at compile time, match starts for case-insensitive examples, and match lengths. They also cover
 * the inclusive start of Find against the exclusive bound of FindLast and Scan, copying, and which
 * strategy a query gets. Two helpers support them: compile builds a Matcher, and starts lists
 * every match start by calling Find repeatedly.
 */
#include "matcher/matcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavlo {
namespace {

// A failed compile is recorded as a non-fatal test failure, so each query passed in here is
// expected to compile.
Matcher compile(std::string_view query) {
  Result<Matcher> m = Matcher::Compile(query);
  EXPECT_TRUE(m.ok()) << m.error().message();
  return std::move(m).value();
}

std::vector<size_t> starts(const Matcher& m, std::string_view text) {
  std::vector<size_t> out;
  // Resuming at p + 1 rather than after the match lists overlapping matches too, e.g. "aa" in
  // "aaaa" gives 0, 1, 2.
  for (size_t p = m.Find(text, 0); p != Matcher::npos; p = m.Find(text, p + 1)) out.push_back(p);
  return out;
}

using Starts = std::vector<size_t>;

TEST(Matcher, SearchTextLengthMustBe1To524288Bytes) {
  // Zero bytes and one byte over kMaxQueryBytes lie just outside the allowed range, and both get
  // the same message.
  for (size_t len : {size_t{0}, Matcher::kMaxQueryBytes + 1}) {
    Result<Matcher> m = Matcher::Compile(std::string(len, 'a'));
    ASSERT_FALSE(m.ok()) << len;
    EXPECT_EQ(m.error().message(), "search text must be 1 to 524288 bytes");
  }
  std::string longest(Matcher::kMaxQueryBytes, 'x');
  longest.back() = 'Y';
  Matcher m = compile(longest);
  EXPECT_EQ(m.MaxMatchBytes(), 4 * Matcher::kMaxQueryBytes);
  // The run of max-1 'X' followed by 'y' matches the query only under case folding, starting after
  // the two 'z' bytes at offset 2, exactly once.
  std::string text = "zz" + std::string(Matcher::kMaxQueryBytes - 1, 'X') + "y";
  EXPECT_EQ(m.Find(text, 0), 2u);
  EXPECT_EQ(m.Count(text, text.size()), 1u);
}

TEST(Matcher, InvalidUtf8SearchTextIsRefused) {
  // A lone 0xff, a truncated sequence, an overlong encoding, a code point above U+10FFFF and a
  // stray continuation byte.
  for (std::string_view q : {"\xff", "ab\xc3", "\xc0\xaf", "\xf4\x90\x80\x80", "\x80x"}) {
    Result<Matcher> m = Matcher::Compile(q);
    ASSERT_FALSE(m.ok()) << q;
    EXPECT_EQ(m.error().message(), "search text is not valid UTF-8");
  }
}

TEST(Matcher, MaxMatchBytesIsFourPerCharacter) {
  EXPECT_EQ(compile("a").MaxMatchBytes(), 4u);
  // The bound counts characters, not bytes: "straße" has six characters and seven bytes, giving
  // 24.
  EXPECT_EQ(compile("straße").MaxMatchBytes(), 24u);
  EXPECT_EQ(compile("\xf0\x9f\x98\x80").MaxMatchBytes(), 4u);
}

TEST(Matcher, ExamplesAgreeWithCaseFolding) {
  struct Case {
    std::string query, text;
    Starts want;
  };
  const Case cases[] = {
      {"ERROR", "error Error ERROR eRrOr ERR0R", {0, 6, 12, 18}},
      {"a.b", "axb a.b A.B a\\.b", {4, 8}},
      {"aa", "aaaa", {0, 1, 2}},
      {"aba", "ababa", {0, 2}},
      {"k", "k K \u212A", {0, 2, 4}},
      {"\u212A", "kK", {0, 1}},
      {"s", "s S \u017F", {0, 2, 4}},
      {"straße", "STRASSE Straße STRAẞE stra\u017Fe", {8, 16}},
      {"ss", "ß ẞ", {}},
      {"σ", "Σ σ ς", {0, 3, 6}},
      {"å", "Å å \u212B", {0, 3, 6}},
      {"i", "İ ı I i", {6, 8}},
      {"ı", "İ ı I i", {3}},
      {"é", "É é e", {0, 3}},
      {"line\nfeed", "LINE\nFEED line feed", {0}},
      {std::string("a\0b", 3), std::string("A\0B a b", 7), {0}},
      {"Error",
       "\xff"
       "error\xc3 \xe2\x84",
       {1}},
      {"x", "", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(starts(compile(c.query), c.text), c.want) << c.query << " in " << c.text;
  }
}

TEST(Matcher, MatchLengthFollowsTheCharactersMatched) {
  Matcher m = compile("kiss");
  const std::string text = "\u212Ai\u017F\u017F kiss";
  EXPECT_EQ(m.Find(text, 0), 0u);
  // The Kelvin sign (3 bytes), 'i' and two long s (2 bytes each) make 8 bytes. The plain "kiss"
  // starts at 9 and is 4 bytes.
  EXPECT_EQ(m.MatchLength(text, 0), 8u);
  EXPECT_EQ(m.MatchLength(text, 9), 4u);
  EXPECT_EQ(m.MatchLength(text, 1), 0u);
  EXPECT_EQ(m.MatchLength(text, text.size() + 1), 0u);
}

TEST(Matcher, FindFromAMatchReturnsItAndFindLastReturnsThePreviousOne) {
  Matcher m = compile("needle");
  const std::string text = "a needle, NEEDLE and Needle";
  const Starts all = starts(m, text);
  ASSERT_EQ(all, (Starts{2, 10, 21}));
  // Find includes its starting position, while FindLast only looks at starts before its bound, so
  // 10 gives 10 forward but 2 backward.
  EXPECT_EQ(m.Find(text, 10), 10u);
  EXPECT_EQ(m.Find(text, 11), 21u);
  EXPECT_EQ(m.Find(text, 22), Matcher::npos);
  EXPECT_EQ(m.Find(text, text.size() + 5), Matcher::npos);
  EXPECT_EQ(m.FindLast(text, 10), 2u);
  EXPECT_EQ(m.FindLast(text, 11), 10u);
  EXPECT_EQ(m.FindLast(text, 2), Matcher::npos);
  EXPECT_EQ(m.FindLast(text, text.size()), 21u);
}

TEST(Matcher, MatchesMustEndInsideTheText) {
  Matcher m = compile("straße");
  // A match whose last bytes would lie beyond the text is not reported, even when its prefix fits.
  EXPECT_EQ(m.Find("xx stra\xc3", 0), Matcher::npos);
  EXPECT_EQ(m.Find("xx stra\xc3\x9f", 0), Matcher::npos);
  EXPECT_EQ(m.Find("xx stra\xc3\x9f"
                   "e",
                   0),
            3u);
}

TEST(Matcher, ScanCountsStartsBelowTheLimitAndReportsTheLast) {
  Matcher m = compile("ab");
  const std::string text = "ab ab ab";
  // Starts at the limit are excluded: limit 6 leaves out the match at 6, and limit 7 takes it in.
  Matcher::BlockScan s = m.Scan(text, 6);
  EXPECT_EQ(s.count, 2u);
  EXPECT_EQ(s.last, 3u);
  s = m.Scan(text, 7);
  EXPECT_EQ(s.count, 3u);
  EXPECT_EQ(s.last, 6u);
  s = m.Scan(text, 0);
  EXPECT_EQ(s.count, 0u);
  EXPECT_EQ(s.last, Matcher::npos);
}

TEST(Matcher, CopiesShareTheCompiledProgram) {
  Matcher a = compile("Timeout");
  Matcher b = a;
  EXPECT_EQ(b.Count("timeout TIMEOUT", 100), 2u);
  EXPECT_EQ(a.Strategy(), b.Strategy());
}

TEST(Matcher, AsciiTextWithoutKOrSTakesTheAsciiPath) {
  EXPECT_EQ(compile("ERROR").Strategy().substr(0, 6), "ascii-");
  EXPECT_EQ(compile("Timeout").Strategy().substr(0, 6), "ascii-");
  // "status" contains s, whose orbit includes the long s, so it leaves the ASCII path.
  EXPECT_EQ(compile("status").Strategy().substr(0, 5), "fold-");
  EXPECT_EQ(compile("straße").Strategy().substr(0, 5), "fold-");
}

}  // namespace
}  // namespace tavlo
