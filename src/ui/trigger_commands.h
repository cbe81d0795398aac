#pragma once
// The trigger commands. The page owns the trigger list and evaluates most triggers itself: it
// asks for the desktop's state (evalTriggers), keeps its list in triggers.json (saveTriggers,
// getTriggers), and hands the key chords, which it cannot see in other programs, to the hotkey
// tick (setTriggerChords).
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace WebView2Bridge {

inline constexpr const char* kTriggersFile = "triggers.json";
// The most of a window title that goes to the page, in bytes (whole characters).
inline constexpr size_t kTriggerTitleMaxBytes = 255;

// The "triggerState" answer for the page's pixel list ("x,y" pieces separated by ";").
std::string TriggerStateMessage(std::string_view pixels);

}  // namespace WebView2Bridge

void HandleTriggerCommand(std::string_view action, const nlohmann::json& message);
