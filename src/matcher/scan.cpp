/*
 * Finds the first position in a range where a byte belongs to one small byte set and, optionally,
 * the byte a fixed distance further on belongs to a second set. The search comes in three widths:
 * a byte-at-a-time loop, an SSE2 loop taking 32 positions per step and an AVX2 loop taking 64 per
 * step. Each is templated on both set sizes so the set loops unroll. Each wider kernel covers the
 * stretch where whole vectors fit below n and hands the rest to the next narrower one.
 * PickScanKernel selects an instantiation from compile-time tables by set sizes, processor support
 * and the ceiling stored by SetScanIsa.
 */
#include "matcher/scan.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TAVLO_X86 1
#endif

namespace tavlo::matcher_detail {
namespace {

// Tests every position in order and returns the first that passes. The second set is read at c +
// distance, which the ScanFn contract keeps below n, so n itself is not needed.
template <int NA, int NB>
size_t scanScalar(const uint8_t* t, size_t /*n*/, size_t from, size_t to, const Prefilter& pf) {
  for (size_t c = from; c < to; ++c) {
    if (!pf.first.Contains(t[c])) continue;
    if constexpr (NB > 0) {
      if (!pf.second.Contains(t[c + pf.distance])) continue;
    }
    return c;
  }
  return to;
}

#ifdef TAVLO_X86

template <int N>
__attribute__((always_inline)) inline __m128i inSet128(__m128i x, const __m128i* m, const __m128i* v) {
  // A lane becomes 0xFF when (x | mask) == value for any of the N pairs. For example, mask 0x20
  // with value 0x61 admits both 0x41 and 0x61, since 0x41 | 0x20 = 0x61.
  __m128i r = _mm_cmpeq_epi8(_mm_or_si128(x, m[0]), v[0]);
  for (int i = 1; i < N; ++i) r = _mm_or_si128(r, _mm_cmpeq_epi8(_mm_or_si128(x, m[i]), v[i]));
  return r;
}

template <int NA, int NB>
size_t scanSse2(const uint8_t* t, size_t n, size_t from, size_t to, const Prefilter& pf) {
  // The second-set arrays get at least one element because zero-length arrays are not allowed.
  // When NB is 0 they stay unset and are never read.
  __m128i am[NA], av[NA], bm[std::max(NB, 1)], bv[std::max(NB, 1)];
  for (int i = 0; i < NA; ++i) {
    am[i] = _mm_set1_epi8(static_cast<char>(pf.first.pairs[i].mask));
    av[i] = _mm_set1_epi8(static_cast<char>(pf.first.pairs[i].value));
  }
  for (int i = 0; i < NB; ++i) {
    bm[i] = _mm_set1_epi8(static_cast<char>(pf.second.pairs[i].mask));
    bv[i] = _mm_set1_epi8(static_cast<char>(pf.second.pairs[i].value));
  }
  const size_t d = NB > 0 ? pf.distance : 0;
  size_t c = from;
  // The loads reach t[c + d + 31], so a step runs only while those bytes lie below n. A step may
  // look up to 31 positions past `to`, which is why a hit is clamped below.
  while (c < to && c + d + 32 <= n) {
    const auto* p = reinterpret_cast<const __m128i*>(t + c);
    __m128i r0 = inSet128<NA>(_mm_loadu_si128(p), am, av);
    __m128i r1 = inSet128<NA>(_mm_loadu_si128(p + 1), am, av);
    if constexpr (NB > 0) {
      const auto* q = reinterpret_cast<const __m128i*>(t + c + d);
      r0 = _mm_and_si128(r0, inSet128<NB>(_mm_loadu_si128(q), bm, bv));
      r1 = _mm_and_si128(r1, inSet128<NB>(_mm_loadu_si128(q + 1), bm, bv));
    }
    // Bit i of m is set when position c + i passes: r0 supplies bits 0..15 and r1 bits 16..31. The
    // lowest set bit is therefore the first candidate; for example, m = 0x00010000 gives hit = c +
    // 16.
    const uint32_t m =
        static_cast<uint32_t>(_mm_movemask_epi8(r0)) | (static_cast<uint32_t>(_mm_movemask_epi8(r1)) << 16);
    if (m) {
      const size_t hit = c + static_cast<size_t>(__builtin_ctz(m));
      // A lowest hit at or past `to` means no position inside the range passed, so `to` is the
      // answer.
      return hit < to ? hit : to;
    }
    c += 32;
  }
  // The tail, closer than 32 bytes to n, is scanned one byte at a time.
  return c < to ? scanScalar<NA, NB>(t, n, c, to, pf) : to;
}

template <int N>
__attribute__((target("avx2"), always_inline)) inline __m256i inSet256(__m256i x, const __m256i* m, const __m256i* v) {
  __m256i r = _mm256_cmpeq_epi8(_mm256_or_si256(x, m[0]), v[0]);
  for (int i = 1; i < N; ++i) r = _mm256_or_si256(r, _mm256_cmpeq_epi8(_mm256_or_si256(x, m[i]), v[i]));
  return r;
}

template <int NA, int NB>
__attribute__((target("avx2"))) size_t scanAvx2(const uint8_t* t, size_t n, size_t from, size_t to,
                                                const Prefilter& pf) {
  __m256i am[NA], av[NA], bm[std::max(NB, 1)], bv[std::max(NB, 1)];
  for (int i = 0; i < NA; ++i) {
    am[i] = _mm256_set1_epi8(static_cast<char>(pf.first.pairs[i].mask));
    av[i] = _mm256_set1_epi8(static_cast<char>(pf.first.pairs[i].value));
  }
  for (int i = 0; i < NB; ++i) {
    bm[i] = _mm256_set1_epi8(static_cast<char>(pf.second.pairs[i].mask));
    bv[i] = _mm256_set1_epi8(static_cast<char>(pf.second.pairs[i].value));
  }
  const size_t d = NB > 0 ? pf.distance : 0;
  size_t c = from;
  // Two vectors per step: the loop then runs at the speed of the loads.
  while (c < to && c + d + 64 <= n) {
    const auto* p = reinterpret_cast<const __m256i*>(t + c);
    __m256i r0 = inSet256<NA>(_mm256_loadu_si256(p), am, av);
    __m256i r1 = inSet256<NA>(_mm256_loadu_si256(p + 1), am, av);
    if constexpr (NB > 0) {
      const auto* q = reinterpret_cast<const __m256i*>(t + c + d);
      r0 = _mm256_and_si256(r0, inSet256<NB>(_mm256_loadu_si256(q), bm, bv));
      r1 = _mm256_and_si256(r1, inSet256<NB>(_mm256_loadu_si256(q + 1), bm, bv));
    }
    // testz of the combined masks returns zero only when some lane is set, so the 64-bit mask is
    // built only on a step that has a hit.
    if (!_mm256_testz_si256(_mm256_or_si256(r0, r1), _mm256_or_si256(r0, r1))) {
      // r0 fills bits 0..31 and r1 bits 32..63. The uint32_t casts stop the sign of the int
      // movemask result from spreading into the upper half.
      const uint64_t m = static_cast<uint32_t>(_mm256_movemask_epi8(r0)) |
                         (static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(r1))) << 32);
      const size_t hit = c + static_cast<size_t>(__builtin_ctzll(m));
      return hit < to ? hit : to;
    }
    c += 64;
  }
  // What is left, fewer than 64 positions before n, goes to the SSE2 kernel and from there to the
  // scalar loop.
  return c < to ? scanSse2<NA, NB>(t, n, c, to, pf) : to;
}

