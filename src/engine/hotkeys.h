#pragma once
// The clicker's part of the program's periodic keyboard poll on the UI thread: the press
// detection that the four global hotkeys of the active profile share, the key capture's polling
// step, the clicker switch key, the profile cycle, timed auto-save and the tick count. The
// application's tick (Hotkeys::Tick) calls these in order, with the emergency stop, the
// show-window key and the sequence hotkeys, which reach the layers above the engine. Everything
// here runs on the UI thread.
#include <array>
#include <cstdint>

namespace Hotkeys {

// The last look at one key code, for the toggle, emergency, profile-cycle and show-window hotkeys.
struct EdgeEntry {
  bool down = false;
  int64_t last_fired = 0;
};

// Shared by the toggle, emergency, profile-cycle and show-window hotkeys, by key code, so two
// hotkeys on one code share one edge.
extern std::array<EdgeEntry, 256> edge_state;
extern int64_t autosave_last;
extern uint32_t autosave_count;
extern uint32_t tick_count;

// A fresh press of the key that is more than 300 ms after the last accepted one on the same
// code. Codes outside 1 to 254 are never looked at.
bool Pressed(int32_t code);

// Lets a pending key capture finish (with the Store); the press that chose a key does not also
// fire the hotkey it now belongs to.
void FinishKeyCapture();

// A press of the clicker's switch key. A switch key equal to the sequence pause key belongs to
// the pause and is not looked at.
bool TogglePressed();

// The profile-cycle key's action: switches to the next profile (with two or more) and says so.
void CycleProfile(int32_t code);

// The tick's end: timed auto-save, then the tick count (which keeps the clicks-per-second peak
// current every third tick).
void FinishTick();

// Tests: every value above back to its start.
void Reset();

}  // namespace Hotkeys
