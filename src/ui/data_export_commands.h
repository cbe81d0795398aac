#pragma once
// The page's commands for all of the user's data and for its session figures: exportAllData
// writes every profile, rule, application setting and sequence into one readable file,
// importAllData adds such a file's profiles and sequences and takes its rules and settings, and
// exportSession saves a text the page has composed.
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ui/command_row.h"

extern const std::span<const CommandRow> kDataExportCommands;
void HandleDataExportCommand(std::string_view action, const nlohmann::json& message);
