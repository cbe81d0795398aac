#pragma once
// One auto-click output of a profile: what a click presses, how fast, how it is switched on and
// the optional features that shape its clicks. Stored in config.json and in output exports.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// Timing noise, natural hold and input tagging of one output (JSON key "input_variance"; older
// files call it "anti_detect").
struct InputVariance {
  bool enable_extra_info_rand = false;
  bool enable_timing_noise = false;
  uint32_t timing_noise_range_us = 500;  // at most 5000
  bool enable_natural_hold = false;
  uint32_t natural_hold_min_us = 30000;   // 1000 to 500000
  uint32_t natural_hold_max_us = 120000;  // natural_hold_min_us to 500000

  static InputVariance FromJson(const nlohmann::json& j);
  nlohmann::json ToJson() const;
  void Clamp();
};

// While enabled, the output clicks only while the cursor lies inside this screen rectangle.
struct RegionGuard {
  bool enabled = false;
  int32_t x = 0;
  int32_t y = 0;
  int32_t w = 200;  // at least 1
  int32_t h = 200;  // at least 1

  nlohmann::json ToJson() const;
};

struct IdleTrigger {
  bool enabled = false;
  uint32_t delay_ms = 5000;  // 500 to 3600000
  bool stop_on_move = true;
  bool reset_on_resume = true;

  nlohmann::json ToJson() const;
};

namespace ClipboardCycle {

// Text snippets put on the clipboard in turn as the output clicks.
struct Config {
  bool enabled = false;
  std::vector<std::string> snippets;
  bool paste = true;    // press Ctrl+V after setting the clipboard
  int32_t counter = 0;  // value of the counter placeholder

  nlohmann::json ToJson() const;
};

// Snippets that are not strings are skipped.
Config FromJson(const nlohmann::json& j);

}  // namespace ClipboardCycle

struct Output {
  // What a click presses. config.json stores the number under "kind".
  enum Kind : int32_t { kMouseButton = 0, kKey = 1, kWheelUp = 2, kWheelDown = 3 };

  std::string name = "Output";
  std::string group;
  std::string dot_color;
  std::string display_name = "Output";
  int32_t kind = kMouseButton;  // a Kind
  uint32_t vk = 1;
  std::string key_name = "Left Mouse";
  bool enabled = true;
  uint32_t cps = 10;
  bool hold_mode = true;
  uint32_t activation_key = 0;  // 0: the profile's bind_vk
  std::string activation_key_name = "Global";
  uint32_t lock_key = 0;
  uint32_t jitter_percent = 0;
  uint32_t drift_percent = 0;
  int32_t offset_ms = 0;
  bool enable_jitter = false;
  bool enable_humanization = false;
  bool enable_pattern_randomization = false;
  bool enable_cps_drift = false;
  int32_t jitter_amount = 2;
  bool burst_enabled = false;
  uint32_t burst_count = 5;
  uint32_t burst_cps = 1000;
  uint32_t burst_key = 0;
  std::string burst_key_name = "None";
  bool boost_enabled = false;
  uint32_t boost_key = 0;
  std::string boost_key_name = "None";
  uint32_t boost_cps = 30;
  uint8_t click_mode = 0;  // 0 single, 1 double, 2 triple
  uint32_t multi_click_gap_us = 0;
  bool mouse_down_only = false;
  bool key_down_only = false;
  bool drag_click_mode = false;
  uint32_t drag_reinject_us = 1500;
  bool butterfly_mode = false;
  uint8_t scroll_amount = 1;
  bool auto_stop_enabled = false;
  uint64_t auto_stop_count = 1000;
  uint32_t stagger_delay_ms = 0;
  float output_color_r = -1.0f;  // -1: no colour set
  float output_color_g = -1.0f;
  float output_color_b = -1.0f;
  uint8_t chord_modifier = 0;  // 0 none, 1 Ctrl, 2 Shift, 3 Alt
  bool enable_micro_drift = false;
  int32_t micro_drift_pixels = 1;
  bool enable_variable_hold = false;
  uint32_t hold_duration_min_us = 2000;
  uint32_t hold_duration_max_us = 8000;
  bool adaptive_cps_enabled = false;
  uint32_t adaptive_cps_min = 10;
  uint32_t adaptive_cps_max = 30;
  bool sequence_enabled = false;
  std::vector<uint32_t> sequence_cps_list;
  std::vector<uint32_t> sequence_delay_list;
  int32_t sequence_step = 0;  // written to JSON, never read from it
  uint32_t warmup_delay_ms = 0;
  bool enable_warmup_delay = false;
  bool enable_rhythm = false;
  uint32_t rhythm_clicks = 3;
  uint32_t rhythm_pause_ms = 100;
  InputVariance input_variance;
  RegionGuard region_guard;
  IdleTrigger idle_trigger;
  ClipboardCycle::Config clipboard_cycle;
  bool cursor_lock = false;

  // Throws the JSON library's type error when j is not an object or a present key holds the
  // wrong JSON kind. The result has been through Clamp.
  static Output FromJson(const nlohmann::json& j);
  // Every field as it is, limits not applied.
  nlohmann::json ToJson() const;

  // Brings every field within its limits, fills in empty names and applies the kind rule.
  void Clamp();
  // Sets vk and its name, then the kind rule.
  void SetKey(uint32_t code);
  // Sets activation_key and its name ("Global" for 0).
  void SetActivationKey(uint32_t code);
  // Wheel kinds stay; otherwise a mouse-button code gives kMouseButton and every other code kKey.
  void ApplyKindRule();
  bool IsWheel() const { return kind == kWheelUp || kind == kWheelDown; }
};

// A list of outputs as the profile records store it. Reading walks the value as the JSON library
// iterates it: an array or object gives its element values in order, null gives none, and any
// other value is handed to Output::FromJson, which refuses it.
std::vector<Output> OutputsFromJson(const nlohmann::json& list);
nlohmann::json OutputsToJson(const std::vector<Output>& outputs);
