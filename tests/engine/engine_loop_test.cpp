#include "engine/engine_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "engine/fire_output.h"
#include "engine/hotkeys.h"
#include "engine/input_sender.h"
#include "engine/key_capture.h"
#include "engine/output_step.h"
#include "engine_fixture.h"
#include "platform/hooks.h"

namespace engine_test {
namespace {

using namespace platform;  // the record flags

class EngineLoopTest : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    KeyCapture::Reset();
  }
  void TearDown() override {
    if (InputSender::Running()) InputSender::Stop();
    EngineFixture::TearDown();
  }
  // Runs n passes of the engine on `engine`'s state (the fixture's is not used).
  void Passes(int n) {
    for (int i = 0; i < n; ++i) ASSERT_TRUE(ClickEngine::EnginePass(engine));
  }
  void UseOutputsForPasses(std::vector<Output> outputs, int32_t injection_method) {
    Profile p = Store::instance->CopyCurrentProfile();
    p.cfg.outputs = std::move(outputs);
    p.cfg.use_rdtsc_timing = false;
    p.cfg.injection_method = injection_method;
    Store::instance->UpdateCurrentProfile(p);
    ClickEngine::ApplyProfile();
    engine.state.rng.seed(1);
    engine.state.xorshift = 88172645463325252ull;
  }
  // The last record that touched the left button.
  static uint32_t LastLeftRecord() {
    uint32_t last = 0;
    for (const Input& in : Sent()) {
      if (in.type == INPUT_MOUSE && (in.mi.flags & (MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_LEFTUP))) last = in.mi.flags;
    }
    return last;
  }
  static bool WaitFor(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  static std::string Toasts() { return DrainToJson(g_toast_manager); }

  ClickEngine::EngineThread engine;
};

TEST_F(EngineLoopTest, ClickerOffReleasesEveryButtonAndTheClip) {
  Output down_only = MouseOutput(10, false, 70);
  down_only.vk = 2;
  down_only.mouse_down_only = true;
  Output drag = MouseOutput(10, true, 71);
  drag.vk = 4;
  drag.drag_click_mode = true;
  UseOutputs({down_only, drag});
  engine.state = std::move(state);
  ASSERT_TRUE(ClickEngine::PressButton(2));
  engine.state.live[1].drag_held = true;
  const Rect pixel{1, 1, 2, 2};
  ClipCursor(&pixel);
  engine.state.cursor_clipped = true;
  engine.state.started = true;
  fake::ClearSentInputs();

  ClickEngine::ClickerOffReset(engine);
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].mi.flags, MOUSEEVENTF_MIDDLEUP);  // the drag button
  EXPECT_EQ(sent[1].mi.flags, MOUSEEVENTF_RIGHTUP);   // held by direct injection
  EXPECT_EQ(InputSender::HeldButtons.load(), 0);
  EXPECT_FALSE(fake::CursorClipped());
  EXPECT_FALSE(engine.state.started);
  EXPECT_FALSE(engine.state.live[1].drag_held);
}

// Whether the system holds a mouse button down after the records sent so far.
bool ButtonDownAtSystem(uint32_t down_flag, uint32_t up_flag) {
  bool down = false;
  for (const Input& in : fake::SentInputs()) {
    if (in.type != INPUT_MOUSE) continue;
    if (in.mi.flags & down_flag) down = true;
    if (in.mi.flags & up_flag) down = false;
  }
  return down;
}

