#pragma once
// Where the main window goes at start-up when it remembers its position.
#include <cstdint>
#include <vector>

namespace WindowPlacement {

struct Rect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  int64_t Width() const { return int64_t{right} - left; }
  int64_t Height() const { return int64_t{bottom} - top; }
};

struct MonitorArea {
  Rect monitor;  // the whole monitor
  Rect work;     // without panels and docks
};

// The work area of the monitor nearest to the rectangle: the one it overlaps most, else the one
// at the smallest distance. The first monitor's when the list is empty of overlaps and ties.
Rect NearestWorkArea(const Rect& window, const std::vector<MonitorArea>& monitors);

// Keeps a saved window on screen: x and y at least the work area's left and top and at most 100
// pixels short of its right and bottom; width and height at least 800 x 400 and at most the
// work area's size.
Rect KeepOnScreen(int32_t x, int32_t y, int32_t width, int32_t height, const Rect& work);

}  // namespace WindowPlacement
