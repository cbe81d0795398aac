#pragma once
// Top-level windows of the desktop, as opaque ids.
#include <cstdint>
#include <optional>

#include "platform/user_input.h"

namespace platform {

// The system's id of a top-level window; 0 is none.
using WindowId = uint64_t;

// The window in front: the window manager's active window, or the input focus where no window
// manager runs. Asked on the calling thread's own connection; 0 when unknown.
WindowId ForegroundWindow();

// The window in front for a thread that needs it before each of its sends and must not wait for
// the display server: from StartForegroundWatch on, the platform follows the window manager's
// announcements of its active window, and WatchedForegroundWindow reads the latest without any
// call to the server (a change is known once the announcement has come and been read, a moment
// after it). Nothing while it is not known: no watch, no display, or no window manager that
// announces its active window; the caller asks ForegroundWindow then. StopForegroundWatch ends
// the watch. One watch per process, started and stopped by one thread.
void StartForegroundWatch();
void StopForegroundWatch();
std::optional<WindowId> WatchedForegroundWindow();

}  // namespace platform

// Other programs' top-level windows (the window manager's client list).
#include <string>
#include <vector>

namespace platform {

// Every managed top-level window, oldest first; empty without a window manager.
std::vector<WindowId> TopLevelWindows();
// What window triggers look at: the title of the window in front (empty when none is), and the
// titles of the top-level windows on the desktop from the top of the stack down, minimised ones
// included and withdrawn ones not (a title may be empty). UTF-8, uncut. Asked on the calling
// thread's own connection; without a window manager the window in front is the top-level window
// that holds the input focus, and the desktop's windows are the root's viewable children.
struct WindowTitles {
  std::string foreground;
  std::vector<std::string> stacked;
};
WindowTitles ReadWindowTitles();
// Whether the id still names a window.
bool IsWindow(WindowId window);
// Shown on the desktop: mapped, or minimised (a minimised window still counts as visible).
bool IsWindowVisible(WindowId window);
bool IsWindowMinimized(WindowId window);
// The window's title as UTF-8 (its _NET_WM_NAME, else its plain name); empty when it has none.
std::string WindowTitle(WindowId window);
// The id of the process that owns the window; 0 when unknown.
uint32_t WindowProcessId(WindowId window);

enum class OtherWindowCommand { Minimize, Maximize, Restore };
// Asks the window manager to change the window's state; false when the request could not be
// sent. Restore un-minimises and un-maximises.
bool ShowOtherWindow(WindowId window, OtherWindowCommand command);
// Asks the window to close itself (the program may ask the user first).
bool CloseWindow(WindowId window);
// Asks the window manager to raise the window and give it the focus.
bool ActivateWindow(WindowId window);

// Where the window's content lies on the virtual screen (without the window manager's frame);
// false when the window is gone or cannot be read.
bool GetOtherWindowRect(WindowId window, Rect* rect);
// The same with the window manager's frame around it (title bar and borders), as the window
// covers the screen; without a frame the two are equal.
bool GetOtherWindowFrameRect(WindowId window, Rect* rect);
// True for the desktop itself rather than an application: the root window, or a window that the
// desktop environment marks as its desktop or a panel.
bool IsDesktopWindow(WindowId window);
// This process's id, as WindowProcessId reports the owners of windows.
uint32_t CurrentProcessId();
// Whether the window shown at the point (virtual-screen pixels), the innermost one there, is one
// of this process's own. Asked on the calling thread's own connection; false when unknown.
bool PointOnOwnWindow(int32_t x, int32_t y);
// Whether the window in front is one of this process's own.
bool ForegroundIsOwnWindow();

}  // namespace platform
