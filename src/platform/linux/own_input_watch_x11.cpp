// The watch of where the pointer and the keyboard focus are, while the program sends input.
//
// It asks the server where the pointer is and who has the focus every few milliseconds while
// anything of ours is sent, and sleeps once nothing has been for a second. The server's crossing
// and focus events would cost nothing to wait for, but they do not tell in time: a window
// manager's synchronous grab of every press holds them back behind the clicks, and a pointer
// that moves while another window holds its implicit grab sends none at all.
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <xcb/xcb.h>

#include "platform/desktop.h"
#include "platform/input.h"
#include "platform/linux/own_input_x11.h"
#include "platform/linux/x11_display.h"
#include "platform/linux/x11_error_trap.h"
#include "platform/threads.h"
#include "platform/timed_wait.h"
#include "platform/timing.h"

namespace platform::x11 {
namespace {

// How often the watch looks while the program sends, and how long after the last send it sleeps.
constexpr int64_t kLookEveryNs = 4'000'000;
constexpr int64_t kQuietAfterNs = 1'000'000'000;
// The presses handed on are counted at most this often: at the highest rates a press comes every
// few tens of microseconds, and a wake-up of the watch for each took a sixth of a processor from
// the display server's two. The senders wait only for presses kDeliveryBehindNs old.
constexpr int64_t kCountEveryNs = 1'000'000;

// The published state (Packed). Sequentially consistent, as the senders' marks (x11_display.h).
std::atomic<uint64_t> s_state{Packed(OwnInputState{})};
std::atomic<int64_t> s_last_send_ns{0};
// The program has a window of its own to keep its input off (SetOwnInputWindows). Until then
// nothing is held back and nothing watched: input sent by a process without the program's page
// (a tool, a test that clicks its own windows) goes where it is sent.
std::atomic<bool> s_has_windows{false};

// Presses sent and presses the server's pointer has handed on, counted from the same start; the
// watch counts the second from the master pointer's raw events, which the server sends when it
// hands an event on, after any grab held it. Press n was sent at sent_at[n % kSentSlots].
struct Delivery {
  static constexpr uint64_t kSentSlots = 1024;
  std::atomic<uint64_t> sent{0};
  std::atomic<uint64_t> delivered{0};
  std::atomic<bool> counting{false};  // the watch reads the raw events now
  std::atomic<int64_t> sent_at[kSentSlots] = {};
};
Delivery& TheDelivery() {
  static auto* delivery = new Delivery;
  return *delivery;
}

// How long the oldest press not yet handed on has waited (0: none waits).
int64_t DeliveryBehindNs(int64_t now) {
  Delivery& d = TheDelivery();
  if (!d.counting.load()) return 0;
  const uint64_t delivered = d.delivered.load(), sent = d.sent.load();
  if (delivered >= sent) return 0;
  if (sent - delivered >= Delivery::kSentSlots) return INT64_MAX;
  return now - d.sent_at[delivered % Delivery::kSentSlots].load(std::memory_order_relaxed);
}

// The raw presses of the master pointers that XTest input made (ours or another program's; a
// count too high only lets us send sooner). Selected while the watch is awake.
class DeliveredPresses {
 public:
  // A connection of its own, that reads nothing but these events.
  DeliveredPresses() : display_(XOpenDisplay(nullptr)) {
    OutliveTheServer(display_);
    // Raw events reach a client of 2.1 or later whatever grabs are active.
    int event = 0, error = 0, major = 2, minor = 2;
    if (!display_ || !XQueryExtension(display_, "XInputExtension", &opcode_, &event, &error) ||
        XIQueryVersion(display_, &major, &minor) != Success) {
      opcode_ = 0;
    }
  }
  ~DeliveredPresses() {
    if (!display_) return;
    // Closing through Xlib would end the process when the server has gone; the socket alone goes.
    if (ServerGone(display_)) {
      close(ConnectionNumber(display_));
    } else {
      XCloseDisplay(display_);
    }
  }
  DeliveredPresses(const DeliveredPresses&) = delete;
  DeliveredPresses& operator=(const DeliveredPresses&) = delete;
  void Start() {
    if (opcode_ == 0) return;
    Select(true);
    Delivery& d = TheDelivery();
    d.delivered.store(d.sent.load());  // what is on its way now counts as handed on
    d.counting.store(true);
  }
  void Stop() {
    if (opcode_ == 0 || ServerGone(display_)) return;
    TheDelivery().counting.store(false);
    Select(false);
    Drain();
  }
  // Counts what arrived; waits up to `timeout_ms` for something to arrive first. False once the
  // server has gone.
  bool Read(int timeout_ms) {
    if (opcode_ == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
      return true;
    }
    pollfd fd{ConnectionNumber(display_), POLLIN, 0};
    if (XQLength(display_) == 0 && poll(&fd, 1, timeout_ms) > 0 && ServerGone(display_)) return false;
    Drain();
    return true;
  }