// The clicker is switched off from each place while the engine sits in each of its long waits.
// The fake clock stands still, so a wait that the stop does not end never ends: the stop alone
// must end it, release every button the outputs hold and leave the engine off.
TEST_F(EngineLoopTest, EveryStopEndsTheEnginesWaitAndReleasesItsButtons) {
  struct State {
    const char* name;
    std::function<void(Output&)> make;
  };
  const State kStates[] = {
      {"between clicks at 1 per second", [](Output& o) { o.cps = 1; }},
      {"in a rhythm pause",
       [](Output& o) {
         o.cps = 100'000;
         o.enable_rhythm = true;
         o.rhythm_clicks = 3;
         o.rhythm_pause_ms = 10'000;
       }},
      {"in a warm-up",
       [](Output& o) {
         o.enable_warmup_delay = true;
         o.warmup_delay_ms = 30'000;
       }},
      {"a drag held", [](Output& o) { o.drag_click_mode = true; }},
  };
  struct Source {
    const char* name;
    std::function<void()> stop;
    bool toggles_cleared;
  };
  const Source kSources[] = {
      {"page", [] { ClickEngine::SetRunning(false, ClickEngine::RunSource::kPage); }, true},
      {"tray", [] { ClickEngine::SetRunning(false, ClickEngine::RunSource::kTray); }, true},
      {"switch key", [] { ClickEngine::SetRunning(false, ClickEngine::RunSource::kHotkey); }, false},
      {"emergency key", [] { ClickerHotkeys::PhysicalPress(121); }, true},
      {"emergency stop", [] { ClickEngine::SetRunning(false, ClickEngine::RunSource::kEmergencyStop); }, true},
      {"shutdown", [] { ClickEngine::SetRunning(false, ClickEngine::RunSource::kShutdown); }, false},
  };
  for (const State& state_case : kStates) {
    for (const Source& source : kSources) {
      const std::string name = std::string(state_case.name) + ", " + source.name;
      TearDown();
      SetUp();
      fake::SetSleepsAdvanceClock(false);
      // Output 1 clicks the left button without releasing it; output 2 holds the right one in
      // drag mode, so that a button is down in every state.
      Output left = MouseOutput(10, false, 70);
      left.mouse_down_only = true;
      state_case.make(left);
      Output right = MouseOutput(100'000, false, 71);
      right.vk = 2;
      right.drag_click_mode = true;
      right.drag_reinject_us = 1'000'000;
      UseOutputsForPasses({left, right}, 1);
      LiveCfg::emergency_stop_key = 121;
      ClickEngine::toggle_mask = 0b11;
      std::thread thread(ClickEngine::ThreadMain);
      ASSERT_TRUE(WaitFor([] { return ButtonDownAtSystem(MOUSEEVENTF_RIGHTDOWN, MOUSEEVENTF_RIGHTUP); })) << name;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));  // into its wait
      const int64_t stopped_at = platform::SteadyNanos();
      source.stop();
      const bool released = WaitFor([] {
        return !ClickEngine::running.load() && !ButtonDownAtSystem(MOUSEEVENTF_RIGHTDOWN, MOUSEEVENTF_RIGHTUP) &&
               !ButtonDownAtSystem(MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP);
      });
      EXPECT_TRUE(released) << name << ": a button is still held";
      EXPECT_LT(platform::SteadyNanos() - stopped_at, 20 * static_cast<int64_t>(kMs)) << name;
      EXPECT_EQ(ClickEngine::toggle_mask.load() == 0, source.toggles_cleared) << name;
      ClickEngine::quit = true;
      ClickEngine::Wake();
      thread.join();
      ClickEngine::quit = false;
    }
  }
}

TEST_F(EngineLoopTest, ToggleKeysSwitchOutputsAndSayWhichCannot) {
  UseOutputs({MouseOutput(10, false, 70)});
  Hold(70, true);
  ClickEngine::PollToggleKeys(state, Now());
  EXPECT_EQ(ClickEngine::toggle_mask.load(), 1u);
  EXPECT_NE(Toasts().find(R"("msg":"Output 1 ON","type":"success")"), std::string::npos);
  Advance(2 * kMs);
  ClickEngine::PollToggleKeys(state, Now());  // still held: no second flip
  EXPECT_EQ(ClickEngine::toggle_mask.load(), 1u);
  Hold(70, false);
  Advance(2 * kMs);
  ClickEngine::PollToggleKeys(state, Now());
  Hold(70, true);
  Advance(2 * kMs);
  ClickEngine::PollToggleKeys(state, Now());
  EXPECT_EQ(ClickEngine::toggle_mask.load(), 0u);
  EXPECT_NE(Toasts().find(R"("msg":"Output 1 OFF","type":"warning")"), std::string::npos);

  std::vector<Output> many(65, MouseOutput(10, false, 70));
  for (size_t j = 0; j < 64; ++j) many[j].enabled = false;
  UseOutputs(many);
  Hold(70, false);
  Advance(2 * kMs);
  ClickEngine::PollToggleKeys(state, Now());
  Hold(70, true);
  Advance(2 * kMs);
  ClickEngine::PollToggleKeys(state, Now());
  EXPECT_EQ(ClickEngine::toggle_mask.load(), 0u);
  EXPECT_NE(Toasts().find(R"("msg":"Output 65 cannot toggle","type":"warning")"), std::string::npos);
}

TEST_F(EngineLoopTest, WindowRulesMatchTheForegroundProcess) {
  const std::vector<WindowCpsRule> rules = {
      {"", 5, true}, {"other.exe", 7, false}, {"Game.EXE", 0, true}, {"browser", 40, true}};
  EXPECT_EQ(ClickEngine::WindowRuleLimit(rules, "game.exe"), 1);
  EXPECT_EQ(ClickEngine::WindowRuleLimit(rules, "game"), 1);
  EXPECT_EQ(ClickEngine::WindowRuleLimit(rules, "browser.exe"), 40);
  EXPECT_EQ(ClickEngine::WindowRuleLimit(rules, "other.exe"), 0);
  EXPECT_EQ(ClickEngine::WindowRuleLimit(rules, ""), 0);
  EXPECT_EQ(ClickEngine::WindowRuleLimit({}, "game.exe"), 0);
}

