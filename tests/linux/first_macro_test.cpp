// A new user's first macro in the whole program, as step_editor_end_to_end_test.cpp runs it, with
// the Xvfb mouse and keyboard and nothing but the page: "click here, wait, type, press a key"
// built with a pick, run against another program's window, paused and stopped. Also the ways out
// of a pick: Esc and a right click leave it with the step as it was, the page's "Picking…" ends,
// and nothing under the pointer got the click.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/engine_startup.h"
#include "model/profile.h"
#include "page_user.h"
#include "ui_session.h"

// Last: the X headers define names such as None and Status as macros.
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;
using namespace testing_support;

// The program's window keeps to the left part of the 1280 x 800 screen; the other program's window
// is beside it, where nothing covers it.
void NarrowWindow(Profile& profile) { profile.cfg.window_width = 900; }
constexpr ScreenPoint kTarget{960, 200};

std::string StepText(int idx) { return Shown("[data-testid=\"step-" + std::to_string(idx) + "\"] .desc"); }

// Clicks into a field and waits until it holds the keyboard.
void FocusField(PageUser& user, const std::string& testid) {
  ASSERT_TRUE(user.ClickOn("[data-testid=\"" + testid + "\"]"));
  ASSERT_TRUE(WaitFor([&] {
    return EvalInPage("String(document.activeElement?.getAttribute('data-testid') ?? '')").value_or("") == testid;
  })) << testid
      << " never took the keyboard";
}

// Adds a step of the type named as the page names it, and waits for its editor.
void AddStep(PageUser& user, const std::string& type, int idx) {
  ASSERT_TRUE(user.ClickOn("[data-testid=\"step-add\"]"));
  ASSERT_TRUE(WaitFor([&] { return !Shown("[data-testid=\"type-" + type + "\"]").empty(); }));
  ASSERT_TRUE(user.ClickOn("[data-testid=\"type-" + type + "\"]"));
  ASSERT_TRUE(WaitFor([&] { return !StepText(idx).empty(); })) << type << " was not added";
  ASSERT_TRUE(
      WaitFor([&] { return Shown("[data-testid=\"step-" + std::to_string(idx) + "\"]", "aria-selected") == "true"; }));
}

void BuildRunPauseAndStop(const std::string& display) {
  PageUser user(display);
  ASSERT_TRUE(user.ok()) << "the Xvfb devices cannot be opened";
  OpenNewSequence(user);
  if (testing::Test::HasFatalFailure()) return;
  TargetWindow target(kTarget.x, kTarget.y, 300, 300);
  ASSERT_TRUE(target.Shown()) << "the other program's window never came up";

  // Click here: picked on the target, so the click goes there and not where the pointer is.
  AddStep(user, "MouseLeftClick", 0);
  EXPECT_EQ(StepText(0), "Left click at the pointer");
  const ScreenPoint here = target.At(0.5, 0.5);
  ASSERT_TRUE(user.ClickOn("[data-testid=\"step-pick-pos\"]"));
  ASSERT_TRUE(WaitFor([] { return Shown("[data-testid=\"step-pick-pos\"]") == "Picking…"; }));
  std::this_thread::sleep_for(400ms);  // the window steps aside and the pick takes the pointer
  user.Click(here);
  const std::string picked = "Left click (" + std::to_string(here.x) + "," + std::to_string(here.y) + ")";
  ASSERT_TRUE(WaitFor([&] { return StepText(0) == picked; })) << StepText(0);
  EXPECT_TRUE(target.Received().empty()) << "the pick's click reached the window under it";

  // Wait, type, press a key. The wait is long enough for the user to reach the page's controls
  // while the run moves the pointer.
  AddStep(user, "Delay", 1);
  FocusField(user, "step-field-delay_ms");
  user.Type({XK_a}, {XK_Control_L});
  user.Type({XK_2, XK_0, XK_0, XK_0, XK_Return});
  ASSERT_TRUE(WaitFor([] { return StepText(1) == "Wait 2000 ms"; })) << StepText(1);
  AddStep(user, "TypeText", 2);
  FocusField(user, "step-field-text");
  user.Type({XK_h, XK_i});
  user.Type({XK_Return}, {XK_Control_L});
  ASSERT_TRUE(WaitFor([] { return StepText(2) == "Type: hi"; })) << StepText(2);
  AddStep(user, "KeyPress", 3);
  ASSERT_TRUE(user.ClickOn("[data-testid=\"step-field-vk\"]"));
  ASSERT_TRUE(
      WaitFor([] { return Shown("[data-testid=\"step-field-vk\"]").find("Press a key") != std::string::npos; }));
  std::this_thread::sleep_for(200ms);  // the page's command reaches the program
  user.Type({XK_x});
  ASSERT_TRUE(WaitFor([] { return StepText(3) == "Key press: X"; })) << StepText(3);

  // Run it against the other window: it gets the click where it was picked, and the keys.
  ASSERT_TRUE(user.ClickOn("[data-testid=\"seq-run-selected\"]"));
  const std::vector<std::string> once = {"click " + std::to_string(here.x) + " " + std::to_string(here.y), "key h",
                                         "key i", "key x"};
  EXPECT_TRUE(WaitFor([&] { return target.Received() == once; })) << nlohmann::json(target.Received()).dump();
  EXPECT_TRUE(WaitFor([] { return !Shown("[data-testid=\"seq-run-selected\"]").empty(); })) << "the run did not end";

  // Forever, then paused from the page: the page says how it resumes; then stopped.
  ASSERT_TRUE(user.ClickOn("[data-testid=\"seq-loop\"]"));
  ASSERT_TRUE(WaitFor([] { return !Shown("[data-testid=\"seq-loop-menu\"] [data-value=\"2\"]").empty(); }));
  ASSERT_TRUE(user.ClickOn("[data-testid=\"seq-loop-menu\"] [data-value=\"2\"]"));
  ASSERT_TRUE(WaitFor([] { return Shown("[data-testid=\"seq-loop\"]", "data-value") == "2"; }));
  const auto clicks = [&] {
    const std::vector<std::string> got = target.Received();
    return std::count_if(got.begin(), got.end(), [](const std::string& line) { return line.rfind("click", 0) == 0; });
  };
  const auto before = clicks();
  ASSERT_TRUE(user.ClickOn("[data-testid=\"seq-run-selected\"]"));
  ASSERT_TRUE(WaitFor([] { return !Shown("[data-testid=\"seq-stop-selected\"]").empty(); }));
  // Pressed during the run's wait, when the pointer is the user's.
  ASSERT_TRUE(WaitFor([&] { return clicks() > before; })) << "the run never clicked";
  ASSERT_TRUE(user.ClickOn("[data-testid=\"seq-pause-selected\"]"));
  ASSERT_TRUE(WaitFor([] { return !Shown("[data-testid=\"seq-paused-hint\"]").empty(); })) << "never paused";
  EXPECT_NE(Shown("[data-testid=\"seq-paused-hint\"]").find("only Stop ends the run"), std::string::npos)
      << Shown("[data-testid=\"seq-paused-hint\"]");
  const size_t while_paused = target.Received().size();
  std::this_thread::sleep_for(500ms);
  EXPECT_LE(target.Received().size(), while_paused + 4) << "the run went on while paused";
  ASSERT_TRUE(user.ClickOn("[data-testid=\"seq-stop-selected\"]"));
  EXPECT_TRUE(WaitFor([] { return !Shown("[data-testid=\"seq-run-selected\"]").empty(); })) << "never stopped";

  ASSERT_TRUE(user.ClickOn("[data-testid=\"win-close\"]"));
}

