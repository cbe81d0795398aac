#pragma once
// The page's profile commands: switch, add, rename, duplicate and delete profiles, add, enable
// and delete game-profile rules, export profiles to a file and import them from one. Indexes are
// positions in the Store's profile list, as the state message lists them.
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ui/command_row.h"

extern const std::span<const CommandRow> kProfileCommands;
void HandleProfileCommand(std::string_view action, const nlohmann::json& message);
