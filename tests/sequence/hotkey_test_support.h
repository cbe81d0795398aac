#pragma once
// What the hotkey tests read back: the activity log's lines and the toasts, each taken out as it
// is read.
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/activity_log.h"
#include "model/toast_queue.h"

namespace hotkey_test {

using Strings = std::vector<std::string>;

struct Seen {
  std::string text, kind;
  bool operator==(const Seen&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Seen& s) { return os << s.kind << ": " << s.text; }
using Toastlist = std::vector<Seen>;

// "<level> <text>" lines. A run's own diagnostics (several runs at once) are not the hotkeys'
// and are left out.
inline Strings Logs() {
  Strings out;
  for (const auto& e : nlohmann::json::parse(g_activity_log.ToJson())) {
    const std::string msg = e["msg"].get<std::string>();
    if (msg.rfind("DIAGNOSTIC:", 0) == 0) continue;
    out.push_back(e["cat"].get<std::string>() + " " + msg);
  }
  g_activity_log.Clear();
  return out;
}

inline Toastlist Toasts() {
  Toastlist out;
  for (const auto& t : nlohmann::json::parse(DrainToJson(g_toast_manager))) out.push_back({t["msg"], t["type"]});
  return out;
}

}  // namespace hotkey_test
