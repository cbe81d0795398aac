#pragma once
// What the engine's hotkey tick needs of sequence playback and the screen.

namespace SeqPlay {

// Under SeqPlay::mutex: when a run not asked to stop is paused, resumes every such run and
// returns true; otherwise pauses them all and returns false. The lock is let go between the look
// and the change.
bool PauseOrResumeAll();

// Installs the hotkey tick's hooks into playback, the physical-key table and the screen.
void InstallHotkeyHooks();

}  // namespace SeqPlay
