#include "model/profile_settings.h"

#include <algorithm>

#include "model/json_read.h"
#include "model/key_names.h"

using JsonRead::Json;
using JsonRead::Read;

namespace {

constexpr uint32_t kMaxHotkey = 254;

// Every hotkey field; the reader and the repair limit the same ones, so what is stored is what
// the next start reads back.
constexpr uint32_t ProfileSettings::*kHotkeyFields[] = {
    &ProfileSettings::bind_vk,
    &ProfileSettings::toggle_hotkey,
    &ProfileSettings::emergency_stop_key,
    &ProfileSettings::profile_cycle_hotkey,
    &ProfileSettings::show_window_hotkey,
    &ProfileSettings::seq_play_all_hotkey,
    &ProfileSettings::seq_stop_all_hotkey,
    &ProfileSettings::seq_run_selected_hotkey,
    &ProfileSettings::seq_record_hotkey,
    &ProfileSettings::seq_pause_hotkey,
    &ProfileSettings::color_pick_pos_hotkey,
    &ProfileSettings::color_pick_color_hotkey,
};

void ReadHotkey(const Json& j, const char* key, uint32_t& field) {
  Read(j, key, field);
  field = ProfileSettings::ClampHotkey(field);
}

template <class T>
void ReadLimited(const Json& j, const char* key, T& field, T lo, T hi) {
  Read(j, key, field);
  field = std::clamp(field, lo, hi);
}

void ReadFraction(const Json& j, const char* key, float& field) { ReadLimited(j, key, field, 0.0f, 1.0f); }

}  // namespace

ProfileSettings ProfileSettings::FromJson(const Json& j) {
  JsonRead::RequireObject(j);
  ProfileSettings s;
  Read(j, "hold_mode", s.hold_mode);
  ReadHotkey(j, "bind_vk", s.bind_vk);
  Read(j, "only_when_roblox", s.only_when_roblox);
  Read(j, "hide_to_tray_on_minimize", s.hide_to_tray_on_minimize);
  ReadHotkey(j, "toggle_hotkey", s.toggle_hotkey);
  ReadHotkey(j, "emergency_stop_key", s.emergency_stop_key);
  ReadLimited(j, "theme", s.theme, 0, 12);
  Read(j, "injection_method", s.injection_method);
  Read(j, "launch_hidden", s.launch_hidden);
  Read(j, "start_minimized", s.start_minimized);
  Read(j, "always_on_top", s.always_on_top);
  Read(j, "remember_window_pos", s.remember_window_pos);
  Read(j, "window_x", s.window_x);
  Read(j, "window_y", s.window_y);
  Read(j, "window_width", s.window_width);
  s.window_width = std::max(s.window_width, 800);
  Read(j, "window_height", s.window_height);
  s.window_height = std::max(s.window_height, 400);
  Read(j, "window_pos_saved", s.window_pos_saved);
  ReadLimited(j, "ui_scale", s.ui_scale, 0.5f, 2.0f);
  Read(j, "use_rdtsc_timing", s.use_rdtsc_timing);
  Read(j, "start_with_windows", s.start_with_windows);
  Read(j, "sidebar_collapsed", s.sidebar_collapsed);
  Read(j, "bg_image_path", s.bg_image_path);
  ReadFraction(j, "bg_image_opacity", s.bg_image_opacity);
  Read(j, "bg_anim_type", s.bg_anim_type);
  ReadFraction(j, "ui_opacity", s.ui_opacity);
  ReadFraction(j, "overlay_opacity", s.overlay_opacity);
  ReadLimited(j, "ui_fps", s.ui_fps, 10, 360);
  Read(j, "last_page", s.last_page);
  ReadLimited(j, "start_page", s.start_page, 0, 11);
  Read(j, "restore_last_page", s.restore_last_page);
  Read(j, "use_custom_accent", s.use_custom_accent);
  ReadFraction(j, "custom_accent_r", s.custom_accent_r);
  ReadFraction(j, "custom_accent_g", s.custom_accent_g);
  ReadFraction(j, "custom_accent_b", s.custom_accent_b);
  ReadHotkey(j, "profile_cycle_hotkey", s.profile_cycle_hotkey);
  ReadHotkey(j, "show_window_hotkey", s.show_window_hotkey);
  ReadHotkey(j, "seq_play_all_hotkey", s.seq_play_all_hotkey);
  ReadHotkey(j, "seq_stop_all_hotkey", s.seq_stop_all_hotkey);
  ReadHotkey(j, "seq_run_selected_hotkey", s.seq_run_selected_hotkey);
  ReadHotkey(j, "seq_record_hotkey", s.seq_record_hotkey);
  ReadHotkey(j, "seq_pause_hotkey", s.seq_pause_hotkey);
  ReadHotkey(j, "color_pick_pos_hotkey", s.color_pick_pos_hotkey);
  ReadHotkey(j, "color_pick_color_hotkey", s.color_pick_color_hotkey);
  Read(j, "seq_minimize_on_run", s.seq_minimize_on_run);
  Read(j, "osd_enabled", s.osd_enabled);
  Read(j, "osd_show_always", s.osd_show_always);
  Read(j, "osd_x", s.osd_x);
  Read(j, "osd_y", s.osd_y);
  Read(j, "target_window_process", s.target_window_process);
  Read(j, "focus_auto_pause", s.focus_auto_pause);
  Read(j, "ct_bg", s.ct_bg);
  Read(j, "ct_sb", s.ct_sb);
  Read(j, "ct_card", s.ct_card);
  Read(j, "ct_tp", s.ct_tp);
  Read(j, "ct_ts", s.ct_ts);
  Read(j, "ct_accent", s.ct_accent);
  Read(j, "ct_icon", s.ct_icon);
  Read(j, "bg_anim_color", s.bg_anim_color);
  Read(j, "text_gradient_enabled", s.text_gradient_enabled);
  Read(j, "text_gradient_a", s.text_gradient_a);
  Read(j, "text_gradient_b", s.text_gradient_b);
  if (const auto it = j.find("outputs"); it != j.end()) s.outputs = OutputsFromJson(*it);
  return s;
}

