/*
 * Reads and writes the program-wide settings record as JSON and owns its single shared instance.
 * One field list drives both directions: the reader stores each value straight into the live
 * record, the writer collects values into a new object. Defaults for missing keys come from
 * writing out a fresh record, so reading depends on the writer covering the same keys. The scalar
 * settings can be read by other threads during a load, while Reset replaces the whole record under
 * the exclusive lock.
 */
#include "model/global_config.h"

#include <algorithm>
#include <string_view>
#include <mutex>

#include "model/json_read.h"
#include "model/record_fields.h"
#include "model/setting_limits.h"

using JsonRead::Json;

// Constant-initialised, so it is usable before any dynamic initialisation runs.
constinit std::shared_mutex GlobalConfig::lock;

namespace GlobalState {
constinit std::atomic<bool> is_first_launch_this_session{false};
}  // namespace GlobalState

namespace {

using RecordFields::Limited;
using RecordFields::LimitedBy;

// The bounds the reader keeps a setting in, found when the program is built.
consteval const SettingLimits::Range& Bounds(std::string_view key) { return SettingLimits::Setting(key).reader; }

// The fields in the order the reader takes them.
template <class G, class Visit>
void GlobalFields(G& g, Visit&& f) {
  f("enable_emergency_stop", g.enable_emergency_stop);
  f("emergency_stop_key", g.emergency_stop_key);
  f("current_theme", g.current_theme);
  f("global_theme", g.global_theme);
  f("global_bg_anim_type", g.global_bg_anim_type);
  f("global_bg_path", g.global_bg_path);
  f("global_bg_opacity", g.global_bg_opacity);
  f("track_statistics", g.track_statistics);
  f("auto_run_on_launch", g.auto_run_on_launch);
  f("show_notifications", g.show_notifications);
  f("auto_save_profiles", g.auto_save_profiles);
  f("auto_save_interval", LimitedBy<int32_t>(g.auto_save_interval, Bounds("auto_save_interval")));
  f("anti_afk_enabled", g.anti_afk_enabled);
  f("anti_afk_interval_ms", LimitedBy<int32_t>(g.anti_afk_interval_ms, Bounds("anti_afk_interval_ms")));
  f("anti_afk_nudge_px", LimitedBy<int32_t>(g.anti_afk_nudge_px, Bounds("anti_afk_nudge_px")));
  f("mini_window_visible", g.mini_window_visible);
  f("fps_unlock_enabled", g.fps_unlock_enabled);
  f("fps_unlock_target", LimitedBy<int32_t>(g.fps_unlock_target, Bounds("fps_unlock_target")));
  f("fps_unlock_auto", g.fps_unlock_auto);
  f("latency_opt_enabled", g.latency_opt_enabled);
  f("latency_opt_auto", g.latency_opt_auto);
  f("icon_opacity", LimitedBy<float>(g.icon_opacity, Bounds("icon_opacity")));
  f("monitor_redirect_enabled", g.monitor_redirect_enabled);
  f("monitor_redirect_target", g.monitor_redirect_target);
  f("cps_osd_monitor_target", g.cps_osd_monitor_target);
  f("seq_activity_osd_monitor_target", g.seq_activity_osd_monitor_target);
  f("has_launched_before", g.has_launched_before);
  f("seq_activity_osd_enabled", g.seq_activity_osd_enabled);
  f("seq_activity_osd_show_always", g.seq_activity_osd_show_always);
  f("seq_activity_osd_x", g.seq_activity_osd_x);
  f("seq_activity_osd_y", g.seq_activity_osd_y);
  f("start_with_windows", g.start_with_windows);
  // The collections come last, so a wrong element in one of them throws only after the scalar
  // settings above have taken their new values.
  f("window_cps_rules", g.window_cps_rules);
  f("appearance_presets", g.appearance_presets);
  f("embedded_bgs", g.embedded_bgs);
}

// Serves both directions: R is deduced as const when a rule is written and as mutable when one is
// read.
template <class R, class Visit>
void RuleFields(R& r, Visit&& f) {
  f("process_pattern", r.process_pattern);
  f("max_cps", LimitedBy<uint32_t>(r.max_cps, Bounds("window_cps_rules.max_cps")));
  f("enabled", r.enabled);
}

// Sets each field the moment its key is read, so that other threads never see a value that was
// neither the old one nor the new one; a missing key gives the default record's value (found by
// its key in the written form of a default record), not the field's current one.
struct Reader {
  const Json& j;

