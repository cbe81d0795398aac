#pragma once
// Display monitors in virtual-screen coordinates.
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct Monitor {
  std::string device;  // the system's name of the monitor (RandR monitor name on X11)
  int32_t left = 0, top = 0, right = 0, bottom = 0;  // whole rectangle, right and bottom exclusive
  bool primary = false;
};

// Every monitor of the desktop in the system's enumeration order. Empty when the display cannot
// be reached; error (when given) receives the platform's code for why (0 on success).
std::vector<Monitor> ListMonitors(int* error = nullptr);

// Error codes of the screen facility.
inline constexpr int kErrNoDisplay = 1;      // no display connection could be opened
inline constexpr int kErrNoExtension = 2;    // the display lacks the extension that is needed

}  // namespace platform
