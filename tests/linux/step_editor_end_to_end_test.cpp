// The whole program in this process with the real page, as page_end_to_end_test.cpp runs it. A
// user with the Xvfb mouse and keyboard makes a sequence in the page's step editor without
// touching a file: a left click on the bare desktop, a wait and a key press whose key is captured
// from the keyboard. Running it, the click and the key arrive from the XTest device, and the
// steps are in sequences.json after the window is closed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/main_window.h"
#include "app/win_main.h"
#include "engine/engine_startup.h"
#include "model/global_config.h"
#include "model/profile.h"
#include "page_user.h"
#include "raw_listener.h"
#include "store/store.h"
#include "ui_session.h"

// Last: the X headers define names such as None and Status as macros.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;
using namespace testing_support;

// The bare desktop below the window (the fixture's placement leaves it free).
constexpr ScreenPoint kDesktop{20, 790};

std::string StepText(int idx) { return Shown("[data-testid=\"step-" + std::to_string(idx) + "\"] .desc"); }

// Replaces the text of the editor field under the selector with the digits typed.
void TypeInto(PageUser& user, const std::string& selector, const std::vector<unsigned long>& keys) {
  ASSERT_TRUE(user.ClickOn(selector)) << selector;
  user.Type({XK_a}, {XK_Control_L});
  user.Type(keys);
  user.Type({XK_Return});
}

void AddStep(PageUser& user, const std::vector<unsigned long>& search, int idx) {
  ASSERT_TRUE(user.ClickOn("[data-testid=\"step-add\"]"));
  ASSERT_TRUE(WaitFor([] { return Shown("[data-testid=\"type-search\"]", "aria-label") != ""; }));
  std::this_thread::sleep_for(100ms);
  user.Type(search);
  user.Type({XK_Return});
  ASSERT_TRUE(WaitFor([&] { return !StepText(idx).empty(); })) << "step " << idx + 1 << " was not added";
}

void BuildAndRun(const std::string& display) {
  PageUser user(display);
  ASSERT_TRUE(user.ok()) << "the Xvfb devices cannot be opened";
  RawListener listener(display);
  ASSERT_TRUE(listener.ok());

  // A new sequence, selected.
  OpenNewSequence(user);
  if (testing::Test::HasFatalFailure()) return;

  // A left click at a position: the step's switch and fields in its editor.
  ASSERT_TRUE(user.ClickOn("[data-testid=\"step-add\"]"));
  ASSERT_TRUE(WaitFor([] { return !Shown("[data-testid=\"type-MouseLeftClick\"]").empty(); }));
  ASSERT_TRUE(user.ClickOn("[data-testid=\"type-MouseLeftClick\"]"));
  ASSERT_TRUE(WaitFor([] { return Shown("[data-testid=\"step-field-click_use_pos\"]", "aria-checked") == "false"; }))
      << "the new step's editor did not open";
  ASSERT_TRUE(user.ClickOn("[data-testid=\"step-field-click_use_pos\"]"));
  ASSERT_TRUE(WaitFor([] { return Shown("[data-testid=\"step-field-click_use_pos\"]", "aria-checked") == "true"; }));
  TypeInto(user, "[data-testid=\"step-field-x\"]", {XK_2, XK_0});
  ASSERT_TRUE(WaitFor([] { return StepText(0).find("20") != std::string::npos; })) << StepText(0);
  TypeInto(user, "[data-testid=\"step-field-y\"]", {XK_7, XK_9, XK_0});
  ASSERT_TRUE(WaitFor([] { return StepText(0).find("790") != std::string::npos; })) << StepText(0);

  // A wait and a key press, found by typing in the type picker; the key is captured.
  AddStep(user, {XK_w, XK_a, XK_i, XK_t}, 1);
  AddStep(user, {XK_p, XK_r, XK_e, XK_s, XK_s}, 2);
  ASSERT_TRUE(WaitFor([] { return !Shown("[data-testid=\"step-field-vk\"]").empty(); }));
  ASSERT_TRUE(user.ClickOn("[data-testid=\"step-field-vk\"]"));
  ASSERT_TRUE(
      WaitFor([] { return Shown("[data-testid=\"step-field-vk\"]").find("Press a key") != std::string::npos; }));
  // The capture polls the keyboard's state, so the key is held a moment like a person's press.
  std::this_thread::sleep_for(200ms);
  user.Key(XK_F7, true);
  std::this_thread::sleep_for(150ms);
  user.Key(XK_F7, false);
  ASSERT_TRUE(WaitFor([] { return StepText(2).find("F7") != std::string::npos; })) << StepText(2);

  // Run: the program clicks on the desktop and presses F7.
  user.MoveTo({600, 20});
  listener.Collect(300);
  ASSERT_TRUE(user.ClickOn("[data-testid=\"seq-run-selected\"]"));
  const std::vector<RawEvent> events = listener.Collect(1500, 400);
  const int f7 = XKeysymToKeycode(listener.display(), XK_F7);
  int f7_presses = 0;
  for (const RawEvent& e : events) f7_presses += e.type == XI_RawKeyPress && e.from_xtest && e.detail == f7;
  EXPECT_GE(InjectedPresses(events), 1) << "the click step did not click";
  EXPECT_EQ(f7_presses, 1) << "the key step did not press F7";

  ASSERT_TRUE(user.ClickOn("[data-testid=\"win-close\"]"));
}

TEST(StepEditorEndToEnd, BuildASequenceInTheEditorAndRunIt) {
  UiSession& session = UiSession::Get();
  const fs::path data = std::getenv("TAVRIN_DATA_DIR");
  SaveProfileForUser();
  EngineStartup();
  EXPECT_EQ(RunProgramWithUser(session.display(), [&] { BuildAndRun(session.display()); }), 0);

  std::ifstream in(data / "sequences.json");
  const nlohmann::json saved = nlohmann::json::parse(in, nullptr, false);
  ASSERT_TRUE(saved.is_array() && saved.size() == 1) << saved.dump();
  const nlohmann::json& steps = saved[0]["actions"];
  ASSERT_EQ(steps.size(), 3u) << saved.dump();
  EXPECT_EQ(steps[0]["type"], "MouseLeftClick");
  EXPECT_EQ(steps[0]["x"], 20);
  EXPECT_EQ(steps[0]["y"], 790);
  EXPECT_EQ(steps[0]["click_use_pos"], true);
  EXPECT_EQ(steps[1]["type"], "Delay");
  EXPECT_EQ(steps[2]["type"], "KeyPress");
  EXPECT_EQ(steps[2]["vk"], 0x76);
}

}  // namespace
