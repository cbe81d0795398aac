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
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/engine_startup.h"
#include "model/profile.h"
#include "page_user.h"
#include "ui_session.h"

// Last: the X headers define names such as None and Status as macros.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;
using namespace testing_support;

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

// Records two clicks and two key taps in another program's window between the page's Record and
// Stop; the clicks on Record and Stop and a key typed into the page are the user's work on the
// program, not in the target. Returns where the two clicks in the target went.
std::optional<std::pair<ScreenPoint, ScreenPoint>> Record(const std::string& display) {
  PageUser user(display);
  EXPECT_TRUE(user.ok()) << "the Xvfb devices cannot be opened";
  if (!user.ok()) return std::nullopt;
  OpenNewSequence(user);
  if (testing::Test::HasFatalFailure()) return std::nullopt;
  TargetWindow target(960, 200, 300, 300);
  EXPECT_TRUE(target.Shown()) << "the other program's window never came up";

  // The Stop control replaces Record once the state message says a recording runs.
  EXPECT_TRUE(user.ClickOn("[data-testid=\"record-start\"]"));
  EXPECT_TRUE(WaitFor([] { return !Shown("[data-testid=\"record-stop\"]").empty(); }))
      << "the page never showed the recording";
  user.Type({XK_q});  // into the page, which has the focus
  std::this_thread::sleep_for(200ms);
  const ScreenPoint first = target.At(0.25, 0.5), second = target.At(0.75, 0.5);
  user.Click(first);
  std::this_thread::sleep_for(100ms);
  user.Type({XK_a, XK_b});
  user.Click(second);
  std::this_thread::sleep_for(300ms);

  const std::optional<ScreenPoint> stop = PointIn("[data-testid=\"record-stop\"]");
  EXPECT_TRUE(stop);
  if (stop) user.Click(*stop);
  EXPECT_TRUE(WaitFor([] { return !Shown("[data-testid=\"record-start\"]").empty(); })) << "the recording did not stop";
  EXPECT_TRUE(WaitFor([] { return ListedSteps().size() >= 4; })) << "the recorded steps were not listed";
  const std::vector<std::string> listed = ListedSteps();
  const std::string click = "Left click (" + std::to_string(first.x) + "," + std::to_string(first.y) + ")";
  EXPECT_EQ(std::count(listed.begin(), listed.end(), click), 1) << nlohmann::json(listed).dump();
  EXPECT_EQ(std::count(listed.begin(), listed.end(), "Key press: A"), 1) << nlohmann::json(listed).dump();
  EXPECT_EQ(Shown("[data-testid=\"record-empty\"]"), "");
  EXPECT_EQ(target.Received(),
            (std::vector<std::string>{"click " + std::to_string(first.x) + " " + std::to_string(first.y), "key a",
                                      "key b", "click " + std::to_string(second.x) + " " + std::to_string(second.y)}));

  EXPECT_TRUE(user.ClickOn("[data-testid=\"win-close\"]"));
  return std::pair{first, second};
}

TEST(StepEditorRecordPick, RecordingTurnsTheUsersKeysAndClicksIntoSteps) {
  UiSession& session = UiSession::Get();
  // The program's window keeps to the left of the screen, the other program's window is beside it.
  SaveProfileForUser([](Profile& profile) { profile.cfg.window_width = 900; });
  EngineStartup();
  std::optional<std::pair<ScreenPoint, ScreenPoint>> clicks;
  EXPECT_EQ(RunProgramWithUser(session.display(), [&] { clicks = Record(session.display()); }), 0);
  ASSERT_TRUE(clicks);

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
  // Nothing of the program's own window: not the key typed into the page, not the press on Stop,
  // not the wait before it (the recording ends with the last click in the target).
  ASSERT_EQ(actions.size(), 4u) << saved.dump();
  EXPECT_EQ(saved[0]["actions"].back()["type"], "MouseLeftClick") << saved.dump();
  for (const auto& [i, p] : {std::pair{size_t{0}, clicks->first}, std::pair{size_t{3}, clicks->second}}) {
    EXPECT_EQ(actions[i]["type"], "MouseLeftClick") << i;
    EXPECT_EQ(actions[i]["x"], p.x) << i;
    EXPECT_EQ(actions[i]["y"], p.y) << i;
    EXPECT_EQ(actions[i]["click_use_pos"], true) << i;
  }
  EXPECT_EQ(actions[1]["type"], "KeyPress");
  EXPECT_EQ(actions[1]["vk"], 0x41);
  EXPECT_EQ(actions[2]["type"], "KeyPress");
  EXPECT_EQ(actions[2]["vk"], 0x42);
}

// The emergency key with Shift, pressed while the page's recording runs: it ends the recording as
// it ends everything else, and the sequence keeps what the user did in the other program's window
// before it, without the key or the Shift held for it.
void RecordUntilTheEmergencyKey(const std::string& display) {
  PageUser user(display);
  ASSERT_TRUE(user.ok()) << "the Xvfb devices cannot be opened";
  OpenNewSequence(user);
  if (testing::Test::HasFatalFailure()) return;
  TargetWindow target(960, 200, 300, 300);
  ASSERT_TRUE(target.Shown()) << "the other program's window never came up";
  ASSERT_TRUE(user.ClickOn("[data-testid=\"record-start\"]"));
  ASSERT_TRUE(WaitFor([] { return !Shown("[data-testid=\"record-stop\"]").empty(); }))
      << "the page never showed the recording";
  user.Click(target.At(0.5, 0.5));
  std::this_thread::sleep_for(100ms);
  user.Type({XK_a});
  std::this_thread::sleep_for(100ms);
  user.Type({XK_F9}, {XK_Shift_L});
  EXPECT_TRUE(WaitFor([] { return !Shown("[data-testid=\"record-start\"]").empty(); }))
      << "the emergency key did not end the recording";
  EXPECT_TRUE(WaitFor([] { return ListedSteps().size() >= 2; })) << "the recorded steps were not listed";
  EXPECT_EQ(target.Received().size(), 4u) << "a click, \"a\", Shift and F9 reached the other program";
  EXPECT_TRUE(user.ClickOn("[data-testid=\"win-close\"]"));
}

TEST(StepEditorRecordPick, TheEmergencyKeyEndsARecordingAndIsNoStepOfIt) {
  UiSession& session = UiSession::Get();
  SaveProfileForUser([](Profile& profile) {
    profile.cfg.window_width = 900;
    profile.cfg.emergency_stop_key = 0x78;  // F9
  });
  EngineStartup();
  EXPECT_EQ(RunProgramWithUser(session.display(), [&] { RecordUntilTheEmergencyKey(session.display()); }), 0);

  const nlohmann::json saved = SavedSequences();
  ASSERT_TRUE(saved.is_array() && saved.size() == 1) << saved.dump();
  std::vector<std::string> kept;
  for (const nlohmann::json& step : saved[0]["actions"]) {
    if (step["type"] == "Delay") continue;
    const std::string type = step["type"].get<std::string>();
    kept.push_back(type.rfind("Key", 0) == 0 ? type + " " + step["vk"].dump() : type);
  }
  EXPECT_EQ(kept, (std::vector<std::string>{"MouseLeftClick", "KeyPress 65"})) << saved.dump();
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
