// The virtual screen that absolute moves span, described from the monitors.
#include <algorithm>
#include <cstdint>

#include "platform/screen.h"

namespace platform {

VirtualScreen DescribeVirtualScreen(const std::vector<Monitor>& monitors) {
  VirtualScreen v;
  if (monitors.empty()) return v;
  const auto rect = [](const Monitor& m) { return Rect{m.left, m.top, m.right, m.bottom}; };
  v.bounds = rect(monitors[0]);
  // Stands when no monitor is flagged primary; otherwise the first flagged one replaces it below.
  v.primary = rect(monitors[0]);
  bool primary_found = false;
  for (const Monitor& m : monitors) {
    v.bounds = {std::min(v.bounds.left, m.left), std::min(v.bounds.top, m.top), std::max(v.bounds.right, m.right),
                std::max(v.bounds.bottom, m.bottom)};
    if (m.primary && !primary_found) {
      v.primary = rect(m);
      primary_found = true;
    }
  }
  return v;
}

int32_t PixelOfAbsolute(int32_t value, int32_t low, int32_t high) {
  // high is exclusive, so 0 maps to low and 65535 to high - 1.
  const int64_t span = static_cast<int64_t>(high) - low - 1;
  // Adding 32767 rounds to the nearest pixel; the product needs 64 bits. With low 0 and high 1920,
  // 32768 gives 960.
  return static_cast<int32_t>(low + (static_cast<int64_t>(value) * span + 32767) / 65535);
}

}  // namespace platform
