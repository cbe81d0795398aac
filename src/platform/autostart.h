#pragma once
// Starting the program when the user logs in: the desktop's autostart entry
// ($XDG_CONFIG_HOME/autostart/<name>.desktop).
#include <string>

namespace platform {

// Writes (enable) or removes (not enable) the entry that starts the running executable.
bool SetAutostartEntry(const std::string& name, bool enable);

// True when the entry exists.
bool AutostartEntryExists(const std::string& name);

// The Exec= value that starts the executable at `path`: the path quoted and escaped as the
// desktop-entry format requires, so that no character of it can add arguments or expand.
std::string DesktopExecValue(const std::string& path);

}  // namespace platform
