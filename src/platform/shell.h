#pragma once
// Handing an address or a folder to the desktop's own handlers: the browser, the file manager.
#include <string>

namespace platform {

// Opens an address with the desktop's default handler for its scheme. The text reaches the
// handler as one argument and never passes through a command shell. False when no handler
// could be started.
bool OpenUri(const std::string& uri);

// Shows a folder (an absolute path) in the desktop's file manager, the same way. False when the
// path is not absolute or no handler could be started.
bool OpenFolder(const std::string& path);

}  // namespace platform
