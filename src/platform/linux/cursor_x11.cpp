// The pointer's position and which keys and buttons are down, asked of the X server.
#include <X11/Xlib.h>

#include "platform/cursor.h"
#include "platform/key_query.h"
#include "platform/linux/scan_evdev_table.h"
#include "platform/linux/x11_display.h"
#include "platform/vk_scan_table.h"

namespace platform {

bool GetCursorPos(int32_t* x, int32_t* y) {
  Display* display = x11::ThreadDisplay();
  if (!display) return false;
  Window root = None, child = None;
  int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &root_x, &root_y, &win_x, &win_y, &mask)) {
    return false;
  }
  if (x) *x = root_x;
  if (y) *y = root_y;
  return true;
}

int16_t GetAsyncKeyState(uint32_t vk) {
  constexpr int16_t kDown = static_cast<int16_t>(0x8000);
  Display* display = x11::ThreadDisplay();
  if (!display || vk == 0 || vk > 255) return 0;
  const struct {
    uint32_t vk;
    unsigned mask;
  } kButtons[] = {{1, Button1Mask}, {2, Button3Mask}, {4, Button2Mask}};
  for (const auto& b : kButtons) {
    if (b.vk != vk) continue;
    Window root = None, child = None;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rx, &ry, &wx, &wy, &mask);
    return (mask & b.mask) ? kDown : 0;
  }
  const uint32_t ex = vk_scan::Map(vk, MAPVK_VK_TO_VSC_EX);
  const uint32_t scan = ex & 0xFF;
  if (scan == 0 || scan >= 128) return 0;
  const uint16_t evdev = (ex & 0xFF00) == 0xE000 ? scan_evdev::kExtendedScanToEvdev[scan] : scan_evdev::kScanToEvdev[scan];
  if (evdev == 0) return 0;
  const unsigned keycode = evdev + 8u;
  char keys[32] = {};
  XQueryKeymap(display, keys);
  return (keys[keycode / 8] & (1 << (keycode % 8))) ? kDown : 0;
}

}  // namespace platform