#endif  // TAVLO_X86

// Kernel tables indexed by [first.count - 1][second.count].
using Row = std::array<ScanFn, kMaxPairs + 1>;
using Grid = std::array<Row, kMaxPairs>;

// Each row holds the kernels for one first-set size NA and every second-set size 0..kMaxPairs.
// Each grid stacks the rows for NA = 1..kMaxPairs.
template <int NA, size_t... NB>
constexpr Row rowScalar(std::index_sequence<NB...>) {
  return {&scanScalar<NA, static_cast<int>(NB)>...};
}
template <size_t... NA>
constexpr Grid gridScalar(std::index_sequence<NA...>) {
  return {rowScalar<static_cast<int>(NA) + 1>(std::make_index_sequence<kMaxPairs + 1>())...};
}

#ifdef TAVLO_X86
template <int NA, size_t... NB>
constexpr Row rowSse2(std::index_sequence<NB...>) {
  return {&scanSse2<NA, static_cast<int>(NB)>...};
}
template <size_t... NA>
constexpr Grid gridSse2(std::index_sequence<NA...>) {
  return {rowSse2<static_cast<int>(NA) + 1>(std::make_index_sequence<kMaxPairs + 1>())...};
}
template <int NA, size_t... NB>
constexpr Row rowAvx2(std::index_sequence<NB...>) {
  return {&scanAvx2<NA, static_cast<int>(NB)>...};
}
template <size_t... NA>
constexpr Grid gridAvx2(std::index_sequence<NA...>) {
  return {rowAvx2<static_cast<int>(NA) + 1>(std::make_index_sequence<kMaxPairs + 1>())...};
}
#endif

// It guards no other memory, so relaxed loads and stores are enough.
std::atomic<ScanIsa> gScanIsa{ScanIsa::kBest};

}  // namespace

void SetScanIsa(ScanIsa isa) {
  gScanIsa.store(isa, std::memory_order_relaxed);
}

ScanKernel PickScanKernel(const Prefilter& pf) {
  // Indexing requires first to hold 1..kMaxPairs pairs and second 0..kMaxPairs. For example, one
  // pair in each set selects [0][1].
  const int a = pf.first.count - 1;
  const int b = pf.second.count;
  const ScanIsa want = gScanIsa.load(std::memory_order_relaxed);
#ifdef TAVLO_X86
  // The processor is queried once, on the first call, and the answer is kept in a function-local
  // static.
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2 && want == ScanIsa::kBest) {
    static constexpr Grid kAvx2 = gridAvx2(std::make_index_sequence<kMaxPairs>());
    return {kAvx2[a][b], "avx2"};
  }
  // kBest ends up here when the processor lacks AVX2; kSse2 always does.
  if (want != ScanIsa::kScalar) {
    static constexpr Grid kSse2 = gridSse2(std::make_index_sequence<kMaxPairs>());
    return {kSse2[a][b], "sse2"};
  }
#endif
  // Reached for kScalar, and on builds without the x86 kernels, where the ceiling has no effect.
  static constexpr Grid kScalar = gridScalar(std::make_index_sequence<kMaxPairs>());
  return {kScalar[a][b], "scalar"};
}

}  // namespace tavlo::matcher_detail
