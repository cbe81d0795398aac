// The whole program in this process with the real page, as step_editor_end_to_end_test.cpp runs
// it, for the two ways the step editor takes steps from the screen rather than from the keyboard:
// recording what the user does with the Xvfb keyboard and mouse, and picking a colour by clicking
// a window painted in it. What the page shows comes from the program's state message; what is
// kept is read back from sequences.json after the window is closed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/engine_startup.h"
#include "page_user.h"
#include "ui_session.h"

// Last: the X headers define names such as None and Status as macros.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;
using namespace testing_support;

// Two points of the bare desktop below the window (the fixture's placement leaves that strip free).
constexpr ScreenPoint kDesktopLeft{20, 790};
constexpr ScreenPoint kDesktopRight{1000, 790};

nlohmann::json SavedSequences() {
  std::ifstream in(fs::path(std::getenv("TAVRIN_DATA_DIR")) / "sequences.json");
  return nlohmann::json::parse(in, nullptr, false);
}

// The descriptions of the selected sequence's steps, in the order the page lists them.
std::vector<std::string> ListedSteps() {
  const std::optional<std::string> text = EvalInPage(
      "JSON.stringify([...document.querySelectorAll('[data-testid=\"seq-steps\"] .desc')]"
      ".map((e) => e.textContent.trim()))");
  const nlohmann::json list = nlohmann::json::parse(text.value_or(""), nullptr, false);
  return list.is_array() ? list.get<std::vector<std::string>>() : std::vector<std::string>{};
}

// A window of one colour, kept below every other window so that it shows only where nothing else
// covers it; on a connection of its own, which it closes when it goes.
class PaintedWindow {
 public:
  PaintedWindow(const std::string& display, int x, int y, int w, int h, unsigned long rgb) {
    x_ = XOpenDisplay(display.c_str());
    if (!x_) return;
    XSetWindowAttributes a{};
    a.background_pixel = rgb;
    a.override_redirect = True;
    window_ = XCreateWindow(x_, DefaultRootWindow(x_), x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), 0,
                            CopyFromParent, InputOutput, nullptr, CWBackPixel | CWOverrideRedirect, &a);
    XMapWindow(x_, window_);
    XLowerWindow(x_, window_);
    XSync(x_, False);
  }
  ~PaintedWindow() {
    if (!x_) return;
    XDestroyWindow(x_, window_);
    XCloseDisplay(x_);
  }
  PaintedWindow(const PaintedWindow&) = delete;
  PaintedWindow& operator=(const PaintedWindow&) = delete;

  bool ok() const { return x_ != nullptr; }

 private:
  Display* x_ = nullptr;
  Window window_ = 0;
};

// Records two key taps and two clicks on the desktop between the page's Record and Stop.
// Returns where the Stop button was clicked.
std::optional<ScreenPoint> Record(const std::string& display) {
  PageUser user(display);
  EXPECT_TRUE(user.ok()) << "the Xvfb devices cannot be opened";
  if (!user.ok()) return std::nullopt;
  OpenNewSequence(user);
  if (testing::Test::HasFatalFailure()) return std::nullopt;

  // The Stop control replaces Record once the state message says a recording runs.
  EXPECT_TRUE(user.ClickOn("[data-testid=\"record-start\"]"));
  EXPECT_TRUE(WaitFor([] { return !Shown("[data-testid=\"record-stop\"]").empty(); }))
      << "the page never showed the recording";
  user.Type({XK_a, XK_b});
  user.Click(kDesktopLeft);
  std::this_thread::sleep_for(60ms);
  user.Click(kDesktopRight);
  std::this_thread::sleep_for(60ms);

  const std::optional<ScreenPoint> stop = PointIn("[data-testid=\"record-stop\"]");
  EXPECT_TRUE(stop);
  if (stop) user.Click(*stop);
  EXPECT_TRUE(WaitFor([] { return !Shown("[data-testid=\"record-start\"]").empty(); })) << "the recording did not stop";
  EXPECT_TRUE(WaitFor([] { return ListedSteps().size() >= 4; })) << "the recorded steps were not listed";
  const std::vector<std::string> listed = ListedSteps();
  EXPECT_EQ(std::count(listed.begin(), listed.end(), "Left click (20,790)"), 1) << nlohmann::json(listed).dump();
  EXPECT_EQ(std::count(listed.begin(), listed.end(), "Key press: A"), 1) << nlohmann::json(listed).dump();

  EXPECT_TRUE(user.ClickOn("[data-testid=\"win-close\"]"));
  return stop;
}

