#pragma once
// Between the files of the fake platform.

namespace platform::fake {

// Back to the start state for input, processor, timers and windows.
void ResetDevices();
// Back to the start state for the screen, windows, recognition and system actions.
void ResetScreen();

}  // namespace platform::fake
