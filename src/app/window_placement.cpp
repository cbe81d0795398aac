#include "app/window_placement.h"

#include <algorithm>
#include <limits>

namespace WindowPlacement {
namespace {

int64_t Overlap(const Rect& a, const Rect& b) {
  const int64_t w = std::min<int64_t>(a.right, b.right) - std::max<int64_t>(a.left, b.left);
  const int64_t h = std::min<int64_t>(a.bottom, b.bottom) - std::max<int64_t>(a.top, b.top);
  return w > 0 && h > 0 ? w * h : 0;
}

int64_t Distance(const Rect& a, const Rect& b) {
  const int64_t dx = std::max<int64_t>({0, int64_t{b.left} - a.right, int64_t{a.left} - b.right});
  const int64_t dy = std::max<int64_t>({0, int64_t{b.top} - a.bottom, int64_t{a.top} - b.bottom});
  return dx * dx + dy * dy;
}

int32_t Clamp32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

}  // namespace

Rect NearestWorkArea(const Rect& window, const std::vector<MonitorArea>& monitors) {
  if (monitors.empty()) return window;
  const MonitorArea* best = &monitors[0];
  int64_t best_overlap = -1, best_distance = std::numeric_limits<int64_t>::max();
  for (const MonitorArea& m : monitors) {
    const int64_t overlap = Overlap(window, m.monitor);
    const int64_t distance = Distance(window, m.monitor);
    if (overlap > best_overlap || (overlap == 0 && best_overlap == 0 && distance < best_distance)) {
      best = &m;
      best_overlap = overlap;
      best_distance = distance;
    }
  }
  return best->work;
}

Rect KeepOnScreen(int32_t x, int32_t y, int32_t width, int32_t height, const Rect& work) {
  const int64_t left = std::min<int64_t>(std::max<int64_t>(x, work.left), int64_t{work.right} - 100);
  const int64_t top = std::min<int64_t>(std::max<int64_t>(y, work.top), int64_t{work.bottom} - 100);
  const int64_t w = std::min<int64_t>(std::max<int64_t>(width, 800), work.Width());
  const int64_t h = std::min<int64_t>(std::max<int64_t>(height, 400), work.Height());
  return Rect{Clamp32(left), Clamp32(top), Clamp32(left + w), Clamp32(top + h)};
}

}  // namespace WindowPlacement
