#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/scrnsaver.h>

#include <array>

#include "platform/linux/scan_evdev_table.h"
#include "platform/linux/x11_display.h"
#include "platform/timing.h"
#include "platform/user_input.h"

namespace platform {
namespace {

constexpr int16_t kDown = static_cast<int16_t>(0x8000);

bool KeycodeDown(const char keys[32], uint32_t keycode) {
  return keycode != 0 && keycode < 256 && (keys[keycode / 8] >> (keycode % 8) & 1);
}

// The X button number of a mouse-button code; 0 for other codes.
int XButtonOf(int32_t vk) {
  switch (vk) {
    case 1: return 1;
    case 2: return 3;
    case 4: return 2;
    case 5: return 8;
    case 6: return 9;
    default: return 0;
  }
}

// The master pointer's button mask; false when XInput2 cannot answer.
bool PointerButtons(Display* display, XIButtonState* out_mask_owner, unsigned char** mask, int* mask_len) {
  int opcode = 0, event = 0, error = 0;
  static thread_local int has_xi = -1;
  if (has_xi < 0) has_xi = XQueryExtension(display, "XInputExtension", &opcode, &event, &error) ? 1 : 0;
  if (!has_xi) return false;
  int pointer = 0;
  if (!XIGetClientPointer(display, None, &pointer)) return false;
  Window root = 0, child = 0;
  double rx = 0, ry = 0, wx = 0, wy = 0;
  XIModifierState mods{};
  XIGroupState group{};
  if (!XIQueryPointer(display, pointer, DefaultRootWindow(display), &root, &child, &rx, &ry, &wx, &wy,
                      out_mask_owner, &mods, &group)) {
    return false;
  }
  *mask = out_mask_owner->mask;
  *mask_len = out_mask_owner->mask_len;
  return true;
}

// The barriers that confine the pointer, one per side; all 0 while free.
struct Clip {
  Display* display = nullptr;
  std::array<PointerBarrier, 4> barriers{};
  void Release() {
    if (!display) return;
    for (PointerBarrier& b : barriers) {
      if (b) XFixesDestroyPointerBarrier(display, b);
      b = 0;
    }
    XFlush(display);
    display = nullptr;
  }
  ~Clip() { Release(); }
};

}  // namespace

int16_t GetAsyncKeyState(int32_t vk) {
  Display* display = x11::ThreadDisplay();
  if (!display || vk <= 0 || vk > 255) return 0;
  if (const int button = XButtonOf(vk)) {
    XIButtonState state{};
    unsigned char* mask = nullptr;
    int len = 0;
    if (!PointerButtons(display, &state, &mask, &len)) return 0;
    const bool down = button / 8 < len && (mask[button / 8] >> (button % 8) & 1);
    XFree(state.mask);
    return down ? kDown : 0;
  }
  char keys[32] = {};
  XQueryKeymap(display, keys);
  auto down = [&](uint32_t code) { return KeycodeDown(keys, scan_evdev::VkToKeycode(code)); };
  bool result = false;
  switch (vk) {
    case 16: result = down(160) || down(161); break;
    case 17: result = down(162) || down(163); break;
    case 18: result = down(164) || down(165); break;
    default: result = down(static_cast<uint32_t>(vk)); break;
  }
  return result ? kDown : 0;
}

bool GetCursorPos(Point* point) {
  Display* display = x11::ThreadDisplay();
  if (!display || !point) return false;
  Window root = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rx, &ry, &wx, &wy, &mask)) return false;
  point->x = rx;
  point->y = ry;
  return true;
}

bool ClipCursor(const Rect* rect) {
  // Barriers live on the connection that made them; keep them with the calling thread's one.
  static thread_local Clip clip;
  clip.Release();
  if (!rect) return true;
  Display* display = x11::ThreadDisplay();
  if (!display) return false;
  int event = 0, error = 0;
  if (!XFixesQueryExtension(display, &event, &error)) return false;
  int major = 5, minor = 0;
  XFixesQueryVersion(display, &major, &minor);
  if (major < 5) return false;
  const Window root = DefaultRootWindow(display);
  const int l = rect->left, t = rect->top, r = rect->right, b = rect->bottom;
  // A barrier blocks motion across its line; the directions let the pointer move back inside.
  clip.barriers[0] = XFixesCreatePointerBarrier(display, root, l, t - 1, l, b + 1, BarrierPositiveX, 0, nullptr);
  clip.barriers[1] = XFixesCreatePointerBarrier(display, root, r, t - 1, r, b + 1, BarrierNegativeX, 0, nullptr);
  clip.barriers[2] = XFixesCreatePointerBarrier(display, root, l - 1, t, r + 1, t, BarrierPositiveY, 0, nullptr);
  clip.barriers[3] = XFixesCreatePointerBarrier(display, root, l - 1, b, r + 1, b, BarrierNegativeY, 0, nullptr);
  clip.display = display;
  XFlush(display);
  return true;
}

bool GetLastInputTick(uint32_t* tick) {
  Display* display = x11::ThreadDisplay();
  if (!display || !tick) return false;
  int event = 0, error = 0;
  if (!XScreenSaverQueryExtension(display, &event, &error)) return false;
  XScreenSaverInfo* info = XScreenSaverAllocInfo();
  if (!info) return false;
  const bool ok = XScreenSaverQueryInfo(display, DefaultRootWindow(display), info) != 0;
  const unsigned long idle = info->idle;
  XFree(info);
  if (!ok) return false;
  *tick = static_cast<uint32_t>(TickCountMs() - idle);
  return true;
}

}  // namespace platform
