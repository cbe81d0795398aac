#pragma once
// Reading the screen: pixels of the virtual screen, the top-level window under a point and a
// window's own content. Pixels are 32-bit values 0x00RRGGBB (bytes B, G, R, 0 in memory), rows
// from the top, in virtual-screen coordinates.
#include <cstddef>
#include <cstdint>

#include "platform/desktop.h"
#include "platform/screen.h"

namespace platform {

// A rectangle by its top-left corner and size.
struct ScreenArea {
  int32_t left = 0, top = 0, width = 0, height = 0;
  bool operator==(const ScreenArea&) const = default;
};

// The bounding rectangle of every monitor (the virtual screen of CurrentVirtualScreen); all zero
// when the display cannot be reached.
inline ScreenArea VirtualScreenArea() {
  const Rect bounds = CurrentVirtualScreen().bounds;
  return {bounds.left, bounds.top, bounds.Width(), bounds.Height()};
}

// Copies the screen rectangle (x, y, w, h) into out (w * h values, row by row). Pixels outside
// the screen read as black. False when the screen cannot be read (out is then left as it was) or
// when w or h is not positive.
bool CaptureScreen(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t* out);

// Captured pixels read where the capture left them: row r starts at pixels + r * stride. Only
// the low 24 bits are the colour; the fourth byte holds whatever a client last drew there, so a
// caller masks it (or compares channel by channel) before testing whole pixels.
struct PixelView {
  const uint32_t* pixels = nullptr;
  int32_t width = 0, height = 0;
  int32_t stride = 0;  // pixels from the start of one row to the next

  const uint32_t* Row(int32_t row) const { return pixels + static_cast<ptrdiff_t>(row) * stride; }
};

// CaptureScreen without the copy out: the view shows the pixels where the screen was read into.
// It belongs to the calling thread and stays valid until that thread's next capture (either
// call) or its end. False, with view left as it was, where CaptureScreen fails.
bool CaptureScreenView(int32_t x, int32_t y, int32_t w, int32_t h, PixelView* view);

// The top-level window whose area holds the point, topmost first; 0 when none.
WindowId TopLevelWindowAt(int32_t x, int32_t y);
// The window's rectangle on the screen (its frame included). False when it does not exist.
bool TopLevelWindowArea(WindowId window, ScreenArea* area);
// The window's own content at its whole size (width * height values, the size of
// TopLevelWindowArea): from its off-screen image where the compositor keeps one, else what is
// visible of it. Pixels the window cannot give are left as they were. False when nothing could be
// read.
bool PrintWindowContent(WindowId window, int32_t width, int32_t height, uint32_t* out);
// True when the desktop is shown through a remote session (never on X11).
bool RemoteSession();

}  // namespace platform
