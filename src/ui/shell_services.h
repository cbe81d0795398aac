#pragma once
// What the page's commands need of the application shell, which sits above the UI host. The
// application's start-up fills these once; an unset member is a service that is absent and does
// nothing. Tests leave them unset or set stand-ins.
#include <functional>
#include <string>

namespace WebView2Bridge {

// What the page asks of the main window itself.
enum class WindowRequest { kClose, kMinimize, kMaximize };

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
};

// Never destroyed, like the other services.
inline ShellServices& g_shell_services = *new ShellServices;
