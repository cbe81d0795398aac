#pragma once
// The settings of one profile (its "cfg" object in config.json): hotkeys, the main window, the
// page's appearance, the clicks-per-second display, the engine options and the live outputs.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/appearance.h"
#include "model/output.h"

// The Appearance part holds the animation, the six custom colours and the background image's
// bytes (kept in bg_image.dat, never in this object).
struct ProfileSettings : Appearance {
  bool hold_mode = true;
  uint32_t bind_vk = 0;  // activation key of the outputs whose activation_key is 0
  bool only_when_roblox = false;
  std::vector<Output> outputs;  // the live list: the page edits it, the engine runs it
  bool hide_to_tray_on_minimize = false;
  uint32_t toggle_hotkey = 0;
  uint32_t emergency_stop_key = 0;
  int32_t theme = 1;
  int32_t injection_method = 0;  // 1: the lower-level injection call
  bool launch_hidden = false;
  bool start_minimized = false;
  bool always_on_top = false;
  bool remember_window_pos = true;
  int32_t window_x = 0;
  int32_t window_y = 0;
  int32_t window_width = 1000;
  int32_t window_height = 620;
  bool window_pos_saved = false;
  float ui_scale = 1.0f;
  bool use_rdtsc_timing = true;
  bool start_with_windows = false;
  bool sidebar_collapsed = false;
  std::string bg_image_path;
  float bg_image_opacity = 1.0f;
  float ui_opacity = 1.0f;
  float overlay_opacity = 1.0f;
  std::string ct_icon;
  std::string bg_anim_color;
  bool text_gradient_enabled = false;
  std::string text_gradient_a;
  std::string text_gradient_b;
  int32_t ui_fps = 120;
  int32_t last_page = 0;
  int32_t start_page = 0;
  bool restore_last_page = false;
  bool use_custom_accent = false;
  float custom_accent_r = 0.3f;
  float custom_accent_g = 0.6f;
  float custom_accent_b = 1.0f;
  uint32_t profile_cycle_hotkey = 0;
  uint32_t show_window_hotkey = 0;
  uint32_t seq_play_all_hotkey = 0;
  uint32_t seq_stop_all_hotkey = 0;
  uint32_t seq_run_selected_hotkey = 0;
  uint32_t seq_record_hotkey = 0;
  uint32_t seq_pause_hotkey = 0;
  uint32_t color_pick_pos_hotkey = 0;
  uint32_t color_pick_color_hotkey = 0;
  bool seq_minimize_on_run = false;
  bool osd_enabled = false;
  bool osd_show_always = false;
  int32_t osd_x = -1001;  // -1000 left, -1001 centred, -1002 right; 0 or more: pixel offset
  int32_t osd_y = -1010;  // -1010 top, -1011 middle, -1012 bottom; 0 or more: pixel offset
  std::string target_window_process;
  bool focus_auto_pause = false;

  // Reads and limits the "cfg" object; does not repair. Throws the JSON library's type error when
  // j is not an object or a present key (also inside an output) holds the wrong JSON kind.
  static ProfileSettings FromJson(const nlohmann::json& j);
  // The 62 keys, fields as they are; bg_image_data is never written.
  nlohmann::json ToJson() const;

  // Limits the stored keys and window size and gives the profile at least one output, every
  // output clamped and with its burst key kept apart from its other keys.
  void Repair();
  // A hotkey code as the reader takes it back: codes above 254 (negative numbers wrap) become 254.
  static uint32_t ClampHotkey(uint32_t code);
  // Takes over the appearance, window, start-up and on-screen-display fields of another profile.
  void CarryOverFrom(const ProfileSettings& other);
};