TEST(FirstMacro, BuiltWithAPickRunAgainstAnotherWindowPausedAndStopped) {
  UiSession& session = UiSession::Get();
  SaveProfileForUser(&NarrowWindow);
  EngineStartup();
  EXPECT_EQ(RunProgramWithUser(session.display(), [&] { BuildRunPauseAndStop(session.display()); }), 0);
}

// Esc, then a right click: each leaves the pick with the step as it was; the page's "Picking…"
// ends, and the right click did not reach the window under the pointer.
void LeavePicks(const std::string& display) {
  PageUser user(display);
  ASSERT_TRUE(user.ok()) << "the Xvfb devices cannot be opened";
  OpenNewSequence(user);
  if (testing::Test::HasFatalFailure()) return;
  TargetWindow target(kTarget.x, kTarget.y, 300, 300);
  ASSERT_TRUE(target.Shown());
  AddStep(user, "MouseLeftClick", 0);
  for (const bool escape : {true, false}) {
    ASSERT_TRUE(user.ClickOn("[data-testid=\"step-pick-pos\"]"));
    ASSERT_TRUE(WaitFor([] { return Shown("[data-testid=\"step-pick-pos\"]") == "Picking…"; }));
    std::this_thread::sleep_for(400ms);
    if (escape) {
      user.Type({XK_Escape});
    } else {
      user.Click(target.At(0.5, 0.5), 3);
    }
    EXPECT_TRUE(WaitFor([] { return Shown("[data-testid=\"step-pick-pos\"]") == "Pick position"; }, 5s))
        << (escape ? "Esc" : "right click") << " left the page picking";
    EXPECT_EQ(StepText(0), "Left click at the pointer");
  }
  EXPECT_TRUE(target.Received().empty()) << nlohmann::json(target.Received()).dump();
  ASSERT_TRUE(user.ClickOn("[data-testid=\"win-close\"]"));
}

TEST(FirstMacro, EscOrARightClickLeavesAPick) {
  UiSession& session = UiSession::Get();
  SaveProfileForUser(&NarrowWindow);
  EngineStartup();
  EXPECT_EQ(RunProgramWithUser(session.display(), [&] { LeavePicks(session.display()); }), 0);
}

}  // namespace
