#include "ui/appearance_commands.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "model/activity_log.h"
#include "model/global_config.h"
#include "model/setting_limits.h"
#include "model/toast_queue.h"
#include "store/store.h"
#include "ui/command_frame.h"
#include "ui/file_dialogs.h"
#include "ui/setting_patterns.h"
#include "ui/shell_services.h"

namespace WebView2Bridge {

namespace {

struct PageName {
  std::string_view name;
  int32_t index;
};
// The page's own numbering: 4, 8 and 9 were pages it no longer has.
constexpr PageName kPages[] = {
    {"Dashboard", 0},  {"Outputs", 1}, {"Sequences", 2}, {"Profiles", 3}, {"Settings", 5},
    {"Statistics", 6}, {"Logs", 7},    {"Triggers", 10}, {"Help", 11},
};

}  // namespace

std::optional<int32_t> PageIndex(std::string_view name) {
  for (const PageName& page : kPages) {
    if (page.name == name) return page.index;
  }
  return std::nullopt;
}

std::string PresetExportText(const AppearancePreset& preset) {
  nlohmann::json object = preset.ToJson();
  object["bg_image_data"] = preset.bg_image_data;
  nlohmann::json root = nlohmann::json::object();
  root["tavrin_theme_presets"] = nlohmann::json::array({std::move(object)});
  return root.dump(2);
}

}  // namespace WebView2Bridge

