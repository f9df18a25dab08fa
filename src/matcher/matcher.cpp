#include "matcher/matcher.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "matcher/byte_freq.h"
#include "matcher/fold.h"
#include "matcher/scan.h"

namespace tavlo {
namespace matcher_detail {

// A search text is compiled into pieces that match one after the other.
// A fixed piece is a run of bytes each compared as (byte | mask) == value,
// which covers characters without case partners, ASCII letters other than k
// and s, and two-member orbits whose UTF-8 forms differ in a single bit (é/É,
// а/А). Every other character becomes an alternative piece listing the UTF-8
// forms of its orbit; they can differ in length, and at most one of them can
// start (or end) at a given position because UTF-8 is prefix- and suffix-free.
struct Encoding {
  uint8_t bytes[4];
  uint8_t len;
};

struct Piece {
  bool alternative = false;
  uint32_t begin = 0;  // fixed: index into mask/value; alternative: into encodings
  uint32_t count = 0;  // fixed: bytes; alternative: encodings
  uint32_t minLen = 0;
};

struct Program {
  std::vector<uint8_t> mask, value;
  std::vector<Encoding> encodings;
  std::vector<Piece> pieces;

  // Candidates come from the prefilter at byte anchorOffset of piece anchor.
  bool prefiltered = false;
  Prefilter prefilter;
  ScanFn scan = nullptr;
  size_t anchor = 0;
  size_t anchorOffset = 0;
  size_t minBefore = 0;  // fewest bytes from a match start to its anchor byte
  size_t minAfter = 0;   // fewest bytes from the anchor byte to the match end
  std::string strategy;
};

namespace {

bool fixedEqual(const uint8_t* s, const uint8_t* m, const uint8_t* v, size_t len) {
  size_t i = 0;
  for (; i + 8 <= len; i += 8) {
    uint64_t a, mm, vv;
    std::memcpy(&a, s + i, 8);
    std::memcpy(&mm, m + i, 8);
    std::memcpy(&vv, v + i, 8);
    if ((a | mm) != vv) return false;
  }
  for (; i < len; ++i)
    if ((s[i] | m[i]) != v[i]) return false;
  return true;
}

// Matches pieces [k, end) from q on; on success q is the match end.
bool matchForward(const Program& pg, const uint8_t* t, size_t n, size_t k, size_t& q) {
  for (; k < pg.pieces.size(); ++k) {
    const Piece& pc = pg.pieces[k];
    if (!pc.alternative) {
      if (n - q < pc.count || !fixedEqual(t + q, &pg.mask[pc.begin], &pg.value[pc.begin], pc.count)) return false;
      q += pc.count;
      continue;
    }
    bool found = false;
    for (uint32_t e = pc.begin; e < pc.begin + pc.count; ++e) {
      const Encoding& enc = pg.encodings[e];
      if (n - q >= enc.len && std::memcmp(t + q, enc.bytes, enc.len) == 0) {
        q += enc.len;
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  return true;
}

// Matches pieces [0, k) backwards so that they end at q; on success q is the
// match start.
bool matchBackward(const Program& pg, const uint8_t* t, size_t k, size_t& q) {
  while (k-- > 0) {
    const Piece& pc = pg.pieces[k];
    if (!pc.alternative) {
      if (q < pc.count) return false;
      q -= pc.count;
      if (!fixedEqual(t + q, &pg.mask[pc.begin], &pg.value[pc.begin], pc.count)) return false;
      continue;
    }
    bool found = false;
    for (uint32_t e = pc.begin; e < pc.begin + pc.count; ++e) {
      const Encoding& enc = pg.encodings[e];
      if (q >= enc.len && std::memcmp(t + q - enc.len, enc.bytes, enc.len) == 0) {
        q -= enc.len;
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  return true;
}

// UTF-8 form of r; unlike utf8::AppendRune it keeps surrogates, which RE2
// accepts in a pattern and matches literally.
Encoding encode(char32_t r) {
  Encoding e{};
  if (r < 0x80) {
    e.bytes[0] = static_cast<uint8_t>(r);
    e.len = 1;
  } else if (r < 0x800) {
    e.bytes[0] = static_cast<uint8_t>(0xC0 | (r >> 6));
    e.bytes[1] = static_cast<uint8_t>(0x80 | (r & 0x3F));
    e.len = 2;
  } else if (r < 0x10000) {
    e.bytes[0] = static_cast<uint8_t>(0xE0 | (r >> 12));
    e.bytes[1] = static_cast<uint8_t>(0x80 | ((r >> 6) & 0x3F));
    e.bytes[2] = static_cast<uint8_t>(0x80 | (r & 0x3F));
    e.len = 3;
  } else {
    e.bytes[0] = static_cast<uint8_t>(0xF0 | (r >> 18));
    e.bytes[1] = static_cast<uint8_t>(0x80 | ((r >> 12) & 0x3F));
    e.bytes[2] = static_cast<uint8_t>(0x80 | ((r >> 6) & 0x3F));
    e.bytes[3] = static_cast<uint8_t>(0x80 | (r & 0x3F));
    e.len = 4;
  }
  return e;
}

// Decodes the query the way RE2 validates a pattern: shortest forms of code
// points up to U+10FFFF, surrogates included. Returns size 0 for bad input.
utf8::Decoded decodeQueryRune(std::string_view s) {
  utf8::Decoded d = utf8::DecodeRune(s);
  if (d.rune != utf8::kReplacement || d.size == 3) return d;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  if (s.size() >= 3 && p[0] == 0xED && p[1] >= 0xA0 && p[1] <= 0xBF && utf8::IsContinuation(p[2]))
    return {static_cast<char32_t>(0xD000 | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F)), 3};
  return {utf8::kReplacement, 0};
}

class Builder {
 public:
  explicit Builder(Program& pg) : pg_(pg) {}

  void Add(char32_t r) {
    const std::vector<char32_t> orbit = FoldOrbit(r);
    if (orbit.size() == 1) {
      const Encoding e = encode(r);
      for (int i = 0; i < e.len; ++i) addFixed(0, e.bytes[i]);
      return;
    }
    if (orbit.size() == 2) {
      const Encoding a = encode(orbit[0]), b = encode(orbit[1]);
      int diffAt = -1, diffs = 0;
      if (a.len == b.len) {
        for (int i = 0; i < a.len; ++i) {
          if (a.bytes[i] != b.bytes[i]) {
            diffAt = i;
            ++diffs;
          }
        }
      }
      if (diffs == 1 && std::has_single_bit(static_cast<unsigned>(a.bytes[diffAt] ^ b.bytes[diffAt]))) {
        for (int i = 0; i < a.len; ++i)
          addFixed(static_cast<uint8_t>(a.bytes[i] ^ b.bytes[i]), static_cast<uint8_t>(a.bytes[i] | b.bytes[i]));
        return;
      }
    }
    Piece pc;
    pc.alternative = true;
    pc.begin = static_cast<uint32_t>(pg_.encodings.size());
    pc.count = static_cast<uint32_t>(orbit.size());
    pc.minLen = 4;
    for (char32_t m : orbit) {
      pg_.encodings.push_back(encode(m));
      pc.minLen = std::min<uint32_t>(pc.minLen, pg_.encodings.back().len);
    }
    pg_.pieces.push_back(pc);
  }

 private:
  void addFixed(uint8_t mask, uint8_t value) {
    if (pg_.pieces.empty() || pg_.pieces.back().alternative) {
      Piece pc;
      pc.begin = static_cast<uint32_t>(pg_.mask.size());
      pg_.pieces.push_back(pc);
    }
    pg_.mask.push_back(mask);
    pg_.value.push_back(value);
    ++pg_.pieces.back().count;
    ++pg_.pieces.back().minLen;
  }

  Program& pg_;
};

double pairShare(BytePair p) {
  uint32_t f = kByteFrequency[p.value];
  if (p.mask) f += kByteFrequency[p.value & ~p.mask];
  return f / 10000.0;
}

double setShare(const ByteSet& s) {
  double share = 0;
  for (int i = 0; i < s.count; ++i) share += pairShare(s.pairs[i]);
  return std::min(share, 1.0);
}

// Covers a set of bytes with as few pairs as possible by joining bytes that
// differ in one bit; fails when more than kMaxPairs are needed.
bool toByteSet(std::vector<uint8_t> bytes, ByteSet& out) {
  std::sort(bytes.begin(), bytes.end());
  bytes.erase(std::unique(bytes.begin(), bytes.end()), bytes.end());
  std::vector<bool> used(bytes.size());
  out.count = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (used[i]) continue;
    BytePair p{0, bytes[i]};
    for (size_t j = i + 1; j < bytes.size(); ++j) {
      if (!used[j] && std::has_single_bit(static_cast<unsigned>(bytes[i] ^ bytes[j]))) {
        p = {static_cast<uint8_t>(bytes[i] ^ bytes[j]), static_cast<uint8_t>(bytes[i] | bytes[j])};
        used[j] = true;
        break;
      }
    }
    if (out.count == kMaxPairs) return false;
    out.pairs[out.count++] = p;
  }
  return true;
}

struct AnchorChoice {
  double share = 2;  // expected share of positions that pass the prefilter
  size_t piece = 0, offset = 0;
  Prefilter prefilter;
};

void considerFixed(const Program& pg, size_t k, AnchorChoice& best) {
  const Piece& pc = pg.pieces[k];
  // The two rarest bytes of the run, in the order they occur.
  std::vector<std::pair<double, size_t>> shares;
  for (size_t i = 0; i < pc.count; ++i)
    shares.push_back({pairShare({pg.mask[pc.begin + i], pg.value[pc.begin + i]}), i});
  std::stable_sort(shares.begin(), shares.end());
  AnchorChoice c;
  c.piece = k;
  size_t first = shares[0].second;
  size_t second = shares.size() > 1 ? shares[1].second : first;
  if (second < first) std::swap(first, second);
  c.offset = first;
  c.prefilter.first.pairs[0] = {pg.mask[pc.begin + first], pg.value[pc.begin + first]};
  c.prefilter.first.count = 1;
  c.share = shares[0].first;
  if (second != first) {
    c.prefilter.second.pairs[0] = {pg.mask[pc.begin + second], pg.value[pc.begin + second]};
    c.prefilter.second.count = 1;
    c.prefilter.distance = second - first;
    c.share *= shares[1].first;
  }
  if (c.share < best.share) best = c;
}

void considerAlternative(const Program& pg, size_t k, AnchorChoice& best) {
  const Piece& pc = pg.pieces[k];
  std::vector<uint8_t> leads, seconds;
  bool allLong = true;
  for (uint32_t e = pc.begin; e < pc.begin + pc.count; ++e) {
    leads.push_back(pg.encodings[e].bytes[0]);
    if (pg.encodings[e].len < 2) allLong = false;
    seconds.push_back(pg.encodings[e].bytes[1]);
  }
  AnchorChoice c;
  c.piece = k;
  if (!toByteSet(leads, c.prefilter.first)) return;
  c.share = setShare(c.prefilter.first);
  if (allLong && toByteSet(seconds, c.prefilter.second)) {
    c.prefilter.distance = 1;
    c.share *= setShare(c.prefilter.second);
  } else {
    c.prefilter.second.count = 0;
  }
  if (c.share < best.share) best = c;
}

void chooseAnchor(Program& pg, bool ascii) {
  AnchorChoice best;
  for (size_t k = 0; k < pg.pieces.size(); ++k) {
    if (pg.pieces[k].alternative)
      considerAlternative(pg, k, best);
    else
      considerFixed(pg, k, best);
  }
  const char* shape = pg.pieces.size() == 1 && !pg.pieces[0].alternative ? (ascii ? "ascii" : "literal") : "fold";
  if (best.share > 1) {
    // Only a text made solely of characters with more than kMaxPairs distinct
    // lead bytes gets here; no orbit is that large today.
    pg.strategy = std::string(shape) + "-unfiltered";
    return;
  }
  pg.prefiltered = true;
  pg.prefilter = best.prefilter;
  pg.anchor = best.piece;
  pg.anchorOffset = best.offset;
  pg.minBefore = best.offset;
  for (size_t k = 0; k < best.piece; ++k) pg.minBefore += pg.pieces[k].minLen;
  pg.minAfter = pg.pieces[best.piece].minLen - best.offset;
  for (size_t k = best.piece + 1; k < pg.pieces.size(); ++k) pg.minAfter += pg.pieces[k].minLen;
  const ScanKernel kernel = PickScanKernel(pg.prefilter);
  pg.scan = kernel.fn;
  pg.strategy = std::string(shape) + "-" + kernel.isa;
}

}  // namespace
}  // namespace matcher_detail

using matcher_detail::matchBackward;
using matcher_detail::matchForward;
using matcher_detail::Program;

Result<Matcher> Matcher::Compile(std::string_view query) {
  if (query.empty() || query.size() > kMaxQueryBytes) return Error("search text must be 1 to 524288 bytes");
  auto pg = std::make_shared<Program>();
  matcher_detail::Builder builder(*pg);
  bool ascii = true;
  for (size_t i = 0; i < query.size();) {
    const utf8::Decoded d = matcher_detail::decodeQueryRune(query.substr(i));
    if (d.size == 0) return Error("search text is not valid UTF-8");
    if (d.rune >= 0x80) ascii = false;
    builder.Add(d.rune);
    i += static_cast<size_t>(d.size);
  }
  matcher_detail::chooseAnchor(*pg, ascii);
  return Matcher(std::move(pg), 4 * utf8::RuneCount(query));
}

size_t Matcher::Find(std::string_view text, size_t from) const {
  const Program& pg = *program_;
  const auto* t = reinterpret_cast<const uint8_t*>(text.data());
  const size_t n = text.size();
  if (from > n) return npos;
  if (!pg.prefiltered) {
    for (size_t p = from; p < n; ++p) {
      size_t q = p;
      if (matchForward(pg, t, n, 0, q)) return p;
    }
    return npos;
  }
  if (n < pg.minAfter) return npos;
  const size_t to = n - pg.minAfter + 1;
  // Anchors of matches that start at or after `from` lie at or after this.
  for (size_t c = from + pg.minBefore; c < to; ++c) {
    c = pg.scan(t, n, c, to, pg.prefilter);
    if (c >= to) break;
    const size_t pieceStart = c - pg.anchorOffset;
    size_t end = pieceStart;
    if (!matchForward(pg, t, n, pg.anchor, end)) continue;
    size_t start = pieceStart;
    // Anchors come in the order of their match starts, so the first verified
    // start at or after `from` is the leftmost match.
    if (matchBackward(pg, t, pg.anchor, start) && start >= from) return start;
  }
  return npos;
}

size_t Matcher::MatchLength(std::string_view text, size_t start) const {
  if (start > text.size()) return 0;
  size_t end = start;
  const auto* t = reinterpret_cast<const uint8_t*>(text.data());
  return matchForward(*program_, t, text.size(), 0, end) ? end - start : 0;
}

Matcher::BlockScan Matcher::Scan(std::string_view text, size_t limit) const {
  BlockScan r;
  // Searching resumes one character after each match start. Every match
  // starts on a character's first byte, and the bytes that follow inside that
  // character are continuation bytes where no match can start, so resuming at
  // the next byte finds the same matches.
  for (size_t p = Find(text, 0); p != npos && p < limit; p = Find(text, p + 1)) {
    ++r.count;
    r.last = p;
  }
  return r;
}

size_t Matcher::FindLast(std::string_view text, size_t before) const {
  return Scan(text, before).last;
}

std::string_view Matcher::Strategy() const {
  return program_->strategy;
}

}  // namespace tavlo
