#include <optional>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "platform/desktop.h"
#include "platform/linux/x11_display.h"
#include "platform/timing.h"
#include "platform/window.h"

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

// The UI thread asks on every pass of its loop. The window manager announces each change of the
// active window as a property change on the root window, so on that thread the last answer
// stands until such an event comes (read from the connection without a round trip), or for a
// second at most.
class ActiveWindowWatch {
 public:
  // The window manager's active window when it is known without asking the server.
  std::optional<Window> Known(Display* display) {
    if (display != display_) Watch(display);
    XEvent event;
    while (XCheckTypedWindowEvent(display, DefaultRootWindow(display), PropertyNotify, &event)) {
      if (event.xproperty.atom == atom_) known_.reset();
    }
    if (known_ && SteadyNanos() - known_at_ >= kRereadNanos) known_.reset();
    return known_;
  }
  // A window from the property; None (no window announced) is asked again every time.
  void Remember(Window window) {
    known_ = window != None ? std::optional<Window>(window) : std::nullopt;
    known_at_ = SteadyNanos();
  }

 private:
  void Watch(Display* display) {
    display_ = display;
    atom_ = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    x11::AddRootEvents(display, PropertyChangeMask);
    known_.reset();
  }
  static constexpr int64_t kRereadNanos = 1'000'000'000;
  Display* display_ = nullptr;
  Atom atom_ = None;
  std::optional<Window> known_;
  int64_t known_at_ = 0;
};

}  // namespace

WindowId ForegroundWindow() {
  Display* display = x11::ThreadDisplay();
  if (!display) return 0;
  // Only the UI thread reads its connection's events often enough to watch the root window.
  static thread_local ActiveWindowWatch watch;
  const bool watched = IsUiThread();
  if (watched) {
    if (const std::optional<Window> known = watch.Known(display)) return static_cast<WindowId>(*known);
  }
  Window window = ActiveWindow(display);
  if (watched) watch.Remember(window);
  if (window == None) {
    int revert = 0;
    XGetInputFocus(display, &window, &revert);
    if (window == PointerRoot) window = None;
  }
  return static_cast<WindowId>(window);
}

}  // namespace platform