TEST(StepEditorRecordPick, RecordingTurnsTheUsersKeysAndClicksIntoSteps) {
  UiSession& session = UiSession::Get();
  SaveProfileForUser();
  EngineStartup();
  std::optional<ScreenPoint> stop;
  EXPECT_EQ(RunProgramWithUser(session.display(), [&] { stop = Record(session.display()); }), 0);
  ASSERT_TRUE(stop);

  const nlohmann::json saved = SavedSequences();
  ASSERT_TRUE(saved.is_array() && saved.size() == 1) << saved.dump();
  // The pauses between the user's actions depend on the machine; the actions do not. Each pause
  // the user made is longer than the page's shortest recorded pause, so one sits between any two.
  std::vector<nlohmann::json> actions;
  bool paused = true;
  for (const nlohmann::json& step : saved[0]["actions"]) {
    if (step["type"] == "Delay") {
      paused = true;
      continue;
    }
    EXPECT_TRUE(paused) << "no pause before step " << actions.size() + 1 << ": " << saved.dump();
    paused = false;
    actions.push_back(step);
  }
  ASSERT_GE(actions.size(), 4u) << saved.dump();
  EXPECT_EQ(actions[0]["type"], "KeyPress");
  EXPECT_EQ(actions[0]["vk"], 0x41);
  EXPECT_EQ(actions[1]["type"], "KeyPress");
  EXPECT_EQ(actions[1]["vk"], 0x42);
  for (const auto& [i, p] : {std::pair{size_t{2}, kDesktopLeft}, std::pair{size_t{3}, kDesktopRight}}) {
    EXPECT_EQ(actions[i]["type"], "MouseLeftClick") << i;
    EXPECT_EQ(actions[i]["x"], p.x) << i;
    EXPECT_EQ(actions[i]["y"], p.y) << i;
    EXPECT_EQ(actions[i]["click_use_pos"], true) << i;
  }
  // The press on Stop is the user's too and reaches the recorder before the page stops it; it is
  // the only other thing recorded.
  ASSERT_LE(actions.size(), 5u) << saved.dump();
  if (actions.size() == 5) {
    const std::string type = actions[4]["type"];
    EXPECT_TRUE(type == "MouseLeftClick" || type == "MouseLeftDown") << type;
    EXPECT_EQ(actions[4]["x"], stop->x);
    EXPECT_EQ(actions[4]["y"], stop->y);
  }
}

// A colour step's pick: the program steps its window aside, the user clicks a window painted in a
// known colour where the page was, and the step holds that colour and place; its colour test then
// finds the colour there.
void PickColour(const std::string& display) {
  PageUser user(display);
  ASSERT_TRUE(user.ok()) << "the Xvfb devices cannot be opened";
  OpenNewSequence(user);
  if (testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(user.ClickOn("[data-testid=\"step-add\"]"));
  ASSERT_TRUE(WaitFor([] { return !Shown("[data-testid=\"type-WaitForColor\"]").empty(); }));
  ASSERT_TRUE(user.ClickOn("[data-testid=\"type-WaitForColor\"]"));
  ASSERT_TRUE(WaitFor([] { return !Shown("[data-testid=\"step-pick-color\"]").empty(); }))
      << "the new step's editor did not open";

  // Under the page, so it can only be clicked while the program's window is out of the way.
  constexpr ScreenPoint kPicked{350, 340};
  PaintedWindow painted(display, 300, 300, 200, 100, 0x1234AB);
  ASSERT_TRUE(painted.ok());
  user.MoveTo(kPicked);
  ASSERT_TRUE(user.ClickOn("[data-testid=\"step-pick-color\"]"));
  // The page is asked once the program has hidden its window and set up the pick.
  ASSERT_TRUE(WaitFor([] { return Shown("[data-testid=\"step-pick-color\"]") == "Picking…"; }));
  std::this_thread::sleep_for(200ms);  // the mouse hook takes up its grab
  user.Click(kPicked);
  ASSERT_TRUE(WaitFor([] { return Shown("[data-testid=\"step-pick-color\"]") == "Pick colour"; }))
      << "the pick never finished";
  ASSERT_TRUE(WaitFor([] { return Shown("[data-testid=\"step-0\"] .desc").find("#1234AB") != std::string::npos; }))
      << Shown("[data-testid=\"step-0\"] .desc");
  EXPECT_NE(Shown("[data-testid=\"step-0\"] .desc").find("(350,340)"), std::string::npos);

  ASSERT_TRUE(user.ClickOn("[data-testid=\"step-test-color\"]"));
  EXPECT_TRUE(WaitFor([] { return Shown("[data-testid=\"step-result\"]") == "#1234AB on screen: matches"; }))
      << Shown("[data-testid=\"step-result\"]");

  ASSERT_TRUE(user.ClickOn("[data-testid=\"win-close\"]"));
}

TEST(StepEditorRecordPick, PickingAColourFromAPaintedWindowSetsTheStep) {
  UiSession& session = UiSession::Get();
  SaveProfileForUser();
  EngineStartup();
  EXPECT_EQ(RunProgramWithUser(session.display(), [&] { PickColour(session.display()); }), 0);

  const nlohmann::json saved = SavedSequences();
  ASSERT_TRUE(saved.is_array() && saved.size() == 1) << saved.dump();
  const nlohmann::json& steps = saved[0]["actions"];
  ASSERT_EQ(steps.size(), 1u) << saved.dump();
  EXPECT_EQ(steps[0]["type"], "WaitForColor");
  EXPECT_EQ(steps[0]["detect_r"], 0x12);
  EXPECT_EQ(steps[0]["detect_g"], 0x34);
  EXPECT_EQ(steps[0]["detect_b"], 0xAB);
  EXPECT_EQ(steps[0]["detect_x"], 350);
  EXPECT_EQ(steps[0]["detect_y"], 340);
}

}  // namespace
