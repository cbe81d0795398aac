/*
 * Takes the foreground window, rules out no window, the main window, the desktop and this
 * process's own windows, then compares its rectangle with the nearest monitor's; a lookup that
 * fails counts as not full-screen.
 */
#include "app/other_app_fullscreen.h"

#include <vector>

#include "app/main_window.h"
#include "platform/desktop.h"
#include "platform/screen.h"
#include "platform/window.h"

namespace Osd {

bool IsOtherAppFullscreen() {
  const platform::WindowId front = platform::ForegroundWindow();
  if (front == 0 || front == g_main_window.load()) return false;
  if (platform::IsDesktopWindow(front)) return false;
  // Our dialogs and displays are windows of their own here, not children of the main window.
  if (platform::WindowProcessId(front) == platform::CurrentProcessId()) return false;

  platform::Rect window;
  if (!platform::GetOtherWindowRect(front, &window)) return false;
  std::vector<platform::Rect> monitors;
  for (const platform::Monitor& m : platform::ListMonitors()) monitors.push_back({m.left, m.top, m.right, m.bottom});
  const int nearest = platform::NearestRectIndex(window, monitors);
  if (nearest < 0) return false;
  const platform::Rect& monitor = monitors[static_cast<size_t>(nearest)];
  // Covering is enough, an exact fit is not needed: on a 1920 x 1080 monitor at 0,0 a window from
  // -8,-8 to 1928,1088 counts, one ending at 1040 does not.
  return window.left <= monitor.left && window.top <= monitor.top && window.right >= monitor.right &&
         window.bottom >= monitor.bottom;
}

}  // namespace Osd
