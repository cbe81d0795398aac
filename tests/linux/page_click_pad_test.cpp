// The whole program in this process: the Statistics section's click test pad while an output clicks
// on it. The program keeps most of its outputs' clicks from its own windows; once the pad has the
// focus, it is given every one.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine_startup.h"
#include "engine/input_sender.h"
#include "model/profile.h"
#include "page_user.h"
#include "platform/injected_click_gate.h"
#include "program_input.h"
#include "ui_session.h"

// Last: the X headers define names such as None and Status as macros.
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;

// The pad's count of everything it took: "N in all".
unsigned long PadTotal() {
  const std::string shown = testing_support::Shown("[data-testid=\"stats-pad\"]");
  const size_t dot = shown.find("· ");
  return dot == std::string::npos ? 0 : std::strtoul(shown.c_str() + dot + 3, nullptr, 10);
}

TEST(ClickTestPad, TakesEveryClickOfAnOutputOnceItHasTheFocus) {
  testing_support::UiSession& session = testing_support::UiSession::Get();
  testing_support::SaveProfileForUser([](Profile& profile) {
    Output pad_test;
    pad_test.name = "pad test";
    pad_test.kind = 0;
    pad_test.vk = 2;
    pad_test.cps = 100;
    pad_test.hold_mode = false;
    pad_test.activation_key = 0x75;  // F6
    profile.cfg.outputs = {pad_test};
  });
  EngineStartup();
  const int code = testing_support::RunProgramWithUser(session.display(), [&] {
    testing_support::PageUser user(session.display());
    ASSERT_TRUE(user.ok());
    ASSERT_TRUE(testing_support::WaitFor([] { return InputSender::OwnWindow() != 0; }, 30s));
    ASSERT_TRUE(testing_support::WaitFor(
        [] { return !testing_support::Shown("[data-testid=\"nav-Statistics\"]").empty(); }, 30s));
    ASSERT_TRUE(testing_support::SendToProgram(R"({"action":"start"})"));
    ASSERT_TRUE(user.ClickOn("[data-testid=\"nav-Statistics\"]"));
    ASSERT_TRUE(
        testing_support::WaitFor([] { return !testing_support::Shown("[data-testid=\"stats-pad\"]").empty(); }));
    ASSERT_TRUE(user.ClickOn("[data-testid=\"stats-pad\"]"));
    ASSERT_TRUE(testing_support::WaitFor([] { return InputSender::StatsPadFocus(); })) << "the pad never had the focus";
    const unsigned long before = PadTotal();
    testing_support::Recorder recorder(session.display());
    user.Key(XK_F6, true);
    user.Key(XK_F6, false);
    std::this_thread::sleep_for(2s);
    user.Key(XK_F6, true);
    user.Key(XK_F6, false);
    std::this_thread::sleep_for(300ms);
    std::vector<Time> presses;
    for (const testing_support::Seen& s : recorder.Take()) {
      if (s.xtest && s.type == XI_RawButtonPress && s.detail == 3) presses.push_back(s.server_ms);
    }
    ASSERT_GT(presses.size(), 100u) << "the output hardly clicked";
    // More than the spacing would let through: the pad was given the output's clicks one by one.
    const unsigned long spaced = (presses.back() - presses.front()) / platform::kInjectedPressSpacingMs + 1;
    EXPECT_TRUE(testing_support::WaitFor([&] { return PadTotal() - before > spaced; }))
        << "the pad took " << PadTotal() - before << " of the output's " << presses.size() << " clicks";
    ASSERT_TRUE(testing_support::SendToProgram(R"({"action":"close"})"));
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
