// The hotkey tick's global hotkeys: the clicker switch, emergency stop, profile cycle, the
// window key, and timed auto-save.
#include "app/hotkey_tick.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../sequence/hotkey_test_support.h"
#include "../sequence/seq_fixture.h"
#include "app/main_window.h"
#include "app/tray.h"
#include "engine/click_engine.h"
#include "engine/click_stats.h"
#include "engine/engine_loop.h"
#include "engine/engine_services.h"
#include "engine/fire_output.h"
#include "engine/hotkeys.h"
#include "engine/input_sender.h"
#include "engine/key_capture.h"
#include "engine/key_state.h"
#include "engine/live_cfg.h"
#include "model/activity_log.h"
#include "model/global_config.h"
#include "model/model_services.h"
#include "model/toast_queue.h"
#include "platform/async_key_state.h"
#include "platform/fake/fake_platform.h"
#include "platform/timing.h"
#include "platform/window.h"
#include "sequence/seq_play.h"
#include "sequence/seq_play_testing.h"
#include "sequence/seq_record.h"
#include "sequence/sequence_hotkeys.h"
#include "sequence/sequence_services.h"
#include "store/seq_library.h"
#include "store/store.h"
#include "store/store_services.h"

namespace {

namespace fake = platform::fake;
using namespace hotkey_test;
using namespace testing_support;

constexpr int64_t kMs = 1'000'000;
constexpr uint32_t kF6 = 0x75, kF7 = 0x76, kF8 = 0x77, kF9 = 0x78;

void ZeroHotkeys() {
  for (auto* code : {&LiveCfg::toggle_hotkey, &LiveCfg::emergency_stop_key, &LiveCfg::profile_cycle_hotkey,
                     &LiveCfg::show_window_hotkey, &LiveCfg::seq_play_all_hotkey, &LiveCfg::seq_stop_all_hotkey,
                     &LiveCfg::seq_run_selected_hotkey, &LiveCfg::seq_pause_hotkey, &LiveCfg::seq_record_hotkey,
                     &LiveCfg::color_pick_pos_hotkey, &LiveCfg::color_pick_color_hotkey}) {
    *code = 0;
  }
}

// The tick on the fake desktop with a controlled clock; the page is a counter of state messages.
class HotkeyTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SeqPlay::QuiesceForTesting());
    fake::Reset();
    // Sequences started here must not move the clock that times the keys.
    fake::SetSleepsAdvanceClock(false);
    ClickerHotkeys::Reset();
    SeqHotkeys::ResetPoll();
    KeyState::Reset();
    KeyCapture::Reset();
    GlobalConfig::Reset();
    g_seq_library.Reset();
    g_activity_log.Clear();
    g_toast_manager.Clear();
    g_model_services.notifications_on = [] { return true; };
    ZeroHotkeys();
    LiveCfg::seq_minimize_on_run = false;
    LiveCfg::show_notifications = true;
    ClickEngine::running = false;
    ClickEngine::toggle_mask = 0;
    g_click_stats.paused = false;
    MainWindow::Reset();
    // Far from the clock's start, so no first press falls inside a debounce of time 0, and the
    // last profile application long past.
    fake::AdvanceNanos(3600'000 * kMs);
    LiveCfg::applied_at = 0;
    Store::instance = std::make_unique<Store>();
    g_engine_services.send_state = [this] { ++state_sends; };
  }

  void TearDown() override {
    EXPECT_TRUE(SeqPlay::QuiesceForTesting());
    SeqRecord::Reset();
    g_engine_services = EngineServices{};
    g_sequence_services = SequenceServices{};
    g_store_services.apply_profile = nullptr;
    Store::instance.reset();
    g_model_services.notifications_on = nullptr;
    MainWindow::Reset();
    g_tray.Reset();
    ClickerHotkeys::Reset();
    SeqHotkeys::ResetPoll();
  }

  // Moves the clock, then runs one tick.
  static void TickAfter(int64_t ms) {
    fake::AdvanceNanos(ms * kMs);
    Hotkeys::Tick();
  }
  static void Key(uint32_t vk, bool down) { fake::SetAsyncKeyDown(vk, down); }
  // A key press or release as the activation-key hook reports it.
  static void HookKey(uint32_t vk, bool down) {
    platform::KeyHookEvent event;
    event.vk = vk;
    event.down = down;
    KeyState::KeyboardProc(event);
  }
  // A quick tap that the hooks see whole between two ticks: the key is up again when the tick
  // looks at it.
  static void Tap(uint32_t vk) {
    HookKey(vk, true);
    HookKey(vk, false);
  }

  // A sequence that loops until it is stopped, running.
  static void StartEndless(const std::string& id) {
    g_seq_library.Append(MakeSequence(id, {Incr("n")}, 2));
    SeqPlay::Start(id);
  }

  int state_sends = 0;
};

