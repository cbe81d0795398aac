/*
 * Checks how stored profile settings become the state the click engine runs on, and how that state
 * answers key and process-name lookups. Settings travel in steps: a profile is written to the
 * store, ClickEngine::ApplyProfile publishes it to LiveCfg and raises the config generation, and
 * state.Refresh then brings the engine's own state in line. The engine tests share global stores,
 * masks and key tables, and run on a faked clock, keyboard and process list, so time moves only
 * when a test advances it. The image-name test at the end needs none of this and checks a plain
 * function.
 */
#include <gtest/gtest.h>

#include "engine/click_engine.h"
#include "engine/process_names.h"
#include "engine_fixture.h"
#include "platform/process.h"
#include "store/profile_switch.h"
#include "store/store_services.h"

namespace engine_test {
namespace {

using ClickEngine::Flag::adaptive;

class EngineSettingsTest : public EngineFixture {};

// Feeds out-of-range values through the store: 300 comes out as key 254, the highest accepted
// code, and a limit of -5 becomes 1.
TEST_F(EngineSettingsTest, ApplyProfileLimitsAndKeepsLiveValues) {
  Profile p = Store::instance->CopyCurrentProfile();
  p.cfg.bind_vk = 300;
  p.cfg.profile_cycle_hotkey = 0;
  p.max_total_cps = -5;
  p.enable_safety_limit = true;
  p.cfg.target_window_process = "Notepad.EXE";
  Store::instance->UpdateCurrentProfile(p);
  // Set straight in the live value, so that the later 120 can only come from keeping it, not from
  // the profile's 0.
  LiveCfg::profile_cycle_hotkey = 120;
  const uint64_t before = ClickEngine::ConfigGeneration.load();
  const uint32_t wakes_before = ClickEngine::wake_word.load();
  ClickEngine::ApplyProfile();
  // The armed engine's idle sleep ends: it looks at the new outputs without waiting for a key.
  EXPECT_EQ(ClickEngine::wake_word.load(), wakes_before + 1);
  EXPECT_EQ(LiveCfg::bind_vk.load(), 254);
  EXPECT_EQ(LiveCfg::max_total_cps.load(), 1);
  EXPECT_TRUE(LiveCfg::safety_limit.load());
  EXPECT_EQ(LiveCfg::profile_cycle_hotkey.load(), 120);  // a 0 keeps the previous key
  EXPECT_EQ(ClickEngine::ConfigGeneration.load(), before + 1);

  // The target filter is read from the state, so it needs a refresh after the profile is applied.
  // It is stored in lower case, whatever case the profile used.
  state.Refresh();
  EXPECT_EQ(state.target_filter, "notepad.exe");
}

TEST_F(EngineSettingsTest, ActivationMasksFollowEnabledOutputs) {
  Output keyed = MouseOutput(10, true, 70);  // F
  Output bound = MouseOutput(10, true, 0);   // the bind key 2
  bound.vk = 2;                              // clicks the button that activates it
  Output disabled = MouseOutput(10, true, 80);
  disabled.enabled = false;
  Output toggled = MouseOutput(10, false, 1);  // toggle mode: never a swallowed button
  // The second argument is the profile's bind key, which an output with key 0 falls back on. That
  // is how bound ends up activated by button 2.
  UseOutputs({keyed, bound, disabled, toggled}, 2);
  EXPECT_TRUE(ClickEngine::ActivationMask.Test(70));
  EXPECT_TRUE(ClickEngine::ActivationMask.Test(2));
  EXPECT_TRUE(ClickEngine::ActivationMask.Test(1));
  EXPECT_FALSE(ClickEngine::ActivationMask.Test(80));
  // One bit per key code, so only bit 2 is set. Key 70 is not a mouse button, and button 1 belongs
  // to a toggle output, though both are in ActivationMask.
  EXPECT_EQ(ClickEngine::activation_buttons.load(), 1u << 2);

  // Also shows that the masks are rebuilt and not added to: the bits from the first set must be
  // gone.
  UseOutputs({MouseOutput(10, true, 0)}, 0);  // no key and no bind key: nothing
  EXPECT_EQ(ClickEngine::ActivationMask.Load().count(), 0u);
  EXPECT_EQ(ClickEngine::activation_buttons.load(), 0u);
}

TEST_F(EngineSettingsTest, SwitchingAndNotifyingRaiseTheGeneration) {
  // Stands in for the program's own callback. It is global, so it is cleared at the end to keep it
  // from leaking into later tests.
  g_store_services.apply_profile = [] {
    ClickEngine::ApplyProfile();
    ClickEngine::Wake();
  };
  Store::instance->AddProfile(Profile{});
  uint64_t before = ClickEngine::ConfigGeneration.load();
  SwitchProfile(1);
  // Only growth is required, so the number of times a switch applies the profile stays open.
  EXPECT_GT(ClickEngine::ConfigGeneration.load(), before);
  before = ClickEngine::ConfigGeneration.load();
  NotifyConfigChanged();
  EXPECT_GT(ClickEngine::ConfigGeneration.load(), before);
  g_store_services.apply_profile = nullptr;
}

TEST_F(EngineSettingsTest, RuntimeRecordsInTicks) {
  Output o = MouseOutput(3);
  o.burst_cps = 0;
  o.drag_reinject_us = 20;
  o.warmup_delay_ms = 250;
  o.jitter_percent = 150;
  o.scroll_amount = 0;
  const ClickEngine::OutputRuntime r = ClickEngine::BuildRuntime(o, kRate);
  // Integer division gives 333,333 us, and at 1,000 ticks per us that is 333,333,000 ticks.
  EXPECT_EQ(r.interval, 333'333'000u);  // (1,000,000 + 1) / 3 us
  // A burst rate of 0 counts as 1 per second, which is one full second of ticks.
  EXPECT_EQ(r.burst_interval, 1'000'000'000u);
  // The 20 us setting is raised to 100 us, and both the tick value and the microsecond value carry
  // the raised figure.
  EXPECT_EQ(r.drag_interval, 100'000u);
  EXPECT_EQ(r.drag_reinject_us, 100);
  EXPECT_EQ(r.warmup_ticks, 250 * kMs);
  EXPECT_EQ(r.jitter_percent, 100);
  EXPECT_EQ(r.scroll_amount, 1);
  EXPECT_EQ(ClickEngine::BuildRuntime(MouseOutput(1'000'000), kRate).interval, 50'000u);  // the 50 us floor

  // One setting changed on a fresh default output. A flag of 0 means no particular bit is expected
  // and only plain is compared.
  struct Case {
    void (*set)(Output&);
    uint32_t flag;
    bool plain;
  };
  const Case cases[] = {
      {[](Output& x) { x.kind = 2; }, ClickEngine::Flag::wheel, true},
      {[](Output& x) { x.enable_humanization = true; }, 0, false},
      {[](Output& x) { x.offset_ms = 3; }, 0, false},
      {[](Output& x) { x.burst_enabled = true; }, 0, true},  // no burst key: no burst
      {[](Output& x) { x.burst_enabled = true, x.burst_key = 66; }, ClickEngine::Flag::burst, true},
      {[](Output& x) { x.sequence_enabled = true, x.sequence_cps_list = {5}; }, ClickEngine::Flag::cps_sequence, true},
      {[](Output& x) { x.adaptive_cps_enabled = true; }, adaptive, true},
  };
  for (const Case& c : cases) {
    Output x = MouseOutput();
    c.set(x);
    const uint32_t flags = ClickEngine::BuildRuntime(x, kRate).flags;
    if (c.flag) {
      EXPECT_TRUE(flags & c.flag) << c.flag;
    }
    EXPECT_EQ((flags & ClickEngine::Flag::plain) != 0, c.plain) << c.flag;
  }
  // Drift that is switched on but set to 0 percent changes nothing, so the rate still counts as
  // steady; 10 percent clears the flag.
  Output drifting = MouseOutput();
  drifting.enable_cps_drift = true;
  drifting.drift_percent = 0;
  EXPECT_TRUE(ClickEngine::BuildRuntime(drifting, kRate).flags & ClickEngine::Flag::steady_rate);
  drifting.drift_percent = 10;
  EXPECT_FALSE(ClickEngine::BuildRuntime(drifting, kRate).flags & ClickEngine::Flag::steady_rate);
}

TEST_F(EngineSettingsTest, RefreshKeepsSchedulesAndRestartsWhenOutputsGoOrTheClockChanges) {
  Output adaptive_output = MouseOutput();
  adaptive_output.adaptive_cps_enabled = true;
  adaptive_output.adaptive_cps_min = 10;
  adaptive_output.adaptive_cps_max = 30;
  UseOutputs({MouseOutput(), MouseOutput()});
  // Made-up due times mark the two schedules, so a refresh that rebuilt them would show.
  state.started = true;
  state.live[0].due = 111;
  state.live[1].due = 222;

  UseOutputs({MouseOutput(), MouseOutput(), adaptive_output});  // one added
  EXPECT_TRUE(state.started);
  EXPECT_EQ(Dues(state), (std::vector<uint64_t>{111, 222, 0}));
  // The adaptive rate starts midway between its limits: (10 + 30) / 2 = 20.
  EXPECT_FLOAT_EQ(state.live[2].adaptive_cps, 20.0f);

  UseOutputs({MouseOutput()});  // shrinking restarts with the first pass
  EXPECT_FALSE(state.started);
  EXPECT_EQ(Dues(state), (std::vector<uint64_t>{111}));

  Profile p = Store::instance->CopyCurrentProfile();
  p.cfg.use_rdtsc_timing = true;
  Store::instance->UpdateCurrentProfile(p);
  ClickEngine::ApplyProfile();
  state.Refresh();
  // Due times are counted in ticks of the old clock and mean nothing on the new one, so even a
  // kept output loses its schedule, and the rate goes back to 0.
  EXPECT_EQ(Dues(state), (std::vector<uint64_t>{0}));
  EXPECT_EQ(state.rate, 0u);
}

TEST_F(EngineSettingsTest, KeyboardKeysAreAskedOncePerPass) {
  UseOutputs({MouseOutput(10, true, 70)});
  fake::SetKeyDown(65, true);
  EXPECT_TRUE(ClickEngine::GetCachedKeyState(state, 65));
  fake::SetKeyDown(65, false);
  EXPECT_TRUE(ClickEngine::GetCachedKeyState(state, 65));  // same pass: the cached answer
  // Answers are cached per pass, so raising the pass number is what makes the next query ask the
  // system again.
  ++state.key_pass;
  EXPECT_FALSE(ClickEngine::GetCachedKeyState(state, 65));

  // Activation keys come from the hook's table, not from the system.
  KeyState::Activation[70] = 1;
  EXPECT_TRUE(ClickEngine::GetCachedKeyState(state, 70));
  // Codes 0 and 255 lie outside the usable range of 1 to 254 and read as up.
  EXPECT_FALSE(ClickEngine::GetCachedKeyState(state, 0));
  EXPECT_FALSE(ClickEngine::GetCachedKeyState(state, 255));
}

TEST_F(EngineSettingsTest, AButtonWithAMissedReleaseStopsCountingAfterTheGrace) {
  UseOutputs({MouseOutput(10, true, 2)});
  KeyState::Activation[2] = 1;  // the hook never saw the release
  EXPECT_TRUE(ClickEngine::GetCachedKeyState(state, 2));
  // The grace is 2,000 ms: still down at 1,999 ms, up one millisecond later. The pass number never
  // changes here, so a button's answer is not held for the pass as a keyboard key's is.
  fake::AdvanceNanos(1999 * static_cast<int64_t>(kMs));
  EXPECT_TRUE(ClickEngine::GetCachedKeyState(state, 2));
  fake::AdvanceNanos(1 * static_cast<int64_t>(kMs));
  EXPECT_FALSE(ClickEngine::GetCachedKeyState(state, 2));

  // Reported down by the system: down, and for 2 s after the last such report.
  fake::SetKeyDown(2, true);
  EXPECT_TRUE(ClickEngine::GetCachedKeyState(state, 2));
  fake::SetKeyDown(2, false);
  fake::AdvanceNanos(1500 * static_cast<int64_t>(kMs));
  EXPECT_TRUE(ClickEngine::GetCachedKeyState(state, 2));
  // 1,500 + 600 = 2,100 ms since the system last reported it down. The query in between did not
  // extend the grace, or the button would still count as down.
  fake::AdvanceNanos(600 * static_cast<int64_t>(kMs));
  EXPECT_FALSE(ClickEngine::GetCachedKeyState(state, 2));

  KeyState::Activation[2] = 0;
  EXPECT_FALSE(ClickEngine::GetCachedKeyState(state, 2));
}

TEST_F(EngineSettingsTest, ProcessNamesAreLowerCasedAndCachedUpTo32) {
  fake::SetProcessImage(7, "Notepad.EXE");
  EXPECT_EQ(ProcessNames::ByPid(7), "notepad.exe");
  EXPECT_EQ(ProcessNames::ByPid(0), "");
  EXPECT_EQ(ProcessNames::ByPid(8), "");

  ProcessNames::Cache cache;
  for (uint32_t pid = 1; pid <= 32; ++pid) {
    fake::SetProcessImage(pid, "p" + std::to_string(pid));
    // Gives each entry its own time, which makes pid 1 clearly the oldest when the full cache has
    // to drop one.
    fake::AdvanceNanos(1000);
    ProcessNames::Cached(cache, pid);
  }
  const int calls = fake::ProcessImageCalls();
  EXPECT_EQ(ProcessNames::Cached(cache, 5), "p5");  // fresh: not asked again
  EXPECT_EQ(fake::ProcessImageCalls(), calls);
  fake::SetProcessImage(33, "late");
  EXPECT_EQ(ProcessNames::Cached(cache, 33), "late");
  EXPECT_EQ(cache.entries.size(), 32u);
  EXPECT_EQ(cache.entries[0].pid, 33u);  // replaced the oldest
  fake::SetProcessImage(5, "renamed");
  // Half a second is enough for an entry to go stale, so the new name is looked up.
  fake::AdvanceNanos(500'000'000);
  EXPECT_EQ(ProcessNames::Cached(cache, 5), "renamed");
}

// The arguments are the executable path and the NUL-separated command line. The s suffix keeps the
// embedded NULs, where a plain C string would end at the first. For a Wine loader the name comes
// from the first argument, cut after the last slash or backslash; with an empty command line the
// loader's own name is used.
TEST(ImageName, WindowsProgramsRunByALoaderGoByTheirOwnName) {
  using std::string_literals::operator""s;
  EXPECT_EQ(platform::ImageNameFromProc("/usr/bin/gedit", "gedit\0file\0"s), "gedit");
  EXPECT_EQ(platform::ImageNameFromProc("/usr/lib/wine/wine64-preloader", "C:\\Games\\Game.exe\0-x\0"s), "Game.exe");
  EXPECT_EQ(platform::ImageNameFromProc("/usr/bin/wine", "/home/u/.wine/drive_c/app.exe\0"s), "app.exe");
  // Linux adds " (deleted)" to the path when the running file has been removed, so the suffix must
  // be cut off.
  EXPECT_EQ(platform::ImageNameFromProc("/opt/tool (deleted)", ""s), "tool");
  EXPECT_EQ(platform::ImageNameFromProc("/usr/bin/wine", ""s), "wine");
}

}  // namespace
}  // namespace engine_test
