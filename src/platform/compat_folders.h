#pragma once
// Folders of Windows programs that run through the compatibility layer (Wine).
#include <string>

namespace platform {

// The local application-data folder of the layer's user: <prefix>/drive_c/users/<login
// name>/AppData/Local, where the prefix is $WINEPREFIX when it is an absolute path, else ~/.wine.
// Empty when that folder does not exist (or no home folder or login name is known).
std::string CompatLocalAppDataFolder();

}  // namespace platform
