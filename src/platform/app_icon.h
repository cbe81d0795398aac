#pragma once
// The program's own icon (resources/icons), carried inside the program. UI thread only.
#include <string>

namespace platform {

// The icon's name in the desktop's icon theme: the tray item, the autostart entry and the
// launcher that scripts/run.sh installs all name it.
inline constexpr const char* kAppIconName = "tavrin";

// Makes the icon resolve by its name and gives every window of the program the icon: the PNG
// sizes and the SVG are written (when missing or changed) into the user's icon theme,
// $XDG_DATA_HOME/icons/hicolor/<size>/apps, and become the windows' default icon. False when the
// files could not be written; the windows still get the icon then.
bool InstallAppIcon();

// The folder of that icon theme ($XDG_DATA_HOME/icons), for tray hosts that look only where the
// item tells them.
std::string AppIconThemeFolder();

}  // namespace platform
