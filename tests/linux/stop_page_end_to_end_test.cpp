// The whole program in this process, stopped from its page. A drag output holds the left button
// through a long rhythm pause, its key held on the Xvfb keyboard; the page's stop command lets go
// of the button at once, not when the pause would have ended. And an output clicking its own page a
// thousand times a second leaves the user's click on Stop to act.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/main_window.h"
#include "engine/click_engine.h"
#include "engine/engine_startup.h"
#include "engine/input_sender.h"
#include "model/profile.h"
#include "page_user.h"
#include "platform/injected_click_gate.h"
#include "program_input.h"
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

// The output clicks the right button where the pointer rests: on the page, which takes each press
// (and the release after it) as a person's. The user's hand then goes to Stop and clicks it with
// the Xvfb mouse. The page is given one of the output's presses in 30 ms at most, of the server's
// time, and the user's click switches the clicker off.
TEST(StopFromThePage, AnOutputClickingThePageLeavesTheUsersClickOnStopToAct) {
  testing_support::UiSession& session = testing_support::UiSession::Get();
  testing_support::SaveProfileForUser([](Profile& profile) {
    Output fast;
    fast.name = "fast";
    fast.kind = 0;
    fast.vk = 2;  // the right button: its clicks on Stop press nothing
    fast.cps = 1000;
    fast.hold_mode = false;
    fast.activation_key = 0x75;  // F6, a tap switches it on
    profile.cfg.outputs = {fast};
  });
  EngineStartup();
  const int code = testing_support::RunProgramWithUser(session.display(), [&] {
    testing_support::PageUser user(session.display());
    ASSERT_TRUE(user.ok());
    ASSERT_TRUE(testing_support::WaitFor([] { return InputSender::OwnWindow() != 0; }, 30s));
    const std::string power = "[data-testid=\"clicker-toggle\"]";
    ASSERT_TRUE(testing_support::WaitFor([&] { return !testing_support::Shown(power).empty(); }, 30s));
    ASSERT_TRUE(testing_support::SendToProgram(R"({"action":"start"})"));
    ASSERT_TRUE(
        testing_support::WaitFor([&] { return testing_support::Shown(power).find("Stop") != std::string::npos; }));
    ASSERT_EQ(testing_support::EvalInPage("window.__rightPresses = 0; addEventListener('mousedown', (e) => {"
                                          " if (e.button === 2) window.__rightPresses++; }, true); 'counting'"),
              "counting");
    const std::optional<testing_support::ScreenPoint> stop = testing_support::PointIn(power);
    const std::optional<testing_support::ScreenPoint> rest = testing_support::PointIn("h1");
    ASSERT_TRUE(stop && rest);
    user.MoveTo(*rest);
    testing_support::Recorder recorder(session.display());
    user.Key(XK_F6, true);
    user.Key(XK_F6, false);
    std::this_thread::sleep_for(1s);  // the output clicks the page
    user.Click(*stop);
    EXPECT_TRUE(testing_support::WaitFor([] { return !ClickEngine::running.load(); }, 10s))
        << "the click on Stop did not switch the clicker off";
    std::this_thread::sleep_for(300ms);
    const std::vector<testing_support::Seen> seen = recorder.Take();
    std::vector<Time> presses;
    for (const testing_support::Seen& s : seen) {
      if (s.xtest && s.type == XI_RawButtonPress && s.detail == 3) presses.push_back(s.server_ms);
    }
    ASSERT_GT(presses.size(), 200u) << "the output hardly clicked";
    const Time span = presses.back() - presses.front();
    const std::optional<std::string> given = testing_support::EvalInPage("String(window.__rightPresses)");
    ASSERT_TRUE(given) << "the page did not answer";
    EXPECT_LE(std::strtoul(given->c_str(), nullptr, 10), span / platform::kInjectedPressSpacingMs + 1)
        << *given << " of the output's " << presses.size() << " presses in " << span << " ms reached the page";
    ASSERT_TRUE(testing_support::SendToProgram(R"({"action":"close"})"));
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
