#pragma once
// Display monitors, and the virtual screen they make up, in virtual-screen coordinates.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/user_input.h"

namespace platform {

struct Monitor {
  std::string device;                                // the system's name of the monitor (RandR monitor name on X11)
  int32_t left = 0, top = 0, right = 0, bottom = 0;  // whole rectangle, right and bottom exclusive
  bool primary = false;
};

// Every monitor of the desktop in the system's enumeration order. Empty when the display cannot
// be reached; error (when given) receives the platform's code for why (0 on success). The list
// may be kept by the platform until the system reports a change of the monitors.
std::vector<Monitor> ListMonitors(int* error = nullptr);

// The desktop as absolute pointer moves address it, in virtual-screen pixels. The virtual screen
// bounds every monitor; the primary monitor is the one marked primary, else the first. A mouse
// record with MOUSEEVENTF_ABSOLUTE spans 0..65535 over the primary monitor, and with
// MOUSEEVENTF_VIRTUALDESK as well over the virtual screen. All zero when there is no monitor.
struct VirtualScreen {
  Rect bounds;
  Rect primary;
};

// The description of these monitors.
VirtualScreen DescribeVirtualScreen(const std::vector<Monitor>& monitors);

// The current description, as both the builders of absolute moves and the injection of them
// read it. It is kept between calls, so that a move costs no question to the display, and read
// again when the monitors change. (On X11 each thread keeps it for its own connection and reads
// it again when RandR or the root window report a change, and once a second in any case: a
// monitor that goes with the client that made it goes without a word.) When no monitor can be
// listed but the display answers, the whole screen is the one monitor.
VirtualScreen CurrentVirtualScreen();

// The pixel of [low, high) that an absolute coordinate names: 0 is low and 65535 is high - 1,
// rounded to the nearest.
int32_t PixelOfAbsolute(int32_t value, int32_t low, int32_t high);

// Error codes of the screen facility.
inline constexpr int kErrNoDisplay = 1;    // no display connection could be opened
inline constexpr int kErrNoExtension = 2;  // the display lacks the extension that is needed

}  // namespace platform
