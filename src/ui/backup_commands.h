#pragma once
// The page's commands that take and give back whole settings: backupExport writes config.json,
// sequences.json and the active background into one .qmbak file, backupImport puts a backup's
// files back into the data folder; getConfigSnapshots lists the copies of config.json the program
// keeps, restoreConfigSnapshot puts one back. A restore reads every file it brings back as the
// program reads it before it writes any: one the program could not load fails the whole restore
// and the data folder stays as it was. What it replaces is kept, and what it wrote is in use at
// once.
#include <cstdint>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ui/command_row.h"

extern const std::span<const CommandRow> kBackupCommands;
void HandleBackupCommand(std::string_view action, const nlohmann::json& message);

namespace WebView2Bridge {

// The largest backup file: the largest picture (twice in base64) and room for the settings. A
// larger file is refused before it is read, and an export that would be larger is not written.
inline constexpr uint64_t kMaxBackupBytes = 200 * 1024 * 1024;

// A name a restore may join to the data folder: not empty, no "\", "/", ".." or NUL, not ".".
bool IsPlainFileName(std::string_view name);

}  // namespace WebView2Bridge
