// Checks the generated folding table against RE2 for every code point below
// U+20000, and that nothing above folds into that range.
#include "matcher/fold.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <set>
#include <string>

#include "base/utf8.h"

namespace tavlo {
namespace {

std::string encode(char32_t r) {
  std::string s;
  utf8::AppendRune(s, r);
  return s;
}

RE2::Options quiet() {
  RE2::Options o;
  o.set_log_errors(false);
  return o;
}

bool isSurrogate(char32_t c) {
  return c >= 0xD800 && c <= 0xDFFF;
}

// Every character below U+20000, one per line.
const std::string& allCharacters() {
  static const std::string s = [] {
    std::string out;
    for (char32_t c = 0; c < 0x20000; ++c) {
      if (isSurrogate(c) || c == '\n') continue;
      out += encode(c);
      out += '\n';
    }
    return out;
  }();
  return s;
}

TEST(FoldTable, OrbitsAreExactlyWhatRE2MatchesUnderCaseFolding) {
  for (char32_t c = 0; c < 0x20000; ++c) {
    if (isSurrogate(c)) continue;
    const std::vector<char32_t> orbit = matcher_detail::FoldOrbit(c);
    RE2 re("((?i:" + RE2::QuoteMeta(encode(c)) + "))", quiet());
    ASSERT_TRUE(re.ok());
    if (orbit.size() == 1) {
      // Cheap proof of a lone character: the smallest and the largest string
      // the pattern can match are both the character itself.
      std::string lo, hi;
      ASSERT_TRUE(re.PossibleMatchRange(&lo, &hi, 8));
      ASSERT_EQ(lo, encode(c)) << std::hex << static_cast<uint32_t>(c);
      ASSERT_EQ(hi, encode(c)) << std::hex << static_cast<uint32_t>(c);
      continue;
    }
    std::set<char32_t> seen;
    re2::StringPiece rest(allCharacters());
    std::string m;
    while (RE2::FindAndConsume(&rest, re, &m)) seen.insert(utf8::DecodeRune(m).rune);
    ASSERT_EQ(std::vector<char32_t>(seen.begin(), seen.end()), orbit) << std::hex << static_cast<uint32_t>(c);
  }
}

TEST(FoldTable, NothingAboveThePlanesScannedFoldsIntoThem) {
  RE2 re("(?i:[\\x{20000}-\\x{10FFFF}])", quiet());
  ASSERT_TRUE(re.ok());
  EXPECT_FALSE(RE2::PartialMatch(allCharacters(), re));
  EXPECT_EQ(matcher_detail::FoldOrbit(0x20000), std::vector<char32_t>{0x20000});
}

TEST(FoldTable, KnownOrbits) {
  using V = std::vector<char32_t>;
  EXPECT_EQ(matcher_detail::FoldOrbit('k'), (V{'K', 'k', 0x212A}));
  EXPECT_EQ(matcher_detail::FoldOrbit(0x17F), (V{'S', 's', 0x17F}));
  EXPECT_EQ(matcher_detail::FoldOrbit(0xDF), (V{0xDF, 0x1E9E}));
  EXPECT_EQ(matcher_detail::FoldOrbit(0x3C2), (V{0x3A3, 0x3C2, 0x3C3}));
  EXPECT_EQ(matcher_detail::FoldOrbit(0x130), (V{0x130}));
  EXPECT_EQ(matcher_detail::FoldOrbit(0x131), (V{0x131}));
  EXPECT_EQ(matcher_detail::FoldOrbit('1'), (V{'1'}));
}

}  // namespace
}  // namespace tavlo
