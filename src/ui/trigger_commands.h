#pragma once
// The trigger commands. The page owns the trigger list and evaluates most triggers itself: it
// asks for the desktop's state (evalTriggers), keeps its list in triggers.json (saveTriggers,
// getTriggers), and hands the key chords, which it cannot see in other programs, to the hotkey
// tick (setTriggerChords).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ui/command_row.h"

namespace WebView2Bridge {

inline constexpr const char* kTriggersFile = "triggers.json";
// The largest trigger list the program keeps (and reads back), in bytes.
inline constexpr uint64_t kMaxTriggersBytes = 4 * 1024 * 1024;

// Why triggers.json's content is no trigger list the page can read: "" for a JSON array of
// objects.
std::string TriggersProblem(std::string_view bytes);
// The most of a window title that goes to the page, in bytes (whole characters).
inline constexpr size_t kTriggerTitleMaxBytes = 255;

// The "triggerState" answer for the page's pixel list ("x,y" pieces separated by ";").
std::string TriggerStateMessage(std::string_view pixels);

}  // namespace WebView2Bridge

extern const std::span<const CommandRow> kTriggerCommands;
void HandleTriggerCommand(std::string_view action, const nlohmann::json& message);
