#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "platform/desktop.h"
#include "platform/linux/x11_display.h"

namespace platform {
namespace {

// The window manager's idea of the window in front; None when no manager publishes one.
Window ActiveWindow(Display* display) {
  static thread_local Atom active_atom = None;
  if (active_atom == None) active_atom = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  Window result = None;
  if (XGetWindowProperty(display, DefaultRootWindow(display), active_atom, 0, 1, False, XA_WINDOW, &type, &format,
                         &count, &after, &data) == Success &&
      data && count == 1 && format == 32) {
    result = *reinterpret_cast<Window*>(data);
  }
  if (data) XFree(data);
  return result;
}

}  // namespace

WindowId ForegroundWindow() {
  Display* display = x11::ThreadDisplay();
  if (!display) return 0;
  Window window = ActiveWindow(display);
  if (window == None) {
    int revert = 0;
    XGetInputFocus(display, &window, &revert);
    if (window == PointerRoot) window = None;
  }
  return static_cast<WindowId>(window);
}

}  // namespace platform
