#pragma once
// Live copies of the active profile's settings that other threads read without locks. Only
// ClickEngine::ApplyProfile writes them all together; a few page commands write single values.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace LiveCfg {

// While false, only error toasts are kept.
extern std::atomic<bool> show_notifications;
extern std::atomic<bool> osd_enabled;
extern std::atomic<bool> osd_show_always;
extern std::atomic<int32_t> theme;
// The total clicks per second of all outputs that the safety limit allows (at least 1).
extern std::atomic<int32_t> max_total_cps;
extern std::atomic<bool> safety_limit;
// The profile's injection method; 1 sends straight from the engine thread.
extern std::atomic<int32_t> injection_method;
// The activation key of outputs without their own: 0 (none) or 1 to 254.
extern std::atomic<int32_t> bind_vk;
extern std::atomic<int32_t> toggle_hotkey;
extern std::atomic<int32_t> emergency_stop_key;
extern std::atomic<int32_t> show_window_hotkey;
extern std::atomic<int32_t> profile_cycle_hotkey;
extern std::atomic<int32_t> seq_play_all_hotkey;
extern std::atomic<int32_t> seq_stop_all_hotkey;
extern std::atomic<int32_t> seq_run_selected_hotkey;
extern std::atomic<int32_t> seq_pause_hotkey;
extern std::atomic<int32_t> seq_record_hotkey;
extern std::atomic<int32_t> color_pick_pos_hotkey;
extern std::atomic<int32_t> color_pick_color_hotkey;
extern std::atomic<bool> seq_minimize_on_run;
// The page pauses the clicker while the main window is not in front.
extern std::atomic<bool> focus_auto_pause;
// Steady-clock nanoseconds of the latest ApplyProfile (the program's start before the first).
extern std::atomic<int64_t> applied_at;

// A leaf lock: never held together with the Store's or the GlobalConfig lock.
extern std::mutex target_mutex;
extern std::string& target_window_process;  // guarded by target_mutex

// Tests: every value back to its start value (applied_at to now).
void Reset();

}  // namespace LiveCfg
