#pragma once
// Answers the program's GTK file dialogs from a test's own thread, as a person would fill them in:
// the folder and name typed into a save dialog, the file chosen in an open dialog, then accept.
// The dialog runs on the UI thread, so every look at it is posted there.
#include <filesystem>
#include <optional>
#include <string>

namespace testing_support {

struct DialogSeen {
  std::string title;
  std::string name;    // the name the dialog proposes (save dialogs)
  std::string folder;  // the folder it opened in
  bool saving = false;
};

// Finds the program's visible file dialog (waiting up to 15 s for it), notes what it shows, fills
// in the file and accepts it; nothing when no dialog came up.
std::optional<DialogSeen> AnswerFileDialog(const std::filesystem::path& file);

// Finds the program's visible file dialog (waiting up to 15 s for it) and, once its folder has
// loaded, cancels it as the Cancel button does; false when no dialog came up.
bool CancelFileDialog();

}  // namespace testing_support
