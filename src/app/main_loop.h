#pragma once
// The UI thread's loop from the end of start-up until the main window has gone: it waits for
// events with a cadence that follows what the program is doing, then does the periodic work that
// belongs to no other thread.
#include <cstdint>

#include "app/loop_cadence.h"

namespace MainLoop {

// One pass's view of the program (clicker, keys, sequences, the window in front).
LoopCadence::PassState ReadPassState();

// Runs until the main window has been destroyed; returns then.
void Run();

// Raises the UI thread above the normal priority, as the loop does while LoopCadence::UiRaised
// holds, and records it so that the loop lets it down again (start-up, before the first pass).
void RaiseUiThread();

// A key that a hotkey uses went down: ends the loop's wait and has the pass run the hotkey tick
// whether or not 16 ms have passed. Any thread.
void WakeForHotkey();

// The 250 ms block's work: stale keys, the once-per-run snapshot, timed auto-save, the display
// colours, the sequence display, the tray menu and the outbound queue. `now_ms` is the tick count.
void Block(uint64_t now_ms);

// Hides the web view once the main window has been out of sight for 1.5 s and shows it when the
// window is back; true when it showed the web view again. `in_front`: the main window is the
// window in front; `now_ms` is the tick count.
bool HideWebViewOutOfSight(bool in_front, uint64_t now_ms);

// Tests: forget the loop's persistent state (snapshot taken, auto-save stamp).
void Reset();

}  // namespace MainLoop
