#pragma once
// The clicker's part of the program's periodic keyboard poll on the UI thread: the press
// detection that the four global hotkeys of the active profile share, the key capture's polling
// step, the clicker switch key, the profile cycle, timed auto-save and the tick count. The
// application's tick (Hotkeys::Tick) calls these in order, with the emergency stop, the
// show-window key and the sequence hotkeys, which reach the layers above the engine. Everything
// here runs on the UI thread.
#include <array>
#include <cstdint>

#include "engine/click_engine.h"

namespace ClickerHotkeys {

// The physical presses of one key that the hooks counted (KeyState::presses) since the hotkey
// that owns this latch last looked: a tap pressed and released between two ticks still counts,
// once. Counts from before a look in the previous tick belong to presses made while the key was
// no hotkey (or before the tick ran at all) and are passed over.
struct PressLatch {
  uint32_t seen = 0;         // the count at the last look
  uint32_t looked_tick = 0;  // tick_count + 1 at the last look; 0 = never looked
  // Whether the key was pressed since the last look. Marks the key as one a hotkey uses.
  bool Take(int32_t code);
  // Every press so far taken without being reported.
  void Drop(int32_t code);
};

// The last look at one key code, for the toggle, emergency, profile-cycle and show-window hotkeys.
struct EdgeEntry {
  bool down = false;
  int64_t last_fired = 0;
  PressLatch latch;
};

// The keys the last tick looked at: a physical press of one of them wakes the main loop, so the
// tick sees it at once instead of after the loop's longest wait. Written by the tick, read by the
// hook threads.
extern ClickEngine::KeyMask hotkey_keys;

// Shared by the toggle, emergency, profile-cycle and show-window hotkeys, by key code, so two
// hotkeys on one code share one edge.
extern std::array<EdgeEntry, 256> edge_state;
extern int64_t autosave_last;
extern uint32_t autosave_count;
extern uint32_t tick_count;

// A fresh press of the key that is more than 300 ms after the last accepted one on the same
// code: the key is down now and was not at the last look, or the hooks saw it pressed since.
// Codes outside 1 to 254 are never looked at.
bool Pressed(int32_t code);

// A key that the tick read from the display server other than through Pressed (the sequences'
// chords and pick keys), and whether it was down: marked, as Pressed marks its keys, as one a
// hotkey uses.
void MarkRead(int32_t code, bool down);

// Whether a key that the last tick read from the display server was down (UI thread only).
bool LastTickSawKeyDown();

// Lets a pending key capture finish (with the Store); the press that chose a key does not also
// fire the hotkey it now belongs to.
void FinishKeyCapture();

// The clicker's switch key, or 0 while it has the sequence pause key's code: the key is then the
// pause key's alone. Any thread.
int32_t ToggleKey();

// A press of the clicker's switch key (ToggleKey).
bool TogglePressed();

// Whether the key is one of the four global hotkeys of the active profile now: the clicker's
// switch key, the emergency key, the profile-cycle and show-window keys. Any thread.
bool IsGlobalHotkey(uint32_t code);

// A physical press of a key, seen by the hooks (hook threads). When it is the emergency key, the
// clicker and every toggled output go off and every sequence stops at once, whatever the UI
// thread is busy with; the tick then logs, toasts and tells the page as for any emergency stop.
// Nothing happens while a key capture is under way or when the clicker's switch key, which the
// tick looks at first, has the same code.
// `time` is the press's source time: the halt is counted with it (KeyState::NoteHalt).
void PhysicalPress(uint32_t code, uint32_t time = 0);

// The profile-cycle key's action: switches to the next profile (with two or more) and says so.
void CycleProfile(int32_t code);

// The tick's end: timed auto-save, the keys it looked at published for the hooks, then the tick
// count (which keeps the clicks-per-second peak current every third tick).
void FinishTick();

// Tests: every value above back to its start.
void Reset();

}  // namespace ClickerHotkeys
