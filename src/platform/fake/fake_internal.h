#pragma once
// Between the files of the fake platform.

namespace platform::fake {

// Back to the start state for input, processor, timers and windows.
void ResetDevices();
void ResetUi();       // fake_ui.cpp

}  // namespace platform::fake
