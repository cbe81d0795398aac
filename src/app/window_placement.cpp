/*
 * Fits a saved window rectangle into a monitor's work area, calculating in 64 bits so that extreme
 * saved values cannot overflow before the result is narrowed.
 */
#include "app/window_placement.h"

#include <algorithm>
#include <limits>

namespace WindowPlacement {
namespace {

int32_t Clamp32(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

}  // namespace

platform::Rect KeepOnScreen(int32_t x, int32_t y, int32_t width, int32_t height, const platform::Rect& work) {
  const int64_t left = std::min<int64_t>(std::max<int64_t>(x, work.left), int64_t{work.right} - 100);
  const int64_t top = std::min<int64_t>(std::max<int64_t>(y, work.top), int64_t{work.bottom} - 100);
  // The work area wins over the minimum: where it is 700 wide, a saved width of 900 becomes 700.
  const int64_t w = std::min<int64_t>(std::max<int64_t>(width, 800), int64_t{work.right} - work.left);
  const int64_t h = std::min<int64_t>(std::max<int64_t>(height, 400), int64_t{work.bottom} - work.top);
  return platform::Rect{Clamp32(left), Clamp32(top), Clamp32(left + w), Clamp32(top + h)};
}

}  // namespace WindowPlacement
