#include "ui/file_dialogs.h"

#include <utility>

#include "ui/webview2_bridge.h"

namespace WebView2Bridge {
namespace {

platform::FileDialogOptions Options(std::string title, std::vector<platform::FileFilter> filters,
                                    std::string suggested_name) {
  platform::FileDialogOptions options;
  options.owner = main_window;
  options.title = std::move(title);
  options.filters = std::move(filters);
  options.suggested_name = std::move(suggested_name);
  return options;
}

template <class Show>
std::optional<std::string> WhileHeld(Show show) {
  if (dialog_open) return std::nullopt;
  dialog_open = true;
  std::optional<std::string> path = show();
  dialog_open = false;
  return path;
}

}  // namespace

std::optional<std::string> AskSavePath(std::string title, std::vector<platform::FileFilter> filters,
                                       std::string suggested_name, std::string_view default_extension) {
  const platform::FileDialogOptions options = Options(std::move(title), std::move(filters), std::move(suggested_name));
  std::optional<std::string> path = WhileHeld([&] { return platform::ShowSaveFileDialog(options); });
  if (path && !default_extension.empty()) {
    const size_t slash = path->rfind('/');
    const std::string_view name = std::string_view(*path).substr(slash == std::string::npos ? 0 : slash + 1);
    if (name.find('.') == std::string_view::npos) *path += "." + std::string(default_extension);
  }
  return path;
}

std::optional<std::string> AskOpenPath(std::string title, std::vector<platform::FileFilter> filters) {
  const platform::FileDialogOptions options = Options(std::move(title), std::move(filters), {});
  return WhileHeld([&] { return platform::ShowOpenFileDialog(options); });
}

}  // namespace WebView2Bridge
