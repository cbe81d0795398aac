#pragma once
// The region-pick overlay: a veil over the whole virtual screen on which the user drags a
// rectangle with the left button; Esc or the right button abandons the pick. UI thread only.
#include <cstdint>
#include <functional>

#include "platform/overlay.h"
#include "ui/shell_services.h"

// The overlay's state, cleared before each pick. Points are in the overlay, whose origin is the
// corner of the area it covers.
struct RegionPickState {
  int32_t start_x = 0, start_y = 0;
  int32_t end_x = 0, end_y = 0;
  bool dragging = false;
  bool done = false;
  bool cancelled = false;
};
extern RegionPickState g_region_pick;

namespace RegionPick {

inline constexpr uint32_t kVeilRgb = 0x0F1116;     // RGB(15, 17, 22)
inline constexpr uint32_t kFillRgb = 0x4678C8;     // RGB(70, 120, 200)
inline constexpr uint32_t kOutlineRgb = 0x96C8FF;  // RGB(150, 200, 255)
inline constexpr int32_t kOutlineWidth = 2;
inline constexpr uint8_t kAlpha = 110;
// Said over the veil for as long as the pick lasts, as the position and colour picks say theirs.
inline constexpr const char* kGuidance = "Drag a rectangle to pick  \xC2\xB7  Esc or right click cancels";

// The overlay's input: follows the drag, and ends the pick on the left button's release, Esc or
// the right button.
void WndProc(const platform::OverlayEvent& event);

// What the overlay shows for a state: the veil, and the rectangle while dragging or done.
platform::OverlayScene SceneOf(const RegionPickState& state);

// Shows the overlay over the area; done runs once it has closed. False when the overlay cannot be
// shown, or one is already open. The shell's region_pick service.
bool Start(const platform::Rect& area, std::function<void(const WebView2Bridge::RegionPickOutcome&)> done);

// True while the overlay is open.
bool IsOpen();

// Tests: closes an open overlay without reporting and clears the state.
void Reset();

}  // namespace RegionPick
