#include "model/global_config.h"

#include <algorithm>
#include <mutex>

#include "model/json_read.h"

using JsonRead::Json;

// Constant-initialised, so it is usable before any dynamic initialisation runs.
constinit std::shared_mutex GlobalConfig::lock;

namespace GlobalState {
constinit std::atomic<bool> is_first_launch_this_session{false};
}  // namespace GlobalState

namespace {

template <class T>
T ReadScalar(const Json& j, const char* key, const Relaxed<T>& default_value) {
  return JsonRead::Get<T>(j, key, default_value.load());
}

template <class T>
Json Write(const Relaxed<T>& field) {
  if constexpr (std::is_same_v<T, float>) {
    return JsonRead::Widen(field.load());
  } else {
    return Json(field.load());
  }
}

void ReadRules(const Json& list, std::vector<WindowCpsRule>& rules) {
  for (const Json& element : list) {
    WindowCpsRule rule;
    JsonRead::Read(element, "process_pattern", rule.process_pattern);
    JsonRead::Read(element, "max_cps", rule.max_cps);
    rule.max_cps = std::clamp(rule.max_cps, 1u, 1000000u);
    JsonRead::Read(element, "enabled", rule.enabled);
    rules.push_back(std::move(rule));
  }
}

}  // namespace

void GlobalConfig::FromJson(const Json& j) {
  JsonRead::RequireObject(j);
  const GlobalConfig d;  // the defaults of missing keys, whatever this record held

  enable_emergency_stop = ReadScalar(j, "enable_emergency_stop", d.enable_emergency_stop);
  emergency_stop_key = ReadScalar(j, "emergency_stop_key", d.emergency_stop_key);
  current_theme = ReadScalar(j, "current_theme", d.current_theme);
  global_theme = ReadScalar(j, "global_theme", d.global_theme);
  global_bg_anim_type = JsonRead::Get(j, "global_bg_anim_type", d.global_bg_anim_type);
  global_bg_path = JsonRead::Get(j, "global_bg_path", d.global_bg_path);
  global_bg_opacity = ReadScalar(j, "global_bg_opacity", d.global_bg_opacity);
  track_statistics = ReadScalar(j, "track_statistics", d.track_statistics);
  auto_run_on_launch = ReadScalar(j, "auto_run_on_launch", d.auto_run_on_launch);
  show_notifications = ReadScalar(j, "show_notifications", d.show_notifications);
  auto_save_profiles = ReadScalar(j, "auto_save_profiles", d.auto_save_profiles);
  auto_save_interval = std::clamp(ReadScalar(j, "auto_save_interval", d.auto_save_interval), 5, 3600);
  anti_afk_enabled = ReadScalar(j, "anti_afk_enabled", d.anti_afk_enabled);
  anti_afk_interval_ms = std::clamp(ReadScalar(j, "anti_afk_interval_ms", d.anti_afk_interval_ms), 0, 300000);
  anti_afk_nudge_px = std::clamp(ReadScalar(j, "anti_afk_nudge_px", d.anti_afk_nudge_px), 0, 20);
  mini_window_visible = ReadScalar(j, "mini_window_visible", d.mini_window_visible);
  fps_unlock_enabled = ReadScalar(j, "fps_unlock_enabled", d.fps_unlock_enabled);
  fps_unlock_target = std::clamp(ReadScalar(j, "fps_unlock_target", d.fps_unlock_target), 30, 10000);
  fps_unlock_auto = ReadScalar(j, "fps_unlock_auto", d.fps_unlock_auto);
  latency_opt_enabled = ReadScalar(j, "latency_opt_enabled", d.latency_opt_enabled);
  latency_opt_auto = ReadScalar(j, "latency_opt_auto", d.latency_opt_auto);
  icon_opacity = std::clamp(ReadScalar(j, "icon_opacity", d.icon_opacity), 0.1f, 1.0f);
  monitor_redirect_enabled = ReadScalar(j, "monitor_redirect_enabled", d.monitor_redirect_enabled);
  monitor_redirect_target = JsonRead::Get(j, "monitor_redirect_target", d.monitor_redirect_target);
  cps_osd_monitor_target = JsonRead::Get(j, "cps_osd_monitor_target", d.cps_osd_monitor_target);
  seq_activity_osd_monitor_target =
      JsonRead::Get(j, "seq_activity_osd_monitor_target", d.seq_activity_osd_monitor_target);
  has_launched_before = ReadScalar(j, "has_launched_before", d.has_launched_before);
  seq_activity_osd_enabled = ReadScalar(j, "seq_activity_osd_enabled", d.seq_activity_osd_enabled);
  seq_activity_osd_show_always = ReadScalar(j, "seq_activity_osd_show_always", d.seq_activity_osd_show_always);
  seq_activity_osd_x = ReadScalar(j, "seq_activity_osd_x", d.seq_activity_osd_x);
  seq_activity_osd_y = ReadScalar(j, "seq_activity_osd_y", d.seq_activity_osd_y);
  start_with_windows = ReadScalar(j, "start_with_windows", d.start_with_windows);

  // Each collection is emptied only when its turn comes, and a wrong element ends the read with
  // the collection partly filled.
  window_cps_rules.clear();
  if (const auto it = j.find("window_cps_rules"); it != j.end() && it->is_array()) {
    ReadRules(*it, window_cps_rules);
  }
  appearance_presets.clear();
  if (const auto it = j.find("appearance_presets"); it != j.end() && it->is_array()) {
    for (const Json& element : *it) appearance_presets.push_back(AppearancePreset::FromJson(element));
  }
  embedded_bgs.clear();
  if (const auto it = j.find("embedded_bgs"); it != j.end() && it->is_object()) {
    for (const auto& member : it->items()) embedded_bgs[member.key()] = member.value().get<std::string>();
  }
}

