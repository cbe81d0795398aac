#pragma once
// The page's commands that carry the active profile's outputs to and from a bundle file (.qouts):
// outputExportAll writes them all, outputImportAll appends a bundle's outputs (from a file or a
// text the page sends).
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ui/command_row.h"

extern const std::span<const CommandRow> kOutputBundleCommands;
void HandleOutputBundleCommand(std::string_view action, const nlohmann::json& message);
