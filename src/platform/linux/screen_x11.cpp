#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include "platform/linux/x11_display.h"
#include "platform/screen.h"

namespace platform {

std::vector<Monitor> ListMonitors(int* error) {
  std::vector<Monitor> result;
  auto fail = [&](int code) {
    if (error) *error = code;
    return result;
  };
  Display* display = x11::ThreadDisplay();
  if (!display) return fail(kErrNoDisplay);
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XRRQueryExtension(display, &event_base, &error_base) ||
      !XRRQueryVersion(display, &major, &minor) || major < 1 || (major == 1 && minor < 5)) {
    return fail(kErrNoExtension);
  }
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
  if (!monitors) return fail(kErrNoExtension);
  for (int i = 0; i < count; ++i) {
    const XRRMonitorInfo& m = monitors[i];
    Monitor out;
    if (char* name = m.name != None ? XGetAtomName(display, m.name) : nullptr) {
      out.device = name;
      XFree(name);
    }
    out.left = m.x;
    out.top = m.y;
    out.right = m.x + m.width;
    out.bottom = m.y + m.height;
    out.primary = m.primary != 0;
    result.push_back(std::move(out));
  }
  XRRFreeMonitors(monitors);
  return fail(0);
}

}  // namespace platform
