#pragma once
// Adds the sequences of a parsed file (an array, one sequence, or {"sequences": [...]}) to the
// library as new sequences, and tells the user the outcome with toasts and log entries.
#include <string>

#include <nlohmann/json.hpp>

void ImportSequences(const nlohmann::json& value);

// How a failed sequence import is told: the ERROR entry "Failed to import sequences: " and the
// toast "Import failed: ", each followed by what went wrong.
void ReportImportFailure(const std::string& what);
