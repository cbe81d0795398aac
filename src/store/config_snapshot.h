#pragma once
// One copy of config.json per run, kept in the data folder's "snapshots" folder; the five
// newest are kept.
#include <filesystem>

#include "platform/timing.h"

namespace ConfigSnapshot {

inline constexpr size_t kKept = 5;

// Copies <data>/config.json to <data>/snapshots/config-YYYYMMDD-HHMMSS.json when it exists,
// then deletes the alphabetically first ".json" files of the folder until five remain. Any
// failure ends the step silently. Returns whether a copy was made.
bool TakeAndPrune(const std::filesystem::path& data_dir, const platform::LocalTime& now);

}  // namespace ConfigSnapshot