TEST_F(HotkeyTest, ToggleSwitchesOncePerPressWithA300msDebounce) {
  LiveCfg::toggle_hotkey = kF6;
  Key(kF6, true);
  TickAfter(16);
  EXPECT_TRUE(ClickEngine::running);
  EXPECT_FALSE(g_click_stats.paused);
  EXPECT_EQ(Logs(), Strings{"SESSION Macro started (hotkey)"});
  EXPECT_EQ(Toasts(), (Toastlist{{"Macro started", "success"}}));
  EXPECT_EQ(state_sends, 1);

  for (int i = 0; i < 30; ++i) TickAfter(16);  // held for half a second
  EXPECT_TRUE(ClickEngine::running);

  Key(kF6, false);
  TickAfter(16);
  Key(kF6, true);
  TickAfter(16);
  EXPECT_FALSE(ClickEngine::running);
  EXPECT_TRUE(g_click_stats.paused);
  EXPECT_EQ(Logs(), Strings{"SESSION Macro stopped (hotkey)"});
  EXPECT_EQ(Toasts(), (Toastlist{{"Macro stopped", "warning"}}));
  EXPECT_EQ(state_sends, 2);
}

TEST_F(HotkeyTest, ThePressThatBindsAKeyByCaptureDoesNotAlsoFireIt) {
  KeyCapture::Begin(KeyCapture::kToggle, 0);
  Key(kF9, true);
  for (int i = 0; i < 5; ++i) TickAfter(16);  // held across several ticks
  EXPECT_EQ(Store::instance->CopyCurrentProfile().cfg.toggle_hotkey, kF9);
  EXPECT_EQ(LiveCfg::toggle_hotkey, static_cast<int32_t>(kF9));
  EXPECT_FALSE(ClickEngine::running);

  Key(kF9, false);
  TickAfter(400);
  Key(kF9, true);
  TickAfter(16);
  EXPECT_TRUE(ClickEngine::running);  // the next press is the hotkey's
}

TEST_F(HotkeyTest, ARepressWithin300msOfTheAcceptedPressIsSwallowed) {
  LiveCfg::toggle_hotkey = kF6;
  Key(kF6, true);
  TickAfter(16);
  Key(kF6, false);
  TickAfter(100);
  Key(kF6, true);
  TickAfter(100);  // 200 ms after the accepted press
  EXPECT_TRUE(ClickEngine::running);
  Key(kF6, false);
  TickAfter(16);
  Key(kF6, true);
  TickAfter(100);  // 316 ms after it
  EXPECT_FALSE(ClickEngine::running);
}

