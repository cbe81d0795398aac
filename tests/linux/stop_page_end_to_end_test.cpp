// The whole program in this process, stopped from its page. A drag output holds the left button
// through a long rhythm pause, its key held on the Xvfb keyboard; the page's stop command lets go
// of the button at once, not when the pause would have ended. A person's press on Stop ends an
// output of any kind, the program's own clicks and keys never work its page while another
// program's still do, and "Stop all" ends a sequence's typing on the press.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "sequence/seq_play.h"

#include "app/main_window.h"
#include "engine/click_engine.h"
#include "engine/engine_startup.h"
#include "engine/input_sender.h"
#include "model/profile.h"
#include "page_user.h"
#include "program_input.h"
#include "ui_session.h"

// Last: the X headers define names such as None and Status as macros.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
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

// The user's one output: `kind` and `vk` at 1000/s, switched on and off by a tap of F6.
void SaveFastToggledOutput(int32_t kind, uint32_t vk) {
  testing_support::SaveProfileForUser([&](Profile& profile) {
    Output fast;
    fast.name = "fast";
    fast.kind = kind;
    fast.vk = vk;
    fast.cps = 1000;
    fast.hold_mode = false;
    fast.activation_key = 0x75;  // F6
    profile.cfg.outputs = {fast};
  });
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

// The outputs of every kind at 1000 a second toggled on by F6, clicking in another program's
// window. The person's hand moves onto the Dashboard's Stop, rests 50-150 ms and presses for 80 ms
// with the Xvfb mouse, as a person does: the press switches the clicker off, whatever the output
// presses, and the output's own clicks on the page never switched it off before the hand did.
struct OutputKind {
  const char* name;
  int32_t kind;
  uint32_t vk;
};

class StopFromThePageEveryKind : public testing::TestWithParam<OutputKind> {};

TEST_P(StopFromThePageEveryKind, APersonsPressOnStopEndsTheOutput) {
  const OutputKind kind = GetParam();
  testing_support::UiSession& session = testing_support::UiSession::Get();
  SaveFastToggledOutput(kind.kind, kind.vk);
  EngineStartup();
  const int code = testing_support::RunProgramWithUser(session.display(), [&] {
    testing_support::PageUser user(session.display());
    ASSERT_TRUE(user.ok());
    ASSERT_TRUE(testing_support::WaitFor([] { return InputSender::OwnWindow() != 0; }, 30s));
    const std::string power = "[data-testid=\"clicker-toggle\"]";
    ASSERT_TRUE(testing_support::WaitFor([&] { return !testing_support::Shown(power).empty(); }, 30s));
    const std::optional<testing_support::ScreenPoint> stop = testing_support::PointIn(power);
    ASSERT_TRUE(stop);
    // Beside the program's window (40-1240 of the 1280 pixels), where it never covers the other.
    testing_support::TargetWindow target(1246, 100, 30, 200);
    ASSERT_TRUE(target.Shown());
    testing_support::Recorder recorder(session.display());
    auto clicking = [&] {
      recorder.Take();
      std::this_thread::sleep_for(150ms);
      for (const testing_support::Seen& s : recorder.Take()) {
        if (s.xtest && (s.type == XI_RawButtonPress || s.type == XI_RawKeyPress)) return true;
      }
      return false;
    };
    for (int round = 0; round < 3; ++round) {
      ASSERT_TRUE(testing_support::SendToProgram(R"({"action":"start"})"));
      // The other window takes the keyboard as the person clicks it; the output then toggles on.
      user.Click(target.At(0.5, 0.5));
      bool on = false;
      for (int tap = 0; tap < 3 && !on; ++tap) {
        user.Key(XK_F6, true);
        user.Key(XK_F6, false);
        on = testing_support::WaitFor(clicking, 2s);
      }
      ASSERT_TRUE(on) << kind.name << ": the output never clicked in round " << round;
      user.MoveTo(*stop);
      std::this_thread::sleep_for(std::chrono::milliseconds(50 + 50 * round));
      EXPECT_TRUE(ClickEngine::running.load()) << kind.name << ": the clicker went off before the press";
      user.Button(1, true);
      std::this_thread::sleep_for(80ms);
      user.Button(1, false);
      EXPECT_TRUE(testing_support::WaitFor([] { return !ClickEngine::running.load(); }, 10s))
          << kind.name << ": the press on Stop did not switch the clicker off in round " << round;
    }
    ASSERT_TRUE(testing_support::SendToProgram(R"({"action":"close"})"));
  });
  EXPECT_EQ(code, 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, StopFromThePageEveryKind,
                         testing::Values(OutputKind{"left", Output::kMouseButton, 1},
                                         OutputKind{"right", Output::kMouseButton, 2},
                                         OutputKind{"middle", Output::kMouseButton, 4},
                                         OutputKind{"key", Output::kKey, 0x41},
                                         OutputKind{"wheel", Output::kWheelDown, 0}),
                         [](const testing::TestParamInfo<OutputKind>& kind) { return std::string(kind.param.name); });

// An output clicking the left button where the pointer rests on the page: not one of its presses
// reaches a control there. Another program's click (XTest's own device, as a dwell-click helper
// or a remote desktop clicks) still works the page, while the output runs and once it is off.
TEST(StopFromThePage, AnOutputsClicksReachNoControlOfThePageAndAnotherProgramsDo) {
  testing_support::UiSession& session = testing_support::UiSession::Get();
  SaveFastToggledOutput(Output::kMouseButton, 1);
  EngineStartup();
  const int code = testing_support::RunProgramWithUser(session.display(), [&] {
    testing_support::PageUser user(session.display());
    ASSERT_TRUE(user.ok());
    ASSERT_TRUE(testing_support::WaitFor([] { return InputSender::OwnWindow() != 0; }, 30s));
    const std::string power = "[data-testid=\"clicker-toggle\"]";
    ASSERT_TRUE(testing_support::WaitFor([&] { return !testing_support::Shown(power).empty(); }, 30s));
    ASSERT_TRUE(testing_support::SendToProgram(R"({"action":"start"})"));
    ASSERT_EQ(
        testing_support::EvalInPage("window.__presses = 0; addEventListener('mousedown', () => window.__presses++,"
                                    " true); 'counting'"),
        "counting");
    auto presses = [] {
      return std::strtoul(testing_support::EvalInPage("String(window.__presses)").value_or("0").c_str(), nullptr, 10);
    };
    const std::optional<testing_support::ScreenPoint> stop = testing_support::PointIn(power);
    const std::optional<testing_support::ScreenPoint> help = testing_support::PointIn("[data-testid=\"nav-Help\"]");
    ASSERT_TRUE(stop && help);
    testing_support::TargetWindow target(1246, 100, 30, 200);
    ASSERT_TRUE(target.Shown());
    user.MoveTo(target.At(0.5, 0.5));
    testing_support::Recorder recorder(session.display());
    user.Key(XK_F6, true);
    user.Key(XK_F6, false);
    ASSERT_TRUE(testing_support::WaitFor([&] { return target.Received().size() > 100; }))
        << "the output hardly clicked";
    // The hand goes through the page and rests on Stop: the output goes on, and none of its
    // presses is the page's.
    user.MoveTo({640, 400});
    user.MoveTo(*stop);
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(ClickEngine::running.load()) << "the output's own clicks switched the clicker off";
    EXPECT_EQ(presses(), 0u) << "presses of the output reached the page";
    int injected = 0;
    for (const testing_support::Seen& s : recorder.Take()) injected += s.xtest && s.type == XI_RawButtonPress;
    ASSERT_GT(injected, 50) << "the output hardly clicked";
    // Another program clicks Help (the user's hand has been still for longer than a double click).
    Display* other = XOpenDisplay(session.display().c_str());
    ASSERT_NE(other, nullptr);
    auto other_click = [&](testing_support::ScreenPoint p) {
      XTestFakeMotionEvent(other, -1, p.x, p.y, 0);
      XTestFakeButtonEvent(other, 1, True, 0);
      XTestFakeButtonEvent(other, 1, False, 0);
      XSync(other, False);
    };
    other_click(*help);
    EXPECT_TRUE(testing_support::WaitFor([] {
      return !testing_support::Shown("[data-testid=\"help-activation\"]").empty();
    })) << "another program's click did not open Help while the output ran";
    ASSERT_TRUE(testing_support::SendToProgram(R"({"action":"stop"})"));
    std::this_thread::sleep_for(1500ms);  // nothing of the program's own is on its way any more
    const std::optional<testing_support::ScreenPoint> dashboard =
        testing_support::PointIn("[data-testid=\"nav-Dashboard\"]");
    ASSERT_TRUE(dashboard);
    other_click(*dashboard);
    EXPECT_TRUE(testing_support::WaitFor([&] { return !testing_support::Shown(power).empty(); }))
        << "another program's click did not open the Dashboard";
    XCloseDisplay(other);
    ASSERT_TRUE(testing_support::SendToProgram(R"({"action":"close"})"));
  });
  EXPECT_EQ(code, 0);
}

// A sequence types a long text into another program's window; the person presses the Sequences
// page's "Stop all". The press stops it (not the release: the keys typed meanwhile would go to
// the page, whose focus the press took), and not one typed key reaches the page.
TEST(StopFromThePage, StopAllEndsTypingOnThePressAndNoTypedKeyReachesThePage) {
  testing_support::UiSession& session = testing_support::UiSession::Get();
  std::string text;
  for (int i = 0; i < 2500; ++i) text += "abc def ";
  testing_support::SaveProfileForUser([&](Profile& profile) {
    profile.sequences = nlohmann::json::array(
        {{{"id", "s20261217000000typing"},
          {"name", "typing"},
          {"actions", {{{"type", "TypeText"}, {"text_to_type", text}, {"type_char_delay_ms", 0}}}}}});
  });
  EngineStartup();
  const int code = testing_support::RunProgramWithUser(session.display(), [&] {
    testing_support::PageUser user(session.display());
    ASSERT_TRUE(user.ok());
    ASSERT_TRUE(testing_support::WaitFor([] { return InputSender::OwnWindow() != 0; }, 30s));
    ASSERT_TRUE(testing_support::WaitFor(
        [] { return !testing_support::Shown("[data-testid=\"nav-Sequences\"]").empty(); }, 30s));
    ASSERT_TRUE(user.ClickOn("[data-testid=\"nav-Sequences\"]"));
    ASSERT_TRUE(
        testing_support::WaitFor([] { return !testing_support::Shown("[data-testid=\"seq-stop-all\"]").empty(); }));
    ASSERT_EQ(testing_support::EvalInPage("window.__keys = 0; addEventListener('keydown', () => window.__keys++, true);"
                                          " 'counting'"),
              "counting");
    const std::optional<testing_support::ScreenPoint> stop_all =
        testing_support::PointIn("[data-testid=\"seq-stop-all\"]");
    ASSERT_TRUE(stop_all);
    testing_support::TargetWindow target(1246, 100, 30, 200);
    ASSERT_TRUE(target.Shown());
    user.Click(target.At(0.5, 0.5));  // the other window takes the keyboard
    ASSERT_TRUE(testing_support::SendToProgram(R"({"action":"seqRun","id":"s20261217000000typing"})"));
    ASSERT_TRUE(testing_support::WaitFor([&] { return target.Received().size() > 200; })) << "the typing never came";
    user.MoveTo(*stop_all);
    std::this_thread::sleep_for(100ms);
    user.Button(1, true);
    EXPECT_TRUE(testing_support::WaitFor([] { return !SeqPlay::AnyRunning(); }, 10s))
        << "the press on Stop all did not stop the typing";
    std::this_thread::sleep_for(80ms);
    user.Button(1, false);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(testing_support::EvalInPage("String(window.__keys)").value_or("?"), "0")
        << "keys the sequence typed reached the page";
    EXPECT_LT(target.Received().size(), text.size()) << "the whole text was typed";
    ASSERT_TRUE(testing_support::SendToProgram(R"({"action":"close"})"));
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
