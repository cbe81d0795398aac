#include "ui/profile_setting_commands.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "engine/click_engine.h"
#include "engine/input_sender.h"
#include "engine/key_capture.h"
#include "engine/live_cfg.h"
#include "model/setting_limits.h"
#include "platform/window.h"
#include "ui/command_frame.h"
#include "ui/setting_patterns.h"
#include "ui/webview2_bridge.h"

namespace {

using WebView2Bridge::FieldText;
using WebView2Bridge::ToFlag;
using WebView2Bridge::TryInt;

// Hotkeys of the active profile. Codes are limited as the file reader limits them, so a key set
// here is the key the next start reads back.
struct HotkeySetter {
  std::string_view action;
  uint32_t ProfileSettings::*key;
  std::atomic<int32_t>* live;
};
constexpr HotkeySetter kHotkeySetters[] = {
    {"setSeqPlayAllHotkey", &ProfileSettings::seq_play_all_hotkey, &LiveCfg::seq_play_all_hotkey},
    {"setSeqStopAllHotkey", &ProfileSettings::seq_stop_all_hotkey, &LiveCfg::seq_stop_all_hotkey},
    {"setSeqRunSelectedHotkey", &ProfileSettings::seq_run_selected_hotkey, &LiveCfg::seq_run_selected_hotkey},
    {"setSeqRecordHotkey", &ProfileSettings::seq_record_hotkey, &LiveCfg::seq_record_hotkey},
    {"setColorPickPosHotkey", &ProfileSettings::color_pick_pos_hotkey, &LiveCfg::color_pick_pos_hotkey},
    {"setColorPickColorHotkey", &ProfileSettings::color_pick_color_hotkey, &LiveCfg::color_pick_color_hotkey},
    {"setSeqPauseHotkey", &ProfileSettings::seq_pause_hotkey, &LiveCfg::seq_pause_hotkey},
    {"setToggleHotkey", &ProfileSettings::toggle_hotkey, &LiveCfg::toggle_hotkey},
    {"setEmergencyStop", &ProfileSettings::emergency_stop_key, &LiveCfg::emergency_stop_key},
    {"setShowWindowHotkey", &ProfileSettings::show_window_hotkey, &LiveCfg::show_window_hotkey},
    {"setProfileCycleHotkey", &ProfileSettings::profile_cycle_hotkey, &LiveCfg::profile_cycle_hotkey},
};

// On/off options. The ones kept in every profile are window, start-up and display options that
// must not change when the user switches profiles.
struct FlagSetter {
  std::string_view action;
  bool ProfileSettings::*key;
  std::atomic<bool>* live;  // may be null
  bool every_profile;
};
constexpr FlagSetter kFlagSetters[] = {
    {"setRememberWindowPos", &ProfileSettings::remember_window_pos, nullptr, false},
    {"setUseRdtsc", &ProfileSettings::use_rdtsc_timing, nullptr, false},
    {"setSeqMinimizeOnRun", &ProfileSettings::seq_minimize_on_run, &LiveCfg::seq_minimize_on_run, false},
    {"setOSD", &ProfileSettings::osd_enabled, &LiveCfg::osd_enabled, true},
    {"setHideTray", &ProfileSettings::hide_to_tray_on_minimize, nullptr, true},
    {"setFocusAutoPause", &ProfileSettings::focus_auto_pause, &LiveCfg::focus_auto_pause, true},
    {"setOSDShowAlways", &ProfileSettings::osd_show_always, &LiveCfg::osd_show_always, true},
    {"setLaunchHidden", &ProfileSettings::launch_hidden, nullptr, true},
    {"setStartMinimized", &ProfileSettings::start_minimized, nullptr, true},
};

// The page's names for what a captured key is for, in the order they are compared. The targets
// that name an output take the page's index; the others always 0.
struct CaptureTarget {
  std::string_view name;
  KeyCapture::Target target;
  bool takes_index;
};
const CaptureTarget kCaptureTargets[] = {
    {"bind", KeyCapture::kBind, true},
    {"toggle", KeyCapture::kToggle, false},
    {"emergency", KeyCapture::kEmergency, false},
    {"profileCycle", KeyCapture::kProfileCycle, false},
    {"showWindow", KeyCapture::kShowWindow, false},
    {"burst", KeyCapture::kBurst, true},
    {"boost", KeyCapture::kBoost, true},
    {"outputKey", KeyCapture::kOutputKey, true},
    {"robloxFarm", KeyCapture::kRobloxFarm, false},
    {"generic", KeyCapture::kGeneric, false},
};

void SetHotkey(const HotkeySetter& row, const nlohmann::json& message) {
  const std::optional<int32_t> code = TryInt(FieldText(message, "value"));
  uint32_t set = 0;
  WebView2Bridge::ChangeProfileSetting(
      [&](Profile& profile) {
        uint32_t& key = profile.cfg.*row.key;
        if (code) key = ProfileSettings::ClampHotkey(static_cast<uint32_t>(*code));  // no number keeps the key
        set = key;
      },
      [&] { row.live->store(static_cast<int32_t>(set)); });
}

void SetFlag(const FlagSetter& row, const nlohmann::json& message) {
  const bool on = ToFlag(FieldText(message, "value"));
  const auto change = [&](Profile& profile) { profile.cfg.*row.key = on; };
  const auto live = [&] {
    if (row.live) row.live->store(on);
  };
  if (row.every_profile) {
    WebView2Bridge::ChangeEveryProfile(change, live);
  } else {
    WebView2Bridge::ChangeProfileSetting(change, live);
  }
}

void SetAlwaysOnTop(const nlohmann::json& message) {
  const bool on = ToFlag(FieldText(message, "value"));
  WebView2Bridge::ChangeEveryProfile([&](Profile& profile) { profile.cfg.always_on_top = on; },
                                     [&] {
                                       // Without a window the option is only stored; the window
                                       // takes it when it is created.
                                       const platform::WindowId window = InputSender::OwnWindow();
                                       if (window != 0) platform::SetAlwaysOnTop(window, on);
                                     });
}

void SetInjectionMethod(const nlohmann::json& message) {
  // Stored as sent; the engine treats every value but 1 as the standard path.
  const int32_t method = TryInt(FieldText(message, "value")).value_or(0);
  WebView2Bridge::ChangeEveryProfile([&](Profile& profile) { profile.cfg.injection_method = method; },
                                     [&] { InputSender::SetDirect(method == 1); });
}

void SetTargetWindow(const nlohmann::json& message) {
  const std::string process = FieldText(message, "value");
  WebView2Bridge::ChangeEveryProfile([&](Profile& profile) { profile.cfg.target_window_process = process; },
                                     [&] { ClickEngine::SetTargetProcess(process); });
}

void SetOsdPosition(const nlohmann::json& message) {
  const int32_t x = TryInt(FieldText(message, "x")).value_or(0);
  const int32_t y = TryInt(FieldText(message, "y")).value_or(0);
  WebView2Bridge::ChangeEveryProfile([&](Profile& profile) {
    profile.cfg.osd_x = x;
    profile.cfg.osd_y = y;
  });
}

// "enabled" and "value" both switch the limit ("value" wins when both are given); "max" sets the
// clicks per second it allows. An empty field leaves its part alone.
void SetSafetyLimit(const nlohmann::json& message) {
  const std::string enabled = FieldText(message, "enabled");
  const std::string value = FieldText(message, "value");
  const std::string max = FieldText(message, "max");
  const std::optional<int32_t> max_cps = max.empty() ? std::nullopt : TryInt(max);
  WebView2Bridge::ChangeEveryProfile([&](Profile& profile) {
    if (!enabled.empty()) profile.enable_safety_limit = ToFlag(enabled);
    if (!value.empty()) profile.enable_safety_limit = ToFlag(value);
    if (max_cps) profile.max_total_cps = SettingLimits::Clamp(*max_cps, SettingLimits::Setting("max_total_cps").setter);
  });
}

void SetAutoSwitchProfiles(const nlohmann::json& message) {
  const bool on = ToFlag(FieldText(message, "value"));
  WebView2Bridge::ChangeGameProfiles([&](GameProfile& rule) { rule.auto_switch = on; });
}

// Nothing is saved or posted here: the hotkey tick binds the key when it comes, and the next
// state message reports it.
void StartKeyCapture(const nlohmann::json& message) {
  const std::string target = FieldText(message, "target");
  const int32_t index = TryInt(FieldText(message, "index")).value_or(0);
  for (const CaptureTarget& t : kCaptureTargets) {
    if (target != t.name) continue;
    // A negative index names no output (the bind target then sets the global activation key).
    KeyCapture::Begin(t.target, t.takes_index ? static_cast<uint64_t>(static_cast<int64_t>(index)) : 0);
    return;
  }
}

constexpr CommandRow kOwnRows[] = {
    {"setAlwaysOnTop", [](std::string_view, const nlohmann::json& message) { SetAlwaysOnTop(message); }},
    {"setInjectionMethod", [](std::string_view, const nlohmann::json& message) { SetInjectionMethod(message); }},
    {"setTargetWindow", [](std::string_view, const nlohmann::json& message) { SetTargetWindow(message); }},
    {"setOSDPosition", [](std::string_view, const nlohmann::json& message) { SetOsdPosition(message); }},
    {"setSafetyLimit", [](std::string_view, const nlohmann::json& message) { SetSafetyLimit(message); }},
    {"setSafetyLimitEnabled", [](std::string_view, const nlohmann::json& message) { SetSafetyLimit(message); }},
    {"setAutoSwitchProfiles", [](std::string_view, const nlohmann::json& message) { SetAutoSwitchProfiles(message); }},
    {"startKeyCapture", [](std::string_view, const nlohmann::json& message) { StartKeyCapture(message); }},
    {"cancelKeyCapture", [](std::string_view, const nlohmann::json&) { KeyCapture::Cancel(); }},
};

constexpr auto kRows =
    JoinRows(RowsOf<kHotkeySetters, &SetHotkey>(), RowsOf<kFlagSetters, &SetFlag>(), std::to_array(kOwnRows));

}  // namespace

constinit const std::span<const CommandRow> kProfileSettingCommands = kRows;

void HandleProfileSettingCommand(std::string_view action, const nlohmann::json& message) {
  RunCommandRow(kProfileSettingCommands, action, message);
}