TEST_F(HotkeyTest, ATapBetweenTwoTicksSwitchesOnceAndWakesTheLoop) {
  int wakes = 0;
  g_engine_services.hotkey_key_down = [&] { ++wakes; };
  LiveCfg::toggle_hotkey = kF6;
  // Pressed before any tick looked at the key: not yet a hotkey's press.
  Tap(kF6);
  TickAfter(16);
  EXPECT_FALSE(ClickEngine::running);
  EXPECT_EQ(wakes, 0);
  Tap(kF7);  // no hotkey's key
  EXPECT_EQ(wakes, 0);

  for (int i = 0; i < 4; ++i) {
    Tap(kF6);
    EXPECT_EQ(wakes, i + 1);
    TickAfter(200);
    EXPECT_EQ(ClickEngine::running.load(), i % 2 == 0) << i;
    TickAfter(16);  // the tap counts once
    EXPECT_EQ(ClickEngine::running.load(), i % 2 == 0) << i;
    TickAfter(200);
  }
  EXPECT_EQ(Logs(), (Strings{"SESSION Macro started (hotkey)", "SESSION Macro stopped (hotkey)",
                             "SESSION Macro started (hotkey)", "SESSION Macro stopped (hotkey)"}));
  // A tap within 300 ms of the accepted one is a bounce, as a held press would be.
  Tap(kF6);
  TickAfter(16);
  Tap(kF6);
  TickAfter(100);
  EXPECT_TRUE(ClickEngine::running);
  // Held across ticks, then let go and pressed again between two of them: a second press.
  TickAfter(400);
  Key(kF6, true);
  TickAfter(16);
  EXPECT_FALSE(ClickEngine::running);
  TickAfter(400);
  EXPECT_FALSE(ClickEngine::running);
  Tap(kF6);
  TickAfter(16);
  EXPECT_TRUE(ClickEngine::running);
  Key(kF6, false);
}

TEST_F(HotkeyTest, SequenceKeysTappedBetweenTwoTicksAct) {
  LiveCfg::seq_stop_all_hotkey = kF8;
  Sequence triggered = MakeSequence("t", {Incr("n")}, 2);
  triggered.trigger_key = kF9;
  g_seq_library.Append(triggered);
  TickAfter(16);
  Tap(kF9);
  TickAfter(100);
  EXPECT_TRUE(SeqPlay::IsRunning("t"));
  EXPECT_EQ(Logs(), Strings{"SESSION Sequence started by trigger: t"});
  TickAfter(100);
  Tap(kF8);
  TickAfter(100);
  EXPECT_FALSE(SeqPlay::AnyRunning());
  EXPECT_EQ(Logs(), Strings{"SESSION Stop all sequences (hotkey)"});
}

TEST_F(HotkeyTest, ToggleKeyEqualToThePauseKeyOrSharedWithEmergencyStop) {
  // The pause key owns a toggle key that equals it.
  LiveCfg::toggle_hotkey = kF6;
  LiveCfg::seq_pause_hotkey = kF6;
  Key(kF6, true);
  TickAfter(16);
  EXPECT_FALSE(ClickEngine::running);
  EXPECT_TRUE(Logs().empty());

  // On one code with the emergency key, the toggle takes the edge first.
  Key(kF6, false);
  TickAfter(400);
  LiveCfg::seq_pause_hotkey = 0;
  LiveCfg::emergency_stop_key = kF6;
  StartEndless("a");
  Key(kF6, true);
  TickAfter(16);
  EXPECT_TRUE(ClickEngine::running);
  EXPECT_EQ(Logs(), Strings{"SESSION Macro started (hotkey)"});
  EXPECT_TRUE(SeqPlay::IsRunning("a")) << "no emergency stop";
}

TEST_F(HotkeyTest, EmergencyStopTurnsEverythingOff) {
  LiveCfg::emergency_stop_key = kF7;
  ClickEngine::running = true;
  ClickEngine::toggle_mask = 0b101;
  StartEndless("a");
  StartEndless("b");
  const SeqPlay::PbRef a = SeqPlay::FindRun("a");
  const SeqPlay::PbRef b = SeqPlay::FindRun("b");
  ASSERT_TRUE(a && b);
  Key(kF7, true);
  TickAfter(16);
  EXPECT_FALSE(ClickEngine::running);
  EXPECT_EQ(ClickEngine::toggle_mask.load(), 0u);
  EXPECT_TRUE(g_click_stats.paused);
  EXPECT_FALSE(SeqPlay::AnyRunning());
  EXPECT_TRUE(a->stopped_by_request.load() && b->stopped_by_request.load()) << "every sequence stopped";
  EXPECT_EQ(Logs(), Strings{"SESSION Emergency stop activated \xE2\x80\x94 all sequences and modules stopped"});
  EXPECT_EQ(Toasts(), (Toastlist{{"EMERGENCY STOP ACTIVATED!", "error"}}));
  EXPECT_EQ(state_sends, 1);

  // It stays off: the key is no switch.
  Key(kF7, false);
  TickAfter(400);
  Key(kF7, true);
  TickAfter(16);
  EXPECT_FALSE(ClickEngine::running);
}