Json GlobalConfig::ToJson() const {
  Json j = Json::object();
  j["enable_emergency_stop"] = Write(enable_emergency_stop);
  j["emergency_stop_key"] = Write(emergency_stop_key);
  j["current_theme"] = Write(current_theme);
  j["global_theme"] = Write(global_theme);
  j["global_bg_anim_type"] = global_bg_anim_type;
  j["global_bg_path"] = global_bg_path;
  j["global_bg_opacity"] = Write(global_bg_opacity);
  j["track_statistics"] = Write(track_statistics);
  j["auto_run_on_launch"] = Write(auto_run_on_launch);
  j["show_notifications"] = Write(show_notifications);
  j["auto_save_profiles"] = Write(auto_save_profiles);
  j["auto_save_interval"] = Write(auto_save_interval);
  j["anti_afk_enabled"] = Write(anti_afk_enabled);
  j["anti_afk_interval_ms"] = Write(anti_afk_interval_ms);
  j["anti_afk_nudge_px"] = Write(anti_afk_nudge_px);
  j["mini_window_visible"] = Write(mini_window_visible);
  j["fps_unlock_enabled"] = Write(fps_unlock_enabled);
  j["fps_unlock_target"] = Write(fps_unlock_target);
  j["fps_unlock_auto"] = Write(fps_unlock_auto);
  j["latency_opt_enabled"] = Write(latency_opt_enabled);
  j["latency_opt_auto"] = Write(latency_opt_auto);
  j["icon_opacity"] = Write(icon_opacity);
  j["monitor_redirect_enabled"] = Write(monitor_redirect_enabled);
  j["monitor_redirect_target"] = monitor_redirect_target;
  j["cps_osd_monitor_target"] = cps_osd_monitor_target;
  j["seq_activity_osd_monitor_target"] = seq_activity_osd_monitor_target;
  j["has_launched_before"] = Write(has_launched_before);
  j["seq_activity_osd_enabled"] = Write(seq_activity_osd_enabled);
  j["seq_activity_osd_show_always"] = Write(seq_activity_osd_show_always);
  j["seq_activity_osd_x"] = Write(seq_activity_osd_x);
  j["seq_activity_osd_y"] = Write(seq_activity_osd_y);
  j["start_with_windows"] = Write(start_with_windows);
  Json rules = Json::array();
  for (const WindowCpsRule& r : window_cps_rules) {
    rules.push_back({{"process_pattern", r.process_pattern}, {"max_cps", r.max_cps}, {"enabled", r.enabled}});
  }
  j["window_cps_rules"] = std::move(rules);
  Json presets = Json::array();
  for (const AppearancePreset& p : appearance_presets) presets.push_back(p.ToJson());
  j["appearance_presets"] = std::move(presets);
  j["embedded_bgs"] = Json::object();
  for (const auto& [path, data] : embedded_bgs) j["embedded_bgs"][path] = data;
  return j;
}

GlobalConfig& GlobalConfig::Instance() {
  static GlobalConfig* const instance = new GlobalConfig;
  return *instance;
}

void GlobalConfig::Reset() {
  std::unique_lock guard(lock);
  Instance() = GlobalConfig();
}
