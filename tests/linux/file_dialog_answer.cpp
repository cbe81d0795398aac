#include "file_dialog_answer.h"

#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <utility>

#include <gtk/gtk.h>

#include "platform/window.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Accepts the dialog when it shows the file as chosen; tries again on later passes of the
// UI loop while the folder loads.
void AcceptOnceSelected(GtkDialog* dialog, const fs::path& file, int tries) {
  gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
  const bool ready = chosen && file == chosen;
  g_free(chosen);
  if (ready || tries <= 0) {
    gtk_dialog_response(dialog, GTK_RESPONSE_ACCEPT);
    return;
  }
  g_object_ref(dialog);
  g_timeout_add(
      50,
      +[](gpointer data) -> gboolean {
        auto* d = static_cast<std::pair<GtkDialog*, std::pair<fs::path, int>>*>(data);
        AcceptOnceSelected(d->first, d->second.first, d->second.second);
        g_object_unref(d->first);
        delete d;
        return G_SOURCE_REMOVE;
      },
      new std::pair<GtkDialog*, std::pair<fs::path, int>>(dialog, {file, tries - 1}));
}

// On the UI thread: the visible file dialog answered, or nothing when none is up yet.
std::optional<DialogSeen> AnswerVisibleDialog(const fs::path& file) {
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* dialog = nullptr;
  for (GList* w = windows; w; w = w->next) {
    GtkWidget* widget = GTK_WIDGET(w->data);
    if (GTK_IS_FILE_CHOOSER_DIALOG(widget) && gtk_widget_get_visible(widget)) dialog = widget;
  }
  g_list_free(windows);
  if (!dialog) return std::nullopt;
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  DialogSeen what;
  what.title = gtk_window_get_title(GTK_WINDOW(dialog)) ? gtk_window_get_title(GTK_WINDOW(dialog)) : "";
  what.saving = gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SAVE;
  if (gchar* folder = gtk_file_chooser_get_current_folder(chooser)) {
    what.folder = folder;
    g_free(folder);
  }
  // Until its folder is set the dialog is not ready for an answer; asked again on a later pass.
  if (what.folder.empty()) return std::nullopt;
  // GTK's path bar looks up each folder's icon as the dialog opens; a folder changed while those
  // lookups are under way can trip its assertion and end the program (it needs a hand far quicker
  // than a person's). The dialog is left to settle first.
  static GtkWidget* s_seen = nullptr;
  static std::chrono::steady_clock::time_point s_seen_at;
  const auto now = std::chrono::steady_clock::now();
  if (s_seen != dialog) {
    s_seen = dialog;
    s_seen_at = now;
  }
  if (now - s_seen_at < 600ms) return std::nullopt;
  s_seen = nullptr;
  if (what.saving) {
    if (gchar* name = gtk_file_chooser_get_current_name(chooser)) {
      what.name = name;
      g_free(name);
    }
    gtk_file_chooser_set_current_folder(chooser, file.parent_path().c_str());
    gtk_file_chooser_set_current_name(chooser, file.filename().c_str());
  } else {
    gtk_file_chooser_select_filename(chooser, file.c_str());
  }
  // Either dialog names the file only once its folder has loaded; accepted then.
  AcceptOnceSelected(GTK_DIALOG(dialog), file, 100);
  return what;
}

// On the UI thread: cancels the visible file dialog once its folder is shown; false while there is
// none ready yet.
bool CancelVisibleDialog() {
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* dialog = nullptr;
  for (GList* w = windows; w; w = w->next) {
    GtkWidget* widget = GTK_WIDGET(w->data);
    if (GTK_IS_FILE_CHOOSER_DIALOG(widget) && gtk_widget_get_visible(widget)) dialog = widget;
  }
  g_list_free(windows);
  if (!dialog) return false;
  gchar* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
  if (!folder) return false;
  g_free(folder);
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  return true;
}

}  // namespace

bool CancelFileDialog() {
  const auto end = std::chrono::steady_clock::now() + 15s;
  while (std::chrono::steady_clock::now() < end) {
    auto promise = std::make_shared<std::promise<bool>>();
    std::future<bool> future = promise->get_future();
    if (platform::PostToUi([promise] { promise->set_value(CancelVisibleDialog()); }) &&
        future.wait_for(5s) == std::future_status::ready && future.get()) {
      return true;
    }
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

std::optional<DialogSeen> AnswerFileDialog(const fs::path& file) {
  const auto end = std::chrono::steady_clock::now() + 15s;
  while (std::chrono::steady_clock::now() < end) {
    auto promise = std::make_shared<std::promise<std::optional<DialogSeen>>>();
    std::future<std::optional<DialogSeen>> future = promise->get_future();
    if (platform::PostToUi([file, promise] { promise->set_value(AnswerVisibleDialog(file)); }) &&
        future.wait_for(5s) == std::future_status::ready) {
      if (std::optional<DialogSeen> seen = future.get()) return seen;
    }
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

}  // namespace testing_support