 private:
  void Select(bool on) {
    // The hierarchy's changes come only to a selection for all devices.
    unsigned char raw[XIMaskLen(XI_LASTEVENT)] = {}, hierarchy[XIMaskLen(XI_LASTEVENT)] = {};
    if (on) {
      XISetMask(raw, XI_RawButtonPress);
      XISetMask(hierarchy, XI_HierarchyChanged);
    }
    XIEventMask masks[] = {{XIAllMasterDevices, static_cast<int>(sizeof raw), raw},
                           {XIAllDevices, static_cast<int>(sizeof hierarchy), hierarchy}};
    x11::ErrorTrap trap(display_);
    XISelectEvents(display_, DefaultRootWindow(display_), masks, 2);
    if (trap.Failed()) opcode_ = 0;
  }
  void Drain() {
    uint64_t counted = 0;
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      XGenericEventCookie& cookie = event.xcookie;
      if (event.type != GenericEvent || cookie.extension != opcode_ || !XGetEventData(display_, &cookie)) continue;
      if (cookie.evtype == XI_HierarchyChanged) {
        xtest_.clear();
      } else if (cookie.evtype == XI_RawButtonPress) {
        const auto& raw = *static_cast<const XIRawEvent*>(cookie.data);
        counted += IsXtest(raw.sourceid) ? 1 : 0;
      }
      XFreeEventData(display_, &cookie);
    }
    if (counted > 0) TheDelivery().delivered.fetch_add(counted);
  }
  bool IsXtest(int device) {
    const auto known = xtest_.find(device);
    if (known != xtest_.end()) return known->second;
    x11::ErrorTrap trap(display_);
    const bool xtest = IsXtestDevice(display_, device) && !trap.Failed();
    return xtest_[device] = xtest;
  }

  Display* display_;
  int opcode_ = 0;
  std::unordered_map<int, bool> xtest_;
};

struct Watch {
  std::mutex mutex;
  std::condition_variable wake;
  bool started = false;
  // Set by the UI thread.
  Window answer_window = 0;
  bool pad_focused = false;
  Rect pad;
};
Watch& TheWatch() {
  static auto* watch = new Watch;  // the watch runs on while statics are destroyed at exit
  return *watch;
}

// Replaces the state by change(state) unless a sender changed it meanwhile, then tries again.
template <class Change>
OwnInputState Update(Change change) {
  uint64_t word = s_state.load();
  for (;;) {
    const uint64_t next = Packed(change(Unpacked(word)));
    if (next == word || s_state.compare_exchange_weak(word, next)) return Unpacked(next);
  }
}

// Which windows are ours, by the process that made them. A window manager's frame is its own;
// ours lies inside it. Each answer costs round trips, so it is kept; ids are not soon reused.
class Owners {
 public:
  bool TopLevelIsOurs(Display* display, Window top) {
    return Cached(top, [&] {
      if (IsOurs(top)) return true;
      Window root = 0, parent = 0, *children = nullptr;
      unsigned count = 0;
      bool ours = false;
      if (XQueryTree(display, top, &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && !ours; ++i) ours = IsOurs(children[i]);
        if (children) XFree(children);
      }
      return ours;
    });
  }
  bool WindowIsOurs(Window window) {
    return Cached(window, [&] { return IsOurs(window); });
  }
  // Our window and the top-level window that holds it (the window manager's frame), known ahead:
  // the first look at the pointer on it must not wait for round trips of its own.
  void Learn(Display* display, Window ours) {
    if (ours == 0 || ours == learned_) return;
    learned_ = ours;
    Window window = ours, root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    while (XQueryTree(display, window, &root, &parent, &children, &count)) {
      if (children) XFree(children);
      children = nullptr;
      known_[window] = true;
      if (parent == root || parent == 0) break;
      window = parent;
    }
  }

