#pragma once
// The UI thread, the main window, message boxes and file dialogs.
//
// One thread, the UI thread, owns the windowing system: it calls InitUi, then every function of
// this header except PostToUi, PostQuit and IsUiThread. Other threads hand work to it with
// PostToUi. Window ids are opaque; 0 is no window.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.h"
#include "platform/user_input.h"

namespace platform {

// Error codes of the window facility.
inline constexpr int kErrUiNoDisplay = 10;    // the windowing system could not be started
inline constexpr int kErrUiNotStarted = 11;   // InitUi has not run (or failed)
inline constexpr int kErrUiNoWindow = 12;     // the window id is unknown or destroyed
inline constexpr int kErrUiWrongThread = 13;  // called from a thread other than the UI thread

// The index of the candidate nearest to a rectangle: the one that overlaps it most, else the one
// closest to it (the first on a tie); -1 when there are none.
int NearestRectIndex(const Rect& rect, const std::vector<Rect>& candidates);

// ---- The UI thread ----------------------------------------------------------------------------

// Makes the windowing system safe for threads that open their own display connections, and sets
// what the web view's engine reads once from the environment (which only a process without other
// threads may change). Call it first in main, before any other call of the platform layer.
void InitThreads();

// Starts the windowing system on the calling thread, which becomes the UI thread. Returns false
// with kErrUiNoDisplay when no display can be opened. A second call on the UI thread returns the
// first call's result. Numbers keep the C locale afterwards (the toolkit sets the locale from the
// environment; LC_NUMERIC is put back to "C").
bool InitUi(int* error = nullptr);

// True on the thread that ran InitUi successfully.
bool IsUiThread();

// Waits up to timeout_ms for events of the UI thread (input, window events, posted work, page
// messages; the web view's own traffic is dispatched meanwhile without ending the wait), then
// dispatches every event that is pending, without waiting again (after a wait that ran out, what
// arrived at that moment waits for the next call, which dispatches it at once). Returns true when
// PostQuit has been called (the quit is reported once, after everything pending has been
// dispatched). UI thread only.
bool WaitAndPump(int timeout_ms);

// Hands work to the UI thread; it runs during a later WaitAndPump (or any nested dialog loop), in
// the order posted. Callable from any thread. Returns false (and drops the work) when the UI
// thread has not started.
bool PostToUi(std::function<void()> work);

// Asks the UI thread's loop to end: the next WaitAndPump returns true. Callable from any thread.
void PostQuit();

// The program's own input is held back from its windows (OwnInputHold, input.h) and what of it
// was already on its way is dropped before the toolkit sees it; other programs' injected presses
// reach the windows at most one per kInjectedPressSpacingMs, none while the user's own hand is at
// work there, each with its release (injected_click_gate.h). The exception is the page's click
// test pad: while it has the keyboard focus (`focused`) the program's own keys reach the window,
// and while the pointer is also on `pad` (pixels of `window`'s client area) every click does.
// UI thread only.
void SetOwnInputPad(WindowId window, bool focused, const Rect& pad);

// ---- The main window --------------------------------------------------------------------------

struct MainWindowOptions {
  std::string title;
  int32_t width = 800, height = 600;
  std::optional<int32_t> x, y;  // both or neither; neither lets the window manager place it
  int32_t min_width = 0, min_height = 0;
  uint32_t background_rgb = 0x000000;  // 0xRRGGBB painted where nothing else draws
  bool decorated = false;              // the window draws its own frame
};

enum class ShowCommand { kHide, kShow, kMinimize, kMaximize, kRestore };

struct WindowState {
  bool visible = false;  // mapped (shown, also when minimised)
  bool minimized = false;
  bool maximized = false;
  bool focused = false;  // the window has the keyboard focus (it is the active window)
};

// Events of one window, delivered on the UI thread. Each may be empty.
struct WindowEvents {
  std::function<void()> close_requested;                  // the user or window manager asked to close;
                                                          // the window stays until DestroyWindow
  std::function<void(const Rect&)> configured;            // new position or size (frame included)
  std::function<void(const WindowState&)> state_changed;  // minimised, maximised or focus changed
};

// Button presses and pointer motion over the window (and over the web view that fills it),
// delivered before the window's content sees them.
struct PointerEvent {
  enum class Kind { kMotion, kPress, kRelease } kind = Kind::kMotion;
  int button = 0;                 // 1 left, 2 middle, 3 right (0 for motion)
  double root_x = 0, root_y = 0;  // virtual-screen position
  double x = 0, y = 0;            // position inside the window
  uint32_t time = 0;              // the event's server time, for BeginMoveDrag and BeginResizeDrag
};
// Returns true to swallow the event: the window's content never receives it.
using PointerHook = std::function<bool(const PointerEvent&)>;

// Creates the top-level window (not shown). Returns 0 with kErrUiNotStarted before InitUi.
WindowId CreateMainWindow(const MainWindowOptions& options, int* error = nullptr);
void DestroyWindow(WindowId window);
void SetWindowEvents(WindowId window, WindowEvents events);
void SetPointerHook(WindowId window, PointerHook hook);

void SetWindowTitle(WindowId window, const std::string& title);
void ShowWindow(WindowId window, ShowCommand command);
// Raises the window and asks for the keyboard focus.
void PresentWindow(WindowId window);
void SetAlwaysOnTop(WindowId window, bool on_top);
// Keeps the window off the taskbar and pagers (a window that lives in the tray).
void SetSkipTaskbar(WindowId window, bool skip);
void MoveResizeWindow(WindowId window, const Rect& rect);
// Shows the window in its normal state (neither minimised nor maximised) at rect, without raising
// it or giving it the focus. A maximised window is first given back by the window manager, which
// would otherwise put back the rectangle it had before it was maximised.
void PlaceWindowNormal(WindowId window, const Rect& rect);
// The window's rectangle on the virtual screen; false when unknown.
bool GetWindowRect(WindowId window, Rect* rect);
WindowState GetWindowState(WindowId window);

// The work area (the monitor without panels) of the monitor nearest to a rectangle (the rule of
// NearestRectIndex). False when no monitor is known.
bool WorkAreaNearest(const Rect& rect, Rect* work_area);

// Hands a press over to the window manager's own move or resize of the window.
enum class WindowEdge { kLeft, kRight, kTop, kBottom, kTopLeft, kTopRight, kBottomLeft, kBottomRight };
void BeginMoveDrag(WindowId window, const PointerEvent& press);
void BeginResizeDrag(WindowId window, WindowEdge edge, const PointerEvent& press);

enum class PointerShape { kDefault, kSizeWE, kSizeNS, kSizeNWSE, kSizeNESW };
// The cursor shown over the window and its content until changed again.
void SetWindowCursor(WindowId window, PointerShape shape);

// ---- Message boxes and file dialogs -----------------------------------------------------------

enum class MessageBoxButtons { kOk, kOkCancel, kYesNo };
enum class MessageBoxIcon { kNone, kInfo, kWarning, kError, kQuestion };
enum class MessageBoxResult { kOk, kCancel, kYes, kNo, kFailed };

// A modal message box (owner may be 0). Starts the windowing system when needed; without a display
// it writes "title: text" to standard error and returns kFailed. Closing the box without a button
// gives kCancel (kNo for yes/no, kOk for a lone OK).
MessageBoxResult ShowMessageBox(WindowId owner, const std::string& title, const std::string& text,
                                MessageBoxButtons buttons, MessageBoxIcon icon);

struct FileFilter {
  std::string name;                   // "JSON files"
  std::vector<std::string> patterns;  // "*.json"
};
struct FileDialogOptions {
  WindowId owner = 0;
  std::string title;
  std::vector<FileFilter> filters;
  std::string suggested_name;  // save dialogs only
};
// Modal file choosers. The chosen absolute path, or nothing when cancelled or no display.
// The save dialog asks before overwriting an existing file.
std::optional<std::string> ShowOpenFileDialog(const FileDialogOptions& options);
std::optional<std::string> ShowSaveFileDialog(const FileDialogOptions& options);

}  // namespace platform
