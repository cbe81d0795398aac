/*
 * Gives each hotkey test a clean set of the engine's globals and the means to step through key
 * presses. A test binds a key in LiveCfg, sets its state with Key, moves the clock and runs a
 * tick, then reads what the hooks, the activity log and the toast queue took in. Logs, Toasts and
 * TakeCalls empty what they read, so each check covers only what happened since the last one;
 * state_sends and posted keep growing.
 */
#pragma once
// The hotkey tick on the fake desktop with a controlled clock. The layers above the engine are
// stand-ins that record what was asked of them: playback keeps a set of running ids, physical
// keys are a table the test sets, the page and the window are counters and message lists.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/click_engine.h"
#include "engine/click_stats.h"
#include "engine/engine_services.h"
#include "engine/hotkeys.h"
#include "engine/key_capture.h"
#include "engine/live_cfg.h"
#include "model/activity_log.h"
#include "model/global_config.h"
#include "model/seq_undo_history.h"
#include "model/toast_queue.h"
#include "platform/fake/fake_platform.h"
#include "platform/timing.h"
#include "store/profile_switch.h"
#include "store/seq_library.h"
#include "store/store.h"
#include "store/store_services.h"

namespace hotkey_test {

namespace fake = platform::fake;
inline constexpr int64_t kMs = 1'000'000;

// One toast, reduced to what the tests compare.
struct Seen {
  std::string text, kind;
  bool operator==(const Seen&) const = default;
};
// GoogleTest prints values through this operator, so a failed comparison reads "success: Macro
// started" and not raw bytes.
inline std::ostream& operator<<(std::ostream& os, const Seen& s) { return os << s.kind << ": " << s.text; }

class HotkeyTest : public testing::Test {
 protected:
  // The state cleared here is global and outlives a test, so whatever one test binds or switches
  // on would otherwise carry over to the next.
  void SetUp() override {
    fake::Reset();
    Hotkeys::Reset();
    KeyCapture::Reset();
    GlobalConfig::ResetForTesting();
    g_seq_library.ResetForTesting();
    g_activity_log.Clear();
    g_toast_manager.Clear();
    // The queue's own switch stays on; tests that want silence turn LiveCfg::show_notifications
    // off.
    ToastQueue::SetNotificationsSwitch([] { return true; });
    // Code 0 means unbound. A test then binds just the keys it is about, and no other hotkey can
    // take the press.
    for (auto* code : {&LiveCfg::toggle_hotkey, &LiveCfg::emergency_stop_key, &LiveCfg::profile_cycle_hotkey,
                       &LiveCfg::show_window_hotkey, &LiveCfg::seq_play_all_hotkey, &LiveCfg::seq_stop_all_hotkey,
                       &LiveCfg::seq_run_selected_hotkey, &LiveCfg::seq_pause_hotkey, &LiveCfg::seq_record_hotkey,
                       &LiveCfg::color_pick_pos_hotkey, &LiveCfg::color_pick_color_hotkey}) {
      *code = 0;
    }
    LiveCfg::seq_minimize_on_run = false;
    LiveCfg::show_notifications = true;
    ClickEngine::running = false;
    ClickEngine::toggle_mask = 0;
    g_click_stats.paused = false;
    // Far from the clock's start, so no first press falls inside a debounce of time 0, and the
    // last profile application long past.
    fake::AdvanceNanos(3600'000 * kMs);
    LiveCfg::applied_at = 0;
    Store::instance = std::make_unique<Store>();
    InstallHooks();
  }

  // The hooks capture this fixture, so they must go before it is destroyed; a later call would
  // reach a dead object.
  void TearDown() override {
    HotkeyHooks::Clear();
    g_engine_services = EngineServices{};
    g_store_services.apply_profile = {};
    Store::instance.reset();
    ToastQueue::SetNotificationsSwitch(nullptr);
    Hotkeys::Reset();
  }

  void InstallHooks() {
    // Start and stop change running as well as noting the call, so seq_is_running gives later
    // ticks an answer that fits what they asked for.
    HotkeyHooks::seq_start = [this](const std::string& id) {
      calls.push_back("start " + id);
      running.insert(id);
    };
    HotkeyHooks::seq_stop = [this](const std::string& id) {
      calls.push_back("stop " + id);
      running.erase(id);
    };
    HotkeyHooks::seq_is_running = [this](const std::string& id) { return running.contains(id); };
    HotkeyHooks::seq_stop_all = [this] {
      calls.push_back("stop all");
      running.clear();
    };
    // This table is separate from the state Key sets, so a test can make the two disagree. Codes
    // beyond its end read as up.
    HotkeyHooks::is_phys_key_down = [this](uint32_t vk) { return vk < phys.size() && phys[vk]; };
    HotkeyHooks::post_json = [this](const std::string& json) { posted.push_back(json); };
    HotkeyHooks::send_state = [this] { ++state_sends; };
    // Both routes to send_state raise the same counter, so a test sees the total whichever one the
    // code takes.
    g_engine_services.send_state = [this] { ++state_sends; };
  }

  // Moves the clock, then runs one tick.
  void TickAfter(int64_t ms) {
    fake::AdvanceNanos(ms * kMs);
    Hotkeys::Tick();
  }
  void PollAfter(int64_t ms) {
    fake::AdvanceNanos(ms * kMs);
    Hotkeys::Poll();
  }
  // Nothing happens until the next tick or poll looks at the key; a press and release between two
  // ticks would go unseen.
  static void Key(uint32_t vk, bool down) { fake::SetAsyncKeyDown(vk, down); }

  // A sequence in the library, with the trigger fields the poll reads.
  static void AddSequence(const std::string& id, uint32_t key, uint32_t modifier = 0, uint8_t mode = 0,
                          bool enabled = true) {
    Sequence s;
    s.id = id;
    s.name = "Seq " + id;
    s.trigger_key = key;
    s.trigger_modifier = modifier;
    s.activation_mode = mode;
    s.enabled = enabled;
    // The list and its version change under one lock, so no reader holding it sees new content
    // with an old version.
    std::lock_guard lock(g_seq_library.mutex);
    g_seq_library.sequences.push_back(s);
    ++g_seq_library.version;
  }
  static void EditSequence(const std::string& id, const std::function<void(Sequence&)>& edit) {
    std::lock_guard lock(g_seq_library.mutex);
    for (Sequence& s : g_seq_library.sequences) {
      if (s.id == id) edit(s);
    }
    // The version rises even when no sequence has this id.
    ++g_seq_library.version;
  }

  static std::vector<std::string> Logs() {
    std::vector<std::string> out;
    // Each entry becomes its category, a space and its message, such as "SESSION Macro stopped
    // (hotkey)".
    for (const auto& e : nlohmann::json::parse(g_activity_log.ToJson())) {
      out.push_back(e["cat"].get<std::string>() + " " + e["msg"].get<std::string>());
    }
    g_activity_log.Clear();
    return out;
  }
  static std::vector<Seen> Toasts() {
    std::vector<Seen> out;
    // Reading drains the queue, so a bare call to Toasts() serves to discard what is pending.
    for (const auto& t : nlohmann::json::parse(DrainToJson(g_toast_manager))) out.push_back({t["msg"], t["type"]});
    return out;
  }
  std::vector<std::string> TakeCalls() { return std::exchange(calls, {}); }

  std::vector<std::string> calls;
  std::set<std::string> running;
  std::array<bool, 262> phys{};
  std::vector<std::string> posted;
  int state_sends = 0;
};

}  // namespace hotkey_test
