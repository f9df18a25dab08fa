// Where the window opens and which bounds are remembered at exit.
//
// The window reopens where the user left it when the saved bounds are large
// enough and still touch a connected monitor; otherwise it opens centred at a
// default size. The rules here are pure; the monitor queries behind them sit
// in window.h.
#pragma once

#include <functional>
#include <optional>
#include <span>

namespace tavlo::window {

inline constexpr int kMinSavedWidth = 640;
inline constexpr int kMinSavedHeight = 480;
inline constexpr int kDefaultWidth = 1100;
inline constexpr int kDefaultHeight = 760;
inline constexpr int kMinWidth = 720;  // smallest size the user can drag to
inline constexpr int kMinHeight = 500;

struct Rect {
  int X = 0;
  int Y = 0;
  int Width = 0;
  int Height = 0;
};

// Saved bounds count when they are at least 640 by 480.
bool UsableBounds(int width, int height);

struct Placement {
  int Width = 0;
  int Height = 0;
  std::optional<int> X, Y;  // absent: centre the window
};

using VisibleFn = std::function<bool(int x, int y, int width, int height)>;

// Each dimension falls back to its default on its own; the saved position is
// used only when both saved dimensions are usable and the rectangle at the
// saved position with the chosen size is visible.
Placement PlaceWindow(const Rect& saved, const VisibleFn& visible);

// Whether the rectangle overlaps any of the monitors by at least one pixel.
// Empty rectangles and rectangles whose far edge overflows 32 bits are never
// visible.
bool RectVisibleOn(const Rect& r, std::span<const Rect> monitors);

}  // namespace tavlo::window
