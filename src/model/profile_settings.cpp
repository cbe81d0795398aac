#include "model/profile_settings.h"

#include <algorithm>
#include <string_view>

#include "model/json_read.h"
#include "model/key_names.h"
#include "model/record_fields.h"
#include "model/setting_limits.h"

using JsonRead::Json;
using RecordFields::Limited;
using RecordFields::LimitedBy;

namespace {

// The bounds the reader (and for a few the repair) keeps a setting in, found when the program is
// built.
consteval const SettingLimits::Range& Bounds(std::string_view key) { return SettingLimits::Setting(key).reader; }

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

// A hotkey field, limited as it is read.
template <class Code>
auto Hotkey(Code& code) {
  return Limited{code, 0u, kMaxHotkey};
}

// The fields in the order the reader takes them.
template <class S, class Visit>
void SettingsFields(S& s, Visit&& f) {
  f("hold_mode", s.hold_mode);
  f("bind_vk", Hotkey(s.bind_vk));
  f("only_when_roblox", s.only_when_roblox);
  f("hide_to_tray_on_minimize", s.hide_to_tray_on_minimize);
  f("toggle_hotkey", Hotkey(s.toggle_hotkey));
  f("emergency_stop_key", Hotkey(s.emergency_stop_key));
  f("theme", LimitedBy<int32_t>(s.theme, Bounds("theme")));
  f("injection_method", s.injection_method);
  f("launch_hidden", s.launch_hidden);
  f("start_minimized", s.start_minimized);
  f("always_on_top", s.always_on_top);
  f("remember_window_pos", s.remember_window_pos);
  f("window_x", s.window_x);
  f("window_y", s.window_y);
  f("window_width", LimitedBy<int32_t>(s.window_width, Bounds("window_width")));
  f("window_height", LimitedBy<int32_t>(s.window_height, Bounds("window_height")));
  f("window_pos_saved", s.window_pos_saved);
  f("ui_scale", LimitedBy<float>(s.ui_scale, Bounds("ui_scale")));
  f("use_rdtsc_timing", s.use_rdtsc_timing);
  f("start_with_windows", s.start_with_windows);
  f("sidebar_collapsed", s.sidebar_collapsed);
  f("bg_image_path", s.bg_image_path);
  f("bg_image_opacity", LimitedBy<float>(s.bg_image_opacity, Bounds("bg_image_opacity")));
  f("bg_anim_type", s.bg_anim_type);
  f("ui_opacity", LimitedBy<float>(s.ui_opacity, Bounds("ui_opacity")));
  f("overlay_opacity", LimitedBy<float>(s.overlay_opacity, Bounds("overlay_opacity")));
  f("ui_fps", LimitedBy<int32_t>(s.ui_fps, Bounds("ui_fps")));
  f("last_page", s.last_page);
  f("start_page", LimitedBy<int32_t>(s.start_page, Bounds("start_page")));
  f("restore_last_page", s.restore_last_page);
  f("use_custom_accent", s.use_custom_accent);
  f("custom_accent_r", LimitedBy<float>(s.custom_accent_r, Bounds("custom_accent_r")));
  f("custom_accent_g", LimitedBy<float>(s.custom_accent_g, Bounds("custom_accent_g")));
  f("custom_accent_b", LimitedBy<float>(s.custom_accent_b, Bounds("custom_accent_b")));
  f("profile_cycle_hotkey", Hotkey(s.profile_cycle_hotkey));
  f("show_window_hotkey", Hotkey(s.show_window_hotkey));
  f("seq_play_all_hotkey", Hotkey(s.seq_play_all_hotkey));
  f("seq_stop_all_hotkey", Hotkey(s.seq_stop_all_hotkey));
  f("seq_run_selected_hotkey", Hotkey(s.seq_run_selected_hotkey));
  f("seq_record_hotkey", Hotkey(s.seq_record_hotkey));
  f("seq_pause_hotkey", Hotkey(s.seq_pause_hotkey));
  f("color_pick_pos_hotkey", Hotkey(s.color_pick_pos_hotkey));
  f("color_pick_color_hotkey", Hotkey(s.color_pick_color_hotkey));
  f("seq_minimize_on_run", s.seq_minimize_on_run);
  f("osd_enabled", s.osd_enabled);
  f("osd_show_always", s.osd_show_always);
  f("osd_x", s.osd_x);
  f("osd_y", s.osd_y);
  f("target_window_process", s.target_window_process);
  f("focus_auto_pause", s.focus_auto_pause);
  AppearanceFields::ForEachColor(s, f);
  f("ct_icon", s.ct_icon);
  f("bg_anim_color", s.bg_anim_color);
  f("text_gradient_enabled", s.text_gradient_enabled);
  f("text_gradient_a", s.text_gradient_a);
  f("text_gradient_b", s.text_gradient_b);
  f("outputs", s.outputs);
}

struct Reader : RecordFields::Reader {
  using RecordFields::Reader::operator();

  void operator()(const char* key, std::vector<Output>& outputs) const {
    if (const auto it = j.find(key); it != j.end()) outputs = OutputsFromJson(*it);
  }
};

}  // namespace

ProfileSettings ProfileSettings::FromJson(const Json& j) {
  JsonRead::RequireObject(j);
  ProfileSettings s;
  SettingsFields(s, Reader{{j}});
  return s;
}

Json ProfileSettings::ToJson() const {
  Json j = Json::object();
  SettingsFields(*this, RecordFields::Writer{j});
  return j;
}

// Hotkeys act only for codes 1 to 254.
uint32_t ProfileSettings::ClampHotkey(uint32_t code) { return std::min(code, kMaxHotkey); }

void ProfileSettings::Repair() {
  for (uint32_t ProfileSettings::*field : kHotkeyFields) this->*field = ClampHotkey(this->*field);
  ui_scale = SettingLimits::Clamp(ui_scale, Bounds("ui_scale"));
  window_width = SettingLimits::Clamp(window_width, Bounds("window_width"));
  window_height = SettingLimits::Clamp(window_height, Bounds("window_height"));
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
  static_cast<Appearance&>(*this) = other;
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
  ui_opacity = other.ui_opacity;
  overlay_opacity = other.overlay_opacity;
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
