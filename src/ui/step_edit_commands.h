#pragma once
// The page's commands that add a step to a sequence and change one step: seqAddAction and
// seqEditAction. Both read the step's fields through one table, so a field is converted and
// clamped the same way whether it arrives with a new step or with an edit.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ui/command_row.h"

extern const std::span<const CommandRow> kStepEditCommands;
void HandleStepEditCommand(std::string_view action, const nlohmann::json& message);

// Every step key the two commands read, in table order ("type" first).
std::vector<std::string_view> StepEditKeys();

// The keys an edit of a step of this type reads: the keys every step takes, then its type's own.
std::vector<std::string_view> StepEditKeysOfType(uint8_t type);
