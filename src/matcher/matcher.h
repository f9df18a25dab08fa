// Case-insensitive literal matching for log search and counting.
//
// The log store streams a log through this matcher in blocks of about 1 MiB:
// it compiles the user's search text once with Matcher::Compile, then asks each
// block for the first match at or after a position (Find), the last match
// before a position (FindLast), or the number of matches that start below a
// limit (Scan/Count). The matcher never sees more than one block, so the caller
// owns block boundaries: it reads MaxMatchBytes()-1 bytes past the end of each
// block and counts only matches that start inside the block, which makes every
// match that starts in a block end inside what was read, and counts each match
// exactly once.
//
// Semantics are those of RE2 compiling "(?i:" + escaped text + ")": the text is
// taken literally, and each character also matches every character of its
// Unicode simple case-folding orbit (k K U+212A, s S U+017F, Σ σ ς, ß U+1E9E),
// whose UTF-8 forms can differ in length. Matching works on bytes, so invalid
// UTF-8 in the searched text never matches anything but can sit next to a
// match. Matches can overlap: a search resumes one character after each match
// start, so "aa" occurs three times in "aaaa".
//
// Find is the only search primitive; the rest is built on it. It scans with a
// vector prefilter for the rarest one or two bytes of the text (AVX2 or SSE2,
// chosen at run time) and verifies each candidate in both directions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "base/error.h"

namespace tavlo {

namespace matcher_detail {
struct Program;
}

class Matcher {
 public:
  static constexpr size_t npos = std::string_view::npos;
  // Longest search text in bytes.
  static constexpr size_t kMaxQueryBytes = 524288;

  // Fails with "search text must be 1 to 524288 bytes" for an empty or too long
  // text, and with "search text is not valid UTF-8" for text RE2 would refuse.
  static Result<Matcher> Compile(std::string_view query);

  // Start of the first match that starts at or after from and ends within
  // text, or npos.
  size_t Find(std::string_view text, size_t from) const;

  // Length in bytes of the match that starts exactly at start, or 0 when none
  // starts there.
  size_t MatchLength(std::string_view text, size_t start) const;

  // Start of the last match that starts before `before` and ends within text,
  // or npos.
  size_t FindLast(std::string_view text, size_t before) const;

  struct BlockScan {
    uint64_t count = 0;  // matches that start below the limit
    size_t last = npos;  // start of the last of them
  };
  // All matches that start below limit and end within text.
  BlockScan Scan(std::string_view text, size_t limit) const;
  uint64_t Count(std::string_view text, size_t limit) const { return Scan(text, limit).count; }

  // An upper bound for the length of any match: 4 bytes per character of the
  // search text. Blocks overlap by this minus one byte.
  size_t MaxMatchBytes() const { return maxMatchBytes_; }

  // Name of the scanning strategy picked for this text, for benchmarks and
  // diagnostics ("ascii-avx2", "fold-sse2", ...).
  std::string_view Strategy() const;

 private:
  explicit Matcher(std::shared_ptr<const matcher_detail::Program> program, size_t maxMatchBytes)
      : program_(std::move(program)), maxMatchBytes_(maxMatchBytes) {}

  // Immutable after Compile; copies of a Matcher share it across threads.
  std::shared_ptr<const matcher_detail::Program> program_;
  size_t maxMatchBytes_ = 0;
};

}  // namespace tavlo
