#pragma once
// Between the files of the fake platform.
#include "platform/input.h"

namespace platform::fake {

// Back to the start state for input, processor, timers and windows.
void ResetDevices();
void ResetUi();       // fake_ui.cpp

// Back to the start state for hooks (none installed, no install error, loops not quitting).
void ResetHooks();
// Hands an inserted record to the installed hooks, flagged as injected.
void DeliverInjected(const Input& record);

// Back to the start state for key states, pointer, idle time and processes.
void ResetUserInput();

}  // namespace platform::fake
