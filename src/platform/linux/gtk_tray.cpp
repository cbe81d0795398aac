// The tray icon as a StatusNotifier item (Ayatana AppIndicator). Where only an XEmbed system tray
// exists the library falls back to it; where neither exists nothing can be shown, and the caller
// is told so instead of getting an icon that nobody sees.
#include <atomic>
#include <cstdio>
#include <string>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "platform/linux/gtk_ui.h"
#include "platform/tray.h"

namespace platform {
namespace {

struct TrayState {
  AppIndicator* indicator = nullptr;
  std::function<void(int)> on_choose;
  std::function<void()> on_activate;
  bool filling = false;  // check marks are being set: their "activate" is not a choice
};

TrayState& Tray() {
  static auto* tray = new TrayState;
  return *tray;
}

// Whether an icon is shown, for the bus's worker thread.
std::atomic<bool> s_icon_shown{false};

// A click on the icon reaches the item as its Activate call, which the indicator library does not
// export: the bus would answer it with an error and nothing would happen. The call is taken off
// the connection before the library's dispatch sees it, answered, and handed to the UI thread.
void AnswerActivate(GDBusConnection* bus, GDBusMessage* call) {
  GDBusMessage* reply = g_dbus_message_new_method_reply(call);
  g_dbus_connection_send_message(bus, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
  g_object_unref(reply);
  g_object_unref(call);
  g_object_unref(bus);
  const TrayState& t = Tray();
  if (!t.indicator || !t.on_activate) return;
  try {
    t.on_activate();
  } catch (...) {
    // The owner reports its own errors.
  }
}

// Runs on the bus's worker thread, which may do no more than hand the call over.
GDBusMessage* ActivateFilter(GDBusConnection* bus, GDBusMessage* message, gboolean incoming, gpointer) {
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL ||
      g_strcmp0(g_dbus_message_get_interface(message), "org.kde.StatusNotifierItem") != 0 ||
      g_strcmp0(g_dbus_message_get_member(message), "Activate") != 0 || !s_icon_shown.load()) {
    return message;
  }
  g_object_ref(bus);
  if (!PostToUi([bus, message] { AnswerActivate(bus, message); })) {
    g_object_unref(bus);
    return message;  // the UI is gone: the bus answers with its error
  }
  return nullptr;
}

// The filter, once on the connection the indicator library uses (the shared session one).
void WatchActivate(GDBusConnection* bus) {
  static GDBusConnection* filtered = nullptr;
  if (bus == filtered) return;
  g_dbus_connection_add_filter(bus, ActivateFilter, nullptr, nullptr);
  filtered = bus;
}

bool StatusNotifierWatcherPresent() {
  // An unset bus address would make GLib try to launch a bus of its own; ask only an existing one.
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!address) return false;
  g_free(address);
  // The connection is kept for the life of the process. The indicator library gets the shared
  // session connection and watches the StatusNotifier host at once, and it uses the connection
  // when the host appears: if the host's answer comes before a fresh connection is made, the item
  // is never registered. With the shared connection already open, the library has it first.
  static GDBusConnection* bus = nullptr;
  if (bus && g_dbus_connection_is_closed(bus)) g_clear_object(&bus);
  if (!bus) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  WatchActivate(bus);
  gboolean owned = FALSE;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  return owned;
}

bool XEmbedTrayPresent() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  char name[32];
  std::snprintf(name, sizeof name, "_NET_SYSTEM_TRAY_S%d", DefaultScreen(x));
  return XGetSelectionOwner(x, XInternAtom(x, name, False)) != 0;
}

// "&Restore" -> "_Restore"; "&&" -> "&"; a literal "_" is doubled.
std::string MnemonicLabel(const std::string& label) {
  std::string out;
  for (size_t i = 0; i < label.size(); ++i) {
    const char c = label[i];
    if (c == '&') {
      if (i + 1 < label.size() && label[i + 1] == '&') {
        out += '&';
        ++i;
      } else {
        out += '_';
      }
    } else if (c == '_') {
      out += "__";
    } else {
      out += c;
    }
  }
  return out;
}

void OnActivate(GtkMenuItem*, gpointer id) {
  TrayState& t = Tray();
  if (t.filling || !t.on_choose) return;
  try {
    t.on_choose(GPOINTER_TO_INT(id));
  } catch (...) {
    // The chooser reports its own errors.
  }
}

GtkWidget* BuildMenu(const std::vector<TrayMenuItem>& items) {
  GtkWidget* menu = gtk_menu_new();
  for (const TrayMenuItem& item : items) {
    GtkWidget* widget = nullptr;
    if (item.separator) {
      widget = gtk_separator_menu_item_new();
    } else if (item.checked) {
      widget = gtk_check_menu_item_new_with_mnemonic(MnemonicLabel(item.label).c_str());
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), TRUE);
    } else {
      widget = gtk_menu_item_new_with_mnemonic(MnemonicLabel(item.label).c_str());
    }
    if (!item.separator) {
      if (!item.submenu.empty()) {
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), BuildMenu(item.submenu));
      } else {
        g_signal_connect(widget, "activate", G_CALLBACK(OnActivate), GINT_TO_POINTER(item.id));
      }
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
  }
  gtk_widget_show_all(menu);
  return menu;
}

}  // namespace

bool TrayHostAvailable() {
  if (!IsUiThread()) return false;
  return StatusNotifierWatcherPresent() || XEmbedTrayPresent();
}

bool ShowTrayIcon(const TrayIconOptions& options, int* error) {
  auto fail = [&](int code) {
    if (error) *error = code;
    return false;
  };
  if (!gtk::UiStarted()) return fail(kErrUiNotStarted);
  if (!IsUiThread()) return fail(kErrUiWrongThread);
  HideTrayIcon();
  if (!TrayHostAvailable()) return fail(kErrNoTrayHost);
  TrayState& t = Tray();
  t.indicator = app_indicator_new(options.id.c_str(), options.icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!t.indicator) return fail(kErrTrayFailed);
  t.on_choose = options.on_choose;
  t.on_activate = options.on_activate;
  if (!options.icon_theme_folder.empty()) {
    app_indicator_set_icon_theme_path(t.indicator, options.icon_theme_folder.c_str());
  }
  app_indicator_set_title(t.indicator, options.tooltip.c_str());
  SetTrayMenu(options.menu);
  app_indicator_set_status(t.indicator, APP_INDICATOR_STATUS_ACTIVE);
  s_icon_shown = true;
  if (error) *error = 0;
  return true;
}

void SetTrayMenu(const std::vector<TrayMenuItem>& menu) {
  TrayState& t = Tray();
  if (!IsUiThread() || !t.indicator) return;
  t.filling = true;
  GtkWidget* built = BuildMenu(menu);
  t.filling = false;
  // The indicator takes the menu and lets go of the one it had.
  app_indicator_set_menu(t.indicator, GTK_MENU(built));
}

void HideTrayIcon() {
  TrayState& t = Tray();
  if (!IsUiThread() || !t.indicator) return;
  s_icon_shown = false;
  app_indicator_set_status(t.indicator, APP_INDICATOR_STATUS_PASSIVE);
  g_object_unref(t.indicator);  // and with it the menu
  t = TrayState{};
}

bool TrayIconShown() { return IsUiThread() && Tray().indicator != nullptr; }

}  // namespace platform
