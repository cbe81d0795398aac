#pragma once
// What a tray host does on the session bus, played by tests and benchmarks: the StatusNotifier
// watcher that items register with, and the reading of an item's exported menu layout.
#include <mutex>
#include <string>
#include <vector>

#include <gio/gio.h>

namespace testing_support {

inline constexpr const char* kStatusNotifierWatcherXml = R"XML(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)XML";

// A tray host's watcher on its own bus connection: it records the items that register. Its calls
// are answered in the main context that is the thread default where it is made.
class TrayWatcher {
 public:
  explicit TrayWatcher(const std::string& address) {
    connection_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    node_ = g_dbus_node_info_new_for_xml(kStatusNotifierWatcherXml, nullptr);
    static const GDBusInterfaceVTable vtable = {Call, GetProperty, nullptr, {}};
    g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher", node_->interfaces[0], &vtable, this,
                                      nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 0u), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
  }
  ~TrayWatcher() {
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
    g_dbus_node_info_unref(node_);
  }
  TrayWatcher(const TrayWatcher&) = delete;
  TrayWatcher& operator=(const TrayWatcher&) = delete;

  // The object paths (or names) of the items registered so far, and the bus name of the last
  // item's owner.
  std::vector<std::string> Items() const {
    std::lock_guard lock(mutex_);
    return items_;
  }
  std::string Sender() const {
    std::lock_guard lock(mutex_);
    return sender_;
  }

 private:
  static void Call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                   GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    auto* w = static_cast<TrayWatcher*>(self);
    if (g_str_equal(method, "RegisterStatusNotifierItem")) {
      const gchar* item = nullptr;
      g_variant_get(parameters, "(&s)", &item);
      std::lock_guard lock(w->mutex_);
      w->items_.emplace_back(item);
      w->sender_ = sender;
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  static GVariant* GetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                               gpointer) {
    if (g_str_equal(name, "IsStatusNotifierHostRegistered")) return g_variant_new_boolean(TRUE);
    if (g_str_equal(name, "ProtocolVersion")) return g_variant_new_int32(0);
    return g_variant_new_strv(nullptr, 0);
  }

  GDBusConnection* connection_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  mutable std::mutex mutex_;
  std::vector<std::string> items_;
  std::string sender_;
};

// The exported id of the item labelled label in a menu layout ((ia{sv}av), the root); -1 when
// there is none.
inline gint32 TrayMenuIdOf(GVariant* layout, const std::string& label) {
  gint32 id = 0;
  GVariant* props = nullptr;
  GVariant* children = nullptr;
  g_variant_get(layout, "(i@a{sv}@av)", &id, &props, &children);
  const gchar* text = nullptr;
  gint32 found = g_variant_lookup(props, "label", "&s", &text) && label == text ? id : -1;
  GVariantIter iter;
  g_variant_iter_init(&iter, children);
  GVariant* child = nullptr;
  while (found < 0 && g_variant_iter_next(&iter, "v", &child)) {
    found = TrayMenuIdOf(child, label);
    g_variant_unref(child);
  }
  g_variant_unref(props);
  g_variant_unref(children);
  return found;
}

// The root of a GetLayout reply; null for none. The reply stays the caller's.
inline GVariant* TrayMenuRoot(GVariant* reply) {
  if (!reply) return nullptr;
  guint revision = 0;
  GVariant* root = nullptr;
  g_variant_get(reply, "(u@(ia{sv}av))", &revision, &root);
  return root;
}

}  // namespace testing_support
