// The page changes application settings on the UI thread while other threads read them: every
// sequence run maps its coordinates through the monitor redirect when it starts, the click engine
// copies the window rate rules, and the save thread writes them all. Under ThreadSanitizer this
// test finds any of those reads made without the lock.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/click_engine.h"
#include "engine/click_stats.h"
#include "engine/engine_loop.h"
#include "engine/input_sender.h"
#include "engine/key_state.h"
#include "engine/live_cfg.h"
#include "engine/perf_mode.h"
#include "engine/tick_clock.h"
#include "seq_command_fixture.h"
#include "sequence/seq_play_testing.h"

namespace {

using testing_support::SeqCommandTest;

// Adds the click engine's global state to what SeqCommandTest prepares. That state outlives a
// test, so it is reset on both sides: a leftover quit flag, key or latency figure would otherwise
// carry over between tests.
class SettingsRaceTest : public SeqCommandTest {
 protected:
  void SetUp() override {
    SeqCommandTest::SetUp();
    KeyState::Reset();
    InputSender::Reset();
    InputSender::SetDirect(true);
    PerfMode::Reset();
    LiveCfg::Reset();
    ClickEngine::Reset();
    g_tick_clock.Reset();
    // One tick is one nanosecond at this rate, so tick counts and nanoseconds are the same number.
    // It is set after the Reset above so that the Reset cannot replace it.
    g_tick_clock.qpc_hz = 1'000'000'000;
    g_tick_clock.SelectSource(false);
  }
  void TearDown() override {
    ClickEngine::Reset();
    g_click_stats.Reset();  // the engine's clicks and their latencies
    g_latency_stats.Clear();
    InputSender::Reset();
    KeyState::Reset();
    g_tick_clock.Reset();
    SeqCommandTest::TearDown();
  }
};

TEST_F(SettingsRaceTest, EveryApplicationSettingChangesWhileSequencesStartAndTheEngineClicks) {
  platform::fake::SetMonitors(
      {{"DP-1", 0, 0, 1920, 1080, true}, {"HDMI-1", 1920, 0, 3840, 1080, false}, {"DP-2", -1280, 0, 0, 1024, false}});
  // Written directly rather than by a command, which is sound only because the engine thread and
  // the sequence runs have not started yet.
  g_global_config.monitor_redirect_enabled = true;
  g_global_config.monitor_redirect_target = "HDMI-1";

  Profile profile = Store::instance->CopyCurrentProfile();
  Output output = Profile::DefaultOutput();
  // 200 clicks a second is one every 5 ms, so the engine keeps working while the settings change.
  output.cps = 200;
  output.hold_mode = false;
  output.activation_key = 70;
  profile.cfg.outputs = {output};
  profile.cfg.use_rdtsc_timing = false;
  profile.cfg.injection_method = 1;
  Store::instance->UpdateCurrentProfile(profile);
  // Comes after the profile is committed and before the thread starts, so the engine's first pass
  // already has this output.
  ClickEngine::ApplyProfile();
  ClickEngine::toggle_mask = 1;
  ClickEngine::running = true;
  std::thread engine(ClickEngine::ThreadMain);

  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    SeqAction move = testing_support::Step(SeqActionType::MouseMove);
    // The targets (0, 50), (100, 50) and (200, 50) all lie on DP-1, while the redirect names
    // another monitor.
    move.x = 100 * i;
    move.y = 50;
    SeqAction delay = testing_support::Step(SeqActionType::Delay);
    delay.delay_ms = 1;
    ids.push_back(AddSequence(testing_support::MakeSequence("s" + std::to_string(i), {move, delay})));
  }

  // Order matters for the rule commands: the add gives index 0 a rule to edit and toggle, and the
  // remove keeps the list from growing over the rounds. The two redirect entries make the target
  // change twice a round.
  const char* kSettings[] = {
      R"({"action":"setAntiAfk","field":"enabled","value":"false"})",
      R"({"action":"setAntiAfk","field":"interval_ms","value":"5000"})",
      R"({"action":"setTrackStatistics","value":"true"})",
      R"({"action":"setAutoRunOnLaunch","value":"false"})",
      R"({"action":"setShowNotifications","value":"true"})",
      R"({"action":"setAutoSaveProfiles","value":"true"})",
      R"({"action":"setAutoSaveInterval","value":"30"})",
      R"({"action":"addWindowCpsRule","pattern":"game.exe","max_cps":"50"})",
      R"({"action":"editWindowCpsRule","index":"0","pattern":"other.exe","max_cps":"70"})",
      R"({"action":"toggleWindowCpsRule","index":"0"})",
      R"({"action":"removeWindowCpsRule","index":"0"})",
      R"({"action":"setIconOpacity","value":"0.5"})",
      R"({"action":"setMonitorRedirect","enabled":"true","target":"DP-2"})",
      R"({"action":"setMonitorRedirect","enabled":"true","target":"HDMI-1"})",
      R"({"action":"setCpsOsdMonitor","target":"HDMI-1"})",
      R"({"action":"setSeqActivityOsdMonitor","target":"DP-2"})",
      R"({"action":"setSeqActivityOsd","enabled":"false","show_always":"true"})",
      R"({"action":"setSeqActivityOsdPosition","x":"10","y":"-1"})",
  };
  for (int round = 0; round < 40; ++round) {
    for (const char* setting : kSettings) {
      Send(setting);
      // A run is requested after each setting, so its start can overlap the next change. The round
      // picks the sequence: round 4 asks for ids[1].
      Send(R"({"action":"seqRun","id":")" + ids[static_cast<size_t>(round) % ids.size()] + "\"}");
    }
  }
  // Shows that input really was sent. EXPECT lets the test go on to the join; returning early
  // would destroy a joinable thread and end the program.
  EXPECT_TRUE(WaitFor([] { return !platform::fake::SentInputs().empty(); }));
  // Set before the wake, so that the woken engine finds it.
  ClickEngine::quit = true;
  ClickEngine::Wake();
  engine.join();
  // Runs must be over before TearDown resets the state they use.
  EXPECT_TRUE(SeqPlay::QuiesceForTesting());
}

}  // namespace
