#include <array>
#include <cstdlib>

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/scrnsaver.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include "platform/linux/x11_display.h"
#include "platform/timing.h"
#include "platform/user_input.h"

namespace platform {
namespace {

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

bool LatestCursorPos(Point* point) {
  Display* display = x11::ThreadDisplay();
  if (!display || !point) return false;
  // The request goes out through XCB, which keeps its reply until it is asked for; Xlib's own
  // query would wait for the round trip, which a loaded server can stretch to many milliseconds.
  struct Asked {
    bool pending = false;
    xcb_query_pointer_cookie_t cookie{};
    int64_t at = 0;  // steady nanoseconds
  };
  thread_local Asked asked;
  xcb_connection_t* connection = XGetXCBConnection(display);
  // A caller that stopped asking for a while gets where the cursor is now, not where it was then.
  constexpr int64_t kStaleNs = 200'000'000;
  const int64_t now = SteadyNanos();
  if (asked.pending && now - asked.at > kStaleNs) {
    xcb_discard_reply(connection, asked.cookie.sequence);
    asked.pending = false;
  }
  bool got = false;
  if (!asked.pending) {
    got = GetCursorPos(point);
  } else {
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    if (xcb_poll_for_reply(connection, asked.cookie.sequence, &reply, &error) == 0) return false;  // not yet
    asked.pending = false;
    if (reply) {
      const auto* r = static_cast<const xcb_query_pointer_reply_t*>(reply);
      point->x = r->root_x;
      point->y = r->root_y;
      got = true;
    }
    free(reply);
    free(error);
  }
  asked.cookie = xcb_query_pointer(connection, static_cast<xcb_window_t>(DefaultRootWindow(display)));
  asked.pending = true;
  asked.at = now;
  xcb_flush(connection);
  return got;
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
