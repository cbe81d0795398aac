#pragma once
// The page's commands on the sequence list and on the order of a sequence's steps: create,
// delete, copy and rename sequences, their trigger key, settings, loop and activation modes and
// enabled flag; copy, delete and move single steps.
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ui/command_row.h"

extern const std::span<const CommandRow> kSeqListCommands;
void HandleSeqListCommand(std::string_view action, const nlohmann::json& message);
