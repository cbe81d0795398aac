#pragma once
// The page's commands on the outputs of the active profile: switching one on or off, its rate,
// adding, duplicating and deleting outputs, and the setters of single output options.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ui/command_row.h"

namespace WebView2Bridge {

// Every maximal run of the digits 0-9 in the text as a decimal number, in order. A run above
// 4294967295 is skipped; every other character (brackets, commas, signs, letters) only separates
// runs, so "[250, -40,x7]" gives 250, 40, 7.
std::vector<uint32_t> ParseUIntList(std::string_view text);

}  // namespace WebView2Bridge

// Runs one output command on the UI thread. Every command but addOutput addresses the output at
// "index" of the active profile's live list; an index that converts to no output does nothing.
extern const std::span<const CommandRow> kOutputCommands;
void HandleOutputCommand(std::string_view action, const nlohmann::json& message);
