#pragma once
// The notification-area (tray) icon with its menu. UI thread only (window.h).
//
// Where the desktop has no tray host the icon cannot be shown: ShowTrayIcon says so, and callers
// keep the window reachable another way.
#include <functional>
#include <string>
#include <vector>

namespace platform {

// Error codes of the tray facility.
inline constexpr int kErrNoTrayHost = 30;  // no StatusNotifier host and no XEmbed tray
inline constexpr int kErrTrayFailed = 31;  // the icon could not be created

struct TrayMenuItem {
  int id = 0;         // reported when chosen; ignored for separators and submenus
  std::string label;  // "&" marks the mnemonic, "&&" is a literal "&"
  bool separator = false;
  bool checked = false;               // shown with a check mark
  std::vector<TrayMenuItem> submenu;  // non-empty: the item opens this submenu
};

struct TrayIconOptions {
  std::string id = "tavrin";      // the icon's stable identity for the tray host
  std::string icon;               // an icon name of the theme, or an absolute image path
  std::string icon_theme_folder;  // where hosts that look only where told find the named icon
  std::string tooltip;
  std::vector<TrayMenuItem> menu;
  std::function<void(int id)> on_choose;  // a menu item was chosen (UI thread)
  // A single click on the icon (UI thread), where the tray host reports one: StatusNotifier hosts
  // call the item's Activate. With an XEmbed tray a click opens the menu instead.
  std::function<void()> on_activate;
};

// True when a tray host exists now (a StatusNotifier watcher on the session bus, or an XEmbed
// system tray on the display).
bool TrayHostAvailable();

// Shows the icon with its menu (replacing one already shown). False with kErrNoTrayHost when
// there is no tray host; nothing is shown then.
bool ShowTrayIcon(const TrayIconOptions& options, int* error = nullptr);

// Replaces the menu of the shown icon (the tray host shows the menu it was given last).
void SetTrayMenu(const std::vector<TrayMenuItem>& menu);

// Removes the icon. Safe when none is shown.
void HideTrayIcon();
bool TrayIconShown();

}  // namespace platform