TEST_F(EngineLoopTest, WindowRulesApplyWithoutATargetFilter) {
  g_global_config.window_cps_rules = {{"game.exe", 2, true}};
  UseOutputs({MouseOutput(10, false, 70)});
  fake::SetForegroundWindow(42);
  fake::SetWindowProcess(42, 900);
  fake::SetProcessImage(900, "Game.exe");
  ClickEngine::PollForeground(state, Now());
  EXPECT_EQ(state.foreground_process, "game.exe");

  g_tick_clock.tsc_hz = static_cast<int64_t>(kRate);
  fake::SetTsc(10 * kRate);
  for (int i = 0; i < 3; ++i) g_click_stats.RecordClick(0);
  EXPECT_TRUE(ClickEngine::Throttled(state, Now()));
  fake::SetProcessImage(900, "editor");
  Advance(600 * kMs);
  ClickEngine::PollForeground(state, Now());
  EXPECT_FALSE(ClickEngine::Throttled(state, Now()));
}

// The safety limit counts the clicks that went to the system and those still queued for the
// sender, which are on their way; clicks dropped from the queue never go and do not count.
TEST_F(EngineLoopTest, TheSafetyLimitCountsQueuedClicksButNotDroppedOnes) {
  UseOutputs({MouseOutput(10, false, 70)});
  LiveCfg::safety_limit = true;
  LiveCfg::max_total_cps = 2;
  g_tick_clock.tsc_hz = static_cast<int64_t>(kRate);
  fake::SetTsc(10 * kRate);
  InputSender::SetDirect(false);  // through the ring, with no sender taking from it
  for (int i = 0; i < 3; ++i) {
    InputSender::BeginPass();
    ASSERT_TRUE(ClickEngine::FireOutput(state.At(0), state, Now(), 0, false).sent);
  }
  EXPECT_TRUE(ClickEngine::Throttled(state, Now()));
  InputSender::DropQueued();  // the output's key went up
  Advance(60 * kMs);          // past the measuring interval
  EXPECT_FALSE(ClickEngine::Throttled(state, Now()));
}

