// The monitor list as the X server's RandR 1.5 monitors report it.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <utility>

// After GoogleTest: Xlib defines macros (None, Bool) that clash with its names.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include "platform/input.h"
#include "platform/screen.h"
#include "platform/timing.h"
#include "xvfb_session.h"

namespace {

// Adds a RandR monitor. It lives as long as the connection that made it.
void AddMonitor(Display* d, const char* name, int x, int width, bool primary, RROutput* output) {
  XRRMonitorInfo* m = XRRAllocateMonitor(d, output ? 1 : 0);
  m->name = XInternAtom(d, name, False);
  m->primary = primary;
  m->x = x;
  m->y = 0;
  m->width = width;
  m->height = 1080;
  m->mwidth = 508;
  m->mheight = 286;
  if (output) m->outputs[0] = *output;
  XRRSetMonitor(d, DefaultRootWindow(d), m);
  XRRFreeMonitors(m);
}

// Adds LEFT (0..1920, primary, with the screen's first output, so that the server adds no monitor
// of its own) and RIGHT (1920..3840). False when the screen has no output to give.
bool AddLeftAndRight(Display* d) {
  XRRScreenResources* res = XRRGetScreenResources(d, DefaultRootWindow(d));
  if (!res || res->noutput < 1) {
    if (res) XRRFreeScreenResources(res);
    return false;
  }
  RROutput output = res->outputs[0];
  AddMonitor(d, "LEFT", 0, 1920, true, &output);
  AddMonitor(d, "RIGHT", 1920, 1920, false, nullptr);
  XSync(d, False);
  XRRFreeScreenResources(res);
  return true;
}

}  // namespace

TEST(LinuxMonitors, TwoRandrMonitorsInEnumerationOrder) {
  testing_support::XvfbSession x("3840x1080x24");
  Display* d = XOpenDisplay(x.display().c_str());
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(AddLeftAndRight(d));

  // Asked on a thread of its own, whose connection closes with it before the server goes.
  int error = -1;
  std::vector<platform::Monitor> monitors;
  std::thread([&] { monitors = platform::ListMonitors(&error); }).join();
  EXPECT_EQ(error, 0);
  ASSERT_EQ(monitors.size(), 2u);
  EXPECT_EQ(monitors[0].device, "LEFT");
  EXPECT_TRUE(monitors[0].primary);
  EXPECT_EQ(monitors[0].left, 0);
  EXPECT_EQ(monitors[0].right, 1920);
  EXPECT_EQ(monitors[0].bottom, 1080);
  EXPECT_EQ(monitors[1].device, "RIGHT");
  EXPECT_FALSE(monitors[1].primary);
  EXPECT_EQ(monitors[1].left, 1920);
  EXPECT_EQ(monitors[1].right, 3840);
  EXPECT_EQ(monitors[1].top, 0);
  XCloseDisplay(d);
}

// A thread's description of the virtual screen and its list of monitors follow the server's
// notice of a change at once, and absolute moves span the primary monitor, or with the
// virtual-desk flag the whole desktop.
TEST(LinuxMonitors, TheVirtualScreenFollowsAChangeAndAbsoluteMovesSpanIt) {
  using platform::Rect;
  testing_support::XvfbSession x("3840x1080x24");
  Display* d = XOpenDisplay(x.display().c_str());
  ASSERT_NE(d, nullptr);
  auto pointer_at = [&] {
    Window root = 0, child = 0;
    int px = 0, py = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(d, DefaultRootWindow(d), &root, &child, &px, &py, &wx, &wy, &mask);
    return std::pair{px, py};
  };
  auto move = [](uint32_t flags) {
    platform::Input in;
    in.type = platform::INPUT_MOUSE;
    in.mi.flags = platform::MOUSEEVENTF_MOVE | platform::MOUSEEVENTF_ABSOLUTE | flags;
    in.mi.dx = 65535;
    in.mi.dy = 65535;
    EXPECT_EQ(platform::SendInput(1, &in, platform::kInputSize), 1u);
    platform::AskInputTaken();
    platform::InputTaken(true);
  };

  std::thread([&] {
    const platform::VirtualScreen before = platform::CurrentVirtualScreen();
    EXPECT_EQ(before.bounds, (Rect{0, 0, 3840, 1080}));
    const size_t monitors_before = platform::ListMonitors().size();
    const int64_t read_at = platform::SteadyNanos();
    ASSERT_TRUE(AddLeftAndRight(d));
    // Well within the once-a-second re-read: only the server's notice can bring the change.
    platform::VirtualScreen after = platform::CurrentVirtualScreen();
    while (after.primary.Width() != 1920 && platform::SteadyNanos() - read_at < 500'000'000) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      after = platform::CurrentVirtualScreen();
    }
    EXPECT_EQ(after.primary, (Rect{0, 0, 1920, 1080}));
    EXPECT_EQ(after.bounds, (Rect{0, 0, 3840, 1080}));
    // The thread's monitor list is kept with it, and follows the same notice.
    EXPECT_EQ(platform::ListMonitors().size(), 2u) << monitors_before << " before the change";

    move(0);
    EXPECT_EQ(pointer_at(), (std::pair{1919, 1079}));
    move(platform::MOUSEEVENTF_VIRTUALDESK);
    EXPECT_EQ(pointer_at(), (std::pair{3839, 1079}));
  }).join();
  XCloseDisplay(d);
}

TEST(LinuxMonitors, NoDisplayGivesAnEmptyListAndAnError) {
  setenv("DISPLAY", ":4095", 1);  // nothing listens there
  int error = 0;
  std::vector<platform::Monitor> monitors;
  std::thread([&] { monitors = platform::ListMonitors(&error); }).join();
  EXPECT_TRUE(monitors.empty());
  EXPECT_EQ(error, platform::kErrNoDisplay);
}
