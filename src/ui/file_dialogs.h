#pragma once
// The file dialogs of the page's import and export commands: owned by the main window, one at a
// time. A dialog keeps the UI thread's messages flowing, so the page's next command can arrive
// while one waits; a second dialog command then gets nothing, as if cancelled.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window.h"

namespace WebView2Bridge {

// The chosen path; nothing when cancelled or another dialog is open. A name chosen without an
// extension gets default_extension (when given), as the dialogs of other systems add it; when a
// file of that fuller name exists, the user is asked before it is replaced, and a no shows the
// dialog again.
std::optional<std::string> AskSavePath(platform::FileDialogOptions options, std::string_view default_extension = {});
std::optional<std::string> AskSavePath(std::string title, std::vector<platform::FileFilter> filters,
                                       std::string suggested_name = {}, std::string_view default_extension = {});
std::optional<std::string> AskOpenPath(std::string title, std::vector<platform::FileFilter> filters);

}  // namespace WebView2Bridge
