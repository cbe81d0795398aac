#pragma once
// The whole program under Xvfb, driven as a person would drive it: keys pressed through the Xvfb
// keyboard device (not XTest, so the program's hooks take them as physical), a window in a corner
// for the clicks to land on, an XInput2 recorder of what the X server received, and a busy
// machine.
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/linux/scan_evdev_table.h"
#include "xtest_devices.h"

// Last: Xlib defines macros (None, Status) that clash with other headers.
#include <poll.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

namespace testing_support {

// What the X server delivered, in its own time (milliseconds) and in ours when it arrived.
struct Seen {
  int type;
  int detail;
  bool xtest;
  Time server_ms;
  int64_t arrived_ns;
};

// Records every raw key and button event of every slave device, once each: a grabbed device
// floats, and its events then never reach the masters.
class Recorder {
 public:
  // With motion, pointer moves are recorded too.
  explicit Recorder(const std::string& display, bool motion = false) : display_(XOpenDisplay(display.c_str())) {
    if (!display_ || !testing_support::OpenXInput2(display_, &opcode_)) return;
    xtest_ = testing_support::XtestDeviceIds(display_);
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    for (int t : {XI_RawKeyPress, XI_RawKeyRelease, XI_RawButtonPress, XI_RawButtonRelease}) XISetMask(bits, t);
    if (motion) XISetMask(bits, XI_RawMotion);
    XIEventMask mask{XIAllDevices, static_cast<int>(sizeof bits), bits};
    XISelectEvents(display_, DefaultRootWindow(display_), &mask, 1);
    XSync(display_, False);
    thread_ = std::thread([this] { Run(); });
  }
  ~Recorder() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (display_) XCloseDisplay(display_);
  }
  bool ok() const { return display_ && !xtest_.empty(); }
  std::vector<Seen> Take() {
    std::lock_guard lock(mutex_);
    return std::exchange(seen_, {});
  }
  // What was recorded so far, kept.
  std::vector<Seen> Peek() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void Run() {
    sched_param p{};
    p.sched_priority = 20;  // arrival times are only worth their name if we read at once
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &p);
    pollfd fd{ConnectionNumber(display_), POLLIN, 0};
    while (!stop_) {
      poll(&fd, 1, 20);
      testing_support::DrainRawEvents(display_, opcode_, [&](const XIRawEvent& raw) {
        const int64_t now =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count();
        if (raw.deviceid == raw.sourceid) {
          std::lock_guard lock(mutex_);
          seen_.push_back({raw.evtype, raw.detail, xtest_.count(raw.sourceid) > 0, raw.time, now});
        }
      });
    }
  }

  Display* display_;
  int opcode_ = 0;
  std::set<int> xtest_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<Seen> seen_;
  std::thread thread_;
};

// Busy threads on every processor but one. They run at the lowest priority so that the X
// server, which is not ours and whose clock is the measure here, keeps its pace; the program
// shares the processors with them all the same. One processor's worth is left over because a
// virtual machine whose processors are all busy at once is held up by its host: each of its
// processors stops now and then for up to 100 ms, whatever runs on it and at whatever priority
// (measured on the machines these tests run on; with one processor left idle it never
// happened), and nothing a program inside does can answer a key within the grace then.
class CpuLoad {
 public:
  CpuLoad() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    const int usable = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 2;
    const unsigned n = static_cast<unsigned>(std::max(1, usable - 1));
    for (unsigned i = 0; i < n; ++i) {
      threads_.emplace_back([this] {
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
        volatile uint64_t x = 0;
        while (!stop_.load(std::memory_order_relaxed)) x = x * 6364136223846793005ull + 1;
      });
    }
  }
  ~CpuLoad() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// The Xvfb device of that name ("Xvfb keyboard", "Xvfb mouse") of the display; null when it has
