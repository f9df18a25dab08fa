/*
 * Exercises the UTF-8 helpers on single runes, the last rune of a string, whole-string repair and
 * counting. Every invalid sequence in these cases decodes to kReplacement with size 1, so a
 * scanner moves on by one byte, while a genuine U+FFFD in the input decodes with its full three
 * bytes.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

namespace tavlo::utf8 {
namespace {

TEST(Utf8, DecodeRejectsOverlongSurrogatesAndTruncation) {
  struct Case {
    std::string in;
    char32_t rune;
    int size;
  };
  // Each invalid form is rejected at its first byte with size 1, instead of skipping the whole
  // would-be sequence.
  const Case cases[] = {
      {"A", 'A', 1},
      {"\xc3\xa9", 0xE9, 2},
      {"\xe2\x84\xaa", 0x212A, 3},
      {"\xf0\x9f\x98\x80", 0x1F600, 4},
      {"\xc0\xaf", kReplacement, 1},          // overlong '/'
      {"\xe0\x80\xaf", kReplacement, 1},      // overlong
      {"\xed\xa0\x80", kReplacement, 1},      // surrogate
      {"\xf4\x90\x80\x80", kReplacement, 1},  // past U+10FFFF
      {"\xe2\x84", kReplacement, 1},          // truncated
      {"\x80", kReplacement, 1},              // lone continuation
      {"\xef\xbf\xbd", kReplacement, 3},      // a real U+FFFD
  };
  for (const auto& c : cases) {
    Decoded d = DecodeRune(c.in);
    EXPECT_EQ(d.rune, c.rune) << c.in;
    EXPECT_EQ(d.size, c.size) << c.in;
  }
}

TEST(Utf8, DecodeLastRune) {
  EXPECT_EQ(DecodeLastRune("ab\xc3\xa9").rune, 0xE9u);
  EXPECT_EQ(DecodeLastRune("ab\xc3\xa9").size, 2);
  EXPECT_EQ(DecodeLastRune("a\xa9").size, 1);
  EXPECT_EQ(DecodeLastRune("a\xa9").rune, kReplacement);
}

TEST(Utf8, ToValidReplacesEachRunOnce) {
  EXPECT_EQ(ToValid("ok"), "ok");
  // The two adjacent bad bytes \xff\xfe become a single U+FFFD. The literal is split because a
  // following b would otherwise extend the \xfe hex escape.
  EXPECT_EQ(ToValid("a\xff\xfe"
                    "b\x80"),
            "a\xef\xbf\xbd"
            "b\xef\xbf\xbd");
  EXPECT_TRUE(Valid("caf\xc3\xa9"));
  EXPECT_FALSE(Valid("caf\xc3"));
}

TEST(Utf8, RuneCountCountsInvalidBytesSingly) {
  EXPECT_EQ(RuneCount(""), 0u);
  // "stra", then ß as two bytes, then "e": 7 bytes but 6 runes. The split keeps e out of the \x9f
  // escape.
  EXPECT_EQ(RuneCount("stra\xc3\x9f"
                      "e"),
            6u);
  // Unlike ToValid, RuneCount counts each invalid byte as its own rune, so two bad bytes count 2.
  EXPECT_EQ(RuneCount("\xff\xff"), 2u);
}

}  // namespace
}  // namespace tavlo::utf8
