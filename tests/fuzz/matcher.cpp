// The matcher against RE2 on the same case-insensitive literal search: the
// input is a search text and a text to search, separated by the first NUL
// byte (a later NUL belongs to the text). Every answer of the matcher (match
// starts, lengths, last match before a position, counts below a limit) must
// equal what RE2 gives for "(?i:" + quoted text + ")".
#include "matcher/matcher.h"

#include <re2/re2.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "fuzz_util.h"

namespace {

using tavlo::Matcher;

struct Match {
  size_t start;
  size_t length;
};

// Starts found by resuming one character after each start, as the matcher
// does; RE2 is given the whole text each time so that it sees the same
// context before the resume point.
std::vector<Match> referenceMatches(const RE2& re, std::string_view text) {
  std::vector<Match> out;
  size_t pos = 0;
  re2::StringPiece m;
  while (pos <= text.size() && re.Match(text, pos, text.size(), RE2::UNANCHORED, &m, 1)) {
    const size_t start = static_cast<size_t>(m.data() - text.data());
    out.push_back({start, m.size()});
    const int width = tavlo::utf8::DecodeRune(text.substr(start)).size;
    pos = start + static_cast<size_t>(width > 0 ? width : 1);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  if (nul == std::string_view::npos) return 0;
  const std::string query(input.substr(0, nul));
  const std::string_view text = input.substr(nul + 1);

  RE2::Options options;
  options.set_log_errors(false);
  options.set_max_mem(int64_t{64} << 20);
  RE2 re("(?i:" + RE2::QuoteMeta(query) + ")", options);

  tavlo::Result<Matcher> compiled = Matcher::Compile(query);
  if (query.empty()) {
    FUZZ_CHECK(!compiled.ok(), "an empty search text compiled");
    return 0;
  }
  // A program too big for RE2's memory limit says nothing about the text.
  if (!re.ok() && re.error_code() == RE2::ErrorPatternTooLarge) return 0;
  FUZZ_CHECK(compiled.ok() == re.ok(), "compile: matcher %s, RE2 %s (%s)", compiled.ok() ? "ok" : "failed",
             re.ok() ? "ok" : "failed", re.error().c_str());
  if (!compiled.ok()) return 0;
  const Matcher& m = *compiled;

  const std::vector<Match> want = referenceMatches(re, text);
  std::vector<size_t> got;
  for (size_t p = m.Find(text, 0); p != Matcher::npos; p = m.Find(text, p + 1)) {
    FUZZ_CHECK(p < text.size(), "match start %zu past the text", p);
    got.push_back(p);
    if (got.size() > want.size()) break;
  }
  FUZZ_CHECK(got.size() == want.size(), "matcher found %zu matches, RE2 %zu", got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    FUZZ_CHECK(got[i] == want[i].start, "match %zu starts at %zu, RE2 says %zu", i, got[i], want[i].start);
    const size_t length = m.MatchLength(text, want[i].start);
    FUZZ_CHECK(length == want[i].length, "match at %zu is %zu bytes long, RE2 says %zu", want[i].start, length,
               want[i].length);
    FUZZ_CHECK(length <= m.MaxMatchBytes(), "match of %zu bytes exceeds the bound %zu", length, m.MaxMatchBytes());
  }

  // FindLast, Scan and Find at every position of a short text, and at each
  // match start, the byte after it and a spread of others in a long one.
  std::vector<size_t> positions;
  if (text.size() <= 256) {
    for (size_t pos = 0; pos <= text.size(); ++pos) positions.push_back(pos);
  } else {
    for (size_t i = 0; i <= 64; ++i) positions.push_back(text.size() * i / 64);
    for (size_t i = 0; i < want.size() && i < 64; ++i) {
      positions.push_back(want[i].start);
      positions.push_back(want[i].start + 1);
    }
    std::sort(positions.begin(), positions.end());
  }
  size_t next = 0;  // index of the first reference match at or after pos
  for (const size_t pos : positions) {
    while (next < want.size() && want[next].start < pos) ++next;
    const size_t last = m.FindLast(text, pos);
    const size_t wantLast = next == 0 ? Matcher::npos : want[next - 1].start;
    FUZZ_CHECK(last == wantLast, "FindLast before %zu gave %zu, RE2 says %zu", pos, last, wantLast);
    const Matcher::BlockScan scan = m.Scan(text, pos);
    FUZZ_CHECK(scan.count == next && scan.last == wantLast, "Scan below %zu gave %llu (last %zu), RE2 says %zu (%zu)",
               pos, static_cast<unsigned long long>(scan.count), scan.last, next, wantLast);
    const size_t first = m.Find(text, pos);
    const size_t wantFirst = next < want.size() ? want[next].start : Matcher::npos;
    FUZZ_CHECK(first == wantFirst, "Find from %zu gave %zu, RE2 says %zu", pos, first, wantFirst);
  }
  return 0;
}
