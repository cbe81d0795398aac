/*
 * Shows and removes the tray icon, builds its menu and carries out what the user picks from it.
 * MinimizeToTray puts up the icon with a fresh menu and then hides the window; RestoreFromTray
 * undoes both. OnChoose maps an item's id to an action on the window, the click engine or the page
 * bridge. RefreshMenu rebuilds the menu and hands it over only when it differs from the copy kept
 * in ShownMenu.
 */
#include "app/tray.h"

#include "app/main_window.h"
#include "engine/click_engine.h"
#include "engine/input_sender.h"
#include "platform/app_icon.h"
#include "store/store.h"
#include "ui/webview2_bridge.h"

TrayRecord g_tray;

namespace Tray {
namespace {

// The menu last given to the icon (UI thread only).
std::vector<platform::TrayMenuItem>& ShownMenu() {
  // Allocated once and never deleted, so no static destructor takes the list away while the
  // process exits.
  static auto* menu = new std::vector<platform::TrayMenuItem>;
  return *menu;
}

// Compares in order and descends into submenus, so a renamed profile or a check mark that moved
// inside the Profiles entry counts as a change.
bool SameMenu(const std::vector<platform::TrayMenuItem>& a, const std::vector<platform::TrayMenuItem>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].id != b[i].id || a[i].label != b[i].label || a[i].separator != b[i].separator ||
        a[i].checked != b[i].checked || !SameMenu(a[i].submenu, b[i].submenu)) {
      return false;
    }
  }
  return true;
}

platform::TrayMenuItem Item(int id, std::string label) {
  platform::TrayMenuItem item;
  item.id = id;
  item.label = std::move(label);
  return item;
}

platform::TrayMenuItem Separator() {
  platform::TrayMenuItem item;
  item.separator = true;
  return item;
}

}  // namespace

std::vector<platform::TrayMenuItem> BuildMenu() {
  std::vector<platform::TrayMenuItem> menu;
  menu.push_back(Item(kRestore, "&Restore"));
  menu.push_back(Separator());
  menu.push_back(Item(kToggleClicker, ClickEngine::running ? "Stop &Macro" : "Start &Macro"));
  if (Store::instance) {
    const std::vector<ProfileSummary> profiles = Store::instance->ProfileSummaries();
    const uint64_t current = Store::instance->CurrentIndex();
    if (profiles.size() > 1) {
      platform::TrayMenuItem sub = Item(0, "&Profiles");
      // The id carries the profile's index: the third profile gets 1102, and OnChoose subtracts
      // kProfileBase to get 2 back. With 24 profiles at most, the ids end at 1123.
      for (size_t i = 0; i < profiles.size() && i < kMaxProfiles; ++i) {
        platform::TrayMenuItem entry = Item(kProfileBase + static_cast<int>(i), profiles[i].name);
        entry.checked = i == current;
        sub.submenu.push_back(std::move(entry));
      }
      menu.push_back(std::move(sub));
    }
  }
  menu.push_back(Separator());
  menu.push_back(Item(kExit, "E&xit"));
  return menu;
}

bool MinimizeToTray(platform::WindowId window) {
  if (g_tray.icon_added) {
    platform::HideTrayIcon();
    g_tray.icon_added = false;
  }
  platform::TrayIconOptions options;
  options.icon = platform::kAppIconName;
  options.icon_theme_folder = platform::AppIconThemeFolder();
  options.tooltip = "Tavrin";
  options.menu = BuildMenu();
  options.on_choose = OnChoose;
  // A single click on the icon restores, as the menu's Restore does.
  options.on_activate = [] { RestoreFromTray(InputSender::OwnWindow()); };
  // The window is hidden only once the icon is up; in the reverse order a failure here would leave
  // a hidden window with no icon to bring it back.
  if (!platform::ShowTrayIcon(options)) return false;
  ShownMenu() = options.menu;
  g_tray.icon_added = true;
  g_tray.in_tray = true;
  platform::ShowWindow(window, platform::ShowCommand::kHide);
  platform::SetSkipTaskbar(window, true);
  return true;
}

void RestoreFromTray(platform::WindowId window) {
  Remove();
  platform::SetSkipTaskbar(window, false);
  platform::ShowWindow(window, platform::ShowCommand::kShow);
  platform::ShowWindow(window, platform::ShowCommand::kRestore);
  platform::PresentWindow(window);
}

void Remove() {
  if (g_tray.icon_added) platform::HideTrayIcon();
  g_tray.icon_added = false;
  g_tray.in_tray = false;
}

void OnChoose(int id) {
  if (id == kRestore) {
    RestoreFromTray(InputSender::OwnWindow());
  } else if (id == kToggleClicker) {
    ClickEngine::SetRunning(!ClickEngine::running, ClickEngine::RunSource::kTray);
    // SetRunning does not touch the tray menu, so the Start or Stop label is brought up to date
    // here.
    RefreshMenu();
  } else if (id == kExit) {
    MainWindow::Destroy();
  } else if (id >= kProfileBase && id < kProfileBase + static_cast<int>(kMaxProfiles)) {
    // Exactly what the page sends for a switch, so both take the one path.
    WebView2Bridge::OnWebMessage(R"({"action":"switchProfile","index":")" + std::to_string(id - kProfileBase) + "\"}");
    RefreshMenu();
  }
}

void RefreshMenu() {
  // Without an icon there is nothing to update, and MinimizeToTray builds a new menu anyway.
  if (!g_tray.icon_added) return;
  std::vector<platform::TrayMenuItem> menu = BuildMenu();
  if (SameMenu(menu, ShownMenu())) return;
  platform::SetTrayMenu(menu);
  ShownMenu() = std::move(menu);
}

}  // namespace Tray
