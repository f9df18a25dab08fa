// Simple case-folding orbits, as RE2 applies them under (?i).
#pragma once

#include <vector>

namespace tavlo::matcher_detail {

// The members of r's case-folding orbit in ascending order, r included; just
// {r} for a character without case partners.
std::vector<char32_t> FoldOrbit(char32_t r);

}  // namespace tavlo::matcher_detail
