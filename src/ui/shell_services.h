#pragma once
// What the page's commands need of the application shell, which sits above the UI host. The
// application's start-up fills these once; an unset member is a service that is absent and does
// nothing. Tests leave them unset or set stand-ins.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/user_input.h"

namespace WebView2Bridge {

// What the page asks of the main window itself.
enum class WindowRequest { kClose, kMinimize, kMaximize };

// How a region pick ended: the points where the left button went down and came up, in the
// overlay's own coordinates (its origin is the corner of the area it covered), or cancelled.
struct RegionPickOutcome {
  int32_t start_x = 0, start_y = 0, end_x = 0, end_y = 0;
  bool cancelled = false;
};

}  // namespace WebView2Bridge

struct ShellServices {
  // Carries out a request of the page on the main window (the shell owns its tray and shutdown
  // behaviour). UI thread.
  std::function<void(WebView2Bridge::WindowRequest request)> window_request;
  // Recomputes the on-screen displays' colours from the active profile and the page's overrides.
  std::function<void()> apply_osd_colors;
  // The page's overrides of the displays' colours (each colour only when not empty) and their
  // hotkey text (always); not saved. The caller applies the colours afterwards.
  std::function<void(const std::string& accent, const std::string& bg, const std::string& text,
                     const std::string& hotkey)>
      set_osd_overrides;
  // Shows the region-pick overlay over an area of the virtual screen and returns at once; done
  // runs on the UI thread once the overlay has closed. False when the overlay could not be shown
  // (done never runs). UI thread.
  std::function<bool(const platform::Rect& area, std::function<void(const WebView2Bridge::RegionPickOutcome&)> done)>
      region_pick;
  // Adds (true) or removes the entry that starts the program at login; true on success. The
  // commands store the setting whether or not it succeeds.
  std::function<bool(bool enable)> set_autostart;
};

// Never destroyed, like the other services.
inline ShellServices& g_shell_services = *new ShellServices;
