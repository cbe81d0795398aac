#pragma once
// Adds the sequences of a parsed file (an array, one sequence, or {"sequences": [...]}) to the
// library as new sequences, and tells the user the outcome with toasts and log entries.
#include <nlohmann/json.hpp>

void ImportSequences(const nlohmann::json& value);
