// The pointer's position and which keys and buttons are down, asked of the X server.
#include <X11/Xlib.h>

#include "platform/async_key_state.h"
#include "platform/cursor.h"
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

}  // namespace platform
