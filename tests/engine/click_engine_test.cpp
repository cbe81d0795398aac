// Switching the clicker: every source keeps the effects its switch has always had.
#include "engine/click_engine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/click_stats.h"
#include "engine/engine_services.h"
#include "model/activity_log.h"
#include "model/model_services.h"
#include "model/toast_queue.h"
#include "platform/fake/fake_platform.h"

namespace {

using ClickEngine::RunSource;

// Returns the messages in the order the log's JSON lists them, then clears the log so that the
// next case sees only its own entries.
std::vector<std::string> TakeLogs() {
  std::vector<std::string> out;
  for (const auto& e : nlohmann::json::parse(g_activity_log.ToJson())) out.push_back(e["msg"].get<std::string>());
  g_activity_log.Clear();
  return out;
}

// Joins type and text as "warning: Macro stopped", so one string comparison checks both the
// severity and the wording.
std::vector<std::string> TakeToasts() {
  std::vector<std::string> out;
  for (const auto& t : nlohmann::json::parse(DrainToJson(g_toast_manager))) {
    out.push_back(t["type"].get<std::string>() + ": " + t["msg"].get<std::string>());
  }
  return out;
}

// Each row puts the engine in the state opposite to the one it asks for, calls SetRunning once and
// compares every side effect, including those that must not happen.
TEST(SetRunning, EachSourceKeepsItsOwnEffects) {
  enum Stats { kUntouched, kResumed, kPaused };
  struct Case {
    RunSource source;
    bool on;
    bool clears_toggles, wakes, quits;
    Stats stats;
    std::vector<std::string> logs, toasts;
    int sends, pushes;
  };
  // The escaped bytes are a UTF-8 em dash. The space after \x94 ends the escape, since a hex digit
  // there would be read as part of it.
  const std::string emergency = "Emergency stop activated \xE2\x80\x94 all sequences and modules stopped";
  const Case cases[] = {
      {RunSource::kPage, true, false, true, false, kResumed, {"Macro started"}, {}, 0, 1},
      {RunSource::kPage, false, true, true, false, kUntouched, {"Macro stopped"}, {}, 0, 1},
      {RunSource::kHotkey,
       true,
       false,
       true,
       false,
       kResumed,
       {"Macro started (hotkey)"},
       {"success: Macro started"},
       1,
       0},
      {RunSource::kHotkey,
       false,
       false,
       true,
       false,
       kPaused,
       {"Macro stopped (hotkey)"},
       {"warning: Macro stopped"},
       1,
       0},
      {RunSource::kEmergencyStop,
       false,
       true,
       true,
       false,
       kPaused,
       {emergency},
       {"error: EMERGENCY STOP ACTIVATED!"},
       1,
       0},
      {RunSource::kTray, true, false, true, false, kUntouched, {}, {}, 0, 0},
      {RunSource::kTray, false, true, true, false, kUntouched, {}, {}, 0, 0},
      {RunSource::kAutoRun, true, false, false, false, kUntouched, {}, {}, 0, 0},
      {RunSource::kShutdown, false, false, true, true, kUntouched, {}, {}, 0, 0},
  };
  platform::fake::Reset();
  // A switch that answers false keeps chatter toasts out of the queue, so it is held at true here.
  g_model_services.notifications_on = [] { return true; };
  int sends = 0, pushes = 0;
  g_engine_services.send_state = [&] { ++sends; };
  g_engine_services.request_state_push = [&] { ++pushes; };
  for (const Case& c : cases) {
    const int source = static_cast<int>(c.source);
    ClickEngine::running = !c.on;
    ClickEngine::quit = false;
    // Two bits are set so that a cleared mask differs from one left alone.
    ClickEngine::toggle_mask = 0b101;
    g_click_stats.paused = c.on;  // so that a resume or a pause shows
    g_activity_log.Clear();
    g_toast_manager.Clear();
    sends = pushes = 0;
    // Only a change of this word is checked, not by how much it moves.
    const uint32_t wake_word = ClickEngine::wake_word.load();

    ClickEngine::SetRunning(c.on, c.source);

    EXPECT_EQ(ClickEngine::running.load(), c.on) << source;
    EXPECT_EQ(ClickEngine::toggle_mask.load(), c.clears_toggles ? 0u : 0b101u) << source << c.on;
    EXPECT_EQ(ClickEngine::wake_word.load() != wake_word, c.wakes) << source << c.on;
    EXPECT_EQ(ClickEngine::quit.load(), c.quits) << source;
    // The flag starts equal to c.on. A resume comes with on = true and takes it from true to
    // false, a pause with on = false takes it from false to true, so both end at !c.on.
    EXPECT_EQ(g_click_stats.paused.load(), c.stats == kUntouched ? c.on : !c.on) << source << c.on;
    EXPECT_EQ(TakeLogs(), c.logs) << source << c.on;
    EXPECT_EQ(TakeToasts(), c.toasts) << source << c.on;
    EXPECT_EQ(sends, c.sends) << source << c.on;
    EXPECT_EQ(pushes, c.pushes) << source << c.on;
  }
  // The two callbacks hold references to this test's local counters and must be gone before it
  // returns.
  g_engine_services.send_state = nullptr;
  g_engine_services.request_state_push = nullptr;
  g_model_services.notifications_on = nullptr;
  ClickEngine::running = false;
  // The kShutdown row, the last one, leaves quit set, which would otherwise carry over into later
  // tests in the same process.
  ClickEngine::quit = false;
  ClickEngine::toggle_mask = 0;
}

}  // namespace