Json ProfileSettings::ToJson() const {
  Json j = Json::object();
  j["hold_mode"] = hold_mode;
  j["bind_vk"] = bind_vk;
  j["only_when_roblox"] = only_when_roblox;
  j["outputs"] = OutputsToJson(outputs);
  j["hide_to_tray_on_minimize"] = hide_to_tray_on_minimize;
  j["toggle_hotkey"] = toggle_hotkey;
  j["emergency_stop_key"] = emergency_stop_key;
  j["theme"] = theme;
  j["injection_method"] = injection_method;
  j["launch_hidden"] = launch_hidden;
  j["start_minimized"] = start_minimized;
  j["always_on_top"] = always_on_top;
  j["remember_window_pos"] = remember_window_pos;
  j["window_x"] = window_x;
  j["window_y"] = window_y;
  j["window_width"] = window_width;
  j["window_height"] = window_height;
  j["window_pos_saved"] = window_pos_saved;
  j["ui_scale"] = JsonRead::Widen(ui_scale);
  j["use_rdtsc_timing"] = use_rdtsc_timing;
  j["start_with_windows"] = start_with_windows;
  j["sidebar_collapsed"] = sidebar_collapsed;
  j["bg_image_path"] = bg_image_path;
  j["bg_image_opacity"] = JsonRead::Widen(bg_image_opacity);
  j["bg_anim_type"] = bg_anim_type;
  j["ui_opacity"] = JsonRead::Widen(ui_opacity);
  j["overlay_opacity"] = JsonRead::Widen(overlay_opacity);
  j["ct_bg"] = ct_bg;
  j["ct_sb"] = ct_sb;
  j["ct_card"] = ct_card;
  j["ct_tp"] = ct_tp;
  j["ct_ts"] = ct_ts;
  j["ct_accent"] = ct_accent;
  j["ct_icon"] = ct_icon;
  j["bg_anim_color"] = bg_anim_color;
  j["text_gradient_enabled"] = text_gradient_enabled;
  j["text_gradient_a"] = text_gradient_a;
  j["text_gradient_b"] = text_gradient_b;
  j["ui_fps"] = ui_fps;
  j["last_page"] = last_page;
  j["start_page"] = start_page;
  j["restore_last_page"] = restore_last_page;
  j["use_custom_accent"] = use_custom_accent;
  j["custom_accent_r"] = JsonRead::Widen(custom_accent_r);
  j["custom_accent_g"] = JsonRead::Widen(custom_accent_g);
  j["custom_accent_b"] = JsonRead::Widen(custom_accent_b);
  j["profile_cycle_hotkey"] = profile_cycle_hotkey;
  j["show_window_hotkey"] = show_window_hotkey;
  j["seq_play_all_hotkey"] = seq_play_all_hotkey;
  j["seq_stop_all_hotkey"] = seq_stop_all_hotkey;
  j["seq_run_selected_hotkey"] = seq_run_selected_hotkey;
  j["seq_record_hotkey"] = seq_record_hotkey;
  j["seq_pause_hotkey"] = seq_pause_hotkey;
  j["color_pick_pos_hotkey"] = color_pick_pos_hotkey;
  j["color_pick_color_hotkey"] = color_pick_color_hotkey;
  j["seq_minimize_on_run"] = seq_minimize_on_run;
  j["osd_enabled"] = osd_enabled;
  j["osd_show_always"] = osd_show_always;
  j["osd_x"] = osd_x;
  j["osd_y"] = osd_y;
  j["target_window_process"] = target_window_process;
  j["focus_auto_pause"] = focus_auto_pause;
  return j;
}