  // Built once, on first use. ToJson goes through the writer and never comes back here, so the
  // initialisation cannot re-enter itself.
  static const Json& Defaults() {
    static const Json defaults = GlobalConfig().ToJson();
    return defaults;
  }
  template <class T>
  static T DefaultOf(const char* key) {
    // at() throws on an unknown key, but the writer visits the same field list and so has written
    // each key that is asked for here.
    return JsonRead::Convert<T>(Defaults().at(key));
  }

  template <class T>
  void operator()(const char* key, Relaxed<T>& field) const {
    // The value is looked up and converted before the store, so a throw leaves this field as it
    // was.
    field = JsonRead::Get<T>(j, key, DefaultOf<T>(key));
  }
  void operator()(const char* key, std::string& field) const {
    field = JsonRead::Get<std::string>(j, key, DefaultOf<std::string>(key));
  }
  template <class T, class R>
  void operator()(const char* key, Limited<Relaxed<T>, R> row) const {
    // The limits are applied before the store, so other threads never see the raw value from the
    // file.
    row.value = RecordFields::KeptIn(JsonRead::Get<T>(j, key, DefaultOf<T>(key)), row.lo, row.hi, key);
  }

  // Each collection is emptied only when its turn comes, and a wrong element ends the read with
  // the collection partly filled.
  void operator()(const char* key, std::vector<WindowCpsRule>& rules) const {
    // A missing key, or a value that is not an array, leaves the list empty without an error,
    // unlike a wrong element inside the array.
    rules.clear();
    if (const auto it = j.find(key); it != j.end() && it->is_array()) {
      for (const Json& element : *it) {
        WindowCpsRule rule;
        RuleFields(rule, RecordFields::Reader{element});
        // A rule joins the list only once all its fields are read, so a throw keeps the earlier
        // rules and adds no half-read one.
        rules.push_back(std::move(rule));
      }
    }
  }
  void operator()(const char* key, std::vector<AppearancePreset>& presets) const {
    presets.clear();
    if (const auto it = j.find(key); it != j.end() && it->is_array()) {
      for (const Json& element : *it) presets.push_back(AppearancePreset::FromJson(element));
    }
  }
  void operator()(const char* key, std::map<std::string, std::string>& images) const {
    images.clear();
    if (const auto it = j.find(key); it != j.end() && it->is_object()) {
      // The right side is evaluated first, so a value that is not a string throws before an entry
      // for its key is created.
      for (const auto& member : it->items()) images[member.key()] = member.value().get<std::string>();
    }
  }
};

// Adds only the collections that need their own form here; the presets and the scalar fields go
// through the inherited overloads.
struct Writer : RecordFields::Writer {
  using RecordFields::Writer::operator();

  void operator()(const char* key, const std::vector<WindowCpsRule>& rules) const {
    Json list = Json::array();
    for (const WindowCpsRule& r : rules) {
      Json rule = Json::object();
      RuleFields(r, RecordFields::Writer{rule});
      list.push_back(std::move(rule));
    }
    j[key] = std::move(list);
  }
  void operator()(const char* key, const std::map<std::string, std::string>& images) const {
    // Starting from an empty object makes an empty map come out as {} rather than leaving the key
    // out.
    j[key] = Json::object();
    for (const auto& [path, data] : images) j[key][path] = data;
  }
};

}  // namespace

// Takes no lock itself, though it changes strings and collections in place, which is not atomic
// for other threads.
void GlobalConfig::FromJson(const Json& j) {
  // Checked first, so a value that is not an object throws before any setting changes. A later
  // throw is not rolled back: fields already visited keep their new values and the rest keep their
  // old ones.
  JsonRead::RequireObject(j);
  GlobalFields(*this, Reader{j});
}

Json GlobalConfig::ToJson() const {
  Json j = Json::object();
  GlobalFields(*this, Writer{{j}});
  return j;
}

GlobalConfig& GlobalConfig::Instance() {
  // The language makes this initialisation run once even when threads race to it. The record is
  // never deleted, so threads still running at exit can use it.
  static GlobalConfig* const instance = new GlobalConfig;
  return *instance;
}

void GlobalConfig::Reset() {
  // The mutex is not recursive, so the caller must not already hold it, shared or exclusive.
  std::unique_lock guard(lock);
  // Assigns into the existing object, so references handed out by Instance stay valid.
  Instance() = GlobalConfig();
}
