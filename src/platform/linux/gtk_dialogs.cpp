// Message boxes and file choosers on GTK 3, modal to the owner window when one is given.
#include <stdio.h>

#include <string>

#include "platform/linux/gtk_ui.h"
#include "platform/window.h"

namespace platform {
namespace {

// Where the next file dialog opens (UI thread only).
std::string s_last_folder;

// Returns null for owner 0 and for an id with no live window; GTK then opens the dialog without a
// parent.
GtkWindow* OwnerWindow(WindowId owner) {
  GtkWidget* widget = owner ? gtk::WindowWidget(owner) : nullptr;
  return widget ? GTK_WINDOW(widget) : nullptr;
}

GtkMessageType ToMessageType(MessageBoxIcon icon) {
  switch (icon) {
    case MessageBoxIcon::kNone: return GTK_MESSAGE_OTHER;
    case MessageBoxIcon::kInfo: return GTK_MESSAGE_INFO;
    case MessageBoxIcon::kWarning: return GTK_MESSAGE_WARNING;
    case MessageBoxIcon::kError: return GTK_MESSAGE_ERROR;
    case MessageBoxIcon::kQuestion: return GTK_MESSAGE_QUESTION;
  }
  // Reached only by a value outside the enumerators, since each case above returns.
  return GTK_MESSAGE_OTHER;
}

void AddFilters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const FileFilter& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    // Patterns within one filter are alternatives: a file matching any of them is listed.
    for (const std::string& pattern : f.patterns) gtk_file_filter_add_pattern(filter, pattern.c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

// Shared body of the open and save dialogs. An empty result covers a cancelled dialog as well as a
// call off the UI thread or without a working UI, so callers can't tell these apart.
std::optional<std::string> RunChooser(const FileDialogOptions& options, bool save) {
  if (!InitUi() || !IsUiThread()) return std::nullopt;
  GtkFileChooserNative* native =
      gtk_file_chooser_native_new(options.title.c_str(), OwnerWindow(options.owner),
                                  save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  AddFilters(chooser, options.filters);
  // The folder of the last file chosen, else the user's home folder: never the program's working
  // folder, which means nothing to the user.
  const char* folder = !s_last_folder.empty() ? s_last_folder.c_str() : g_get_home_dir();
  if (folder && *folder) gtk_file_chooser_set_current_folder(chooser, folder);
  if (save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    // A suggested name makes sense only when saving, because it may name a file that does not
    // exist yet.
    if (!options.suggested_name.empty()) {
      gtk_file_chooser_set_current_name(chooser, options.suggested_name.c_str());
    }
  }
  std::optional<std::string> result;
  // This runs a nested main loop, so timers and other events are still dispatched before it
  // returns; callers must expect their state to change meanwhile.
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(native)) == GTK_RESPONSE_ACCEPT) {
    if (gchar* path = gtk_file_chooser_get_filename(chooser)) {
      result = path;
      // Only an accepted choice moves the remembered folder: after "/home/u/a.txt" the next
      // dialog, open or save, starts in "/home/u".
      if (gchar* parent = g_path_get_dirname(path)) {
        s_last_folder = parent;
        g_free(parent);
      }
      g_free(path);
    }
  }
  // The native chooser is a plain object and not a widget, so dropping our reference is what frees
  // it.
  g_object_unref(native);
  return result;
}

}  // namespace

MessageBoxResult ShowMessageBox(WindowId owner, const std::string& title, const std::string& text,
                                MessageBoxButtons buttons, MessageBoxIcon icon) {
  if (!InitUi() || !IsUiThread()) {
    // With no dialog possible, the message still reaches the terminal, and kFailed tells the
    // caller that nobody answered.
    fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
    return MessageBoxResult::kFailed;
  }
  const GtkButtonsType gtk_buttons = buttons == MessageBoxButtons::kOk         ? GTK_BUTTONS_OK
                                     : buttons == MessageBoxButtons::kOkCancel ? GTK_BUTTONS_OK_CANCEL
                                                                               : GTK_BUTTONS_YES_NO;
  // The text goes in as an argument to "%s", so a percent sign in it is shown as it is and not
  // read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(OwnerWindow(owner), GTK_DIALOG_MODAL, ToMessageType(icon), gtk_buttons,
                                             "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  const int response = gtk_dialog_run(GTK_DIALOG(dialog));
  // gtk_dialog_run leaves the dialog alive after a button press, so it has to be destroyed here.
  gtk_widget_destroy(dialog);
  switch (response) {
    case GTK_RESPONSE_OK: return MessageBoxResult::kOk;
    case GTK_RESPONSE_YES: return MessageBoxResult::kYes;
    case GTK_RESPONSE_NO: return MessageBoxResult::kNo;
    case GTK_RESPONSE_CANCEL: return MessageBoxResult::kCancel;
    // A box with only OK has one possible answer, so closing it counts as OK; the other two kinds
    // report their negative answer.
    default:
      // Closed without a button.
      return buttons == MessageBoxButtons::kOk      ? MessageBoxResult::kOk
             : buttons == MessageBoxButtons::kYesNo ? MessageBoxResult::kNo
                                                    : MessageBoxResult::kCancel;
  }
}

std::optional<std::string> ShowOpenFileDialog(const FileDialogOptions& options) { return RunChooser(options, false); }

std::optional<std::string> ShowSaveFileDialog(const FileDialogOptions& options) { return RunChooser(options, true); }

}  // namespace platform
