#pragma once
// The page's commands for the profile settings that are not outputs: hotkeys, window and start-up
// options, the clicks-per-second display, the input method, the target window, the safety limit,
// the game profiles' automatic switch, and the capture of the next key for a hotkey.
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ui/command_row.h"

extern const std::span<const CommandRow> kProfileSettingCommands;
void HandleProfileSettingCommand(std::string_view action, const nlohmann::json& message);
