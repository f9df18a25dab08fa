#include "matcher/pattern.h"

#include <re2/filtered_re2.h>
#include <re2/re2.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "matcher/byte_freq.h"
#include "matcher/scan.h"

namespace tavlo {

namespace pattern_detail {

enum class Kind { fold, exact, regex };

struct Program {
  Kind kind = Kind::fold;
  std::string strategy;

  // Kind::fold
  std::optional<Matcher> fold;

  // Kind::exact: the text, found through the vector scan on its two rarest
  // bytes and verified with memcmp.
  std::string literal;
  matcher_detail::Prefilter pf;
  matcher_detail::ScanFn scan = nullptr;
  size_t anchor = 0;  // index in the literal that pf.first tests

  // Kind::regex
  std::unique_ptr<RE2> re;
  // One of these occurs (ignoring case) in every match; empty when RE2 has
  // to look at every line.
  std::vector<Matcher> literals;
  // Without literals: the same expression with ^ and $ at line ends and no
  // way to match a line feed, run over the whole text to find the next line
  // worth matching; null when it could miss one (an empty match, \A, \z).
  std::unique_ptr<RE2> lines;
};

}  // namespace pattern_detail

namespace {

using pattern_detail::Kind;
using pattern_detail::Program;

constexpr size_t npos = Pattern::npos;

// Line boundaries are the text's own ends and its line feeds.
size_t lineStart(std::string_view text, size_t at) {
  if (at == 0) return 0;
#ifdef __GLIBC__
  const void* lf = memrchr(text.data(), '\n', at);
  return lf ? size_t(static_cast<const char*>(lf) - text.data()) + 1 : 0;
#else
  const size_t lf = text.substr(0, at).rfind('\n');
  return lf == std::string_view::npos ? 0 : lf + 1;
#endif
}

size_t lineEnd(std::string_view text, size_t at) {
  if (at >= text.size()) return text.size();
  const void* lf = std::memchr(text.data() + at, '\n', text.size() - at);
  return lf ? size_t(static_cast<const char*>(lf) - text.data()) : text.size();
}

size_t charWidth(std::string_view line, size_t at) {
  const int w = utf8::DecodeRune(line.substr(at)).size;
  return w > 0 ? size_t(w) : 1;
}

// Visits the matches of one line in the order `rg --count-matches` takes
// them: leftmost-first, each search resuming at the previous match's end, and
// an empty match where the previous one ended skipped. visit(start) returns
// false to stop; so does this function then. A caller that already knows
// the line's first match passes it as first ([start, end) in the line).
template <typename Visit>
bool lineMatches(const RE2& re, std::string_view line, Visit&& visit,
                 std::pair<size_t, size_t> first = {npos, npos}) {
  const re2::StringPiece piece(line.data(), line.size());
  size_t pos = 0;
  size_t lastEnd = npos;
  while (pos <= line.size()) {
    size_t s = first.first;
    size_t e = first.second;
    if (s == npos) {
      re2::StringPiece m;
      if (!re.Match(piece, pos, line.size(), RE2::UNANCHORED, &m, 1)) return true;
      s = size_t(m.data() - line.data());
      e = s + m.size();
    }
    first = {npos, npos};
    if (s == e && s == lastEnd) {
      if (s >= line.size()) return true;
      pos = s + charWidth(line, s);
      continue;
    }
    if (!visit(s)) return false;
    lastEnd = e;
    if (e > s) {
      pos = e;
    } else {
      if (s >= line.size()) return true;
      pos = s + charWidth(line, s);
    }
  }
  return true;
}

// Visits, in order, the regex matches of text that start in [from, limit).
// Lines end at line feeds and at the ends of the text; a line that starts at
// the very end of the text (after a final line feed) holds nothing.
template <typename Visit>
void regexMatches(const Program& p, std::string_view text, size_t from, size_t limit, Visit&& visit) {
  if (from >= limit || from > text.size()) return;
  // Matches that start below limit lie on lines that start below it.
  const std::string_view hay = text.substr(0, lineEnd(text, limit - 1));
  auto onLine = [&](size_t ls, size_t le, std::pair<size_t, size_t> first = {npos, npos}) {
    return lineMatches(
        *p.re, hay.substr(ls, le - ls),
        [&](size_t s) {
          const size_t at = ls + s;
          if (at < from) return true;
          if (at >= limit) return false;
          return visit(at);
        },
        first);
  };
  if (p.literals.empty()) {
    for (size_t ls = lineStart(text, from); ls < text.size() && ls < limit;) {
      std::pair<size_t, size_t> first{npos, npos};
      if (p.lines) {
        // One pass of RE2 over the text instead of a call per line: lines
        // without a match are skipped at the speed of its automaton. What
        // it finds is the line's first match too: it cannot reach past the
        // line, and ^ and $ mean the line's ends.
        re2::StringPiece m;
        const re2::StringPiece piece(hay.data(), hay.size());
        if (!p.lines->Match(piece, ls, hay.size(), RE2::UNANCHORED, &m, 1)) return;
        const auto at = size_t(m.data() - hay.data());
        ls = lineStart(hay, at);
        if (ls >= limit) return;
        first = {at - ls, at - ls + m.size()};
      }
      const size_t le = lineEnd(hay, ls);
      if (!onLine(ls, le, first)) return;
      ls = le + 1;
    }
    return;
  }
  // A match that starts at or after from holds a literal at or after from;
  // the next candidate of each literal is kept until the scan passes it.
  std::vector<size_t> next(p.literals.size(), 0);
  std::vector<bool> known(p.literals.size(), false);
  size_t pos = from;
  while (pos <= hay.size()) {
    size_t c = npos;
    for (size_t i = 0; i < p.literals.size(); ++i) {
      if (!known[i] || (next[i] != npos && next[i] < pos)) {
        next[i] = p.literals[i].Find(hay, pos);
        known[i] = true;
      }
      c = std::min(c, next[i]);
    }
    if (c == npos) return;
    const size_t ls = lineStart(hay, c);
    if (ls >= limit) return;
    const size_t le = lineEnd(hay, c);
    if (!onLine(ls, le)) return;
    pos = le + 1;
  }
}

void chooseExactAnchor(Program& p) {
  const std::string& q = p.literal;
  auto freq = [](char c) { return matcher_detail::kByteFrequency[static_cast<unsigned char>(c)]; };
  size_t a = 0;
  for (size_t i = 1; i < q.size(); ++i)
    if (freq(q[i]) < freq(q[a])) a = i;
  size_t b = npos;
  for (size_t i = 0; i < q.size(); ++i) {
    if (i == a || q[i] == q[a]) continue;
    if (b == npos || freq(q[i]) < freq(q[b])) b = i;
  }
  if (b == npos && q.size() > 1) b = a == 0 ? q.size() - 1 : 0;
  const size_t first = b == npos ? a : std::min(a, b);
  p.anchor = first;
  p.pf.first.pairs[0] = {0, static_cast<uint8_t>(q[first])};
  p.pf.first.count = 1;
  if (b != npos) {
    const size_t second = std::max(a, b);
    p.pf.second.pairs[0] = {0, static_cast<uint8_t>(q[second])};
    p.pf.second.count = 1;
    p.pf.distance = second - first;
  }
  const matcher_detail::ScanKernel k = matcher_detail::PickScanKernel(p.pf);
  p.scan = k.fn;
  p.strategy = std::string("exact-") + k.isa;
}

size_t exactFind(const Program& p, std::string_view text, size_t from) {
  const size_t len = p.literal.size();
  const size_t n = text.size();
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  while (n >= len && from <= n - len) {
    const size_t to = n - len + p.anchor + 1;
    const size_t c = p.scan(bytes, n, from + p.anchor, to, p.pf);
    if (c >= to) return npos;
    const size_t start = c - p.anchor;
    if (std::memcmp(text.data() + start, p.literal.data(), len) == 0) return start;
    from = start + 1;
  }
  return npos;
}

// The longest string found in every one of atoms (the shortest atom's
// substrings, longest first).
std::string commonSubstring(const std::vector<std::string>& atoms) {
  const std::string& shortest = *std::min_element(
      atoms.begin(), atoms.end(), [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
  for (size_t len = shortest.size(); len > 0; --len) {
    for (size_t at = 0; at + len <= shortest.size(); ++at) {
      const std::string_view s(shortest.data() + at, len);
      if (std::all_of(atoms.begin(), atoms.end(), [&](const std::string& a) { return a.find(s) != std::string::npos; }))
        return std::string(s);
    }
  }
  return {};
}

// The literals one of which every match of the expression contains, as RE2's
// prefilter sees them (lower-cased, so they are searched ignoring case).
// Empty when some match may contain none, or when so many would have to be
// searched that RE2 over the text is as quick.
std::vector<Matcher> requiredLiterals(std::string_view pattern, const RE2::Options& options) {
  re2::FilteredRE2 filter(1);
  int id = 0;
  if (filter.Add(re2::StringPiece(pattern.data(), pattern.size()), options, &id) != RE2::NoError) return {};
  std::vector<std::string> atoms;
  filter.Compile(&atoms);
  std::vector<int> potential;
  filter.AllPotentials({}, &potential);
  constexpr size_t kMaxAtoms = 256;
  if (!potential.empty() || atoms.empty() || atoms.size() > kMaxAtoms) return {};

  // The rarer its rarest byte and the longer, the fewer candidates.
  auto cost = [](const std::string& s) {
    unsigned best = 65535;
    for (char c : s) best = std::min<unsigned>(best, matcher_detail::kByteFrequency[static_cast<unsigned char>(c)]);
    return double(best) / double(s.size());
  };
  // A set of atoms is required when, with none of them present and all the
  // others, no match is possible. Starting from all of them, drop the most
  // common atom that the rest can do without, then the next: what remains is
  // a small required set of rare atoms ("code=5\d\d" needs one of
  // "code=50".."code=59"; its digits alone are not needed).
  std::vector<size_t> order(atoms.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return cost(atoms[a]) > cost(atoms[b]); });
  std::vector<bool> required(atoms.size(), true);
  std::vector<int> absent;  // atoms taken out of the required set, assumed present
  for (size_t i : order) {
    absent.push_back(int(i));
    filter.AllPotentials(absent, &potential);
    if (potential.empty()) {
      required[i] = false;
    } else {
      absent.pop_back();
    }
  }
  std::vector<std::string> set;
  for (size_t i = 0; i < atoms.size(); ++i)
    if (required[i]) set.push_back(atoms[i]);

  std::vector<std::string> chosen = set;
  const std::string common = set.size() > 1 ? commonSubstring(set) : std::string();
  // Each extra literal is another pass over the block; past a handful RE2
  // over the text is as quick.
  constexpr size_t kMaxLiterals = 8;
  if (common.size() >= 3 || (common.size() >= 2 && set.size() > kMaxLiterals)) {
    // Every match holds one of the set and each of them holds this: one pass.
    chosen.assign(1, common);
  } else if (set.size() > kMaxLiterals) {
    return {};
  }
  std::vector<Matcher> out;
  for (const std::string& s : chosen) {
    Result<Matcher> m = Matcher::Compile(s);
    if (!m) return {};
    out.push_back(std::move(*m));
  }
  return out;
}

// The expression as a finder of lines over a whole text, or null where it
// could pass over a line that the line-by-line match takes: where it matches
// empty text (then every line matches anyway) or names the ends of the text.
std::unique_ptr<RE2> lineFinder(std::string_view text, RE2::Options options, const RE2& re) {
  if (RE2::FullMatch("", re)) return nullptr;
  for (std::string_view end : {"\\A", "\\z"})
    if (text.find(end) != std::string_view::npos) return nullptr;
  options.set_never_nl(true);
  auto lines = std::make_unique<RE2>("(?m)" + std::string(text), options);
  if (!lines->ok()) return nullptr;
  return lines;
}

}  // namespace

Result<Pattern> Pattern::Compile(std::string_view text, bool regex, bool matchCase) {
  if (text.empty() || text.size() > Matcher::kMaxQueryBytes) return Error("search text must be 1 to 524288 bytes");
  auto p = std::make_shared<Program>();
  if (!regex && !matchCase) {
    Result<Matcher> m = Matcher::Compile(text);
    if (!m) return m.error();
    const size_t bytes = m->MaxMatchBytes();
    p->kind = Kind::fold;
    p->strategy = "fold:" + std::string(m->Strategy());
    p->fold.emplace(std::move(*m));
    return Pattern(std::move(p), bytes);
  }
  if (!utf8::Valid(text)) return Error("search text is not valid UTF-8");
  if (!regex) {
    p->kind = Kind::exact;
    p->literal = std::string(text);
    chooseExactAnchor(*p);
    return Pattern(std::move(p), text.size());
  }
  RE2::Options options;
  options.set_log_errors(false);
  options.set_case_sensitive(matchCase);
  p->kind = Kind::regex;
  p->re = std::make_unique<RE2>(re2::StringPiece(text.data(), text.size()), options);
  if (!p->re->ok()) return Error(p->re->error());
  p->literals = requiredLiterals(text, options);
  if (p->literals.empty()) p->lines = lineFinder(text, options, *p->re);
  p->strategy = !p->literals.empty() ? "regex-prefilter" : p->lines ? "regex-block" : "regex-lines";
  return Pattern(std::move(p), kLineWindow);
}

size_t Pattern::Find(std::string_view text, size_t from) const {
  const Program& p = *program_;
  switch (p.kind) {
    case Kind::fold:
      return p.fold->Find(text, from);
    case Kind::exact:
      return exactFind(p, text, from);
    case Kind::regex:
      break;
  }
  size_t found = npos;
  regexMatches(p, text, from, text.size() + 1, [&](size_t at) {
    found = at;
    return false;
  });
  return found;
}

size_t Pattern::FindLast(std::string_view text, size_t before) const {
  const Program& p = *program_;
  if (p.kind == Kind::fold) return p.fold->FindLast(text, before);
  return Scan(text, 0, before).last;
}

Matcher::BlockScan Pattern::Scan(std::string_view text, size_t from, size_t limit) const {
  const Program& p = *program_;
  Matcher::BlockScan r;
  if (from >= limit || from > text.size()) return r;
  switch (p.kind) {
    case Kind::fold: {
      // A literal match does not depend on what precedes it.
      r = p.fold->Scan(text.substr(from), limit - from);
      if (r.last != npos) r.last += from;
      return r;
    }
    case Kind::exact:
      for (size_t at = exactFind(p, text, from); at != npos && at < limit; at = exactFind(p, text, at + 1)) {
        ++r.count;
        r.last = at;
      }
      return r;
    case Kind::regex:
      break;
  }
  regexMatches(p, text, from, limit, [&](size_t at) {
    ++r.count;
    r.last = at;
    return true;
  });
  return r;
}

size_t Pattern::LookBehind() const {
  return program_->kind == Kind::regex ? kLineWindow : 0;
}

bool Pattern::Regex() const {
  return program_->kind == Kind::regex;
}

std::string_view Pattern::Strategy() const {
  return program_->strategy;
}

}  // namespace tavlo
