#pragma once
// What the two on-screen displays share: their colours, the monitor each goes on and how an
// anchored position lands on it, the fonts, and the test for a full-screen program in front
// (which the main loop also uses to stop drawing the page). The displays themselves are
// CpsOsd (cps_osd.h) and SeqActivityOsd (seq_activity_osd.h). UI thread only.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/shared_helpers.h"
#include "platform/display_window.h"

// One display's colours, as COLORREF (0x00BBGGRR), and its opacity.
struct OsdColors {
  uint32_t bg = 0x000000;
  uint32_t accent = 0xFFFFFF;
  uint32_t text = 0xFFFFFF;
  uint8_t alpha = 220;
};

namespace Osd {

extern OsdColors cps_colors;  // the clicks-per-second display
extern OsdColors seq_colors;  // the sequence display

// The page's overrides (never saved; empty at start): colour texts, and free text shown at the
// right of the clicks-per-second display.
extern std::string text_color, bg_color, accent_color, hotkey_text;

// Recomputes both colour records from the active profile's appearance colours and overlay
// opacity, then the page's overrides.
void ApplyColors();

// The page's colours for the displays: each colour only when not empty, the hotkey text always.
// The caller then applies the colours.
void SetPageOverrides(const std::string& accent, const std::string& bg, const std::string& text,
                      const std::string& hotkey);

// "#rrggbb" (exactly seven characters, hexadecimal digits of either case) as a COLORREF.
std::optional<uint32_t> ParseColor(std::string_view text);

// True when the window in front belongs to another program and, with its frame, covers the
// whole of the monitor it lies on. Our own windows, the desktop and its panels never count.
bool IsOtherAppFullscreen();

// True when the window in front is the main window or another window of ours (a dialog).
bool OwnWindowInFront();

// True while the user picks a point, a colour or a region from the screen. The displays stand
// aside meanwhile: raised above every window each second, they would cover the pick's hint and
// the very pixels being picked.
bool PickUnderWay();

// The monitor a display goes on: the monitor named `target` when one has that name, else the
// redirect target when redirection is on, else the primary monitor. Nothing without monitors.
std::optional<MonitorInfo::Rect> PickMonitor(const std::string& target);
// The same rule over a given list.
std::optional<MonitorInfo::Rect> PickMonitorFrom(const std::vector<MonitorInfo>& monitors, const std::string& target,
                                                 bool redirect_enabled, const std::string& redirect_target);

// Where a display of width x height goes on a monitor. Values of 0 or more are offsets from the
// left (top) edge; -1000 / -1010 near edge + 16, -1001 / -1011 centred, -1002 / -1012 far edge
// - 16. Other negative values go to the near edge for the clicks-per-second display and to the
// far edge for the sequence display.
enum class OtherNegative { kNearEdge, kFarEdge };
platform::Point AnchorPoint(const MonitorInfo::Rect& monitor, int32_t x, int32_t y, int32_t width, int32_t height,
                            OtherNegative other);

// Drawing operations of a display's picture: a text whose top-left corner is (x, y), and a filled
// rectangle or ellipse.
platform::DrawOp TextOp(int32_t x, int32_t y, platform::FontId font, uint32_t color, std::string text);
platform::DrawOp FillOp(const platform::Rect& rect, uint32_t color,
                        platform::DrawOp::Kind kind = platform::DrawOp::Kind::kRect);

// The start of a display's drawing: the window takes the new size (with its rounded corners)
// when it differs from the painted one, which is then remembered, and the colours' alpha; the
// picture comes back filled with the background.
platform::DisplayPicture BeginPicture(platform::WindowId window, int32_t width, int32_t height, int32_t corner,
                                      const OsdColors& colors, int32_t& painted_width, int32_t& painted_height);

// The four display fonts (monospace at the fixed pixel heights and weights), made at start-up
// once the page host is up; and the end of both displays and their fonts at shutdown.
struct Fonts {
  platform::FontId cps_value = 0, cps_small = 0, seq_row = 0, seq_header = 0;
};
extern Fonts fonts;
void CreateFonts();
void DestroyDisplays();

// Tests: colours and overrides back to their start values (fonts and windows are left alone).
void Reset();

}  // namespace Osd
