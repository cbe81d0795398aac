#pragma once
// Between the files of the fake platform.

namespace platform::fake {

// Back to the start state for input, processor, timers and windows.
void ResetDevices();
// Back to the start state for the clipboard and the asynchronous key state.
void ResetClipboardAndKeys();

}  // namespace platform::fake
