#include "window/placement.h"

#include <gtest/gtest.h>

#include <vector>

namespace tavlo::window {
namespace {

// Primary 1920x1080 at the origin and a second monitor to its left.
const std::vector<Rect> kMonitors = {{0, 0, 1920, 1080}, {-1280, 0, 1280, 1024}};

bool visible(int x, int y, int w, int h) {
  return RectVisibleOn(Rect{x, y, w, h}, kMonitors);
}

TEST(PlaceWindow, Rules) {
  struct Case {
    Rect saved;
    int width, height;
    std::optional<int> x, y;
  };
  const Case cases[] = {
      {{0, 0, 0, 0}, 1100, 760, {}, {}},                // first start: centred default
      {{100, 50, 639, 600}, 1100, 600, {}, {}},         // narrow: each dimension on its own, centred
      {{100, 50, 700, 450}, 700, 760, {}, {}},          // low: centred
      {{100, 50, 800, 600}, 800, 600, 100, 50},         // usable and visible
      {{-1000, 100, 800, 600}, 800, 600, -1000, 100},   // on the left monitor
      {{5000, 5000, 800, 600}, 800, 600, {}, {}},       // monitor gone: saved size, centred
      {{1919, 1079, 800, 600}, 800, 600, 1919, 1079},   // one pixel of overlap is enough
      {{1920, 0, 800, 600}, 800, 600, {}, {}},          // touching the edge is not overlap
      {{2147483000, 0, 1000, 600}, 1000, 600, {}, {}},  // far edge overflows
      {{640, 480, 640, 480}, 640, 480, 640, 480},       // smallest usable size
  };
  for (const auto& c : cases) {
    Placement p = PlaceWindow(c.saved, visible);
    EXPECT_EQ(p.Width, c.width) << c.saved.X << "," << c.saved.Y << " " << c.saved.Width << "x" << c.saved.Height;
    EXPECT_EQ(p.Height, c.height) << c.saved.Width << "x" << c.saved.Height;
    EXPECT_EQ(p.X, c.x) << c.saved.X << "," << c.saved.Y;
    EXPECT_EQ(p.Y, c.y) << c.saved.X << "," << c.saved.Y;
  }
}

TEST(PlaceWindow, VisibilityIsJudgedWithTheChosenSize) {
  // Saved at x=-1100 with width 700 → visible; the check gets that size.
  int seenW = 0, seenH = 0;
  PlaceWindow(Rect{-1100, 0, 700, 500}, [&](int, int, int w, int h) {
    seenW = w;
    seenH = h;
    return true;
  });
  EXPECT_EQ(seenW, 700);
  EXPECT_EQ(seenH, 500);
}

TEST(RectVisibleOn, EmptyOrOverflowingRectanglesAreNeverVisible) {
  EXPECT_FALSE(RectVisibleOn(Rect{0, 0, 0, 10}, kMonitors));
  EXPECT_FALSE(RectVisibleOn(Rect{0, 0, 10, -1}, kMonitors));
  EXPECT_FALSE(RectVisibleOn(Rect{0, 2147483600, 10, 100}, kMonitors));
  EXPECT_FALSE(RectVisibleOn(Rect{0, 0, 10, 10}, {}));
  EXPECT_TRUE(RectVisibleOn(Rect{-10, -10, 11, 11}, kMonitors));
}

TEST(UsableBounds, NeedsBothDimensions) {
  EXPECT_TRUE(UsableBounds(640, 480));
  EXPECT_FALSE(UsableBounds(639, 480));
  EXPECT_FALSE(UsableBounds(640, 479));
  EXPECT_FALSE(UsableBounds(0, 0));
}

}  // namespace
}  // namespace tavlo::window