// One output at its fastest passes the usual limit of 10,000 clicks a second: the limit counts
// every click of the second, not only the 4096 a ring keeps.
TEST_F(EngineLoopTest, TheSafetyLimitHoldsAnOutputAtItsFastest) {
  UseOutputs({MouseOutput(10, false, 70)});
  LiveCfg::safety_limit = true;
  LiveCfg::max_total_cps = 10'000;
  g_tick_clock.tsc_hz = static_cast<int64_t>(kRate);
  fake::SetTsc(10 * kRate);
  for (int i = 0; i < 10'000; ++i) {  // half a second at 20,000 a second
    g_click_stats.RecordClick(0);
    fake::AdvanceTsc(kRate / 20'000);
  }
  EXPECT_FALSE(ClickEngine::Throttled(state, Now()));
  g_click_stats.RecordClick(0);
  Advance(60 * kMs);  // past the measuring interval
  EXPECT_TRUE(ClickEngine::Throttled(state, Now()));
}

TEST_F(EngineLoopTest, TargetFilterGatesOnTheForegroundProcess) {
  Profile p = Store::instance->CopyCurrentProfile();
  p.cfg.target_window_process = "Notepad";
  Store::instance->UpdateCurrentProfile(p);
  UseOutputs({MouseOutput(10, false, 70)});
  fake::SetForegroundWindow(5);
  fake::SetWindowProcess(5, 77);
  struct Case {
    const char* name;
    bool match;
  };
  for (const Case c : {Case{"notepad.exe", true}, Case{"note", true}, Case{"calc.exe", false}, Case{"", false}}) {
    fake::SetProcessImage(77, c.name);
    Advance(600 * kMs);  // past the poll interval and the name cache
    ClickEngine::PollForeground(state, Now());
    EXPECT_EQ(state.target_match, c.match) << c.name;
  }
}

// The physical activation button goes up: whatever path the hold ends on, and whether the
// records go straight out or through the sender's ring, the last left-button record the system
// gets is a release.
TEST_F(EngineLoopTest, ReleasingTheActivationButtonReleasesTheClickedButton) {
  for (const int32_t method : {0, 1}) {
    for (const bool second_output : {false, true}) {
      fake::ClearSentInputs();
      engine = {};
      std::vector<Output> outputs = {MouseOutput(500, true, 1)};
      if (second_output) {
        Output key = MouseOutput(20, false, 70);  // toggled on: the pass keeps running steps
        key.kind = 1;
        key.vk = 65;
        outputs.push_back(key);
      }
      UseOutputsForPasses(outputs, method);
      ClickEngine::toggle_mask = second_output ? 2 : 0;
      InputSender::Start();
      Hold(1, true);
      Passes(60);
      ASSERT_TRUE(WaitFor([] { return CountFlags(Sent(), MOUSEEVENTF_LEFTDOWN) >= 5; })) << method << second_output;
      Hold(1, false);
      Passes(5);
      ASSERT_TRUE(WaitFor([] { return InputSender::read_index.load() == InputSender::write_index.load(); }));
      InputSender::Stop();
      EXPECT_EQ(LastLeftRecord(), MOUSEEVENTF_LEFTUP) << "method " << method << " two outputs " << second_output;
      EXPECT_FALSE(engine.state.live[0].hold_active);
      ClickEngine::toggle_mask = 0;
    }
  }
}

TEST_F(EngineLoopTest, AWheelOutputDoesNotKeepItselfGoing) {
  int error = 0;
  HookHandle hook = InstallMouseHook(&KeyState::MouseProc, &KeyState::MouseSwallowSet, &error);
  ASSERT_NE(hook, nullptr);
  Output wheel = MouseOutput(100, true, 260);
  wheel.kind = 2;
  UseOutputsForPasses({wheel}, 1);
  fake::PhysicalWheel(WHEEL_DELTA);
  Passes(1);
  EXPECT_EQ(CountFlags(Sent(), MOUSEEVENTF_WHEEL), 1u);
  Passes(10);
  EXPECT_EQ(CountFlags(Sent(), MOUSEEVENTF_WHEEL), 1u);
  EXPECT_FALSE(KeyState::wheel_up.load());
  EXPECT_EQ(InputSender::wheel_sent_up.load(), 0u);

  // Another program's scrolling still counts as a turn of the wheel.
  Input foreign;
  foreign.type = INPUT_MOUSE;
  foreign.mi.flags = MOUSEEVENTF_WHEEL;
  foreign.mi.mouse_data = WHEEL_DELTA;
  SendInput(1, &foreign, kInputSize);
  EXPECT_TRUE(KeyState::wheel_up.load());
  Unhook(hook);
}

TEST_F(EngineLoopTest, AStalledScheduleClicksOnceNotACatchUpBurst) {
  Advance(10'000 * kMs);
  UseOutputsForPasses({MouseOutput(10, false, 70)}, 1);
  ClickEngine::toggle_mask = 1;
  Passes(1);
  fake::ClearSentInputs();
  engine.state.live[0].due = Now() - 3000 * kMs;
  Passes(1);
  EXPECT_EQ(CountFlags(Sent(), MOUSEEVENTF_LEFTDOWN), 1u);
}

// The main loop paces itself by what the engine found in its latest pass: a hold output on its
// own key clicks as much as a toggled one, and neither does while a key is being captured.
TEST_F(EngineLoopTest, EachPassSaysWhetherAnyOutputIsActive) {
  UseOutputsForPasses({MouseOutput(10, true, 70), MouseOutput(10, false, 71)}, 1);
  struct Case {
    const char* name;
    bool held;
    uint64_t toggles;
    bool capturing, active;
  };
  constexpr Case kCases[] = {
      {"nothing held or toggled", false, 0, false, false},
      {"the hold output's own key held", true, 0, false, true},
      {"released", false, 0, false, false},
      {"the other output toggled on", false, 2, false, true},
      {"a key being captured", false, 2, true, false},
  };
  for (const Case& c : kCases) {
    Hold(70, c.held);
    ClickEngine::toggle_mask = c.toggles;
    g_key_capture.active = c.capturing;
    Passes(1);
    EXPECT_EQ(ClickEngine::outputs_active.load(), c.active) << c.name;
  }
  g_key_capture.active = false;
}

TEST_F(EngineLoopTest, AKeyCaptureSwitchesToggledOutputsOff) {
  UseOutputsForPasses({MouseOutput(10, false, 70)}, 1);
  ClickEngine::toggle_mask = 1;
  Passes(1);
  g_key_capture.active = true;
  fake::ClearSentInputs();
  const uint64_t before = Now();
  Passes(3);
  EXPECT_TRUE(Sent().empty());
  g_key_capture.active = false;
  Passes(1);
  EXPECT_EQ(ClickEngine::toggle_mask.load(), 0u);
  EXPECT_GE(Now() - before, 330 * kMs);  // 3 x 10 ms, then 300 ms
}

TEST_F(EngineLoopTest, TheThreadReleasesItsButtonsAndEndsOnQuit) {
  Output down_only = MouseOutput(200, false, 70);
  down_only.vk = 2;
  down_only.mouse_down_only = true;
  UseOutputsForPasses({down_only}, 1);
  ClickEngine::toggle_mask = 1;
  std::thread thread(ClickEngine::ThreadMain);
  ASSERT_TRUE(WaitFor([] { return CountFlags(Sent(), MOUSEEVENTF_RIGHTDOWN) >= 3; }));
  ClickEngine::quit = true;
  ClickEngine::Wake();
  thread.join();
  EXPECT_EQ(InputSender::HeldButtons.load(), 0);
  EXPECT_FALSE(InputSender::Running());
  const auto sent = Sent();
  EXPECT_EQ(sent.back().mi.flags, MOUSEEVENTF_RIGHTUP);
}

}  // namespace
}  // namespace engine_test

namespace engine_test {
namespace {

TEST_F(EngineLoopTest, TheFirstClickKeepsTheOutputsConditions) {
  Output chord = MouseOutput(10, true, 70);
  chord.chord_modifier = 1;
  Output region = MouseOutput(10, false, 71);
  region.vk = 2;
  region.region_guard = {true, 500, 500, 10, 10};
  UseOutputsForPasses({chord, region}, 1);
  ClickEngine::toggle_mask = 2;
  Hold(70, true);
  fake::SetCursor({0, 0});
  Passes(1);
  EXPECT_TRUE(Sent().empty());
}

// The cursor is asked of the display server only for a region guard.
TEST_F(EngineLoopTest, OnlyARegionGuardReadsTheCursor) {
  Output plain = MouseOutput(10, false, 71);
  UseOutputsForPasses({plain}, 1);
  ClickEngine::toggle_mask = 1;
  Passes(20);
  EXPECT_FALSE(Sent().empty());
  EXPECT_EQ(fake::LatestCursorCalls(), 0);
  plain.region_guard = {true, 0, 0, 10, 10};
  UseOutputsForPasses({plain}, 1);
  Passes(20);
  EXPECT_GT(fake::LatestCursorCalls(), 0);
}

}  // namespace
}  // namespace engine_test

