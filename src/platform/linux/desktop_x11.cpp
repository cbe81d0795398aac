#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <thread>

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

// The active window for a thread that must not wait for the server before its sends. The window
// manager announces each change of _NET_ACTIVE_WINDOW as a property change on the root window,
// but the announcement does not carry the new value: reading it is a round trip. A thread of the
// follower's own, with its own connection, sleeps until an announcement comes, reads the new
// value and publishes it; readers only load it.
class ActiveWindowFollower {
 public:
  void Start() {
    std::lock_guard lock(mutex_);
    if (thread_.joinable()) return;
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return;
    known_.store(kNotKnown);
    thread_ = std::thread([this] { Run(); });
  }
  void Stop() {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) return;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(wake_[1], &byte, 1);
    thread_.join();
    close(wake_[0]);
    close(wake_[1]);
    wake_[0] = wake_[1] = -1;
    known_.store(kNotKnown);
  }
  std::optional<WindowId> Known() const {
    const uint64_t known = known_.load(std::memory_order_acquire);
    return known == kNotKnown ? std::nullopt : std::optional<WindowId>(known);
  }

 private:
  static constexpr uint64_t kNotKnown = ~uint64_t{0};

  // The property's window (None when the manager names no window); not known when no manager
  // keeps the property.
  static uint64_t Read(Display* display, Atom atom) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    uint64_t result = kNotKnown;
    if (XGetWindowProperty(display, DefaultRootWindow(display), atom, 0, 1, False, XA_WINDOW, &type, &format, &count,
                           &after, &data) == Success &&
        type == XA_WINDOW && format == 32 && data && count == 1) {
      result = static_cast<uint64_t>(*reinterpret_cast<Window*>(data));
    }
    if (data) XFree(data);
    return result;
  }

  void Run() {
    Display* display = x11::ThreadDisplay();
    if (!display) return;
    const Atom atom = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    x11::AddRootEvents(display, PropertyChangeMask);
    const int fd = ConnectionNumber(display);
    bool reread = true;
    for (;;) {
      if (reread) {
        known_.store(Read(display, atom), std::memory_order_release);
        reread = false;
      }
      // The read's round trip may have brought events into Xlib's queue, where poll would not
      // see them.
      while (XEventsQueued(display, QueuedAfterFlush) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == PropertyNotify && event.xproperty.atom == atom) reread = true;
      }
      if (reread) continue;
      pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
      if (fds[1].revents & POLLIN) break;
      if (fds[0].revents & (POLLERR | POLLHUP)) break;  // the display has ended
    }
    known_.store(kNotKnown, std::memory_order_release);
  }

  std::mutex mutex_;  // Start and Stop
  std::thread thread_;
  int wake_[2] = {-1, -1};
  std::atomic<uint64_t> known_{kNotKnown};
};

ActiveWindowFollower& Follower() {
  static ActiveWindowFollower* follower = new ActiveWindowFollower;  // its thread may outlive statics
  return *follower;
}

}  // namespace

void StartForegroundWatch() { Follower().Start(); }
void StopForegroundWatch() { Follower().Stop(); }
std::optional<WindowId> WatchedForegroundWindow() { return Follower().Known(); }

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
