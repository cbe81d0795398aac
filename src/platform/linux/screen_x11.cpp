#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include "platform/linux/x11_display.h"
#include "platform/screen.h"
#include "platform/timing.h"

namespace platform {
namespace {

// RandR's monitors on this connection, in the server's order; error gets the reason for none.
std::vector<Monitor> ReadMonitors(Display* display, int* error) {
  std::vector<Monitor> result;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XRRQueryExtension(display, &event_base, &error_base) || !XRRQueryVersion(display, &major, &minor) || major < 1 ||
      (major == 1 && minor < 5)) {
    *error = kErrNoExtension;
    return result;
  }
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
  if (!monitors) {
    *error = kErrNoExtension;
    return result;
  }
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
  *error = 0;
  return result;
}

// The thread's monitors and virtual screen, and what tells it that the monitors changed: RandR's
// notifications, and a ConfigureNotify of the root window, which is all the server sends when a
// client adds or deletes a monitor. Reading the monitors takes several round trips, and the
// state message asks for them many times a second.
struct KeptVirtualScreen {
  Display* display = nullptr;  // the connection it listens on
  int randr_event_base = -1;   // -1: no RandR
  int64_t read_at = 0;
  bool valid = false;
  std::vector<Monitor> monitors;
  int monitors_error = 0;
  VirtualScreen described;
};
thread_local KeptVirtualScreen t_screen;

constexpr int64_t kRereadNanos = 1'000'000'000;

void Listen(KeptVirtualScreen& kept, Display* display) {
  kept.display = display;
  const Window root = DefaultRootWindow(display);
  x11::AddRootEvents(display, StructureNotifyMask);
  int event_base = 0, error_base = 0;
  if (XRRQueryExtension(display, &event_base, &error_base)) {
    kept.randr_event_base = event_base;
    XRRSelectInput(display, root, RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
  }
}

Bool IsScreenChange(Display* display, XEvent* event, XPointer arg) {
  const int randr = *reinterpret_cast<int*>(arg);
  if (event->type == ConfigureNotify) return event->xconfigure.window == DefaultRootWindow(display);
  return randr >= 0 && (event->type == randr + RRScreenChangeNotify || event->type == randr + RRNotify);
}

// Takes every change notification waiting (without a round trip); whether there was one.
bool ChangeNoticed(KeptVirtualScreen& kept) {
  bool changed = false;
  XEvent event;
  while (XCheckIfEvent(kept.display, &event, &IsScreenChange, reinterpret_cast<XPointer>(&kept.randr_event_base))) {
    if (event.type != ConfigureNotify) XRRUpdateConfiguration(&event);
    changed = true;
  }
  return changed;
}

VirtualScreen Describe(Display* display, const std::vector<Monitor>& monitors) {
  const VirtualScreen v = DescribeVirtualScreen(monitors);
  if (v.bounds.Width() > 0 && v.bounds.Height() > 0) return v;
  const Screen* screen = DefaultScreenOfDisplay(display);
  const Rect whole{0, 0, WidthOfScreen(screen), HeightOfScreen(screen)};
  return {whole, whole};
}

// The thread's kept monitors, read again after a change notification or once a second.
const KeptVirtualScreen& Kept(Display* display) {
  KeptVirtualScreen& kept = t_screen;
  if (kept.display != display) {
    kept = {};
    Listen(kept, display);
  }
  const int64_t now = SteadyNanos();
  if (ChangeNoticed(kept) || now - kept.read_at >= kRereadNanos) kept.valid = false;
  if (!kept.valid) {
    kept.monitors = ReadMonitors(display, &kept.monitors_error);
    kept.described = Describe(display, kept.monitors);
    kept.read_at = now;
    kept.valid = true;
  }
  return kept;
}

}  // namespace

std::vector<Monitor> ListMonitors(int* error) {
  Display* display = x11::ThreadDisplay();
  if (!display) {
    if (error) *error = kErrNoDisplay;
    return {};
  }
  const KeptVirtualScreen& kept = Kept(display);
  if (error) *error = kept.monitors_error;
  return kept.monitors;
}

VirtualScreen CurrentVirtualScreen() {
  Display* display = x11::ThreadDisplay();
  if (!display) return {};
  return Kept(display).described;
}

}  // namespace platform
