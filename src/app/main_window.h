#pragma once
// The borderless main window: dragging by the top strip, resizing at the edges over the page,
// minimise and maximise requests, saving its rectangle, and the orderly end of the program when
// it goes away.
#include <atomic>
#include <cstdint>

#include "platform/window.h"
#include "ui/shell_services.h"

namespace MainWindow {

inline constexpr uint32_t kBackgroundRgb = 0x0E1218;
inline constexpr int32_t kMinWidth = 800, kMinHeight = 400;
inline constexpr int32_t kCaptionHeight = 36, kButtonAreaWidth = 138, kEdge = 8, kCorner = 20;

// Hit-test codes.
enum HitCode : int {
  kHtClient = 1,
  kHtCaption = 2,
  kHtLeft = 10,
  kHtRight = 11,
  kHtTop = 12,
  kHtTopLeft = 13,
  kHtTopRight = 14,
  kHtBottom = 15,
  kHtBottomLeft = 16,
  kHtBottomRight = 17,
};

// Written by the window's events and the main loop; read by the pointer hook.
extern std::atomic<bool> minimized;
extern std::atomic<bool> in_front;
extern std::atomic<bool> seq_running;

// The part of a width x height window under the point (x, y), in window coordinates. The top
// strip comes first: it drags the window except for the page's buttons at its right end.
int HitTest(int32_t x, int32_t y, int32_t width, int32_t height);

// The pointer hook over the page: sizing cursors on the edges, and a left press on an edge or the
// top strip hands the pointer to the window manager's resize or move (the page never sees that
// press). Everything passes through while the clicker is on, a sequence runs or the window is
// not in front.
bool ResizeHookFilter(const platform::PointerEvent& event);

// Connects the window's events (close, state, configure) and the pointer hook.
void Attach(platform::WindowId window);

// Minimise: into the tray when the profile asks for it and a tray exists, else as usual.
void Minimize();
// Maximise, or restore a maximised window.
void ToggleMaximize();

// The page's close, minimise and maximise buttons.
void OnPageRequest(WebView2Bridge::WindowRequest request);

// The end of a move or resize: the main loop calls this each pass; once the window has kept
// its rectangle for settle_ms after a change, the rectangle goes into the active profile.
void SaveSettledRect(int64_t now_ms, int64_t settle_ms = 500);

// The window goes away: the clicker stops, the window rectangle and config.json are saved, the
// tray icon is removed, the window is destroyed and the main loop told to end.
void Destroy();

// Tests: back to the start state.
void Reset();

}  // namespace MainWindow
