#pragma once
// The tray icon, present only while the main window is hidden to the tray, with its menu.
#include <atomic>
#include <vector>

#include "platform/tray.h"
#include "platform/window.h"

struct TrayRecord {
  std::atomic<bool> in_tray{false};     // the main window is hidden to the tray
  std::atomic<bool> icon_added{false};  // the icon is shown

  // Back to a window that was never hidden (test fixtures, between cases).
  void Reset() {
    in_tray = false;
    icon_added = false;
  }
};
extern TrayRecord g_tray;

namespace Tray {

inline constexpr int kRestore = 1001, kExit = 1002, kToggleClicker = 1003, kProfileBase = 1100;
inline constexpr size_t kMaxProfiles = 24;

// Hides the window into the tray. False (window unchanged) when the icon cannot be shown, for
// instance on a desktop without a tray host.
bool MinimizeToTray(platform::WindowId window);
void RestoreFromTray(platform::WindowId window);
// Removes the icon at shutdown.
void Remove();

// The menu as it stands now: restore, start or stop, the profiles (only with more than one, the
// first 24, the active one checked), exit.
std::vector<platform::TrayMenuItem> BuildMenu();
void OnChoose(int id);
// Gives the shown icon the menu of the moment when it has changed.
void RefreshMenu();

}  // namespace Tray
