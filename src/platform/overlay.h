#pragma once
// A full-screen overlay: a borderless, always-on-top window that takes the pointer and the
// keyboard and shows a translucent veil with one selection rectangle on it (the region pick's
// surface). UI thread only.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/desktop.h"
#include "platform/user_input.h"

namespace platform {

// Pointer and key input over the overlay. Positions are in the overlay, from its top-left corner.
struct OverlayEvent {
  enum class Kind { kPress, kRelease, kMotion, kKeyPress } kind = Kind::kMotion;
  int button = 0;  // 1 left, 2 middle, 3 right
  int32_t x = 0, y = 0;
  uint32_t vk = 0;  // the key's virtual-key code (kKeyPress)
};
using OverlayHandler = std::function<void(const OverlayEvent&)>;

// What the overlay shows: the veil over everything, and the selection (filled, with an outline
// drawn inside its edge) when there is one. The whole picture is drawn at the given opacity; the
// guidance, when there is some, stands over it near the top of the area, opaque, as the picks'
// hint does.
struct OverlayScene {
  uint32_t veil_rgb = 0;  // 0xRRGGBB
  uint8_t alpha = 255;
  bool has_selection = false;
  Rect selection;  // in the overlay
  uint32_t fill_rgb = 0, outline_rgb = 0;
  int32_t outline_width = 0;
  std::string guidance;  // one line, UTF-8; empty for none
};

// Error codes of the overlay.
inline constexpr int kErrOverlayNotStarted = 30;  // the UI has not started
inline constexpr int kErrOverlayNoDisplay = 31;   // the window could not be made

// Shows an overlay over area (virtual-screen pixels) with a cross cursor, and gives it the
// keyboard focus; input over it goes to the handler. Where the screen has no compositor to blend
// a translucent window, the overlay captures the screen as it opens and draws the veil over that
// capture. 0 and *error on failure.
WindowId ShowOverlay(const Rect& area, const OverlayScene& scene, OverlayHandler handler, int* error = nullptr);
// Redraws the overlay with a new scene.
void SetOverlayScene(WindowId overlay, const OverlayScene& scene);
// Closes the overlay; its handler is not called again. Unknown ids are ignored.
void CloseOverlay(WindowId overlay);

// A pick from the screen waiting for its click: a one-line hint near the top of area (virtual-
// screen pixels), above every window. With take_input the pointer and keyboard are taken by the
// program with the crosshair cursor everywhere, so the screen shows what is asked and nothing
// under the pointer reacts to the pick's click or key; presses and keys then go to the handler,
// positions from the area's corner. Closed with CloseOverlay. 0 and *error when the pointer
// cannot be taken (another program holds it): nothing is then shown.
WindowId ShowPickHint(const Rect& area, const std::string& text, bool take_input, OverlayHandler handler,
                      int* error = nullptr);

}  // namespace platform
