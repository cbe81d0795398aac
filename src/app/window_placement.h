#pragma once
// Where the main window goes at start-up when it remembers its position.
#include <cstdint>

#include "platform/window.h"

namespace WindowPlacement {

// Keeps a saved window on screen, given the work area of the monitor nearest to it
// (platform::WorkAreaNearest): x and y at least the work area's left and top and at most 100
// pixels short of its right and bottom; width and height at least 800 x 400 and at most the
// work area's size.
platform::Rect KeepOnScreen(int32_t x, int32_t y, int32_t width, int32_t height, const platform::Rect& work);

}  // namespace WindowPlacement
