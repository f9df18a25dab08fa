/*
 * Pure placement rules with no GTK calls. PlaceWindow picks each dimension from the saved bounds
 * and keeps the saved position only when the caller's visibility check accepts it. RectVisibleOn
 * is the overlap test behind IsRectVisible on Linux.
 */
#include "window/placement.h"

#include <cstdint>
#include <limits>

namespace tavlo::window {

bool UsableBounds(int width, int height) {
  return width >= kMinSavedWidth && height >= kMinSavedHeight;
}

Placement PlaceWindow(const Rect& saved, const VisibleFn& visible) {
  Placement p;
  p.Width = saved.Width >= kMinSavedWidth ? saved.Width : kDefaultWidth;
  p.Height = saved.Height >= kMinSavedHeight ? saved.Height : kDefaultHeight;
  if (UsableBounds(saved.Width, saved.Height) && visible && visible(saved.X, saved.Y, p.Width, p.Height)) {
    p.X = saved.X;
    p.Y = saved.Y;
  }
  return p;
}

bool RectVisibleOn(const Rect& r, std::span<const Rect> monitors) {
  if (r.Width < 1 || r.Height < 1) return false;
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  // Edges in 64 bits: X = 2147483000 with width 1000 gives right = 2147484000, which is above
  // kMax, so the rectangle is rejected instead of wrapping negative.
  const int64_t right = int64_t{r.X} + r.Width, bottom = int64_t{r.Y} + r.Height;
  if (right > kMax || bottom > kMax) return false;
  for (const auto& m : monitors) {
    const int64_t mRight = int64_t{m.X} + m.Width, mBottom = int64_t{m.Y} + m.Height;
    // Strict comparisons, so a rectangle that only touches a monitor's edge does not count as
    // overlapping it.
    if (r.X < mRight && m.X < right && r.Y < mBottom && m.Y < bottom) return true;
  }
  return false;
}

}  // namespace tavlo::window
