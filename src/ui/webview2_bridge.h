#pragma once
// The host of the page: the window it lives in and the input hooks that start with it.
#include <atomic>

#include "platform/desktop.h"

namespace WebView2Bridge {

// The window given to Init (UI thread writes it once; any thread reads it).
extern std::atomic<platform::WindowId> main_window;

// Called once by start-up on the UI thread with the main window. False ends the program.
bool Init(platform::WindowId window);

// Keeps the window, clears the key tables and starts the three hook threads (each once per
// process).
void StartInputHooks(platform::WindowId window);

// Shutdown: ends the mouse-hook and activation-key hook threads and waits for them, so that no
// hook runs while the program's objects are destroyed.
void StopInputHooks();

}  // namespace WebView2Bridge