// Hotkeys act only for codes 1 to 254.
uint32_t ProfileSettings::ClampHotkey(uint32_t code) { return std::min(code, kMaxHotkey); }

void ProfileSettings::Repair() {
  for (uint32_t ProfileSettings::*field : kHotkeyFields) this->*field = ClampHotkey(this->*field);
  ui_scale = std::clamp(ui_scale, 0.5f, 2.0f);
  window_width = std::max(window_width, 800);
  window_height = std::max(window_height, 400);
  if (outputs.empty()) {
    Output first;
    first.name = "Default Click";
    first.display_name = "Output 1";
    first.vk = 1;
    first.key_name = KeyNames::ToString(1);
    first.cps = 10;
    first.ApplyKindRule();
    outputs.push_back(std::move(first));
  }
  for (Output& o : outputs) {
    o.Clamp();
    // A burst key that is also the output's own or activation key would fire on every press.
    if (o.burst_key != 0 && (o.burst_key == o.activation_key || o.burst_key == o.vk)) {
      o.burst_key = 0;
      o.burst_key_name = "None";
    }
  }
}

void ProfileSettings::CarryOverFrom(const ProfileSettings& other) {
  hide_to_tray_on_minimize = other.hide_to_tray_on_minimize;
  theme = other.theme;
  launch_hidden = other.launch_hidden;
  start_minimized = other.start_minimized;
  always_on_top = other.always_on_top;
  remember_window_pos = other.remember_window_pos;
  window_x = other.window_x;
  window_y = other.window_y;
  window_width = other.window_width;
  window_height = other.window_height;
  window_pos_saved = other.window_pos_saved;
  ui_scale = other.ui_scale;
  start_with_windows = other.start_with_windows;
  sidebar_collapsed = other.sidebar_collapsed;
  bg_image_path = other.bg_image_path;
  bg_image_opacity = other.bg_image_opacity;
  bg_anim_type = other.bg_anim_type;
  bg_image_data = other.bg_image_data;
  ui_opacity = other.ui_opacity;
  overlay_opacity = other.overlay_opacity;
  ct_bg = other.ct_bg;
  ct_sb = other.ct_sb;
  ct_card = other.ct_card;
  ct_tp = other.ct_tp;
  ct_ts = other.ct_ts;
  ct_accent = other.ct_accent;
  ct_icon = other.ct_icon;
  bg_anim_color = other.bg_anim_color;
  text_gradient_enabled = other.text_gradient_enabled;
  text_gradient_a = other.text_gradient_a;
  text_gradient_b = other.text_gradient_b;
  ui_fps = other.ui_fps;
  last_page = other.last_page;
  start_page = other.start_page;
  restore_last_page = other.restore_last_page;
  use_custom_accent = other.use_custom_accent;
  custom_accent_r = other.custom_accent_r;
  custom_accent_g = other.custom_accent_g;
  custom_accent_b = other.custom_accent_b;
  osd_enabled = other.osd_enabled;
  osd_show_always = other.osd_show_always;
  osd_x = other.osd_x;
  osd_y = other.osd_y;
}