// The emergency key stops the clicker and every sequence the moment the hook sees it, before any
// tick: the tick then only says so. It does nothing where the tick would not stop either.
TEST_F(HotkeyTest, TheEmergencyKeyStopsEverythingFromTheHookBeforeTheTick) {
  g_engine_services.stop_all_sequences = &SeqPlay::StopAll;
  struct Case {
    const char* name;
    uint32_t toggle, pause;
    bool capturing, stops;
  };
  const Case kCases[] = {
      {"emergency key", 0, 0, false, true},
      {"the switch key on the same code", kF7, 0, false, false},
      {"the switch key there, but the pause key owns it", kF7, kF7, false, true},
      {"a key capture under way", 0, 0, true, false},
  };
  for (const Case& c : kCases) {
    ASSERT_TRUE(SeqPlay::QuiesceForTesting()) << c.name;
    g_seq_library.Reset();
    KeyCapture::Reset();
    LiveCfg::emergency_stop_key = kF7;
    LiveCfg::toggle_hotkey = static_cast<int32_t>(c.toggle);
    LiveCfg::seq_pause_hotkey = static_cast<int32_t>(c.pause);
    if (c.capturing) g_key_capture.active = true;
    ClickEngine::running = true;
    ClickEngine::toggle_mask = 0b101;
    StartEndless("a");
    HookKey(kF7, true);
    EXPECT_EQ(!ClickEngine::running.load(), c.stops) << c.name;
    EXPECT_EQ(ClickEngine::toggle_mask.load() == 0, c.stops) << c.name;
    EXPECT_EQ(!SeqPlay::IsRunning("a"), c.stops) << c.name;
    HookKey(kF7, false);
    g_key_capture.active = false;
  }
}

// The emergency key ends a recording as it ends everything else. What came before it is kept in
// the sequence, as the record key's stop keeps it; neither the key nor the Shift held for it is.
TEST_F(HotkeyTest, TheEmergencyKeyEndsARecordingAndKeepsWhatCameBefore) {
  constexpr uint32_t kA = 0x41, kLShift = 160;
  g_sequence_services.record_active = [] { return SeqRecord::active.load(); };
  g_sequence_services.record_stop = &SeqRecord::Stop;
  g_sequence_services.record_seq_id = [] { return SeqRecord::seq_id; };
  g_seq_library.Append(MakeSequence("r", {Incr("n"), Incr("n")}));
  LiveCfg::emergency_stop_key = kF9;
  SeqRecord::Start("r", false, true, true, false, 1);
  ASSERT_TRUE(WaitFor([] { return SeqRecord::hooks_ready.load(); }));
  // What the recorder's hook sees, then what the tick reads.
  fake::PhysicalKey(kA, true);
  fake::PhysicalKey(kA, false);
  fake::PhysicalKey(kLShift, true);
  fake::PhysicalKey(kF9, true);
  Key(kF9, true);
  TickAfter(16);

  EXPECT_FALSE(SeqRecord::active);
  const std::vector<SeqAction> steps = g_seq_library.FindById("r")->actions;
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].type, SeqActionType::KeyPress);
  EXPECT_EQ(steps[0].vk, kA);
  EXPECT_EQ(Logs(), (Strings{"SESSION Recording stopped (emergency stop) \xE2\x80\x94 1 actions",
                             "SESSION Emergency stop activated \xE2\x80\x94 all sequences and modules stopped"}));
  EXPECT_EQ(Toasts(), (Toastlist{{"Recording stopped", "success"}, {"EMERGENCY STOP ACTIVATED!", "error"}}));
  EXPECT_EQ(state_sends, 1) << "one state message tells of both";
}

