#pragma once
// The program's periodic keyboard poll on the UI thread, which the main loop runs at most every
// 16 ms, and at once when a hotkey's key goes down: the clicker's hotkeys (engine/hotkeys.h), the
// emergency stop, the show-window key and the sequence hotkeys (sequence/sequence_hotkeys.h), in
// that order. The hotkeys are read from the system's key state, so they work whether or not the
// program's window has focus.

namespace Hotkeys {

// One tick of the hotkeys. UI thread only.
void Tick();

}  // namespace Hotkeys
