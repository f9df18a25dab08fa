#include "matcher/fold.h"

#include <algorithm>
#include <iterator>

namespace tavlo::matcher_detail {
namespace {

struct FoldLink {
  char32_t rune;
  char32_t next;  // next larger member of the orbit, wrapping to the smallest
};

// Generated at build time from RE2 by tavlo_foldgen, sorted by rune.
constexpr FoldLink kFoldLinks[] = {
#include "fold_table.inc"
};

const FoldLink* lookup(char32_t r) {
  const auto* it = std::lower_bound(std::begin(kFoldLinks), std::end(kFoldLinks), r,
                                    [](const FoldLink& l, char32_t v) { return l.rune < v; });
  return it != std::end(kFoldLinks) && it->rune == r ? it : nullptr;
}

}  // namespace

std::vector<char32_t> FoldOrbit(char32_t r) {
  std::vector<char32_t> orbit{r};
  const FoldLink* link = lookup(r);
  // The cycle is closed (the generator checks it); the bound only guards
  // against a damaged table turning into an endless loop.
  for (int guard = 0; link && link->next != r && guard < 16; ++guard) {
    orbit.push_back(link->next);
    link = lookup(link->next);
  }
  std::sort(orbit.begin(), orbit.end());
  return orbit;
}

}  // namespace tavlo::matcher_detail
