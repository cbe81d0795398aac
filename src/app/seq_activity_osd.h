#pragma once
// The sequence display: while a sequence runs, an always-on-top window that clicks pass through
// lists the enabled sequences, the running ones first with their elapsed time. The main loop's
// 250 ms block places and paints it (Refresh). UI thread only.
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/display_window.h"

namespace SeqActivityOsd {

struct Row {
  std::string name;
  std::string trigger;  // the trigger key's name
  bool running = false;
  std::string elapsed;  // empty for idle rows
};

struct State {
  platform::WindowId window = 0;
  int32_t painted_width = 0, painted_height = 0;  // 0 x 0: not painted since the window was made
  std::string last_key;                           // what the last drawing showed
  // Where the window was last placed from, so that it moves only when these change.
  int32_t last_x = INT_MIN, last_y = INT_MIN;
  std::string last_target;
  // The size the last placement was worked out for: a window anchored to the right or bottom
  // edge moves again when its painted size differs, so that it stays whole on its monitor.
  int32_t placed_width = 0, placed_height = 0;
  int64_t topmost_ns = 0;  // steady time of the last raise above other windows
};
extern State state;

// "m:ss" below an hour, "h:mm:ss" from an hour on.
std::string FormatElapsed(int64_t ms);

// The rows shown at steady time now_ms: the enabled sequences in library order, running ones
// first, at most eight; one placeholder row "No sequences enabled" when there are none.
std::vector<Row> BuildRows(int64_t now_ms);

// A row's text: name, then trigger and elapsed time when present, joined by "  ·  ".
std::string Label(const Row& row);

// Where the window goes for the position values x and y (osd.h; other negative values go to the
// far edges), on the monitor of the sequence display's monitor setting.
platform::Point ComputePosition(int32_t x, int32_t y);

// Builds the rows and draws them when anything shown changed; shows the window.
void Paint(platform::WindowId window);

// Draws one row at y and moves y to the next row.
void PaintRow(const Row& row, int32_t& y, platform::DisplayPicture& picture);

// The main loop's step: hides the display when it is off, when one of our windows is in front
// (unless it shows always) or when no sequence runs; else creates or places it and paints it.
void Refresh();

// Shutdown: the window goes.
void Destroy();

// Tests: back to the start state (an existing window is forgotten, not destroyed).
void Reset();

}  // namespace SeqActivityOsd
