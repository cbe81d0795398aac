// The whole program in this process: a drag output holds the left button through a long rhythm
// pause, its key held on the Xvfb keyboard; the page's stop command lets go of the button at once,
// not when the pause would have ended.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/main_window.h"
#include "engine/engine_startup.h"
#include "engine/input_sender.h"
#include "model/profile.h"
#include "page_user.h"
#include "ui_session.h"

// Last: the X headers define names such as None and Status as macros.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;

bool LeftButtonDown(Display* display) {
  Window root = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rx, &ry, &wx, &wy, &mask);
  return (mask & Button1Mask) != 0;
}

TEST(StopFromThePage, ADragInItsRhythmPauseLetsGoAtOnce) {
  testing_support::UiSession& session = testing_support::UiSession::Get();
  testing_support::SaveProfileForUser([](Profile& profile) {
    Output drag;
    drag.name = "drag";
    drag.kind = 0;
    drag.vk = 1;
    drag.cps = 1000;
    drag.hold_mode = true;
    drag.activation_key = 0x77;  // F8
    drag.drag_click_mode = true;
    drag.enable_rhythm = true;
    drag.rhythm_clicks = 3;
    drag.rhythm_pause_ms = 10'000;
    profile.cfg.outputs = {drag};
  });
  EngineStartup();
  const int code = testing_support::RunProgramWithUser(session.display(), [&] {
    Display* display = XOpenDisplay(session.display().c_str());
    ASSERT_NE(display, nullptr);
    testing_support::PageUser user(session.display());
    ASSERT_TRUE(user.ok());
    ASSERT_TRUE(testing_support::WaitFor([] { return InputSender::OwnWindow() != 0; }, 30s));
    ASSERT_TRUE(testing_support::SendToProgram(R"({"action":"start"})"));
    user.Key(XK_F8, true);
    EXPECT_TRUE(testing_support::WaitFor([&] { return LeftButtonDown(display); }, 10s)) << "the drag never held";
    std::this_thread::sleep_for(200ms);  // three presses went out long ago: the pause runs
    ASSERT_TRUE(testing_support::SendToProgram(R"({"action":"stop"})"));
    // The pause has more than nine seconds left; a stop that waited for it would hold on.
    EXPECT_TRUE(testing_support::WaitFor([&] { return !LeftButtonDown(display); }, 3s))
        << "the button stayed down after the page's stop";
    user.Key(XK_F8, false);
    XCloseDisplay(display);
    ASSERT_TRUE(testing_support::SendToProgram(R"({"action":"close"})"));
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
