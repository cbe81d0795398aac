#pragma once
// The appearance commands: accent colour, opacities, text gradient, start and last page, the
// page's frame rate and scale, the displays' colours, and the saved appearance presets.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "model/appearance_preset.h"
#include "ui/command_row.h"

namespace WebView2Bridge {

// The page's index of a page name (exact, case included); nothing for a name that is not a page.
std::optional<int32_t> PageIndex(std::string_view name);

// The text of a preset's export file.
std::string PresetExportText(const AppearancePreset& preset);

}  // namespace WebView2Bridge

extern const std::span<const CommandRow> kAppearanceCommands;
void HandleAppearanceCommand(std::string_view action, const nlohmann::json& message);
