#pragma once
// One copy of config.json per run, kept in the data folder's "snapshots" folder; the five
// newest whole copies are kept.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/timing.h"

namespace ConfigSnapshot {

inline constexpr size_t kKept = 5;
inline constexpr const char* kFolder = "snapshots";
// The largest config.json kept or restored as a snapshot, the most a backup may hold: a larger
// file is damaged, and reading it whole would cost its size in memory at every start.
inline constexpr uint64_t kMaxBytes = 200 * 1024 * 1024;

// Whether the bytes are a whole copy of a config.json the program could start from: one JSON
// object. An empty file, a copy cut short by a full disk and one with a zero-filled tail are not.
bool IsWhole(std::string_view bytes);

// Copies <data>/config.json to <data>/snapshots/config-YYYYMMDD-HHMMSS.json when it exists and is
// whole, then prunes the folder: every ".json" file that is not a whole snapshot (and what a
// killed copy left) is deleted, then the oldest whole ones until five remain. Any failure ends the
// step silently. Returns whether a copy was made.
bool TakeAndPrune(const std::filesystem::path& data_dir, const platform::LocalTime& now);

// The copy of TakeAndPrune alone, for a config.json about to be replaced by a restore: the
// snapshots stay as they are until the next start prunes them. The snapshot's name, "" when none
// was made (also for a config.json that is not whole: it is kept another way); with replace false
// also when a snapshot of that second exists (it may hold what an earlier restore of the same
// second replaced). The copy is written whole or not at all.
std::string Take(const std::filesystem::path& data_dir, const platform::LocalTime& now, bool replace = true);

// The names of the snapshots (regular, non-empty ".json" files of the folder), newest first; an
// empty list when the folder does not exist, nothing when it cannot be listed.
std::optional<std::vector<std::string>> List(const std::filesystem::path& data_dir);

}  // namespace ConfigSnapshot
