#pragma once
// The statistics, log and reset commands: the page's long-term statistics mirrored in stats.json,
// the live click statistics' reset, an immediate save, clearing and downloading the activity log,
// and the active profile's settings back to their defaults.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ui/command_row.h"

namespace WebView2Bridge {

inline constexpr const char* kStatsFile = "stats.json";

// The largest stats.json the program reads back, in bytes.
inline constexpr uint64_t kMaxStatsBytes = 1024 * 1024;

// Why a stats.json text is not one the program wrote: "" for a JSON object whose keys of the
// file hold their kinds (numbers, or strings for the day texts).
std::string StatsProblem(std::string_view bytes);

// The text of stats.json for a saveStats message: one line, keys in the file's order. Nothing
// when a number field is not a JSON number (the text would not read back).
std::optional<std::string> StatsText(const nlohmann::json& message);

}  // namespace WebView2Bridge

extern const std::span<const CommandRow> kStatsLogCommands;
void HandleStatsLogCommand(std::string_view action, const nlohmann::json& message);
