// The native window's title follows the page's, so that the task switcher and
// the window list tell several Tavlo windows apart by their document.
#pragma once

#include <string>
#include <algorithm>
#include <string_view>

namespace tavlo::window {

inline constexpr std::string_view kApplicationTitle = "Tavlo";
// Longer titles are cut (at a character boundary): window lists show little more.
inline constexpr size_t kMaxTitleBytes = 256;

// The title for the window when the page names itself pageTitle: the page's
// title without control characters and cut to kMaxTitleBytes, or the
// application's name when nothing printable is left.
std::string WindowTitleFor(std::string_view pageTitle);

}  // namespace tavlo::window
