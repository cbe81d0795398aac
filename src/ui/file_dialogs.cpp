/*
 * Shows the open and save dialogs for the page's commands, one at a time. Both kinds pass through
 * WhileHeld, which guards them with the shared dialog_open flag. A save also loops through the
 * extension and replacement questions until it has a final path or the user cancels.
 */
#include "ui/file_dialogs.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "engine/input_sender.h"
#include "ui/command_frame.h"
#include "ui/webview2_bridge.h"

namespace WebView2Bridge {
namespace {

template <class Show>
std::optional<std::string> WhileHeld(Show show) {
  // Reached when a command arrives from inside the message loop of a dialog still on screen. The
  // flag stays with that first dialog.
  if (dialog_open) return std::nullopt;
  dialog_open = true;
  std::optional<std::string> path = show();
  dialog_open = false;
  return path;
}

std::string_view FileName(std::string_view path) {
  const size_t slash = path.rfind('/');
  return path.substr(slash == std::string_view::npos ? 0 : slash + 1);
}

// The dialog asked before replacing the name as typed; with the extension added it is another file,
// which the user is asked about here. No means the dialog again, with that name.
bool MayReplace(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return true;
  const std::string text = std::string(FileName(path)) + " already exists.\nDo you want to replace it?";
  return platform::ShowMessageBox(InputSender::OwnWindow(), "Confirm Save As", text,
                                  platform::MessageBoxButtons::kYesNo,
                                  platform::MessageBoxIcon::kWarning) == platform::MessageBoxResult::kYes;
}

// With "json" as the extension, "run" becomes "run.json". If that exists and the user says no, the
// dialog returns suggesting "run.json"; accepted there, it has a dot and is returned without a
// second question from here. Only the last path component is searched, so a dot in a folder's name
// does not count.
std::optional<std::string> AskUntilChosen(platform::FileDialogOptions options, std::string_view default_extension) {
  for (;;) {
    std::optional<std::string> path = platform::ShowSaveFileDialog(options);
    if (!path || default_extension.empty() || FileName(*path).find('.') != std::string_view::npos) return path;
    *path += "." + std::string(default_extension);
    if (MayReplace(*path)) return path;
    options.suggested_name = std::string(FileName(*path));
  }
}

}  // namespace

std::optional<std::string> AskSavePath(platform::FileDialogOptions options, std::string_view default_extension) {
  options.owner = InputSender::OwnWindow();
  // The guard spans the whole loop, including the replacement question and any repeated dialog.
  return WhileHeld([&] { return AskUntilChosen(std::move(options), default_extension); });
}

std::optional<std::string> AskSavePath(std::string title, std::vector<platform::FileFilter> filters,
                                       std::string suggested_name, std::string_view default_extension) {
  platform::FileDialogOptions options;
  options.title = std::move(title);
  options.filters = std::move(filters);
  options.suggested_name = std::move(suggested_name);
  return AskSavePath(std::move(options), default_extension);
}

std::optional<std::string> AskOpenPath(std::string title, std::vector<platform::FileFilter> filters) {
  platform::FileDialogOptions options;
  options.owner = InputSender::OwnWindow();
  options.title = std::move(title);
  options.filters = std::move(filters);
  return WhileHeld([&] { return platform::ShowOpenFileDialog(options); });
}

}  // namespace WebView2Bridge
