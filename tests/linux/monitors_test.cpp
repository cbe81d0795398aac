// The monitor list as the X server's RandR 1.5 monitors report it.
#include <gtest/gtest.h>

#include <thread>

// After GoogleTest: Xlib defines macros (None, Bool) that clash with its names.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include "platform/screen.h"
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

}  // namespace

TEST(LinuxMonitors, TwoRandrMonitorsInEnumerationOrder) {
  testing_support::XvfbSession x("3840x1080x24");
  Display* d = XOpenDisplay(x.display().c_str());
  ASSERT_NE(d, nullptr);
  XRRScreenResources* res = XRRGetScreenResources(d, DefaultRootWindow(d));
  ASSERT_NE(res, nullptr);
  ASSERT_GE(res->noutput, 1);
  RROutput output = res->outputs[0];  // given to the first monitor so the server adds no other
  AddMonitor(d, "LEFT", 0, 1920, true, &output);
  AddMonitor(d, "RIGHT", 1920, 1920, false, nullptr);
  XSync(d, False);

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
  XRRFreeScreenResources(res);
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
