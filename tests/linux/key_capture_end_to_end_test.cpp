// Setting a hotkey in the whole program, as step_editor_end_to_end_test.cpp runs it, with the Xvfb
// keyboard: the user clicks the hotkey's field in Settings and taps a key. A tap as short as the
// keyboard can make it (press and release one after the other) is taken, and so are the keys the
// focused field would otherwise act on itself: Enter, and Space, whose release comes after the
// capture has ended.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "engine/engine_startup.h"
#include "engine/key_capture.h"
#include "page_user.h"
#include "store/store.h"
#include "ui_session.h"

// Last: the X headers define names such as None and Status as macros.
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;
using namespace testing_support;

constexpr const char* kField = "[data-testid=\"hk-toggleHotkey\"]";

bool Waiting() { return Shown(kField).find("Press a key") != std::string::npos; }

// Clicks the field and waits until the program waits for the key.
void StartCapture(PageUser& user) {
  ASSERT_TRUE(user.ClickOn(kField));
  ASSERT_TRUE(WaitFor([] { return Waiting() && g_key_capture.active.load(); })) << "the capture never started";
}

void TapKeys(const std::string& display) {
  PageUser user(display);
  ASSERT_TRUE(user.ok()) << "the Xvfb devices cannot be opened";
  ASSERT_TRUE(WaitFor(
      [] { return Shown("[data-testid=\"waiting\"]").empty() && !Shown("[data-testid=\"nav-Settings\"]").empty(); },
      30s))
      << "the page never showed the program's state";
  ASSERT_TRUE(user.ClickOn("[data-testid=\"nav-Settings\"]"));
  ASSERT_TRUE(WaitFor([] { return !Shown(kField).empty(); }));

  struct Case {
    unsigned long keysym;
    const char* name;
  };
  for (const Case& c : {Case{XK_F9, "F9"}, Case{XK_Return, "Enter"}, Case{XK_space, "Space"}, Case{XK_x, "X"}}) {
    StartCapture(user);
    if (testing::Test::HasFatalFailure()) return;
    user.Key(c.keysym, true);
    user.Key(c.keysym, false);
    EXPECT_TRUE(WaitFor([&] { return Shown(kField) == c.name; }, 5s))
        << c.name << ": the field shows \"" << Shown(kField) << "\"";
    EXPECT_FALSE(g_key_capture.active.load()) << c.name;
    // Nothing the key did on the page starts the capture again.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(Waiting()) << c.name << " started another capture";
    EXPECT_FALSE(g_key_capture.active.load()) << c.name;
  }
  EXPECT_EQ(Store::instance->CopyCurrentProfile().cfg.toggle_hotkey, 0x58u);
  ASSERT_TRUE(user.ClickOn("[data-testid=\"win-close\"]"));
}

TEST(KeyCaptureEndToEnd, ATapOfAnyKeyOnTheKeyboardSetsTheHotkey) {
  UiSession& session = UiSession::Get();
  SaveProfileForUser();
  EngineStartup();
  EXPECT_EQ(RunProgramWithUser(session.display(), [&] { TapKeys(session.display()); }), 0);
}

}  // namespace
