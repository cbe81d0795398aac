#pragma once
// The save dialog that a command opens for the user's file, owned by the main window.
#include <optional>
#include <string>
#include <utility>

#include "platform/window.h"
#include "ui/webview2_bridge.h"

namespace WebView2Bridge {

// The chosen path; nothing when cancelled, and nothing at once while another command's dialog is
// open (the dialog keeps the page's messages flowing, so a second one could be asked for).
inline std::optional<std::string> AskSavePath(platform::FileDialogOptions options) {
  if (dialog_open) return std::nullopt;
  options.owner = main_window;
  dialog_open = true;
  std::optional<std::string> path = platform::ShowSaveFileDialog(options);
  dialog_open = false;
  return path;
}

}  // namespace WebView2Bridge
