// The page host with the real page in the real web view: the page's start-up requests reach the
// dispatcher, the state message reaches the page, and page text never runs as script.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/window.h"
#include "store/store.h"
#include "ui/command_dispatch.h"
#include "ui/command_frame.h"
#include "ui/state_message.h"
#include "ui/ui_queue.h"
#include "ui/webview2_bridge.h"
#include "ui_session.h"

// Last: the X headers define names such as KeyPress as macros.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using testing_support::PumpFor;
using testing_support::PumpUntil;
using testing_support::UiSession;

std::vector<std::string> s_actions;
std::vector<nlohmann::json> s_messages;

void Record(std::string_view action, const nlohmann::json& message) {
  s_actions.emplace_back(action);
  s_messages.push_back(message);
}
void RecordPageStart(std::string_view action, const nlohmann::json& message) {
  Record(action, message);
  HandlePageStartCommand(action, message);
}

bool Seen(const std::string& action) {
  for (const std::string& a : s_actions) {
    if (a == action) return true;
  }
  return false;
}

const char* const kHostile =
    "</script><script>chrome.webview.postMessage('{\"action\":\"pwned\"}')</script>"
    "<img src=x onerror=\"chrome.webview.postMessage('{\\\"action\\\":\\\"pwned\\\"}')\">"
    "\xE2\x80\xA8'\"\\";

TEST(WebHost, ThePageLoadsAndTalksBothWays) {
  UiSession& session = UiSession::Get();
  Store::instance = std::make_unique<Store>();
  Profile profile = Store::instance->CopyCurrentProfile();
  profile.cfg.start_page = 5;  // the page opens on Settings once it has the state
  profile.name = kHostile;
  profile.cfg.outputs = {Output{}};
  profile.cfg.outputs[0].name = kHostile;
  Store::instance->UpdateCurrentProfile(profile);

  for (CommandFamily family : {CommandFamily::kStatsLogReset, CommandFamily::kUiFiles, CommandFamily::kTrigger,
                               CommandFamily::kAppearance, CommandFamily::kWindowApp}) {
    SetCommandHandler(family, &Record);
  }
  SetCommandHandler(CommandFamily::kBackgroundPageStart, &RecordPageStart);

  platform::MainWindowOptions o;
  o.title = "Tavrin page host test";
  o.width = 1000;
  o.height = 620;
  o.x = 0;
  o.y = 0;
  const platform::WindowId window = platform::CreateMainWindow(o);
  ASSERT_NE(window, 0u);
  platform::ShowWindow(window, platform::ShowCommand::kShow);
  platform::PresentWindow(window);
  ASSERT_TRUE(WebView2Bridge::InitWebView(window));
  EXPECT_TRUE(WebView2Bridge::ready.load());
  EXPECT_TRUE(WebView2Bridge::host_mapped);

  // Page -> program: the start-up requests, in their order.
  ASSERT_TRUE(PumpUntil([] { return Seen("getSequences"); }, 30000)) << "the page sent nothing";
  const std::vector<std::string> startup = {"pageReady",  "loadStats",   "getCustomFont",
                                            "getUiPrefs", "getTriggers", "getSequences"};
  EXPECT_EQ(std::vector<std::string>(s_actions.begin(), s_actions.begin() + 6), startup);

  // Program -> page: pageReady's state message moved the page to Settings, so Ctrl+1 now asks
  // for the Dashboard (on the Dashboard, where the page starts without a state, it would not).
  PumpFor(500);
  Display* d = XOpenDisplay(session.display().c_str());
  ASSERT_NE(d, nullptr);
  const KeyCode control = XKeysymToKeycode(d, XK_Control_L), one = XKeysymToKeycode(d, XK_1);
  XTestFakeKeyEvent(d, control, True, CurrentTime);
  XTestFakeKeyEvent(d, one, True, CurrentTime);
  XTestFakeKeyEvent(d, one, False, CurrentTime);
  XTestFakeKeyEvent(d, control, False, CurrentTime);
  XFlush(d);
  const bool asked = PumpUntil(
      [] {
        for (size_t i = 0; i < s_actions.size(); ++i) {
          if (s_actions[i] == "setLastPage" && WebView2Bridge::FieldText(s_messages[i], "value") == "Dashboard")
            return true;
        }
        return false;
      },
      10000);
  XCloseDisplay(d);
  EXPECT_TRUE(asked) << "the state message did not reach the page";

  // The hostile names were shown as text, never run.
  PumpFor(300);
  EXPECT_FALSE(Seen("pwned"));
  for (const std::string& a : s_actions) EXPECT_NE(a, "pwned");

  WebView2Bridge::Shutdown();
  EXPECT_FALSE(WebView2Bridge::ready.load());
  platform::DestroyWindow(window);
  PumpFor(50);
  for (size_t f = 0; f < kCommandFamilyCount; ++f) SetCommandHandler(static_cast<CommandFamily>(f), nullptr);
  SetCommandHandler(CommandFamily::kBackgroundPageStart, &HandlePageStartCommand);
  Store::instance.reset();
}

}  // namespace
