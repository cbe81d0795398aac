#pragma once
// Between the files of the fake platform.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/desktop.h"
#include "platform/input.h"

namespace platform::fake {

// Back to the start state for input, processor, timers and windows.
void ResetDevices();
void ResetUi();        // fake_ui.cpp
void ResetDisplays();  // fake_display.cpp
// Back to the start state for the clipboard and the asynchronous key state.
void ResetClipboardAndKeys();
// Back to the start state for the screen, windows, recognition and system actions.
void ResetScreen();
// Notes what an injected record presses or releases in the set of what injected input holds.
void NoteHeld(std::set<uint32_t>& held, const Input& record);
// Keys that SetAsyncKeyDown or injected records hold down (fake_desktop.cpp).
bool DesktopKeyDown(uint32_t vk);

// Unicode typing (fake_typing.cpp): readies the characters of a call or a text, as the real
// layer does; whether a character has a key now; back to no spare code bound.
void ReadyToType(const std::vector<uint32_t>& characters);
bool Typeable(uint32_t character);
void ResetTyping();

bool SleepsAdvanceClock();
// Hands a finished sleep to the test's sleep observer.
void NotifySleep(int64_t nanos);

// No overlays, and overlays can be shown (fake_overlay.cpp).
void ResetOverlays();
// Back to the start state for hooks (none installed, no install error, loops not quitting).
void ResetHooks();
// Hands an inserted record to the installed hooks, flagged as injected.
void DeliverInjected(const Input& record);

// Back to the start state for the pointer, processes, other windows and HTTP.
void ResetDesktop();
// Moves the pointer as an inserted record does.
void MoveCursorBy(const Input& record);
// Back to the start state for key states, pointer, idle time and processes.
void ResetUserInput();
// What SetWindowProcess / SetProcessImage gave, looked at before the desktop's own records.
std::optional<uint32_t> UserInputWindowPid(WindowId window);
std::optional<std::string> UserInputImage(uint32_t pid);

}  // namespace platform::fake
