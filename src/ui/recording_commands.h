#pragma once
// The page's recording commands: start the recorder for a sequence, stop it and store the steps.
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ui/command_row.h"

extern const std::span<const CommandRow> kRecordingCommands;
void HandleRecordingCommand(std::string_view action, const nlohmann::json& message);
