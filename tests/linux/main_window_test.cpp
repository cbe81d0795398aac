// The main window on GTK under a private X server with a window manager: its properties as other
// X clients see them, its state changes, the work area, and the pointer hook that runs before the
// window's content.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// After GoogleTest: Xlib defines macros (None, Bool) that clash with its names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <glib.h>

#include "platform/desktop.h"
#include "platform/linux/x11_display.h"
#include "platform/window.h"
#include "program_input.h"
#include "ui_session.h"

namespace {

using testing_support::PumpFor;
using testing_support::PumpUntil;
using testing_support::UiSession;

// A second connection to the server, as any other client of the desktop sees our window.
class Observer {
 public:
  explicit Observer(const std::string& display) : d_(XOpenDisplay(display.c_str())) {}
  ~Observer() {
    if (d_) XCloseDisplay(d_);
  }
  Display* get() const { return d_; }

  // The X window titled `title`, searched among the root's children and their children.
  Window FindByName(const std::string& title) { return Search(DefaultRootWindow(d_), title, 2); }

  std::string Utf8Property(Window w, const char* name) {
    std::vector<unsigned char> data = Property(w, name, XInternAtom(d_, "UTF8_STRING", False));
    return std::string(data.begin(), data.end());
  }

  std::vector<Atom> AtomList(Window w, const char* name) {
    std::vector<unsigned char> data = Property(w, name, XA_ATOM);
    std::vector<Atom> atoms(data.size() / sizeof(Atom));
    std::memcpy(atoms.data(), data.data(), atoms.size() * sizeof(Atom));
    return atoms;
  }

  bool HasState(Window w, const char* state) {
    const Atom wanted = XInternAtom(d_, state, False);
    for (Atom a : AtomList(w, "_NET_WM_STATE")) {
      if (a == wanted) return true;
    }
    return false;
  }

 private:
  std::vector<unsigned char> Property(Window w, const char* name, Atom type) {
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned char> out;
    if (XGetWindowProperty(d_, w, XInternAtom(d_, name, False), 0, 4096, False, type, &actual, &format, &count, &after,
                           &data) == Success &&
        data) {
      const size_t unit = format == 32 ? sizeof(long) : static_cast<size_t>(format / 8);
      out.assign(data, data + count * unit);
      XFree(data);
    }
    return out;
  }

  Window Search(Window w, const std::string& title, int depth) {
    if (Utf8Property(w, "_NET_WM_NAME") == title) return w;
    if (depth == 0) return 0;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    Window found = 0;
    if (XQueryTree(d_, w, &root, &parent, &children, &n)) {
      for (unsigned int i = 0; i < n && !found; ++i) found = Search(children[i], title, depth - 1);
      if (children) XFree(children);
    }
    return found;
  }

