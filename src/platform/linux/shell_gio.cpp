// Addresses and folders go to the handler the desktop has chosen for their scheme (GIO's default
// application for the URI). GIO starts the handler with the address as one argument; no command
// shell ever sees the text, so nothing in it can run as a command.
#include <gio/gio.h>

#include "platform/linux/child_environment.h"
#include "platform/shell.h"

namespace platform {

bool OpenUri(const std::string& uri) {
  GError* error = nullptr;
  GAppLaunchContext* context = g_app_launch_context_new();
  KeepOwnVariablesOut(context);
  const gboolean ok = g_app_info_launch_default_for_uri(uri.c_str(), context, &error);
  g_object_unref(context);
  if (error) g_error_free(error);
  return ok != FALSE;
}

bool OpenFolder(const std::string& path) {
  if (path.empty() || path.front() != '/') return false;
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (!uri) {
    if (error) g_error_free(error);
    return false;
  }
  const bool ok = OpenUri(uri);
  g_free(uri);
  return ok;
}

}  // namespace platform
