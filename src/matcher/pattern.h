// Search patterns beyond the case-insensitive literal: the same literal with
// letter case respected, and RE2 regular expressions.
//
// A Pattern keeps the block contract of Matcher (Find from a position,
// FindLast before one, Scan of match starts below a limit) so the log store
// streams it the same way. The two literal forms behave exactly as Matcher
// does, overlapping matches included: "aa" occurs three times in "aaaa".
//
// A regular expression matches like grep: line by line, never across a line
// feed, with ^ and $ at the ends of each line. Within a line matches are taken
// leftmost-first and do not overlap; each search resumes at the end of the
// previous match, and an empty match right where the previous one ended is
// skipped by moving one character on. That is the sequence `rg
// --count-matches` counts, and a match's ordinal is its place in it.
//
// Because a match depends on its whole line, a regular expression needs the
// text around a block: the caller passes up to LookBehind() bytes before the
// block and MaxMatchBytes() - 1 after it. The start and the end of the text
// are taken as line boundaries, so a line longer than that window is matched
// as if cut there.
//
// Where the expression names literals one of which every match contains, those
// are found with the vector matcher and only the lines they sit on are handed
// to RE2; without such a literal RE2 runs over every line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "base/error.h"
#include "matcher/matcher.h"

namespace tavlo {

namespace pattern_detail {
struct Program;
}

class Pattern {
 public:
  static constexpr size_t npos = Matcher::npos;
  // Context a regular expression is given on either side of a block.
  static constexpr size_t kLineWindow = 65536;

  // Fails like Matcher::Compile for a bad length or invalid UTF-8, and with
  // RE2's own message ("missing ): (abc") for an invalid expression.
  static Result<Pattern> Compile(std::string_view text, bool regex, bool matchCase);

  // Start of the first match that starts at or after from, or npos.
  size_t Find(std::string_view text, size_t from) const;
  // Start of the last match that starts before `before`, or npos.
  size_t FindLast(std::string_view text, size_t before) const;
  // Matches that start in [from, limit). For a regular expression, from must
  // be a line start or lie in the first line of text.
  Matcher::BlockScan Scan(std::string_view text, size_t from, size_t limit) const;
  uint64_t Count(std::string_view text, size_t limit) const { return Scan(text, 0, limit).count; }

  // Bytes read past a block, plus one: every match that starts in the block
  // ends within that (the line window for a regular expression).
  size_t MaxMatchBytes() const { return maxMatchBytes_; }
  // Bytes wanted before a block: 0 for a literal.
  size_t LookBehind() const;
  bool Regex() const;
  // "fold:<matcher strategy>", "exact", "regex-prefilter" or "regex-lines".
  std::string_view Strategy() const;

 private:
  explicit Pattern(std::shared_ptr<const pattern_detail::Program> program, size_t maxMatchBytes)
      : program_(std::move(program)), maxMatchBytes_(maxMatchBytes) {}

  // Immutable after Compile; copies share it across threads.
  std::shared_ptr<const pattern_detail::Program> program_;
  size_t maxMatchBytes_ = 0;
};

}  // namespace tavlo
