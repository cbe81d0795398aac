#pragma once
// The page's commands that run, pause and stop sequences, remember the selected one, play one
// step on its own, and test a colour, image or text step against the live screen.
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ui/command_row.h"

extern const std::span<const CommandRow> kSeqRunCommands;
void HandleSeqRunCommand(std::string_view action, const nlohmann::json& message);
