#pragma once
// One copy of config.json per run, kept in the data folder's "snapshots" folder; the five
// newest are kept.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/timing.h"

namespace ConfigSnapshot {

inline constexpr size_t kKept = 5;
inline constexpr const char* kFolder = "snapshots";

// Copies <data>/config.json to <data>/snapshots/config-YYYYMMDD-HHMMSS.json when it exists,
// then deletes the alphabetically first ".json" files of the folder until five remain. Any
// failure ends the step silently. Returns whether a copy was made.
bool TakeAndPrune(const std::filesystem::path& data_dir, const platform::LocalTime& now);

// The copy of TakeAndPrune alone, for a config.json about to be replaced by a restore: the
// snapshots stay as they are until the next start prunes them. The snapshot's name, "" when none
// was made; with replace false also when a snapshot of that second exists (it may hold what an
// earlier restore of the same second replaced).
std::string Take(const std::filesystem::path& data_dir, const platform::LocalTime& now, bool replace = true);

// The names of the snapshots (regular ".json" files of the folder), newest first; an empty list
// when the folder does not exist, nothing when it cannot be listed.
std::optional<std::vector<std::string>> List(const std::filesystem::path& data_dir);

}  // namespace ConfigSnapshot