namespace engine_test {
namespace {

// A key press as the activation-key hook reports it.
void Tap(uint32_t vk, bool down) {
  KeyHookEvent event;
  event.vk = vk;
  event.down = down;
  KeyState::KeyboardProc(event);
}

class ToggleTapTest : public EngineLoopTest {
 protected:
  void SetUp() override {
    EngineLoopTest::SetUp();
    // The keyboard hook runs: its press counts are to be trusted.
    KeyState::keyboard_hook = reinterpret_cast<HookHandle>(&hook_stand_in_);
  }
  void Poll() {
    Advance(2 * kMs);
    ClickEngine::PollToggleKeys(state, Now());
  }
  int hook_stand_in_ = 0;
};

TEST_F(ToggleTapTest, ATapBetweenTwoPollsSwitchesOnceAndTheOutputStartsAfresh) {
  UseOutputs({MouseOutput(10, false, 70), MouseOutput(10, false, 70)});
  Poll();
  for (ClickEngine::OutputLive& o : state.live) o.due = Now() - 5 * kMs;  // left from an earlier time on
  Tap(70, true);
  Tap(70, false);  // over before the engine looked
  Poll();
  EXPECT_EQ(ClickEngine::toggle_mask.load(), 3u) << "both outputs on the key switch once";
  EXPECT_EQ(Dues(state), (std::vector<uint64_t>{0, 0}));
  Poll();
  EXPECT_EQ(ClickEngine::toggle_mask.load(), 3u);

  // Switching off drops what the outputs still had queued.
  InputSender::SetDirect(false);
  ASSERT_TRUE(InputSender::SendPair(std::array<Input, 2>{}.data()));
  Tap(70, true);
  Poll();
  EXPECT_EQ(ClickEngine::toggle_mask.load(), 0u);
  EXPECT_EQ(InputSender::read_index.load(), InputSender::write_index.load());
  Tap(70, false);
  Poll();
  EXPECT_EQ(ClickEngine::toggle_mask.load(), 0u) << "the release is no press";

  // Two whole taps between looks: on, then off again.
  Tap(70, true);
  Tap(70, false);
  Tap(70, true);
  Tap(70, false);
  g_toast_manager.Clear();
  Poll();
  EXPECT_EQ(ClickEngine::toggle_mask.load(), 0u);
  const std::string toasts = Toasts();
  EXPECT_NE(toasts.find("Output 1 ON"), std::string::npos);
  EXPECT_NE(toasts.find("Output 1 OFF"), std::string::npos);

  // Three, seen together by a late look: each switches once, so the output ends on.
  for (int i = 0; i < 3; ++i) {
    Tap(70, true);
    Tap(70, false);
  }
  Poll();
  EXPECT_EQ(ClickEngine::toggle_mask.load(), 3u);
}

TEST_F(ToggleTapTest, APressSwitchesOnThePassItWakesHoweverSoonAfterTheLastLook) {
  UseOutputs({MouseOutput(10, false, 70)});
  Poll();
  Tap(70, true);
  Advance(kMs / 10);
  ClickEngine::PollToggleKeys(state, Now());
  EXPECT_EQ(ClickEngine::toggle_mask.load(), 1u);
  Tap(70, false);
  Tap(70, true);
  Advance(kMs / 10);
  ClickEngine::PollToggleKeys(state, Now());
  EXPECT_EQ(ClickEngine::toggle_mask.load(), 0u) << "switched off at once, not at the next due click";
  Tap(70, false);
}

TEST_F(ToggleTapTest, PressesWhileTheEngineDidNotLookNeverSwitchLater) {
  UseOutputsForPasses({MouseOutput(10, false, 70)}, 1);
  ClickEngine::running = false;
  Passes(1);  // the clicker-off reset
  Tap(70, true);
  Tap(70, false);
  ClickEngine::running = true;
  Passes(1);
  EXPECT_EQ(ClickEngine::toggle_mask.load(), 0u);
  Tap(70, true);
  Tap(70, false);
  Passes(1);
  EXPECT_EQ(ClickEngine::toggle_mask.load(), 1u);
}

// Presses of a key while it switches no output are no taps: once it becomes a toggle key (an
// output switched from hold, given that key, or enabled), the output stays as it was until the
// key's next press.
TEST_F(ToggleTapTest, AKeyThatBecomesAToggleKeyStartsFromItsNextPress) {
  struct Case {
    const char* name;
    Output before;
  };
  Output disabled = MouseOutput(10, false, 70);
  disabled.enabled = false;
  const Case kCases[] = {
      {"from hold to toggle", MouseOutput(10, true, 70)},
      {"given the key", MouseOutput(10, false, 71)},
      {"enabled", disabled},
  };
  for (const Case& c : kCases) {
    UseOutputs({c.before});
    Poll();
    for (int i = 0; i < 3; ++i) {
      Tap(70, true);
      Tap(70, false);
    }
    Poll();
    ClickEngine::toggle_mask = 0;
    UseOutputs({MouseOutput(10, false, 70)});
    g_toast_manager.Clear();
    Poll();
    EXPECT_EQ(ClickEngine::toggle_mask.load(), 0u) << c.name;
    EXPECT_EQ(Toasts().find("Output 1"), std::string::npos) << c.name;
    Tap(70, true);
    Tap(70, false);
    Poll();
    EXPECT_EQ(ClickEngine::toggle_mask.load(), 1u) << c.name;
  }
}

// Clicking 20 times a second, held or toggled, on a quiet or a busy machine, the engine sleeps
// once per click, to the click. A pass that finds nothing due and sleeps a moment, or polls the
// keys, would wake it hundreds of times a second for nothing. The fake clock moves only by the
// engine's own sleeps and spins.
TEST_F(ToggleTapTest, ClickingTheEngineSleepsOnlyUntilTheNextClick) {
  struct Case {
    const char* name;
    bool hold, busy;
  };
  constexpr Case kCases[] = {
      {"hold", true, false}, {"toggle", false, false}, {"hold, busy", true, true}, {"toggle, busy", false, true}};
  for (const Case& c : kCases) {
    engine = {};  // each from its first pass
    fake::SetProcessorsBusy(c.busy);
    UseOutputsForPasses({MouseOutput(20, c.hold, 70)}, 1);
    if (c.hold) Tap(70, true);
    else ClickEngine::toggle_mask = 1;
    Passes(3);  // the first pass clicks at once and starts the schedule
    fake::ClearSentInputs();
    const size_t sleeps_before = fake::SleepDeadlines().size();
    const uint64_t until = Now() + 1000 * kMs;
    int passes = 0;
    while (Now() < until && passes < 10'000) {
      Passes(1);
      ++passes;
    }
    const size_t clicks = CountFlags(Sent(), MOUSEEVENTF_LEFTDOWN);
    const size_t sleeps = fake::SleepDeadlines().size() - sleeps_before;
    EXPECT_GE(clicks, 19u) << c.name;
    EXPECT_LE(clicks, 21u) << c.name;
    EXPECT_LE(sleeps, clicks + 1) << c.name;
    EXPECT_LE(passes, 2 * static_cast<int>(clicks) + 2) << c.name;
    if (c.hold) Tap(70, false);
    ClickEngine::toggle_mask = 0;
  }
}

// Clicking 20 times a second, the engine sleeps before each click to a margin ahead of it and
// spins the rest. The margin follows how late its own sleeps woke: waking on time, it spins a few
// microseconds before each click rather than the 150 us kept for a system that says nothing of
// its lateness; waking 80 us late, the clicks still leave at their due times.
TEST_F(ToggleTapTest, TheSpinBeforeAClickFollowsHowLateTheEnginesSleepsWoke) {
  struct Case {
    const char* name;
    int64_t late_ns;
  };
  constexpr Case kCases[] = {{"on time", 0}, {"80 us late", 80'000}};
  constexpr int64_t kIntervalNs = 50'000'000, kMostOffNs = 20'000, kMostSpinNs = 20'000;
  constexpr size_t kLearning = 20;  // clicks before the margin has followed enough sleeps
  for (const Case& c : kCases) {
    engine = {};
    fake::SetWakeLateness(c.late_ns);
    UseOutputsForPasses({MouseOutput(20, false, 70)}, 1);
    std::vector<int64_t> downs;
    fake::SetInputObserver([&](const Input& in, bool) {
      if (in.type == INPUT_MOUSE && in.mi.flags == MOUSEEVENTF_LEFTDOWN) downs.push_back(SteadyNanos());
    });
    ClickEngine::toggle_mask = 1;
    const uint64_t until = Now() + 2000 * kMs;
    for (int passes = 0; Now() < until && passes < 10'000; ++passes) Passes(1);
    fake::SetInputObserver(nullptr);
    ClickEngine::toggle_mask = 0;
    ASSERT_GE(downs.size(), kLearning + 10) << c.name;
    const std::vector<int64_t> deadlines = fake::SleepDeadlines();
    for (size_t i = kLearning; i < downs.size(); ++i) {
      const int64_t off = downs[i] - downs[0] - static_cast<int64_t>(i) * kIntervalNs;
      EXPECT_LE(std::abs(off), kMostOffNs) << c.name << ", click " << i;
      int64_t woke = 0;
      for (int64_t d : deadlines) {
        if (d + c.late_ns <= downs[i]) woke = std::max(woke, d + c.late_ns);
      }
      EXPECT_LE(downs[i] - woke, kMostSpinNs) << c.name << ", click " << i;
    }
  }
}

// The armed engine sleeps until the hooks report a key only when every key that can start an
// output is one they report; anything else keeps the short poll.
TEST_F(ToggleTapTest, AnArmedEngineSleepsLongOnlyOnKeysTheHooksReport) {
  int mouse_stand_in = 0;
  KeyState::mouse_hook = reinterpret_cast<HookHandle>(&mouse_stand_in);
  Output idle_triggered = MouseOutput(10, true, 70);
  idle_triggered.idle_trigger.enabled = true;
  Output burst_on_wheel = MouseOutput(10, true, 70);
  burst_on_wheel.burst_enabled = true;
  burst_on_wheel.burst_key = 261;
  struct Case {
    const char* name;
    Output out;
    int64_t wait_us;
  };
  const Case cases[] = {
      {"hold key", MouseOutput(10, true, 70), ClickEngine::kIdleBackstopUs},
      {"toggle key", MouseOutput(10, false, 70), ClickEngine::kIdleBackstopUs},
      {"hold button", MouseOutput(10, true, 5), ClickEngine::kIdleBackstopUs},
      {"wheel", MouseOutput(10, true, 260), 2000},
      {"idle trigger", idle_triggered, 2000},
      {"burst on the wheel", burst_on_wheel, 2000},
  };
  for (const Case& c : cases) {
    UseOutputs({c.out});
    EXPECT_EQ(ClickEngine::IdleWaitMicros(state), c.wait_us) << c.name;
  }

  // A toggle press the throttled poll has not taken yet is looked at again soon.
  UseOutputs({MouseOutput(10, false, 70)});
  Tap(70, true);
  Tap(70, false);
  EXPECT_EQ(ClickEngine::IdleWaitMicros(state), 2000);
  Poll();
  EXPECT_EQ(ClickEngine::IdleWaitMicros(state), ClickEngine::kIdleBackstopUs);

  // Without the keyboard hook nothing reports the key.
  KeyState::keyboard_hook = nullptr;
  EXPECT_EQ(ClickEngine::IdleWaitMicros(state), 2000);
  KeyState::mouse_hook = nullptr;
}

// Injected wheel notches matter only to a profile that reads a wheel latch or turns the wheel;
// with any other the mouse hook reads no injected event.
TEST_F(EngineLoopTest, OnlyAProfileThatUsesTheWheelWatchesIt) {
  const auto with = [](Output o, auto change) {
    change(o);
    return o;
  };
  struct Case {
    const char* name;
    Output out;
    bool watched;
  };
  const Case cases[] = {
      {"left on a key", MouseOutput(10, false, 70), false},
      {"left on a button", MouseOutput(10, true, 5), false},
      {"on the wheel up", MouseOutput(10, true, 260), true},
      {"on the wheel down", MouseOutput(10, false, 261), true},
      {"turns the wheel", with(MouseOutput(10, false, 70), [](Output& o) { o.kind = Output::kWheelDown; }), true},
      {"locked by the wheel", with(MouseOutput(10, false, 70), [](Output& o) { o.lock_key = 260; }), true},
      {"bursts on the wheel", with(MouseOutput(10, false, 70), [](Output& o) { o.burst_key = 261; }), true},
      {"boosted by the wheel", with(MouseOutput(10, false, 70), [](Output& o) { o.boost_key = 260; }), true},
      {"disabled, on the wheel", with(MouseOutput(10, true, 260), [](Output& o) { o.enabled = false; }), false},
  };
  for (const Case& c : cases) {
    UseOutputsForPasses({c.out}, 0);
    EXPECT_EQ(KeyState::WheelWatched(), c.watched) << c.name;
    EXPECT_EQ(KeyState::MouseSwallowSet().injected, c.watched) << c.name;
  }
}

TEST_F(EngineLoopTest, AKeyChangeEndsTheWaitForTheNextClick) {
  UseOutputsForPasses({MouseOutput(1, false, 70)}, 1);
  ClickEngine::running = true;
  engine.state.rate = kRate;
  engine.state.ticks_200us = 200'000;
  engine.state.ticks_2ms = 2 * kMs;
  engine.wake_seen = ClickEngine::wake_word.load();
  std::bitset<256> mask;
  mask.set(71);
  ClickEngine::ActivationMask.Store(mask);
  Tap(71, true);  // any key the hooks report, while the clicker runs
  const uint64_t target = Now() + 1000 * kMs;
  EXPECT_TRUE(ClickEngine::WaitUntil(engine, target));
  EXPECT_LT(Now(), target) << "the wait ran to the next click";
  Tap(71, false);
}

// A wait of 100 us for the next click spins while the sender has handed the last click to the
// display server and no other work fills the program's processors. Otherwise it sleeps: behind a
// click not yet handed on, the next one leaves after it whatever the engine does, and a spin at
// the engine's priority keeps the sender and the server from the processor they need to catch
// up; with other work on its processors a spin takes one from that work (the game the user
// clicks in), while the engine's sleep, at its priority, ends on time there.
TEST_F(EngineLoopTest, TheEngineSpinsOnlyWhileTheServerHasTheLastClickAndNoOtherWorkWaits) {
  UseOutputsForPasses({MouseOutput(1'000'000, false, 70)}, 0);
  ClickEngine::running = true;
  engine.state.rate = kRate;
  engine.state.ticks_200us = 200'000;
  engine.state.ticks_2ms = 2 * kMs;
  engine.state.generation = ClickEngine::ConfigGeneration.load();
  engine.wake_seen = ClickEngine::wake_word.load();
  InputSender::SetDirect(false);  // through the ring, with no sender taking from it
  const platform::Input click[2] = {ClickEngine::ButtonDownRecord(1), ClickEngine::ButtonUpRecord(1)};
  struct Case {
    const char* name;
    uint32_t queued;
    bool busy;
    uint64_t wait;
    bool sleeps;
  };
  const Case kCases[] = {
      {"the last click handed on", 0, false, 100'000, false},
      {"the last click not yet handed on", 1, false, 100'000, true},
      {"a backlog", InputSender::kBehindSlots, false, 100'000, true},
      {"a short wait, other work on its processors", 0, true, 100'000, true},
      {"a long wait, other work on its processors", 0, true, kMs, true},
  };
  for (const Case& c : kCases) {
    fake::SetProcessorsBusy(c.busy);
    InputSender::DropQueued();
    InputSender::BeginPass();
    for (uint32_t i = 0; i < c.queued; ++i) ASSERT_TRUE(InputSender::SendPair(click)) << c.name;
    const size_t sleeps_before = fake::SleepDeadlines().size();
    const uint64_t target = Now() + c.wait;
    EXPECT_TRUE(ClickEngine::WaitUntil(engine, target)) << c.name;
    EXPECT_GE(Now(), target) << c.name;
    EXPECT_EQ(fake::SleepDeadlines().size() > sleeps_before, c.sleeps) << c.name;
  }
}

// What one look of the engine's wait does, at its highest rate (50 us between clicks) and at
// 1000 clicks a second, by what the sender, the display server and the program's processors do.
// Ticks are nanoseconds here; the spin margin is 150 us.
TEST(EngineWaitPlan, SpinsOnlyTheLastStretchWhileTheServerKeepsUpAndNoOtherWorkWaits) {
  using Plan = ClickEngine::EngineWaitPlan;
  struct Case {
    const char* name;
    uint64_t remaining_us;
    bool unsent, behind, busy;
    Plan::Kind kind;
    uint64_t micros;
  };
  const Case kCases[] = {
      {"at the cap, the server has the last click", 50, false, false, false, Plan::kSpin, 0},
      {"at the cap, the last click not handed on", 50, true, false, false, Plan::kSleep, 51},
      {"at the cap, a backlog", 50, true, true, false, Plan::kSleep, 51},
      {"at the cap, other work on its processors", 50, false, false, true, Plan::kSleep, 51},
      {"1000/s, the sleep before the click", 1000, false, false, false, Plan::kSleepBeforeClick, 850},
      {"1000/s, the last click not handed on: to the deadline", 1000, true, false, false, Plan::kSleep, 1001},
      {"1000/s, the spin's stretch", 200, false, false, false, Plan::kSpin, 0},
      {"1000/s, the spin's stretch, the last click not handed on", 200, true, false, false, Plan::kSleep, 201},
      {"1000/s, other work on its processors", 1000, false, false, true, Plan::kSleep, 1001},
      {"due", 0, true, true, true, Plan::kDone, 0},
  };
  for (const Case& c : kCases) {
    ClickEngine::EngineWaitInputs in;
    in.remaining = c.remaining_us * 1000;
    in.rate = 1'000'000'000;
    in.ticks_200us = 200'000;
    in.ticks_2ms = 2'000'000;
    in.margin_us = 150;
    in.unsent = c.unsent;
    in.behind = c.behind;
    in.busy = c.busy;
    const Plan plan = ClickEngine::PlanEngineWait(in);
    EXPECT_EQ(plan.kind, c.kind) << c.name;
    if (c.kind == Plan::kSleep || c.kind == Plan::kSleepBeforeClick) {
      EXPECT_EQ(plan.micros, c.micros) << c.name;
    }
    if (c.kind == Plan::kSpin) {
      EXPECT_GE(plan.pauses, 1) << c.name;
    }
  }
}

TEST(NextDue, KeepsTheAverageRateButNeverCrowdsTheNextClick) {
  struct Case {
    uint64_t due, now, step, next;
  };
  constexpr Case kCases[] = {
      {0, 1000, 100, 1100},     // unscheduled: from now
      {1000, 1010, 100, 1100},  // a little late: from the due time
      {1000, 1090, 100, 1140},  // most of an interval late: half a step from now at least
      {1000, 1100, 100, 1200},  // a whole step late: from now
      {1000, 990, 100, 1100},   // early
  };
  for (const Case& c : kCases) EXPECT_EQ(ClickEngine::NextDue(c.due, c.now, c.step), c.next) << c.due << " " << c.now;
}

}  // namespace
}  // namespace engine_test
