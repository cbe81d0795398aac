#pragma once
// Picking a colour or a position by clicking it: the next physical left press anywhere on the
// screen is swallowed and reported to the page with the colour under it. While the pick waits the
// screen says so (a crosshair everywhere and a hint at the top), and Esc or a physical right press
// cancels it: the main window comes back and nothing is reported.
//
// The press is caught on the mouse-hook thread, which keeps the left and right buttons in its
// swallow set while a pick is pending (KeyState::AddFilterButtons, the one value that thread reads)
// and hands the press over to the UI thread. The hint takes the pointer and the keyboard where it
// can, so that the click and Esc reach nothing else. The request itself is created, read and freed
// on the UI thread only.
#include <cstdint>
#include <string>

#include "platform/desktop.h"
#include "platform/hooks.h"
#include "sequence/screen_capture.h"

namespace ClickPick {

struct Request {
  bool hooked = false;
  std::string mode;  // "color" for a colour pick, anything else for a position pick
  platform::WindowId main_window = 0;
  bool restore = false;         // the main window was visible and was hidden for the pick
  platform::WindowId hint = 0;  // the hint on the screen (0 when it could not be shown)
};

// The one pending request; null when none. UI thread only.
extern Request* request;

// Replaces a pending request by a new one and installs the hook. False, with the request freed,
// when the hook cannot be installed (the mouse hook is not running).
bool Begin(const std::string& mode, platform::WindowId main_window, bool restore);

// Mouse-hook thread: takes the first physical left press of a pending pick, swallows it (true)
// and hands it to MouseProc on the UI thread.
bool MouseProcThunk(const platform::MouseHookEvent& event);

// UI thread: completes the pending pick with a press: reads the pixel, posts "pickColorCommit"
// or "pickPosCommit", brings back the main window it hid and frees the request. True when it
// completed the pick, false when the event was not one for it.
bool MouseProc(const platform::MouseHookEvent& event);

// UI thread: ends a pending pick without a result and brings back the main window it hid.
void Cancel();

// The hint's text for a pick of that mode.
std::string HintText(const std::string& mode);

// The page's pick message: type, position and the colour's channels (kClrInvalid reads as white).
std::string CommitMessage(const char* type, int32_t x, int32_t y, ScreenCapture::ColorRef color);

// Tests: frees a pending request and removes the hook.
void Reset();

}  // namespace ClickPick
