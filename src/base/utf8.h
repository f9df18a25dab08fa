// UTF-8 helpers with the decoding rules every part of Tavlo agrees on: a byte
// that does not start a valid, shortest-form sequence of a scalar value decodes
// as U+FFFD with width 1, so invalid input always makes progress byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavlo::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;
inline constexpr std::string_view kReplacementUTF8 = "\xEF\xBF\xBD";

struct Decoded {
  char32_t rune;  // kReplacement for an invalid byte
  int size;       // bytes consumed; 0 only for empty input
};

// Decodes the first code point of s.
Decoded DecodeRune(std::string_view s);
// Decodes the last code point of s (size counts back from the end).
Decoded DecodeLastRune(std::string_view s);

// Appends the UTF-8 form of r (surrogates and out-of-range become U+FFFD).
void AppendRune(std::string& out, char32_t r);

bool Valid(std::string_view s);

// Replaces each maximal run of invalid bytes by one U+FFFD.
std::string ToValid(std::string_view s);

// Number of code points, an invalid byte counting as one.
size_t RuneCount(std::string_view s);

// True for a byte that cannot start a sequence (a continuation byte).
inline bool IsContinuation(unsigned char b) {
  return (b & 0xC0) == 0x80;
}

// Whether r is a printable character in the sense of Go's strconv.IsPrint:
// letters, marks, numbers, punctuation, symbols and the ASCII space. Spacing
// other than U+0020, format characters, controls, surrogates, private use and
// noncharacters are not printable. Unassigned code points are treated as
// printable outside the ranges known here.
bool IsPrint(char32_t r);

}  // namespace tavlo::utf8
