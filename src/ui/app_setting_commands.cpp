#include "ui/app_setting_commands.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "model/global_config.h"
#include "model/setting_limits.h"
#include "model/shared_helpers.h"
#include "ui/command_frame.h"
#include "ui/setting_patterns.h"
#include "ui/shell_services.h"
#include "ui/state_json.h"
#include "ui/ui_queue.h"

namespace {

using WebView2Bridge::ChangeAppSetting;
using WebView2Bridge::FieldText;
using WebView2Bridge::ToFlag;
using WebView2Bridge::TryInt;

// The switches that take the page's value as it is.
struct FlagSetter {
  std::string_view action;
  Relaxed<bool> GlobalConfig::*field;
};
constexpr FlagSetter kFlagSetters[] = {
    {"setTrackStatistics", &GlobalConfig::track_statistics},
    {"setAutoRunOnLaunch", &GlobalConfig::auto_run_on_launch},
    {"setShowNotifications", &GlobalConfig::show_notifications},
    {"setAutoSaveProfiles", &GlobalConfig::auto_save_profiles},
};

// The monitor texts of the displays, written under the lock.
struct MonitorSetter {
  std::string_view action;
  std::string GlobalConfig::*field;
};
constexpr MonitorSetter kMonitorSetters[] = {
    {"setCpsOsdMonitor", &GlobalConfig::cps_osd_monitor_target},
    {"setSeqActivityOsdMonitor", &GlobalConfig::seq_activity_osd_monitor_target},
};

constexpr uint32_t kNewRuleMaxCps = 100;

// The bounds a command brings a new value into, found when the program is built.
consteval const SettingLimits::Range& Edit(std::string_view key) { return SettingLimits::Setting(key).setter; }

void SetAntiAfk(const nlohmann::json& message) {
  const std::string field = FieldText(message, "field");
  const std::string value = FieldText(message, "value");
  ChangeAppSetting(false, [&](GlobalConfig& g) {
    if (field == "enabled") {
      g.anti_afk_enabled = ToFlag(value);
    } else if (field == "interval_ms") {
      if (const auto ms = TryInt(value)) g.anti_afk_interval_ms = SettingLimits::Clamp(*ms, Edit("anti_afk_interval_ms"));
    } else if (field == "nudge_px") {
      if (const auto px = TryInt(value)) g.anti_afk_nudge_px = SettingLimits::Clamp(*px, Edit("anti_afk_nudge_px"));
    }
  });
}

void SetAutoSaveInterval(const nlohmann::json& message) {
  const std::optional<int32_t> seconds = TryInt(FieldText(message, "value"));
  ChangeAppSetting(false, [&](GlobalConfig& g) {
    g.auto_save_interval = SettingLimits::Clamp(seconds.value_or(g.auto_save_interval), Edit("auto_save_interval"));
  });
}

void SetStartWithWindows(const nlohmann::json& message) {
  const bool on = ToFlag(FieldText(message, "value"));
  if (g_shell_services.set_autostart) g_shell_services.set_autostart(on);
  ChangeAppSetting(false, [&](GlobalConfig& g) { g.start_with_windows = on; });
}

void SetIconOpacity(const nlohmann::json& message) {
  const std::optional<float> opacity =
      WebView2Bridge::TryConvert(&WebView2Bridge::ToFloat, FieldText(message, "value"));
  ChangeAppSetting(false, [&](GlobalConfig& g) {
    if (opacity) g.icon_opacity = SettingLimits::Clamp(*opacity, Edit("icon_opacity"));
  });
}

void SetMonitorRedirect(const nlohmann::json& message) {
  const bool on = ToFlag(FieldText(message, "enabled"));
  const std::string target = FieldText(message, "target");
  g_global_config.monitor_redirect_enabled = on;
  ChangeAppSetting(true, [&](GlobalConfig& g) { g.monitor_redirect_target = target; });
}

void SetSeqActivityOsd(const nlohmann::json& message) {
  const std::string enabled = FieldText(message, "enabled");
  const std::string show_always = FieldText(message, "show_always");
  ChangeAppSetting(false, [&](GlobalConfig& g) {
    if (!enabled.empty()) g.seq_activity_osd_enabled = ToFlag(enabled);
    if (!show_always.empty()) g.seq_activity_osd_show_always = ToFlag(show_always);
  });
}

void SetSeqActivityOsdPosition(const nlohmann::json& message) {
  const std::optional<int32_t> x = TryInt(FieldText(message, "x"));
  const std::optional<int32_t> y = TryInt(FieldText(message, "y"));
  ChangeAppSetting(false, [&](GlobalConfig& g) {
    if (x) g.seq_activity_osd_x = *x;
    if (y) g.seq_activity_osd_y = *y;
  });
}

// A rate of 0 would stop the clicks altogether; the least the page can set is 1. A negative rate
// is taken as that least one too: stored as it is, it would wrap to a limit above every rate.
uint32_t RuleMaxCps(int32_t value) {
  return static_cast<uint32_t>(SettingLimits::Clamp(value, Edit("window_cps_rules.max_cps")));
}

void AddWindowCpsRule(const nlohmann::json& message) {
  WindowCpsRule rule;
  rule.process_pattern = FieldText(message, "pattern");
  const std::optional<int32_t> max_cps = TryInt(FieldText(message, "max_cps"));
  rule.max_cps = max_cps ? RuleMaxCps(*max_cps) : kNewRuleMaxCps;
  rule.enabled = true;
  ChangeAppSetting(true, [&](GlobalConfig& g) { g.window_cps_rules.push_back(std::move(rule)); });
}

// The rule the page's "index" names. A text that is no number names the first rule; an index past
// the end names none, and the command then does nothing at all. The UI thread is the only writer
// of the list, so it is read here without the lock.
std::optional<size_t> RuleIndex(const nlohmann::json& message) {
  const uint32_t index = WebView2Bridge::TryConvert(&WebView2Bridge::ToIndex, FieldText(message, "index")).value_or(0);
  if (index >= g_global_config.window_cps_rules.size()) return std::nullopt;
  return index;
}

void ChangeWindowCpsRule(std::string_view action, const nlohmann::json& message) {
  const std::optional<size_t> index = RuleIndex(message);
  if (!index) return;
  if (action == "removeWindowCpsRule") {
    ChangeAppSetting(true, [&](GlobalConfig& g) {
      g.window_cps_rules.erase(g.window_cps_rules.begin() + static_cast<ptrdiff_t>(*index));
    });
  } else if (action == "toggleWindowCpsRule") {
    ChangeAppSetting(true, [&](GlobalConfig& g) {
      WindowCpsRule& rule = g.window_cps_rules[*index];
      rule.enabled = !rule.enabled;
    });
  } else {
    const std::string enabled = FieldText(message, "enabled");
    const std::string pattern = FieldText(message, "pattern");
    const std::string max_cps_text = FieldText(message, "max_cps");
    const std::optional<int32_t> max_cps = TryInt(max_cps_text);
    ChangeAppSetting(true, [&](GlobalConfig& g) {
      WindowCpsRule& rule = g.window_cps_rules[*index];
      if (!enabled.empty()) rule.enabled = ToFlag(enabled);
      if (!pattern.empty()) rule.process_pattern = pattern;
      if (!max_cps_text.empty() && max_cps) rule.max_cps = RuleMaxCps(*max_cps);
    });
  }
}

}  // namespace