// none.
inline XDevice* OpenXvfbDevice(Display* display, const std::string& name) {
  XDevice* device = nullptr;
  int count = 0;
  XIDeviceInfo* info = XIQueryDevice(display, XIAllDevices, &count);
  for (int i = 0; i < count; ++i) {
    if (info[i].name == name) device = XOpenDevice(display, info[i].deviceid);
  }
  XIFreeDeviceInfo(info);
  return device;
}

inline XDevice* OpenXvfbKeyboard(Display* display) { return OpenXvfbDevice(display, "Xvfb keyboard"); }
inline XDevice* OpenXvfbMouse(Display* display) { return OpenXvfbDevice(display, "Xvfb mouse"); }

// A key pressed or released on the Xvfb keyboard, in the server once this returns.
inline void XvfbKey(Display* display, XDevice* keyboard, uint32_t vk, bool down) {
  XTestFakeDeviceKeyEvent(display, keyboard, platform::scan_evdev::VkToKeycode(vk), down, nullptr, 0, 0);
  XSync(display, False);
}

// An unmanaged window in a corner that the program's own window does not reach, with the
// pointer over it: the clicks land there.
inline void MakeClickTarget(Display* display) {
  XSetWindowAttributes a{};
  a.override_redirect = True;
  a.background_pixel = 0x334455;
  const Window w = XCreateWindow(display, DefaultRootWindow(display), 1400, 700, 500, 360, 0, CopyFromParent,
                                 InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
  XMapRaised(display, w);
  XWarpPointer(display, 0, DefaultRootWindow(display), 0, 0, 0, 0, 1650, 880);
  XSync(display, False);
}

// The window manager's active window; 0 when it names none.
inline Window ActiveWindow(Display* d) {
  const Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  Window w = 0;
  if (XGetWindowProperty(d, DefaultRootWindow(d), active, 0, 1, False, XA_WINDOW, &type, &format, &items, &after,
                         &data) == Success &&
      items == 1) {
    w = *reinterpret_cast<Window*>(data);
  }
  if (data) XFree(data);
  return w;
}

// Asks the window manager to make the window the active one, as a task bar or pager does
// (obeyed at once); the change follows a moment later.
inline void RequestActivation(Display* d, Window w) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = 2;  // from a pager
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XFlush(d);
}

// An ordinary managed window of another program, small enough to leave the program's in sight.
inline Window MakeOtherWindow(Display* display) {
  const Window w = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 400, 300, 0, 0, 0x556677);
  XMapWindow(display, w);
  XSync(display, False);
  return w;
}

// The 32-bit values of a window property; empty when it has none.
inline std::vector<unsigned long> Cardinals(Display* display, Window w, Atom property) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> values;
  if (XGetWindowProperty(display, w, property, 0, 1024, False, AnyPropertyType, &type, &format, &count, &after,
                         &data) == Success &&
      data && format == 32) {
    const auto* longs = reinterpret_cast<const unsigned long*>(data);
    values.assign(longs, longs + count);
  }
  if (data) XFree(data);
  return values;
}

// The window manager's window of the process; 0 while it lists none.
inline Window ManagedWindowOf(Display* display, pid_t pid) {
  const Atom client_list = XInternAtom(display, "_NET_CLIENT_LIST", False);
  const Atom wm_pid = XInternAtom(display, "_NET_WM_PID", False);
  for (const unsigned long w : Cardinals(display, DefaultRootWindow(display), client_list)) {
    const std::vector<unsigned long> owner = Cardinals(display, w, wm_pid);
    if (!owner.empty() && static_cast<pid_t>(owner[0]) == pid) return w;
  }
  return 0;
}

// Sends the window of the process to the task bar, as a user's would while the clicks go
// elsewhere: the X server would otherwise also draw every toast and figure of the page, in time
// slices that delay the keys we time. False when no window of the process appears in 30 s.
inline bool MinimizeWindowOf(Display* display, pid_t pid) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end) {
    if (const Window w = ManagedWindowOf(display, pid)) {
      XIconifyWindow(display, w, DefaultScreen(display));
      XSync(display, False);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the page stops drawing
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

}  // namespace testing_support
