// The global hotkeys of the tick: the clicker switch, emergency stop, profile cycle, the
// window key, and timed auto-save.
#include "hotkey_fixture.h"

#include "platform/window.h"

namespace hotkey_test {
namespace {

constexpr uint32_t kF6 = 0x75, kF7 = 0x76, kF8 = 0x77, kF9 = 0x78;

using Strings = std::vector<std::string>;
using Toastlist = std::vector<Seen>;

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
  Key(kF6, true);
  TickAfter(16);
  EXPECT_TRUE(ClickEngine::running);
  EXPECT_EQ(Logs(), Strings{"SESSION Macro started (hotkey)"});
  EXPECT_TRUE(TakeCalls().empty()) << "no emergency stop";
}

TEST_F(HotkeyTest, EmergencyStopTurnsEverythingOff) {
  LiveCfg::emergency_stop_key = kF7;
  ClickEngine::running = true;
  ClickEngine::toggle_mask = 0b101;
  running = {"a", "b"};
  Key(kF7, true);
  TickAfter(16);
  EXPECT_FALSE(ClickEngine::running);
  EXPECT_EQ(ClickEngine::toggle_mask.load(), 0u);
  EXPECT_TRUE(g_click_stats.paused);
  EXPECT_EQ(TakeCalls(), Strings{"stop all"});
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
  int tray_removals = 0;
  HotkeyHooks::main_window = [&] { return window; };
  HotkeyHooks::tray_remove = [&] { ++tray_removals; };

  Key(kF9, false);
  TickAfter(400);
  Key(kF9, true);
  TickAfter(16);
  EXPECT_FALSE(fake::GetFakeWindow(window)->state.visible);
  EXPECT_TRUE(fake::GetFakeWindow(window)->skip_taskbar);
  EXPECT_EQ(tray_removals, 0);

  Key(kF9, false);
  TickAfter(400);
  fake::UiCalls().clear();
  Key(kF9, true);
  TickAfter(16);
  EXPECT_TRUE(fake::GetFakeWindow(window)->state.visible);
  EXPECT_FALSE(fake::GetFakeWindow(window)->skip_taskbar);
  EXPECT_EQ(tray_removals, 1);
  const std::string w = std::to_string(window);
  EXPECT_EQ(fake::UiCalls(), (Strings{"SetSkipTaskbar " + w + " 0", "ShowWindow " + w + " show",
                                      "ShowWindow " + w + " restore", "PresentWindow " + w}));
}

TEST_F(HotkeyTest, TimedAutoSaveKeepsItsIntervalAndQuietTime) {
  g_global_config.auto_save_profiles = true;
  g_global_config.auto_save_interval = 2;  // taken as 5 s
  TickAfter(16);                           // the first tick starts the interval
  TickAfter(5000);
  EXPECT_EQ(Hotkeys::autosave_count, 0u) << "exactly the interval is not yet more than it";
  TickAfter(1);
  EXPECT_EQ(Hotkeys::autosave_count, 1u);
  EXPECT_EQ(Toasts(), (Toastlist{{"Settings autosaved", "info"}}));

  // A profile applied 1 s ago holds the save back until 2 s have passed since.
  LiveCfg::applied_at = platform::SteadyNanos() + 5000 * kMs;
  TickAfter(6000);
  EXPECT_EQ(Hotkeys::autosave_count, 1u);
  TickAfter(999);
  EXPECT_EQ(Hotkeys::autosave_count, 1u);
  TickAfter(1);
  EXPECT_EQ(Hotkeys::autosave_count, 2u);

  // The toast comes with the 1st, 11th, 21st ... save.
  std::vector<uint32_t> toasted;
  for (uint32_t save = 2; save <= 21; ++save) {
    Toasts();
    TickAfter(5001);
    if (!Toasts().empty()) toasted.push_back(Hotkeys::autosave_count);
  }
  EXPECT_EQ(toasted, (std::vector<uint32_t>{11, 21}));

  // Without notifications the save happens silently.
  LiveCfg::show_notifications = false;
  for (int i = 0; i < 10; ++i) TickAfter(5001);
  EXPECT_EQ(Hotkeys::autosave_count, 32u);
  EXPECT_TRUE(Toasts().empty());

  g_global_config.auto_save_profiles = false;
  TickAfter(60000);
  EXPECT_EQ(Hotkeys::autosave_count, 32u);
}

}  // namespace
}  // namespace hotkey_test
