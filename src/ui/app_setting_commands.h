#pragma once
// The application-wide settings commands: anti-idle, statistics, notifications, auto-run and
// auto-save, starting at login, the tray icon's opacity, the monitors of the displays, the
// sequence display and the per-window rate limits; and the two queries that answer the page with
// the monitors and the sequence display's settings.
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ui/command_row.h"

namespace WebView2Bridge {

// The answers of getMonitors and getSeqActivityOsd. UI thread.
std::string MonitorListMessage();
std::string SeqActivityOsdMessage();

}  // namespace WebView2Bridge

extern const std::span<const CommandRow> kAppSettingCommands;
void HandleAppSettingCommand(std::string_view action, const nlohmann::json& message);
