#pragma once
// The application-wide settings (config.json's "global_config"), one instance for the process.
//
// Threads: only the UI thread changes g_global_config, and only it takes GlobalConfig::lock in
// exclusive mode. The lock guards the strings and the three collections: the UI thread holds it
// exclusively while it changes them and reads them without it; every other thread holds it shared
// while it reads or copies them. The scalars are Relaxed values, written and read without the
// lock. Lock order: Store's save mutex, then the Store lock, then this lock; a thread holding this
// lock shared takes no other lock before it releases it, and no thread takes it twice (a
// shared_mutex must not be re-entered, not even in shared mode).
#include <atomic>
#include <cstdint>
#include <map>
#include <shared_mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/appearance_preset.h"
#include "model/relaxed.h"

// A cap on the clicking rate while a matching process is in front.
struct WindowCpsRule {
  std::string process_pattern;  // a process file name or part of one
  uint32_t max_cps = 1000;      // 1 to 1000000
  bool enabled = true;
};

struct GlobalConfig {
  static std::shared_mutex lock;

  Relaxed<bool> enable_emergency_stop = false;
  Relaxed<int32_t> emergency_stop_key = 0;
  Relaxed<int32_t> current_theme = 1;
  Relaxed<int32_t> global_theme = 1;
  std::string global_bg_anim_type = "none";
  std::string global_bg_path;
  Relaxed<float> global_bg_opacity = 0.55f;
  Relaxed<bool> track_statistics = false;
  Relaxed<bool> auto_run_on_launch = true;
  Relaxed<bool> show_notifications = false;
  Relaxed<bool> auto_save_profiles = false;
  Relaxed<int32_t> auto_save_interval = 60;  // seconds, 5 to 3600
  Relaxed<bool> anti_afk_enabled = false;
  Relaxed<int32_t> anti_afk_interval_ms = 0;  // 0 to 300000
  Relaxed<int32_t> anti_afk_nudge_px = 0;     // 0 to 20
  Relaxed<bool> mini_window_visible = false;
  Relaxed<bool> fps_unlock_enabled = false;
  Relaxed<int32_t> fps_unlock_target = 144;  // 30 to 10000
  Relaxed<bool> fps_unlock_auto = false;
  Relaxed<bool> latency_opt_enabled = false;
  Relaxed<bool> latency_opt_auto = false;
  Relaxed<float> icon_opacity = 1.0f;  // 0.1 to 1.0
  Relaxed<bool> monitor_redirect_enabled = false;
  std::string monitor_redirect_target;  // a monitor's device name
  std::string cps_osd_monitor_target;
  std::string seq_activity_osd_monitor_target;
  Relaxed<bool> has_launched_before = false;
  Relaxed<bool> seq_activity_osd_enabled = false;
  Relaxed<bool> seq_activity_osd_show_always = false;
  Relaxed<int32_t> seq_activity_osd_x = -1;
  Relaxed<int32_t> seq_activity_osd_y = -1;
  Relaxed<bool> start_with_windows = false;
  std::vector<WindowCpsRule> window_cps_rules;
  std::vector<AppearancePreset> appearance_presets;
  std::map<std::string, std::string> embedded_bgs;  // image data by background path

  // Overwrites this record field by field, each the moment its key is read; a missing key gives
  // the field's default. Throws the JSON library's type error and does not roll back: fields read
  // before the failing key keep their new values. Takes no lock: a caller that runs while other
  // threads may read the object holds the lock exclusively.
  void FromJson(const nlohmann::json& j);
  // The 35 keys, fields as they are. Other threads hold the lock shared around the call.
  nlohmann::json ToJson() const;

  // The process's instance: built on first use, never destroyed (threads may read it at exit).
  static GlobalConfig& Instance();
  // Tests only: back to the defaults, under the lock.
  static void Reset();
};

// An inline variable: every file that includes this header sees it initialised before its own
// globals, so even a static initialiser may use it.
inline GlobalConfig& g_global_config = GlobalConfig::Instance();

namespace GlobalState {
// This run is the user's first run of the program: the negation of has_launched_before as
// start-up read it (written before other threads read it). The page greets a new user by it.
extern std::atomic<bool> is_first_launch_this_session;
// Start-up's one write of it.
inline void NoteFirstLaunch(bool first) { is_first_launch_this_session = first; }
}  // namespace GlobalState
