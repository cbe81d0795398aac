#pragma once
// The clicks-per-second display: a small always-on-top window that clicks pass through, showing
// the current rate, the word "cps", the page's hotkey text and a bar of the rate against the
// highest rate it has seen. The main loop updates it; it draws only when something shown changed.
// UI thread only.
#include <cstdint>
#include <string>

#include "platform/desktop.h"
#include "platform/user_input.h"

namespace CpsOsd {

struct State {
  platform::WindowId window = 0;
  int32_t painted_width = 0, painted_height = 0;  // 0 x 0: not painted yet
  platform::Point last_position;
  int64_t topmost_ns = 0;  // steady time of the last move or raise above other windows
  float peak = 0.0f;       // only grows
  std::string last_key;    // what the last drawing showed
};
extern State state;

// Shows, places and paints the display, or hides it: hidden when not enabled; without
// show_always, while one of our windows is in front; while the clicker is off, when a full-screen
// program is in front. x and y are the profile's position values (osd.h).
void Update(bool enabled, bool show_always, bool clicker_running, int32_t x, int32_t y);

// Draws the display when anything shown changed since the last drawing.
void Paint(platform::WindowId window);

// Shutdown: the window goes.
void Destroy();

// Tests: back to the start state (an existing window is forgotten, not destroyed).
void Reset();

}  // namespace CpsOsd