TEST_F(HotkeyTest, ProfileCycleWrapsAndNeedsTwoProfiles) {
  LiveCfg::profile_cycle_hotkey = kF8;
  Key(kF8, true);
  TickAfter(16);
  EXPECT_EQ(Store::instance->CurrentIndex(), 0u);
  EXPECT_TRUE(Logs().empty());
  EXPECT_TRUE(Toasts().empty()) << "one profile: nothing at all";
  EXPECT_EQ(state_sends, 0);

  std::vector<Profile> profiles(3);
  profiles[0].name = "First";
  profiles[1].name = "Second";
  profiles[2].name = "Third";
  Store::instance->ReplaceProfiles(profiles);
  Store::instance->SetCurrentIndex(2);
  // Applying the new profile rebinds the hotkeys; the key just pressed keeps cycling.
  g_store_services.apply_profile = [] { LiveCfg::profile_cycle_hotkey = 0; };
  Key(kF8, false);
  TickAfter(400);
  Key(kF8, true);
  TickAfter(16);
  EXPECT_EQ(Store::instance->CurrentIndex(), 0u);
  EXPECT_EQ(LiveCfg::profile_cycle_hotkey.load(), static_cast<int32_t>(kF8));
  EXPECT_EQ(Logs(), Strings{"PROFILE Profile cycled to: First"});
  EXPECT_EQ(Toasts(), (Toastlist{{"Profile: First", "info"}}));
  EXPECT_EQ(state_sends, 1);
}

TEST_F(HotkeyTest, ShowWindowKeyHidesFromTheTaskbarAndBringsTheWindowBack) {
  LiveCfg::show_window_hotkey = kF9;
  Key(kF9, true);
  TickAfter(16);  // no window yet: nothing to do

  ASSERT_TRUE(platform::InitUi());
  const platform::WindowId window = platform::CreateMainWindow(platform::MainWindowOptions{});
  platform::ShowWindow(window, platform::ShowCommand::kShow);
  InputSender::SetOwnWindow(window);
  // A tray icon left from an earlier hiding to the tray.
  fake::SetTrayHost(true);
  ASSERT_TRUE(platform::ShowTrayIcon(platform::TrayIconOptions{}));
  g_tray.icon_added = true;
  g_tray.in_tray = true;

  Key(kF9, false);
  TickAfter(400);
  Key(kF9, true);
  TickAfter(16);
  EXPECT_FALSE(fake::GetFakeWindow(window)->state.visible);
  EXPECT_TRUE(fake::GetFakeWindow(window)->skip_taskbar);
  EXPECT_TRUE(g_tray.icon_added && g_tray.in_tray) << "hiding leaves the tray alone";

  Key(kF9, false);
  TickAfter(400);
  fake::UiCalls().clear();
  Key(kF9, true);
  TickAfter(16);
  EXPECT_TRUE(fake::GetFakeWindow(window)->state.visible);
  EXPECT_FALSE(fake::GetFakeWindow(window)->skip_taskbar);
  EXPECT_FALSE(g_tray.icon_added || g_tray.in_tray);
  const std::string w = std::to_string(window);
  EXPECT_EQ(fake::UiCalls(), (Strings{"SetSkipTaskbar " + w + " 0", "ShowWindow " + w + " show",
                                      "ShowWindow " + w + " restore", "PresentWindow " + w, "HideTrayIcon"}));
}

