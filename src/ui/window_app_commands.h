#pragma once
// The page's window and application commands: the clicker's start and stop, the main window's
// buttons, dragging and snapping, the clipboard, opening folders and addresses, the anti-idle
// nudge, the page's diagnostic lines, the latency check and the processor details.
#include <cstddef>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ui/command_row.h"

namespace WebView2Bridge {

// The most of a page line that goes into the diagnostic log.
inline constexpr size_t kDiagLogMaxBytes = 4096;

// "https://": the only addresses openExternal hands on, and their length limits in bytes.
inline constexpr std::string_view kHttpsPrefix = "https://";
inline constexpr size_t kExternalUrlMinBytes = 9, kExternalUrlMaxBytes = 2047;

// Whether openExternal may open a text: https, 9 to 2047 bytes, no space, tab, CR or LF.
bool AcceptableExternalUrl(std::string_view url);

}  // namespace WebView2Bridge

extern const std::span<const CommandRow> kWindowAppCommands;
void HandleWindowAppCommand(std::string_view action, const nlohmann::json& message);