  Display* d_;
};

platform::MainWindowOptions Options(const std::string& title) {
  platform::MainWindowOptions o;
  o.title = title;
  o.width = 900;
  o.height = 500;
  o.x = 40;
  o.y = 60;
  o.min_width = 800;
  o.min_height = 400;
  o.background_rgb = 0x0E1218;
  return o;
}

TEST(LinuxMainWindow, AppearsWithTitleFrameMinimumSizeAndPosition) {
  UiSession& session = UiSession::Get();
  const platform::WindowId id = platform::CreateMainWindow(Options("Tavrin window test"));
  ASSERT_NE(id, 0u);
  platform::ShowWindow(id, platform::ShowCommand::kShow);
  Observer x(session.display());
  Window w = 0;
  ASSERT_TRUE(PumpUntil([&] { return (w = x.FindByName("Tavrin window test")) != 0; }));
  EXPECT_EQ(w, id) << "the id is the system's id of the window";

  // Undecorated: the Motif hints ask for no decorations.
  std::vector<unsigned char> motif;
  {
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom hints = XInternAtom(x.get(), "_MOTIF_WM_HINTS", False);
    ASSERT_EQ(XGetWindowProperty(x.get(), w, hints, 0, 5, False, hints, &actual, &format, &count, &after, &data),
              Success);
    ASSERT_NE(data, nullptr);
    ASSERT_GE(count, 3u);
    const auto* fields = reinterpret_cast<const long*>(data);
    EXPECT_TRUE(fields[0] & 2) << "decorations flag";
    EXPECT_EQ(fields[2], 0) << "no decorations";
    XFree(data);
  }
  XSizeHints hints{};
  long supplied = 0;
  ASSERT_TRUE(XGetWMNormalHints(x.get(), w, &hints, &supplied));
  EXPECT_TRUE(hints.flags & PMinSize);
  EXPECT_EQ(hints.min_width, 800);
  EXPECT_EQ(hints.min_height, 400);

  platform::Rect rect;
  ASSERT_TRUE(PumpUntil([&] { return platform::GetWindowRect(id, &rect) && rect.left == 40 && rect.top == 60; }, 3000))
      << rect.left << "," << rect.top;
  EXPECT_EQ(rect.Width(), 900);
  EXPECT_EQ(rect.Height(), 500);

  // Smaller than the minimum is held at the minimum.
  platform::MoveResizeWindow(id, {100, 100, 400, 300});
  ASSERT_TRUE(
      PumpUntil([&] { return platform::GetWindowRect(id, &rect) && rect.left == 100 && rect.Width() == 800; }, 3000))
      << rect.Width() << "x" << rect.Height();
  EXPECT_EQ(rect.Height(), 400);
  platform::DestroyWindow(id);
  PumpFor(50);
  EXPECT_FALSE(platform::GetWindowRect(id, &rect));
}

TEST(LinuxMainWindow, StateChangesReachTheWindowManagerAndTheOwner) {
  UiSession& session = UiSession::Get();
  const platform::WindowId id = platform::CreateMainWindow(Options("Tavrin state test"));
  ASSERT_NE(id, 0u);
  std::vector<platform::WindowState> states;
  bool close_asked = false;
  platform::WindowEvents events;
  events.state_changed = [&](const platform::WindowState& s) { states.push_back(s); };
  events.close_requested = [&] { close_asked = true; };
  platform::SetWindowEvents(id, events);
  platform::ShowWindow(id, platform::ShowCommand::kShow);
  Observer x(session.display());
  Window w = 0;
  ASSERT_TRUE(PumpUntil([&] { return (w = x.FindByName("Tavrin state test")) != 0; }));

  platform::SetAlwaysOnTop(id, true);
  EXPECT_TRUE(PumpUntil([&] { return x.HasState(w, "_NET_WM_STATE_ABOVE"); }, 3000));
  platform::SetAlwaysOnTop(id, false);
  EXPECT_TRUE(PumpUntil([&] { return !x.HasState(w, "_NET_WM_STATE_ABOVE"); }, 3000));

  platform::ShowWindow(id, platform::ShowCommand::kMinimize);
  EXPECT_TRUE(PumpUntil([&] { return platform::GetWindowState(id).minimized; }, 3000));
  EXPECT_TRUE(!states.empty() && states.back().minimized);
  platform::ShowWindow(id, platform::ShowCommand::kRestore);
  EXPECT_TRUE(PumpUntil([&] { return !platform::GetWindowState(id).minimized; }, 3000));

  // Maximised, the window fills the work area of its monitor.
  platform::ShowWindow(id, platform::ShowCommand::kMaximize);
  ASSERT_TRUE(PumpUntil([&] { return platform::GetWindowState(id).maximized; }, 3000));
  platform::Rect work, rect;
  ASSERT_TRUE(platform::WorkAreaNearest({0, 0, 10, 10}, &work));
  EXPECT_TRUE(PumpUntil([&] { return platform::GetWindowRect(id, &rect) && rect == work; }, 3000))
      << rect.left << "," << rect.top << " " << rect.Width() << "x" << rect.Height();
  platform::ShowWindow(id, platform::ShowCommand::kRestore);
  EXPECT_TRUE(PumpUntil([&] { return !platform::GetWindowState(id).maximized; }, 3000));

  // The window manager's close button (WM_DELETE_WINDOW) asks the owner; the window stays.
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(x.get(), "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(x.get(), "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(x.get(), w, False, NoEventMask, &ev);
  XFlush(x.get());
  EXPECT_TRUE(PumpUntil([&] { return close_asked; }, 3000));
  EXPECT_TRUE(platform::GetWindowState(id).visible);

  platform::ShowWindow(id, platform::ShowCommand::kHide);
  EXPECT_FALSE(platform::GetWindowState(id).visible);
  platform::DestroyWindow(id);
  PumpFor(50);
}

TEST(LinuxMainWindow, HidingReachesTheServerWithoutWaitingForTheLoop) {
  UiSession& session = UiSession::Get();
  const platform::WindowId id = platform::CreateMainWindow(Options("Tavrin hide test"));
  ASSERT_NE(id, 0u);
  platform::ShowWindow(id, platform::ShowCommand::kShow);
  Observer x(session.display());
  const auto map_state = [&] {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(x.get(), static_cast<Window>(id), &attributes) ? attributes.map_state : -1;
  };
  ASSERT_TRUE(PumpUntil([&] { return map_state() == IsViewable; }, 3000));

  // A caller that hides the window and then reads the screen does not return to the loop first.
  platform::ShowWindow(id, platform::ShowCommand::kHide);
  bool unmapped = false;
  for (int i = 0; i < 100 && !unmapped; ++i) {
    unmapped = map_state() == IsUnmapped;
    if (!unmapped) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(unmapped);
  platform::DestroyWindow(id);
  PumpFor(50);
}

TEST(LinuxMainWindow, WorkAreaOfTheNearestMonitor) {
  UiSession::Get();
  platform::Rect work;
  // On the screen, overlapping it partly, and wholly off it: the one monitor every time.
  for (const platform::Rect r : {platform::Rect{10, 10, 200, 200}, platform::Rect{1200, 700, 2000, 1500},
                                 platform::Rect{5000, 5000, 5800, 5400}, platform::Rect{-900, -900, -100, -500}}) {
    ASSERT_TRUE(platform::WorkAreaNearest(r, &work));
    EXPECT_EQ(work.left, 0);
    EXPECT_EQ(work.top, 0);
    EXPECT_EQ(work.right, 1280);
    EXPECT_EQ(work.bottom, 800);
  }
}

TEST(LinuxMainWindow, PointerHookSeesPressesFirstAndCanSwallowThem) {
  UiSession& session = UiSession::Get();
  platform::MainWindowOptions o = Options("Tavrin pointer test");
  o.x = 100;
  o.y = 100;
  const platform::WindowId id = platform::CreateMainWindow(o);
  ASSERT_NE(id, 0u);
  std::vector<platform::PointerEvent> seen;
  bool swallow = true;
  platform::SetPointerHook(id, [&](const platform::PointerEvent& e) {
    seen.push_back(e);
    return swallow && e.kind != platform::PointerEvent::Kind::kMotion;
  });
  platform::ShowWindow(id, platform::ShowCommand::kShow);
  Observer x(session.display());
  ASSERT_TRUE(PumpUntil([&] { return x.FindByName("Tavrin pointer test") != 0; }));
  platform::Rect rect;
  ASSERT_TRUE(PumpUntil([&] { return platform::GetWindowRect(id, &rect) && rect.left == 100; }, 3000));
  PumpFor(200);

  XTestFakeMotionEvent(x.get(), -1, 150, 170, CurrentTime);
  XTestFakeButtonEvent(x.get(), 1, True, CurrentTime);
  XTestFakeButtonEvent(x.get(), 1, False, CurrentTime);
  XFlush(x.get());
  auto has_press = [&] {
    for (const auto& e : seen) {
      if (e.kind == platform::PointerEvent::Kind::kPress) return true;
    }
    return false;
  };
  ASSERT_TRUE(PumpUntil(has_press, 3000));
  for (const auto& e : seen) {
    if (e.kind != platform::PointerEvent::Kind::kPress) continue;
    EXPECT_EQ(e.button, 1);
    EXPECT_DOUBLE_EQ(e.root_x, 150);
    EXPECT_DOUBLE_EQ(e.root_y, 170);
    EXPECT_DOUBLE_EQ(e.x, 50);
    EXPECT_DOUBLE_EQ(e.y, 70);
  }
  platform::SetWindowCursor(id, platform::PointerShape::kSizeNWSE);
  platform::SetWindowCursor(id, platform::PointerShape::kDefault);
  platform::DestroyWindow(id);
  PumpFor(50);
}

// Two plain windows of another client, for the window manager to activate in turn.
class TwoWindows {
 public:
  explicit TwoWindows(Display* d) : d_(d) {
    for (Window& w : windows_) {
      w = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 200, 150, 0, 0, 0);
      XMapWindow(d_, w);
    }
    XSync(d_, False);
    // The window manager puts a new window in front a moment after mapping it; a turn taken
    // before then could see the first window in front and then lose it to the second.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (testing_support::ActiveWindow(d_) != windows_[1] && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  ~TwoWindows() {
    for (const Window w : windows_) XDestroyWindow(d_, w);
    XSync(d_, False);
    PumpFor(50);
  }
  // The order in which the tests activate them.
  std::vector<Window> Turns() const { return {windows_[0], windows_[1], windows_[0], windows_[1]}; }

 private:
  Display* d_;
  Window windows_[2];
};

TEST(LinuxUiThread, TheWindowInFrontFollowsEveryActivationAtOnce) {
  // The UI thread keeps its answer between changes of _NET_ACTIVE_WINDOW; once the change's
  // announcement has reached its connection, the next question answers the new window, without
  // pumping or waiting. The server writes the announcement to each client in turn, so another
  // client can read the change first: a round trip on the UI thread's connection makes sure its
  // copy has been written (it reads no property and takes no event from the queue).
  Observer other(UiSession::Get().display());
  Display* d = other.get();
  ASSERT_NE(d, nullptr);
  const TwoWindows windows(d);
  platform::ForegroundWindow();  // the UI thread starts watching
  int turn = 0;
  for (const Window target : windows.Turns()) {
    ++turn;
    testing_support::RequestActivation(d, target);
    ASSERT_TRUE(PumpUntil([&] { return testing_support::ActiveWindow(d) == target; })) << "turn " << turn;
    XSync(platform::x11::ThreadDisplay(), False);
    EXPECT_EQ(platform::ForegroundWindow(), static_cast<platform::WindowId>(target)) << "turn " << turn;
  }
}

TEST(LinuxForegroundWatch, TheWatchFollowsEveryActivationAndEndsWithItsStop) {
  // The input sender reads the window in front before its batches without asking the server: the
  // watch learns each activation from the window manager's announcement, on a thread of its own.
  Observer other(UiSession::Get().display());
  Display* d = other.get();
  ASSERT_NE(d, nullptr);
  const TwoWindows windows(d);
  const auto watched_is = [](Window w) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
      if (platform::WatchedForegroundWindow() == std::optional<platform::WindowId>(w)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  };
  // Started and stopped on a thread of its own, as the sender does.
  std::thread([&] {
    platform::StartForegroundWatch();
    for (const Window target : windows.Turns()) {
      testing_support::RequestActivation(d, target);
      EXPECT_TRUE(watched_is(target)) << target;
    }
    platform::StopForegroundWatch();
    EXPECT_EQ(platform::WatchedForegroundWindow(), std::nullopt);
  }).join();
}

TEST(LinuxUiThread, PostedWorkRunsOnTheUiThreadInOrderAndQuitIsReportedOnce) {
  UiSession::Get();
  const auto ui = std::this_thread::get_id();
  std::vector<int> order;
  std::atomic<bool> all_on_ui{true};
  std::thread worker([&] {
    EXPECT_FALSE(platform::IsUiThread());
    for (int i = 0; i < 100; ++i) {
      platform::PostToUi([&, i] {
        if (std::this_thread::get_id() != ui) all_on_ui = false;
        order.push_back(i);
      });
    }
    platform::PostQuit();
  });
  worker.join();
  EXPECT_TRUE(platform::IsUiThread());
  bool quit = false;
  for (int i = 0; i < 50 && !quit; ++i) quit = platform::WaitAndPump(10);
  EXPECT_TRUE(quit);
  ASSERT_EQ(order.size(), 100u);  // everything posted before the quit has run
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
  EXPECT_TRUE(all_on_ui);
  EXPECT_FALSE(platform::WaitAndPump(0));
}

// The web view's own sources fire many times for each message to the page. They are dispatched
// during the wait without ending it (each end would cost the main loop a pass); posted work ends
// it. Here a source of that kind fires five times, and the fifth posts work.
TEST(LinuxUiThread, OtherSourcesDoNotEndTheWaitPostedWorkDoes) {
  UiSession::Get();
  struct Counts {
    int fired = 0;
    bool posted_ran = false;
  } counts;
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 1,
      [](gpointer data) -> gboolean {
        auto* c = static_cast<Counts*>(data);
        if (++c->fired < 5) return G_SOURCE_CONTINUE;
        platform::PostToUi([c] { c->posted_ran = true; });
        return G_SOURCE_REMOVE;
      },
      &counts, nullptr);
  EXPECT_FALSE(platform::WaitAndPump(60'000));
  EXPECT_EQ(counts.fired, 5);
  EXPECT_TRUE(counts.posted_ran);
}

// The wait's deadline is one source that each wait re-arms: a deadline once reached, or disarmed
// by a wait that posted work ended early, must still end the next wait. A wait that never runs out
// hangs here until the test's time limit.
TEST(LinuxUiThread, EachWaitRunsOutOnItsOwnDeadline) {
  UiSession::Get();
  bool posted_ran = false;
  platform::PostToUi([&] { posted_ran = true; });
  EXPECT_FALSE(platform::WaitAndPump(60'000));
  EXPECT_TRUE(posted_ran);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(platform::WaitAndPump(5));
  // Work posted after a deadline was reached still ends the next long wait.
  posted_ran = false;
  platform::PostToUi([&] { posted_ran = true; });
  EXPECT_FALSE(platform::WaitAndPump(60'000));
  EXPECT_TRUE(posted_ran);
}

}  // namespace