TEST_F(HotkeyTest, TimedAutoSaveKeepsItsIntervalAndQuietTime) {
  g_global_config.auto_save_profiles = true;
  g_global_config.auto_save_interval = 2;  // taken as 5 s
  TickAfter(16);                           // the first tick starts the interval
  TickAfter(5000);
  EXPECT_EQ(ClickerHotkeys::autosave_count, 0u) << "exactly the interval is not yet more than it";
  TickAfter(1);
  EXPECT_EQ(ClickerHotkeys::autosave_count, 1u);
  EXPECT_EQ(Toasts(), (Toastlist{{"Settings autosaved", "info"}}));

  // A profile applied 1 s ago holds the save back until 2 s have passed since.
  LiveCfg::applied_at = platform::SteadyNanos() + 5000 * kMs;
  TickAfter(6000);
  EXPECT_EQ(ClickerHotkeys::autosave_count, 1u);
  TickAfter(999);
  EXPECT_EQ(ClickerHotkeys::autosave_count, 1u);
  TickAfter(1);
  EXPECT_EQ(ClickerHotkeys::autosave_count, 2u);

  // The toast comes with the 1st, 11th, 21st ... save.
  std::vector<uint32_t> toasted;
  for (uint32_t save = 2; save <= 21; ++save) {
    Toasts();
    TickAfter(5001);
    if (!Toasts().empty()) toasted.push_back(ClickerHotkeys::autosave_count);
  }
  EXPECT_EQ(toasted, (std::vector<uint32_t>{11, 21}));

  // Without notifications the save happens silently.
  LiveCfg::show_notifications = false;
  for (int i = 0; i < 10; ++i) TickAfter(5001);
  EXPECT_EQ(ClickerHotkeys::autosave_count, 32u);
  EXPECT_TRUE(Toasts().empty());

  g_global_config.auto_save_profiles = false;
  TickAfter(60000);
  EXPECT_EQ(ClickerHotkeys::autosave_count, 32u);
}

// The emergency stop with real sequences and a real engine pass.
class EmergencyStopTest : public SeqTest {
 protected:
  void SetUp() override {
    SeqTest::SetUp();
    ClickerHotkeys::Reset();
    SeqHotkeys::ResetPoll();
    ZeroHotkeys();
    fake::AdvanceNanos(3600'000'000'000);
  }
  void TearDown() override {
    ClickerHotkeys::Reset();
    SeqHotkeys::ResetPoll();
    ClickEngine::running = false;
    SeqTest::TearDown();
  }
};

TEST_F(EmergencyStopTest, EmergencyStopLeavesNoButtonOrKeyHeld) {
  InputSender::SetDirect(true);
  ClickEngine::running = true;
  ASSERT_TRUE(ClickEngine::PressButton(2));  // an output holding the right button
  SeqAction hold = Step(SeqActionType::KeyDown);
  hold.vk = 66;
  hold.delay_ms = 0;
  SeqAction wait = Step(SeqActionType::Delay);
  wait.delay_ms = 5;
  AddToLibrary(MakeSequence("holder", {hold, wait}, 2));
  SeqPlay::Start("holder");
  ASSERT_TRUE(WaitFor([] { return (platform::GetAsyncKeyState(66) & 0x8000) != 0; }));
  ASSERT_TRUE((platform::GetAsyncKeyState(2) & 0x8000) != 0);

  LiveCfg::emergency_stop_key = 0x7B;
  fake::SetAsyncKeyDown(0x7B, true);
  Hotkeys::Tick();
  EXPECT_FALSE(ClickEngine::running);
  EXPECT_TRUE(LogHas("Emergency stop activated"));

  // The engine thread's next pass sees the clicker off; the run ends at its next step.
  ClickEngine::EngineThread engine;
  ClickEngine::EnginePass(engine);
  ASSERT_TRUE(WaitFor([] { return !SeqPlay::AnyRunning() && SeqPlay::thread_count.load() == 0; }));
  EXPECT_EQ(platform::GetAsyncKeyState(2), 0);
  EXPECT_EQ(platform::GetAsyncKeyState(66), 0);
  EXPECT_EQ(InputSender::HeldButtons.load(), 0);
}

}  // namespace
