/*
 * Defines the settings as separate atomics, so a reader that loads several may see new values of
 * some beside old values of others. The process name is a string and cannot be atomic, so it sits
 * behind its own mutex. Reset stores the start values one by one, not as one step.
 */
#include "engine/live_cfg.h"

#include "platform/timing.h"

namespace LiveCfg {

// Constant initialisation sets these before any dynamic initialiser runs, whatever the order of
// the source files.
constinit std::atomic<bool> show_notifications{false};
constinit std::atomic<bool> osd_enabled{false};
constinit std::atomic<bool> osd_show_always{false};
constinit std::atomic<int32_t> theme{0};
constinit std::atomic<int32_t> max_total_cps{0};
constinit std::atomic<bool> safety_limit{false};
constinit std::atomic<int32_t> injection_method{0};
constinit std::atomic<int32_t> bind_vk{0};
constinit std::atomic<int32_t> toggle_hotkey{0};
constinit std::atomic<int32_t> emergency_stop_key{0};
constinit std::atomic<int32_t> show_window_hotkey{0};
constinit std::atomic<int32_t> profile_cycle_hotkey{0};
constinit std::atomic<int32_t> seq_play_all_hotkey{0};
constinit std::atomic<int32_t> seq_stop_all_hotkey{0};
constinit std::atomic<int32_t> seq_run_selected_hotkey{0};
constinit std::atomic<int32_t> seq_pause_hotkey{0};
constinit std::atomic<int32_t> seq_record_hotkey{0};
constinit std::atomic<int32_t> color_pick_pos_hotkey{0};
constinit std::atomic<int32_t> color_pick_color_hotkey{0};
constinit std::atomic<bool> seq_minimize_on_run{false};
constinit std::atomic<bool> focus_auto_pause{false};
// The clock call makes this initialiser dynamic, so it cannot be constinit like the others.
std::atomic<int64_t> applied_at{platform::SteadyNanos()};

constinit std::mutex target_mutex;
// Never destroyed: the engine thread may still read it while the process exits.
std::string& target_window_process = *new std::string;

void Reset() {
  for (auto* flag :
       {&show_notifications, &osd_enabled, &osd_show_always, &safety_limit, &seq_minimize_on_run, &focus_auto_pause}) {
    flag->store(false);
  }
  // Pointers, because atomics cannot be copied into a list; a new int32_t setting left out here
  // would keep its value across a Reset.
  for (auto* value :
       {&theme, &max_total_cps, &injection_method, &bind_vk, &toggle_hotkey, &emergency_stop_key, &show_window_hotkey,
        &profile_cycle_hotkey, &seq_play_all_hotkey, &seq_stop_all_hotkey, &seq_run_selected_hotkey, &seq_pause_hotkey,
        &seq_record_hotkey, &color_pick_pos_hotkey, &color_pick_color_hotkey}) {
    value->store(0);
  }
  applied_at.store(platform::SteadyNanos());
  std::lock_guard lock(target_mutex);
  target_window_process.clear();
}

}  // namespace LiveCfg
