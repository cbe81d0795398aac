#pragma once
// The page's recording commands: start the recorder for a sequence, stop it and store the steps.
#include <string_view>

#include <nlohmann/json.hpp>

void HandleRecordingCommand(std::string_view action, const nlohmann::json& message);