 private:
  static bool IsOurs(Window window) { return WindowProcessId(window) == CurrentProcessId(); }
  template <class Ask>
  bool Cached(Window window, Ask ask) {
    if (const auto known = known_.find(window); known != known_.end()) return known->second;
    if (known_.size() > 512) {
      known_.clear();
      learned_ = 0;
    }
    return known_[window] = ask();
  }
  std::unordered_map<Window, bool> known_;
  Window learned_ = 0;
};

OwnInputSeen Look(Display* display, Owners& owners, bool pad_focused, const Rect& pad) {
  OwnInputSeen seen;
  seen.pad_focused = pad_focused;
  x11::ErrorTrap trap(display);  // a window may go while we ask about it
  xcb_connection_t* connection = XGetXCBConnection(display);
  const auto root = static_cast<xcb_window_t>(DefaultRootWindow(display));
  // Both questions in one round trip.
  const xcb_query_pointer_cookie_t pointer_asked = xcb_query_pointer(connection, root);
  const xcb_get_input_focus_cookie_t focus_asked = xcb_get_input_focus(connection);
  xcb_generic_error_t* error = nullptr;
  xcb_query_pointer_reply_t* pointer = xcb_query_pointer_reply(connection, pointer_asked, &error);
  free(error);
  error = nullptr;
  xcb_get_input_focus_reply_t* focus = xcb_get_input_focus_reply(connection, focus_asked, &error);
  free(error);
  if (pointer) {
    seen.pointer_on_own = pointer->child != XCB_NONE && owners.TopLevelIsOurs(display, pointer->child);
    seen.pointer_on_pad = seen.pointer_on_own && pad_focused && pointer->root_x >= pad.left &&
                          pointer->root_x < pad.right && pointer->root_y >= pad.top && pointer->root_y < pad.bottom;
  }
  if (focus) {
    // With the focus on the pointer's root, keys go to whatever window the pointer is on.
    seen.focus_on_own = focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT
                            ? seen.pointer_on_own
                            : focus->focus != XCB_NONE && owners.WindowIsOurs(focus->focus);
  }
  free(pointer);
  free(focus);
  (void)trap.Failed();
  return seen;
}

// Every connection that sends input has written out what it sent before the hold and the server
// has taken it in; then the UI thread is told, behind all of it.
void Fence(Display* display, uint32_t epoch, Window answer_window) {
  ForEachInputConnection([](InputConnection& sender) {
    // A send that read the state before it changed is under way: it is written out before it
    // clears the mark, and every later send keeps to the new state.
    while (sender.sending.load()) std::this_thread::yield();
    xcb_connection_t* connection = XGetXCBConnection(sender.display);
    free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
  });
  if (answer_window == 0) return;
  XEvent message{};
  message.xclient.type = ClientMessage;
  message.xclient.window = answer_window;
  message.xclient.message_type = XInternAtom(display, kFenceAnswerAtom, False);
  message.xclient.format = 32;
  message.xclient.data.l[0] = static_cast<long>(epoch);
  // With no event mask the message goes to the window's owner, the UI thread's connection. A
  // window gone meanwhile loses the answer; the next hold asks again.
  x11::ErrorTrap trap(display);
  XSendEvent(display, answer_window, False, NoEventMask, &message);
  (void)trap.Failed();
}

void WatchMain() {
  NameCurrentThread("tavrin:watch");
  Watch& watch = TheWatch();
  Display* display = ThreadDisplay();
  OutliveTheServer(display);
  Owners owners;
  DeliveredPresses delivered;
  for (;;) {
    Window answer_window = 0;
    bool pad_focused = false;
    Rect pad;
    {
      std::unique_lock lock(watch.mutex);
      watch.wake.wait(lock, [] { return !Unpacked(s_state.load()).quiet; });
    }
    delivered.Start();
    for (;;) {
      {
        std::unique_lock lock(watch.mutex);
        answer_window = watch.answer_window;
        pad_focused = watch.pad_focused;
        pad = watch.pad;
      }
      // The display has ended (the program is on its way out): the watch ends with it.
      if (!display || ServerGone(display)) {
        std::lock_guard lock(watch.mutex);
        watch.started = false;
        return;
      }
      const OwnInputState before = OwnInputNow();
      OwnInputState after = before;
      if (SteadyNanos() - s_last_send_ns.load() > kQuietAfterNs) {
        after = Update([](const OwnInputState& now) { return Quieted(now); });
      } else {
        {
          x11::ErrorTrap trap(display);  // the window may be gone already
          owners.Learn(display, answer_window);
          (void)trap.Failed();
        }
        const OwnInputSeen seen = Look(display, owners, pad_focused, pad);
        after = Update([&](const OwnInputState& now) { return Watched(now, seen); });
      }
      if (after.epoch != before.epoch) Fence(display, after.epoch, answer_window);
      if (after.quiet) break;
      // Until the next look, the presses handed on.
      const int64_t next_look = SteadyNanos() + kLookEveryNs;
      for (int64_t now = SteadyNanos(); now < next_look; now = SteadyNanos()) {
        if (!delivered.Read(static_cast<int>((next_look - now + 999'999) / 1'000'000))) break;
        const int64_t counted = SteadyNanos();
        if (counted < next_look) SleepUntilSteady(std::min(next_look, counted + kCountEveryNs));
      }
    }
    delivered.Stop();
  }
}

}  // namespace

OwnInputState OwnInputNow() { return Unpacked(s_state.load()); }

void NotePressesSent(uint32_t count) {
  if (count == 0) return;
  Delivery& d = TheDelivery();
  const int64_t now = SteadyNanos();
  // A slot read before its time is stored holds a time long past, which only waits a moment more.
  const uint64_t first = d.sent.fetch_add(count);
  for (uint32_t i = 0; i < count && i < Delivery::kSentSlots; ++i) {
    d.sent_at[(first + i) % Delivery::kSentSlots].store(now, std::memory_order_relaxed);
  }
}

void WaitForDelivery() {
  constexpr int64_t kLongestWaitNs = 200'000'000;
  const int64_t start = SteadyNanos();
  for (int64_t now = start; DeliveryBehindNs(now) > kDeliveryBehindNs && now - start < kLongestWaitNs;
       now = SteadyNanos()) {
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
}

OwnInputState BeginOwnSend() {
  if (!s_has_windows.load()) return OwnInputNow();
  s_last_send_ns.store(SteadyNanos());
  uint64_t word = s_state.load();
  while (Unpacked(word).quiet) {
    if (!s_state.compare_exchange_weak(word, Packed(Woken(Unpacked(word))))) continue;
    Watch& watch = TheWatch();
    std::lock_guard lock(watch.mutex);
    if (!watch.started) {
      watch.started = true;
      std::thread(WatchMain).detach();
    }
    watch.wake.notify_one();
    return OwnInputNow();
  }
  return Unpacked(word);
}

void SetOwnInputWindows(unsigned long answer_window, bool pad_focused, const Rect& pad) {
  Watch& watch = TheWatch();
  std::lock_guard lock(watch.mutex);
  watch.answer_window = answer_window;
  watch.pad_focused = pad_focused;
  watch.pad = pad;
  s_has_windows.store(answer_window != 0);
  watch.wake.notify_one();
}

}  // namespace platform::x11

namespace platform {
OwnInputHold OwnInputHeld() { return x11::OwnInputNow().hold; }
}  // namespace platform
