#pragma once
// On-screen display windows: small always-on-top windows that never take the focus and let every
// click through to the window below, drawn from a picture the caller composes, with the fonts
// that measure its texts. UI thread only (window.h).
//
// On X11 a display is an override-redirect popup (the window manager never sees it, so it can
// sit above a full-screen window), with an empty input shape, a rounded bounding shape, and its
// alpha as the window opacity (opaque where no compositor runs).
#include <cstdint>
#include <string>
#include <vector>

#include "platform/desktop.h"
#include "platform/user_input.h"

namespace platform {

// A font for display texts: the monospace family at a pixel height and a weight (400 regular,
// 500 medium, 700 bold). 0 is no font.
using FontId = uint32_t;

// Returns 0 when the UI thread has not started.
FontId CreateDisplayFont(int32_t pixel_height, int32_t weight);
void DeleteDisplayFont(FontId font);

struct TextExtent {
  int32_t width = 0, height = 0;
};
// The size of a UTF-8 text drawn in the font (an empty text is 0 wide and one line high).
// False for an unknown font.
bool MeasureText(FontId font, const std::string& text, TextExtent* extent);

// Colours are COLORREF values, 0x00BBGGRR, as the display colour settings hold them.
struct DrawOp {
  enum class Kind { kRect, kEllipse, kText };
  Kind kind = Kind::kRect;
  Rect rect;  // the filled shape; for a text, its top-left corner is where the text starts
  uint32_t color = 0;
  FontId font = 0;   // texts only
  std::string text;  // UTF-8
};

// One frame of a display: the background filled, then each operation in order. Texts have no
// background of their own.
struct DisplayPicture {
  int32_t width = 0, height = 0;
  uint32_t background = 0;
  std::vector<DrawOp> ops;
};

// Creates a display (not shown) at rect. Returns 0 when it cannot be created.
WindowId CreateDisplayWindow(const Rect& rect);
void DestroyDisplayWindow(WindowId display);
// Shows it without activating it; hides it.
void ShowDisplayWindow(WindowId display);
void HideDisplayWindow(WindowId display);
bool IsDisplayWindowVisible(WindowId display);
// Moves it (its size stays) and puts it above every other window.
void MoveDisplayWindowTopmost(WindowId display, Point point);
// Puts it above every other window again, where it is.
void RaiseDisplayWindow(WindowId display);
// New size; the window's shape becomes a rectangle of that size with rounded corners of the
// given ellipse (corner_width x corner_height).
void ResizeDisplayWindow(WindowId display, int32_t width, int32_t height, int32_t corner_width, int32_t corner_height);
// The whole window's opacity, 0 (invisible) to 255 (opaque).
void SetDisplayWindowAlpha(WindowId display, uint8_t alpha);
// Replaces what the window shows.
void PaintDisplayWindow(WindowId display, const DisplayPicture& picture);

}  // namespace platform
