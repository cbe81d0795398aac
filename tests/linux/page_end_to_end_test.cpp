// The whole program in this process, as its entry runs it (start-up, main loop, shutdown), with
// the real page in the real web view and the real command dispatcher. A user on another thread
// works the page with the Xvfb mouse and keyboard: every click goes X -> GTK -> WebKit -> page ->
// dispatcher. The test reads the page's layout and what it shows by evaluating script in the web
// view, but never clicks through script. It adds an output, starts the clicker, holds the
// activation key and sees the program's clicks arrive from the XTest device, stops the clicker,
// closes the window and finds the new output in config.json.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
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
#include "platform/window.h"
#include "raw_listener.h"
#include "store/store.h"
#include "ui_session.h"

// Last: the X headers define names such as None and Status as macros.
#include <X11/keysym.h>

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;
using namespace testing_support;

constexpr uint32_t kVkF8 = 0x77;  // the fixture's activation key

// The user's part, on a thread of its own while the program's UI thread runs its loop.
void UseThePage(const std::string& display, std::string* screenshot) {
  PageUser user(display);
  ASSERT_TRUE(user.ok()) << "the Xvfb devices cannot be opened";
  testing_support::RawListener listener(display);
  ASSERT_TRUE(listener.ok());

  // The page has loaded and shows the program's state.
  ASSERT_TRUE(WaitFor(
      [] { return !Shown("[data-testid=\"nav-Outputs\"]").empty() && Shown("[data-testid=\"waiting\"]").empty(); },
      30s))
      << "the page never showed the program's state";
  const int outputs_before = std::atoi(Shown("[data-testid=\"nav-Outputs\"] .count").c_str());

  // Outputs -> "+ Add output": the new output comes back in the state message.
  ASSERT_TRUE(user.ClickOn("[data-testid=\"nav-Outputs\"]"));
  ASSERT_TRUE(WaitFor([] { return !Shown("[data-testid=\"output-add\"]").empty(); }));
  ASSERT_TRUE(user.ClickOn("[data-testid=\"output-add\"]"));
  const std::string expected = std::to_string(outputs_before + 1);
  ASSERT_TRUE(WaitFor([&] { return Shown("[data-testid=\"nav-Outputs\"] .count") == expected; }))
      << "the page still shows " << Shown("[data-testid=\"nav-Outputs\"] .count") << " outputs";

  // Dashboard -> Start.
  ASSERT_TRUE(user.ClickOn("[data-testid=\"nav-Dashboard\"]"));
  ASSERT_TRUE(WaitFor([] { return Shown("[data-testid=\"clicker-toggle\"]", "aria-label") == "Start the clicker"; }));
  // The system sampler's first figures arrive within a round or two.
  EXPECT_TRUE(
      WaitFor([] { return Shown("[data-testid=\"sys-memory\"]").find(" of 0.0 GB") == std::string::npos; }, 15s))
      << "the System card shows " << Shown("[data-testid=\"sys-memory\"]");
  ASSERT_TRUE(user.ClickOn("[data-testid=\"clicker-toggle\"]"));
  ASSERT_TRUE(WaitFor([] { return Shown("[data-testid=\"clicker-toggle\"]", "aria-label") == "Stop the clicker"; }))
      << "the page does not show the clicker running";

  // Holding the activation key with the pointer on the bare desktop below the window (the
  // fixture's placement leaves it free): the program clicks there.
  const ScreenPoint desktop{20, 790};
  user.MoveTo(desktop);
  listener.Collect(200);
  user.Key(XK_F8, true);
  const int clicked = InjectedPresses(listener.Collect(1000, 40));
  const std::string live_cps = Shown("[data-testid=\"live-cps\"]");
  *screenshot = SaveScreenshot(display, screenshot->c_str()) ? *screenshot : "";
  user.Key(XK_F8, false);
  EXPECT_GE(clicked, 8) << "the program's clicks did not arrive";
  EXPECT_GT(std::atof(live_cps.c_str()), 0.0) << "the page showed " << live_cps << " clicks per second";
  listener.Collect(400);  // the last clicks in flight

  // Stop: the key no longer clicks.
  ASSERT_TRUE(user.ClickOn("[data-testid=\"clicker-toggle\"]"));
  ASSERT_TRUE(WaitFor([] { return Shown("[data-testid=\"clicker-toggle\"]", "aria-label") == "Start the clicker"; }))
      << "the page does not show the clicker stopped";
  user.MoveTo(desktop);
  listener.Collect(200);
  user.Key(XK_F8, true);
  EXPECT_EQ(InjectedPresses(listener.Collect(600)), 0) << "the program clicks while stopped";
  user.Key(XK_F8, false);

  // The title bar's close button ends the program.
  ASSERT_TRUE(user.ClickOn("[data-testid=\"win-close\"]"));
}

TEST(PageEndToEnd, AddAnOutputStartTheClickerAndStopIt) {
  testing_support::UiSession& session = testing_support::UiSession::Get();
  const fs::path data = std::getenv("TAVRIN_DATA_DIR");

  // The user's profile: F8 switches the outputs on while held.
  SaveProfileForUser([](Profile& profile) { profile.cfg.bind_vk = kVkF8; });
  const size_t outputs_before = Store::Load()->CopyCurrentProfile().cfg.outputs.size();

  EngineStartup();
  std::string screenshot = (fs::current_path() / "page_end_to_end.png").string();
  const int code = RunProgramWithUser(session.display(), [&] { UseThePage(session.display(), &screenshot); });
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(screenshot.empty()) << "no screenshot";

  // What the user did is in config.json.
  std::ifstream in(data / "config.json");
  const nlohmann::json config = nlohmann::json::parse(in, nullptr, false);
  ASSERT_TRUE(config.is_object());
  const Profile saved = Store::Load()->CopyCurrentProfile();
  ASSERT_EQ(saved.cfg.outputs.size(), outputs_before + 1);
  const Output& added = saved.cfg.outputs.back();
  EXPECT_EQ(added.name, "Output " + std::to_string(outputs_before + 1));
  EXPECT_EQ(added.cps, 12u);
  EXPECT_EQ(added.vk, 1u);
  EXPECT_TRUE(added.enabled);
  EXPECT_EQ(saved.cfg.bind_vk, kVkF8);
}

}  // namespace