namespace {

using WebView2Bridge::ChangeEveryProfile;
using WebView2Bridge::ChangeProfileSetting;
using WebView2Bridge::FieldText;
using WebView2Bridge::ToFlag;
using WebView2Bridge::TryConvert;

constexpr int32_t kUiFpsDefault = 60;

// The bounds a command brings a new value into, found when the program is built.
consteval const SettingLimits::Range& Edit(std::string_view key) { return SettingLimits::Setting(key).setter; }

// A float field: the fallback for an empty text, nothing (the command ends) for a text that is no
// number, else the value brought into the bounds. A NaN counts as no number.
std::optional<float> UnitFloat(const nlohmann::json& message, std::string_view key, float fallback,
                               const SettingLimits::Range& bounds) {
  const std::string text = FieldText(message, key);
  if (text.empty()) return fallback;
  const std::optional<float> value = TryConvert(&WebView2Bridge::ToFloat, text);
  if (!value || std::isnan(*value)) return std::nullopt;
  return SettingLimits::Clamp(*value, bounds);
}

void ApplyOsdColors() {
  if (g_shell_services.apply_osd_colors) g_shell_services.apply_osd_colors();
}

void SetCustomAccent(const nlohmann::json& message) {
  const std::optional<float> r = UnitFloat(message, "r", 0.3f, Edit("custom_accent_r"));
  if (!r) return;
  const std::optional<float> g = UnitFloat(message, "g", 0.6f, Edit("custom_accent_g"));
  if (!g) return;
  const std::optional<float> b = UnitFloat(message, "b", 1.0f, Edit("custom_accent_b"));
  if (!b) return;
  ChangeProfileSetting([&](Profile& p) {
    p.cfg.custom_accent_r = *r;
    p.cfg.custom_accent_g = *g;
    p.cfg.custom_accent_b = *b;
    p.cfg.use_custom_accent = true;
  });
}

void SetTextGradient(const nlohmann::json& message) {
  const bool on = ToFlag(FieldText(message, "enabled"));
  const std::string a = FieldText(message, "colorA");
  const std::string b = FieldText(message, "colorB");
  ChangeProfileSetting([&](Profile& p) {
    p.cfg.text_gradient_enabled = on;
    if (!a.empty()) p.cfg.text_gradient_a = a;
    if (!b.empty()) p.cfg.text_gradient_b = b;
  });
}

// The page remembers where it was; nothing else follows from it, so the state is not pushed.
void SetLastPage(const nlohmann::json& message) {
  const std::optional<int32_t> page = WebView2Bridge::PageIndex(FieldText(message, "value"));
  if (!page) return;
  Store& store = *Store::instance;
  Profile copy = store.CopyCurrentProfile();
  copy.cfg.last_page = *page;
  store.UpdateCurrentProfile(std::move(copy));
  store.EnsureSaveThread();
}

void SetUiFps(const nlohmann::json& message) {
  const std::string text = FieldText(message, "value");
  std::optional<int32_t> fps = text.empty() ? kUiFpsDefault : WebView2Bridge::TryInt(text);
  if (!fps) return;
  const int32_t value = SettingLimits::Clamp(*fps, Edit("ui_fps"));
  ChangeEveryProfile([&](Profile& p) { p.cfg.ui_fps = value; });
}

void SetUiScale(const nlohmann::json& message) {
  const std::optional<float> read = TryConvert(&WebView2Bridge::ToFloat, FieldText(message, "value"));
  const float scale = read && !std::isnan(*read) ? SettingLimits::Clamp(*read, Edit("ui_scale")) : 1.0f;
  ChangeEveryProfile([&](Profile& p) { p.cfg.ui_scale = scale; });
}

void SetOverlayColors(const nlohmann::json& message) {
  const std::string accent = FieldText(message, "accent");
  const std::string bg = FieldText(message, "bg");
  const std::string text = FieldText(message, "text");
  const std::string hotkey = FieldText(message, "hotkey");
  if (g_shell_services.set_osd_overrides) g_shell_services.set_osd_overrides(accent, bg, text, hotkey);
  ApplyOsdColors();
}

// The preset the page's "index" names; nothing for a text that is no number or an index outside
// the list. The UI thread is the only writer of the list, so it is read without the lock.
std::optional<size_t> PresetIndex(const nlohmann::json& message) {
  const std::optional<int32_t> index = WebView2Bridge::TryInt(FieldText(message, "index"));
  if (!index || *index < 0 || static_cast<size_t>(*index) >= g_global_config.appearance_presets.size()) {
    return std::nullopt;
  }
  return static_cast<size_t>(*index);
}

void DeletePreset(const nlohmann::json& message) {
  const std::optional<size_t> index = PresetIndex(message);
  if (!index) return;
  // The lock is let go before the engine and the state message read the configuration: a thread
  // must never take GlobalConfig::lock while it holds it.
  WebView2Bridge::ChangeAppSetting(true, [&](GlobalConfig& g) {
    g.appearance_presets.erase(g.appearance_presets.begin() + static_cast<ptrdiff_t>(*index));
  });
}

void ExportPreset(const nlohmann::json& message) {
  const std::optional<size_t> index = PresetIndex(message);
  if (!index) return;
  const AppearancePreset& preset = g_global_config.appearance_presets[*index];
  platform::FileDialogOptions options;
  options.title = "Export Preset";
  options.filters = {{"JSON Files (*.json)", {"*.json"}}, {"All Files", {"*"}}};
  options.suggested_name = WebView2Bridge::SuggestedFileName(preset.name, ".json");
  const std::optional<std::string> path = WebView2Bridge::AskSavePath(options, "json");
  if (!path) return;
  // The dialog lets the page's messages through; the preset may have gone meanwhile.
  const std::optional<size_t> still = PresetIndex(message);
  if (!still) return;
  const AppearancePreset chosen = g_global_config.appearance_presets[*still];
  // A name that is not UTF-8 makes the JSON library refuse the text; that error ends the command.
  const std::string text = WebView2Bridge::PresetExportText(chosen);
  try {
    WebView2Bridge::WriteViaTemp(*path, text);
    g_activity_log.Add(LogLevel::Config, "Exported preset: " + chosen.name);
    ToastQueue::Success("Preset exported");
  } catch (const std::exception& e) {
    g_activity_log.Add(LogLevel::Error, std::string("Failed to export preset: ") + e.what());
    ToastQueue::Error(std::string("Export failed: ") + e.what());
  }
}

constexpr CommandRow kRows[] = {
    {"setCustomAccent", [](std::string_view, const nlohmann::json& message) { SetCustomAccent(message); }},
    {"setUseCustomAccent",
     [](std::string_view, const nlohmann::json& message) {
       const bool on = ToFlag(FieldText(message, "value"));
       ChangeProfileSetting([&](Profile& p) { p.cfg.use_custom_accent = on; });
     }},
    {"setUIOpacity",
     [](std::string_view, const nlohmann::json& message) {
       if (const auto opacity = UnitFloat(message, "value", 1.0f, Edit("ui_opacity"))) {
         ChangeProfileSetting([&](Profile& p) { p.cfg.ui_opacity = *opacity; });
       }
     }},
    {"setOverlayOpacity",
     [](std::string_view, const nlohmann::json& message) {
       if (const auto opacity = UnitFloat(message, "value", 1.0f, Edit("overlay_opacity"))) {
         ChangeProfileSetting([&](Profile& p) { p.cfg.overlay_opacity = *opacity; }, &ApplyOsdColors);
       }
     }},
    {"setTextGradient", [](std::string_view, const nlohmann::json& message) { SetTextGradient(message); }},
    {"setLastPage", [](std::string_view, const nlohmann::json& message) { SetLastPage(message); }},
    {"setStartPage",
     [](std::string_view, const nlohmann::json& message) {
       if (const auto page = WebView2Bridge::PageIndex(FieldText(message, "value"))) {
         ChangeProfileSetting([&](Profile& p) { p.cfg.start_page = *page; });
       }
     }},
    {"setRestoreLastPage",
     [](std::string_view, const nlohmann::json& message) {
       const bool on = ToFlag(FieldText(message, "value"));
       ChangeEveryProfile([&](Profile& p) { p.cfg.restore_last_page = on; });
     }},
    {"setUiFps", [](std::string_view, const nlohmann::json& message) { SetUiFps(message); }},
    {"setUIScale", [](std::string_view, const nlohmann::json& message) { SetUiScale(message); }},
    {"setOverlayColors", [](std::string_view, const nlohmann::json& message) { SetOverlayColors(message); }},
    {"deleteAppearancePreset", [](std::string_view, const nlohmann::json& message) { DeletePreset(message); }},
    {"exportAppearancePreset", [](std::string_view, const nlohmann::json& message) { ExportPreset(message); }},
};

}  // namespace

constinit const std::span<const CommandRow> kAppearanceCommands = kRows;

void HandleAppearanceCommand(std::string_view action, const nlohmann::json& message) {
  RunCommandRow(kAppearanceCommands, action, message);
}
