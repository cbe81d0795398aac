// The table of bounds drives the readers: every number of an output and of the settings that the
// table bounds is brought to each end of its range when a file holds a value past it, whichever
// record reads it.
#include "model/setting_limits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/global_config.h"
#include "model/output.h"
#include "model/profile_settings.h"

namespace {

using nlohmann::json;
using SettingLimits::Limit;
using SettingLimits::Range;

// {"key": value}, or {"record": {"key": value}} for a field of a sub-record, or of the first
// element of a list of records.
json Holding(std::string_view key, double value, bool list) {
  const size_t dot = key.find('.');
  const json number = value;
  if (dot == std::string_view::npos) return json{{std::string(key), number}};
  const json inner = {{std::string(key.substr(dot + 1)), number}};
  return json{{std::string(key.substr(0, dot)), list ? json::array({inner}) : inner}};
}

double Read(const json& written, std::string_view key) {
  const size_t dot = key.find('.');
  if (dot == std::string_view::npos) return written.at(std::string(key)).get<double>();
  json inner = written.at(std::string(key.substr(0, dot)));
  if (inner.is_array()) inner = inner.at(0);
  return inner.at(std::string(key.substr(dot + 1))).get<double>();
}

// Values past each end of the reader's range that the field's type can hold; none for an end
// the reader leaves to the type.
std::vector<std::pair<double, double>> PastEachEnd(const Limit& row) {
  const bool fractional = row.field.min == SettingLimits::kFloat.min;
  const double step = fractional ? 0.05 : 1;
  std::vector<std::pair<double, double>> cases;
  if (row.reader.min > row.field.min) cases.push_back({row.reader.min - step, row.reader.min});
  if (row.reader.max < row.field.max) cases.push_back({row.reader.max + step, row.reader.max});
  return cases;
}

TEST(SettingLimits, TheOutputReaderKeepsEveryNumberInTheTablesRange) {
  int checked = 0;
  for (const Limit& row : SettingLimits::kOutputLimits) {
    for (const auto& [stored, kept] : PastEachEnd(row)) {
      const Output o = Output::FromJson(Holding(row.key, stored, false));
      EXPECT_FLOAT_EQ(Read(o.ToJson(), row.key), kept) << row.key << " stored as " << stored;
      ++checked;
    }
  }
  EXPECT_GT(checked, 30);
}

TEST(SettingLimits, TheSettingsReadersKeepEveryNumberInTheTablesRange) {
  const json global = GlobalConfig().ToJson();
  const json profile = ProfileSettings().ToJson();
  int checked = 0;
  for (const Limit& row : SettingLimits::kSettingLimits) {
    const std::string record(row.key.substr(0, row.key.find('.')));
    for (const auto& [stored, kept] : PastEachEnd(row)) {
      if (global.contains(record)) {
        GlobalConfig g;
        g.FromJson(Holding(row.key, stored, true));
        EXPECT_FLOAT_EQ(Read(g.ToJson(), row.key), kept) << row.key << " stored as " << stored;
      } else {
        ASSERT_TRUE(profile.contains(record)) << row.key << " is read by no settings record";
        const ProfileSettings s = ProfileSettings::FromJson(Holding(row.key, stored, false));
        EXPECT_FLOAT_EQ(Read(s.ToJson(), row.key), kept) << row.key << " stored as " << stored;
      }
      ++checked;
    }
  }
  EXPECT_GT(checked, 20);
}

// The repair keeps a field at least at another's value before its own bounds apply.
TEST(SettingLimits, TheRepairRaisesAFieldToTheOneItFollows) {
  for (const Limit& row : SettingLimits::kOutputLimits) {
    if (row.at_least.empty()) continue;
    const Limit& floor = SettingLimits::Output(row.at_least);
    const double low = floor.reader.max - 1;
    json holding = Holding(floor.key, low, false);
    holding.merge_patch(Holding(row.key, low - 5, false));
    const Output o = Output::FromJson(holding);
    EXPECT_EQ(Read(o.ToJson(), row.key), low) << row.key << " follows " << row.at_least;
  }
}

// The page lets a value through when every range holds it: no row may keep apart what its reader
// and its command allow.
TEST(SettingLimits, TheReaderAndTheCommandOfEveryRowOverlap) {
  for (const std::span<const Limit> table :
       {std::span<const Limit>(SettingLimits::kOutputLimits), std::span<const Limit>(SettingLimits::kSettingLimits)}) {
    for (const Limit& row : table) {
      const double low = std::max({row.field.min, row.reader.min, row.setter.min});
      const double high = std::min({row.field.max, row.reader.max, row.setter.max});
      EXPECT_LE(low, high) << row.key;
    }
  }
}

}  // namespace
