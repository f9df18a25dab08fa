// Vector prefilter: finds positions where one or two bytes at a fixed distance
// each belong to a small byte set. The matcher points it at the rarest bytes
// of the search text and verifies what it reports.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavlo::matcher_detail {

// Byte b belongs when (b | mask) == value: with mask 0 that is one byte, with
// a one-bit mask two bytes (the ASCII cases of a letter use mask 0x20).
struct BytePair {
  uint8_t mask = 0;
  uint8_t value = 0;
};

inline constexpr int kMaxPairs = 4;

struct ByteSet {
  BytePair pairs[kMaxPairs];
  int count = 0;  // 0 only for the optional second set: no condition

  bool Contains(uint8_t b) const {
    for (int i = 0; i < count; ++i)
      if ((b | pairs[i].mask) == pairs[i].value) return true;
    return false;
  }
};

struct Prefilter {
  ByteSet first;   // tested at the candidate position c
  ByteSet second;  // tested at c + distance unless empty
  size_t distance = 0;
};

// First c in [from, to) where first holds at c and second at c + distance;
// `to` when there is none. Requires to + distance <= n when second is used,
// to <= n otherwise.
using ScanFn = size_t (*)(const uint8_t* text, size_t n, size_t from, size_t to, const Prefilter& pf);

struct ScanKernel {
  ScanFn fn;
  const char* isa;  // "avx2", "sse2" or "scalar"
};

// Widest instruction set the kernels may use. Tests and benchmarks lower it
// to exercise the narrower kernels on a machine that has wider ones.
enum class ScanIsa { kBest, kSse2, kScalar };
void SetScanIsa(ScanIsa isa);

// The best allowed kernel this processor runs for the given set sizes;
// matchers pick theirs when they are compiled.
ScanKernel PickScanKernel(const Prefilter& pf);

}  // namespace tavlo::matcher_detail
