// The table of bounds drives the page's commands: a value sent past either end of a row's command
// range is stored as the command brings it in and the profile's repair then keeps it, which is
// what the page shows a user who typed it (tests/contract/setting_limits.json).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "model/global_config.h"
#include "model/setting_limits.h"
#include "seq_command_fixture.h"

namespace {

using nlohmann::json;
using SettingLimits::Limit;
using testing_support::SeqCommandTest;

// The command that sets each row's number, as the page sends it; "#" stands for the value.
const std::map<std::string, std::string> kCommands = {
    {"drift_percent", R"({"action":"setOutputDriftPercent","index":"0","value":"#"})"},
    {"offset_ms", R"({"action":"setOutputOffsetMs","index":"0","value":"#"})"},
    {"multi_click_gap_us", R"({"action":"setOutputMultiClickGap","index":"0","value":"#"})"},
    {"drag_reinject_us", R"({"action":"setOutputDragReinject","index":"0","value":"#"})"},
    {"scroll_amount", R"({"action":"setOutputScrollAmount","index":"0","value":"#"})"},
    {"chord_modifier", R"({"action":"setOutputChordModifier","index":"0","value":"#"})"},
    {"micro_drift_pixels", R"({"action":"setOutputMicroDrift","index":"0","enabled":"true","pixels":"#"})"},
    {"hold_duration_min_us", R"({"action":"setOutputVariableHold","index":"0","enabled":"true","minUs":"#"})"},
    {"hold_duration_max_us", R"({"action":"setOutputVariableHold","index":"0","enabled":"true","maxUs":"#"})"},
    {"adaptive_cps_min", R"({"action":"setOutputAdaptiveCPS","index":"0","enabled":"true","min":"#"})"},
    {"adaptive_cps_max", R"({"action":"setOutputAdaptiveCPS","index":"0","enabled":"true","max":"#"})"},
    {"region_guard.w", R"({"action":"setOutputRegionGuard","index":"0","enabled":"true","w":"#"})"},
    {"region_guard.h", R"({"action":"setOutputRegionGuard","index":"0","enabled":"true","h":"#"})"},
    {"idle_trigger.delay_ms", R"({"action":"setOutputIdleTrigger","index":"0","enabled":"true","delay_ms":"#"})"},
    {"auto_save_interval", R"({"action":"setAutoSaveInterval","value":"#"})"},
    {"anti_afk_interval_ms", R"({"action":"setAntiAfk","field":"interval_ms","value":"#"})"},
    {"anti_afk_nudge_px", R"({"action":"setAntiAfk","field":"nudge_px","value":"#"})"},
    {"icon_opacity", R"({"action":"setIconOpacity","value":"#"})"},
    {"window_cps_rules.max_cps", R"({"action":"addWindowCpsRule","pattern":"game","max_cps":"#"})"},
    {"ui_scale", R"({"action":"setUIScale","value":"#"})"},
    {"bg_image_opacity", R"({"action":"setBgOpacity","value":"#"})"},
    {"ui_opacity", R"({"action":"setUIOpacity","value":"#"})"},
    {"overlay_opacity", R"({"action":"setOverlayOpacity","value":"#"})"},
    {"ui_fps", R"({"action":"setUiFps","value":"#"})"},
    {"custom_accent_r", R"({"action":"setCustomAccent","r":"#"})"},
    {"custom_accent_g", R"({"action":"setCustomAccent","g":"#"})"},
    {"custom_accent_b", R"({"action":"setCustomAccent","b":"#"})"},
    {"max_total_cps", R"({"action":"setSafetyLimit","max":"#"})"},
};

std::string NumberText(double value) {
  const auto whole = static_cast<long long>(value);
  return static_cast<double>(whole) == value ? std::to_string(whole) : json(value).dump();
}

// The stored value of a row, read from the record that holds it.
double StoredValue(std::span<const Limit> table, const Limit& row) {
  const Profile profile = Store::instance->CopyCurrentProfile();
  json record;
  if (table.data() == SettingLimits::kOutputLimits) {
    record = profile.cfg.outputs.at(0).ToJson();
  } else if (row.key == "max_total_cps") {
    record = profile.ToJson();
  } else if (const json global = g_global_config.ToJson(); global.contains(row.key.substr(0, row.key.find('.')))) {
    record = global;
  } else {
    record = profile.cfg.ToJson();
  }
  const size_t dot = row.key.find('.');
  if (dot == std::string_view::npos) return record.at(std::string(row.key)).get<double>();
  json inner = record.at(std::string(row.key.substr(0, dot)));
  if (inner.is_array()) inner = inner.back();
  return inner.at(std::string(row.key.substr(dot + 1))).get<double>();
}

class SettingLimitsCommands : public SeqCommandTest {
 protected:
  void SetUp() override {
    SeqCommandTest::SetUp();
    // Committed once, the profile holds the output its repair gives it.
    Store::instance->UpdateCurrentProfile(Store::instance->CopyCurrentProfile());
  }
};

TEST_F(SettingLimitsCommands, EveryCommandKeepsItsNumberInTheTablesRanges) {
  std::set<std::string> used;
  for (const std::span<const Limit> table :
       {std::span<const Limit>(SettingLimits::kOutputLimits), std::span<const Limit>(SettingLimits::kSettingLimits)}) {
    for (const Limit& row : table) {
      const bool bounded = std::isfinite(row.setter.min) || std::isfinite(row.setter.max);
      // A rate is a decimal number the command cuts to a whole one (its own tests); the others
      // are whole numbers or fractions.
      if (!bounded || row.key == "cps") continue;
      const auto command = kCommands.find(std::string(row.key));
      ASSERT_NE(command, kCommands.end()) << row.key << " has bounds for its command but no command here";
      used.insert(command->first);
      const bool fractional = row.field.min == SettingLimits::kFloat.min;
      const double step = fractional ? 0.25 : 1;
      for (const double sent : {row.setter.min - step, row.setter.max + step}) {
        if (!std::isfinite(sent)) continue;
        std::string message = command->second;
        message.replace(message.find('#'), 1, NumberText(sent));
        // The repair raises a field that follows another to that one's value first.
        const double floor =
            row.at_least.empty() ? -SettingLimits::kNone : StoredValue(table, SettingLimits::Output(row.at_least));
        Send(message);
        const double brought = std::max(std::clamp(sent, row.setter.min, row.setter.max), floor);
        const double kept = std::clamp(brought, row.reader.min, row.reader.max);
        EXPECT_FLOAT_EQ(StoredValue(table, row), kept) << message;
      }
    }
  }
  EXPECT_EQ(used.size(), kCommands.size()) << "a command above names no bounded row";
}

}  // namespace