namespace WebView2Bridge {

std::string MonitorListMessage() {
  const std::string monitors = StateMessage::ArrayOf(ListMonitors(), [](size_t, const MonitorInfo& m) {
    std::string out = "{";
    StateMessage::Obj(&out).Str("device", m.device).Str("label", m.label).Bool("primary", m.primary);
    return out + "}";
  });
  const GlobalConfig& g = g_global_config;
  std::string out = "{";
  StateMessage::Obj(&out)
      .Str("type", "monitorList")
      .Raw("monitors", monitors)
      .Bool("enabled", g.monitor_redirect_enabled)
      .Str("target", g.monitor_redirect_target)
      .Str("cpsTarget", g.cps_osd_monitor_target)
      .Str("seqTarget", g.seq_activity_osd_monitor_target);
  return out + "}";
}

std::string SeqActivityOsdMessage() {
  const GlobalConfig& g = g_global_config;
  std::string out = "{";
  StateMessage::Obj(&out)
      .Str("type", "seqActivityOsd")
      .Bool("enabled", g.seq_activity_osd_enabled)
      .Bool("show_always", g.seq_activity_osd_show_always)
      .Int("x", g.seq_activity_osd_x.load())
      .Int("y", g.seq_activity_osd_y.load());
  return out + "}";
}

}  // namespace WebView2Bridge

namespace {

void SetFlag(const FlagSetter& row, const nlohmann::json& message) {
  const bool on = ToFlag(FieldText(message, "value"));
  ChangeAppSetting(false, [&](GlobalConfig& g) { g.*row.field = on; });
}

void SetMonitor(const MonitorSetter& row, const nlohmann::json& message) {
  const std::string target = FieldText(message, "target");
  ChangeAppSetting(true, [&](GlobalConfig& g) { g.*row.field = target; });
}

constexpr CommandRow kOwnRows[] = {
    {"setAntiAfk", [](std::string_view, const nlohmann::json& message) { SetAntiAfk(message); }},
    {"setAutoSaveInterval", [](std::string_view, const nlohmann::json& message) { SetAutoSaveInterval(message); }},
    {"setStartWithWindows", [](std::string_view, const nlohmann::json& message) { SetStartWithWindows(message); }},
    {"setIconOpacity", [](std::string_view, const nlohmann::json& message) { SetIconOpacity(message); }},
    {"setMonitorRedirect", [](std::string_view, const nlohmann::json& message) { SetMonitorRedirect(message); }},
    {"setSeqActivityOsd", [](std::string_view, const nlohmann::json& message) { SetSeqActivityOsd(message); }},
    {"setSeqActivityOsdPosition",
     [](std::string_view, const nlohmann::json& message) { SetSeqActivityOsdPosition(message); }},
    {"addWindowCpsRule", [](std::string_view, const nlohmann::json& message) { AddWindowCpsRule(message); }},
    {"removeWindowCpsRule",
     [](std::string_view action, const nlohmann::json& message) { ChangeWindowCpsRule(action, message); }},
    {"toggleWindowCpsRule",
     [](std::string_view action, const nlohmann::json& message) { ChangeWindowCpsRule(action, message); }},
    {"editWindowCpsRule",
     [](std::string_view action, const nlohmann::json& message) { ChangeWindowCpsRule(action, message); }},
    {"getMonitors",
     [](std::string_view, const nlohmann::json&) { WebView2Bridge::PostJson(WebView2Bridge::MonitorListMessage()); }},
    {"getSeqActivityOsd",
     [](std::string_view, const nlohmann::json&) {
       WebView2Bridge::PostJson(WebView2Bridge::SeqActivityOsdMessage());
     }},
};

constexpr auto kRows =
    JoinRows(RowsOf<kFlagSetters, &SetFlag>(), RowsOf<kMonitorSetters, &SetMonitor>(), std::to_array(kOwnRows));

}  // namespace

constinit const std::span<const CommandRow> kAppSettingCommands = kRows;

void HandleAppSettingCommand(std::string_view action, const nlohmann::json& message) {
  RunCommandRow(kAppSettingCommands, action, message);
}
