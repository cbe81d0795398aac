// The tray icon on a session bus without and with a StatusNotifier watcher (a small one played by
// the test), and the menu the icon exports.
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// After GoogleTest, as with Xlib.
#include <gio/gio.h>
#include <nlohmann/json.hpp>

#include "child_process.h"
#include "engine/engine_startup.h"
#include "engine/input_sender.h"
#include "model/profile.h"
#include "page_user.h"
#include "platform/tray.h"
#include "platform/window.h"
#include "tray_host.h"
#include "ui_session.h"

// Last: the X headers define names such as None and Status as macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using testing_support::PumpFor;
using testing_support::PumpUntil;
using testing_support::TrayWatcher;
using testing_support::UiSession;

std::vector<platform::TrayMenuItem> Menu() {
  platform::TrayMenuItem profiles{0, "&Profiles", false, false, {}};
  profiles.submenu = {{1100, "Main", false, true, {}}, {1101, "Fast && loose", false, false, {}}};
  return {{1001, "&Restore", false, false, {}},
          {0, "", true, false, {}},
          {1003, "Start &Macro", false, false, {}},
          profiles,
          {0, "", true, false, {}},
          {1002, "E&xit", false, false, {}}};
}

// A call to the item, which answers on the UI thread: the test pumps while it waits.
GVariant* CallItem(GDBusConnection* bus, const std::string& name, const std::string& path, const char* interface,
                   const char* method, GVariant* parameters) {
  struct Result {
    GVariant* value = nullptr;
    bool done = false;
  } result;
  g_dbus_connection_call(
      bus, name.c_str(), path.c_str(), interface, method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto* r = static_cast<Result*>(data);
        r->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr);
        r->done = true;
      },
      &result);
  PumpUntil([&] { return result.done; }, 5000);
  return result.value;
}

// The labels of an exported menu layout, depth first, "-" for separators.
void Labels(GVariant* layout, std::vector<std::string>* out) {
  gint32 id = 0;
  GVariant* props = nullptr;
  GVariant* children = nullptr;
  g_variant_get(layout, "(i@a{sv}@av)", &id, &props, &children);
  const gchar* label = nullptr;
  const gchar* type = nullptr;
  if (g_variant_lookup(props, "label", "&s", &label)) out->emplace_back(label);
  else if (g_variant_lookup(props, "type", "&s", &type) && g_str_equal(type, "separator")) out->emplace_back("-");
  GVariantIter iter;
  g_variant_iter_init(&iter, children);
  GVariant* child = nullptr;
  while (g_variant_iter_next(&iter, "v", &child)) {
    Labels(child, out);
    g_variant_unref(child);
  }
  g_variant_unref(props);
  g_variant_unref(children);
}

// A text property of the item that registered with the watcher ("Menu", "IconName", ...).
std::string ItemProperty(GDBusConnection* bus, const TrayWatcher& watcher, const char* name) {
  std::string path = watcher.Items()[0];
  if (path.empty() || path[0] != '/') path = "/org/ayatana/NotificationItem/tavrin";
  GVariant* reply = CallItem(bus, watcher.Sender(), path, "org.freedesktop.DBus.Properties", "Get",
                             g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
  if (!reply) return {};
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  std::string text = g_variant_get_string(value, nullptr);
  g_variant_unref(value);
  g_variant_unref(reply);
  return text;
}

// The object path of the menu that the item registered with the watcher exports.
std::string MenuPath(GDBusConnection* bus, const TrayWatcher& watcher) { return ItemProperty(bus, watcher, "Menu"); }

// Whether a tray host finds an image for the icon name: in the item's icon theme folder, or in
// the user's own icon theme, as hicolor lays it out.
bool IconResolves(const std::string& name, const std::string& theme_folder) {
  if (name.empty()) return false;
  std::vector<std::filesystem::path> roots;
  if (!theme_folder.empty()) roots.emplace_back(theme_folder);
  if (const char* data = std::getenv("XDG_DATA_HOME")) roots.emplace_back(std::filesystem::path(data) / "icons");
  for (const auto& root : roots) {
    for (const char* folder : {"scalable", "48x48", "24x24", "22x22"}) {
      for (const char* extension : {".svg", ".png"}) {
        if (std::filesystem::is_regular_file(root / "hicolor" / folder / "apps" / (name + extension))) return true;
      }
    }
  }
  return false;
}

// The menu's whole layout as a tray host reads it; null while it is not exported yet. The caller
// unrefs it.
GVariant* Layout(GDBusConnection* bus, const TrayWatcher& watcher, const std::string& menu) {
  GVariant* layout = CallItem(bus, watcher.Sender(), menu, "com.canonical.dbusmenu", "GetLayout",
                              g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  GVariant* root = testing_support::TrayMenuRoot(layout);
  if (layout) g_variant_unref(layout);
  return root;
}

TEST(LinuxTray, WithoutATrayHostNothingIsShownAndTheCallerIsTold) {
  UiSession::Get();
  EXPECT_FALSE(platform::TrayHostAvailable());
  platform::TrayIconOptions options;
  options.icon = "dialog-information";
  options.tooltip = "Tavrin";
  options.menu = Menu();
  int error = 0;
  EXPECT_FALSE(platform::ShowTrayIcon(options, &error));
  EXPECT_EQ(error, platform::kErrNoTrayHost);
  EXPECT_FALSE(platform::TrayIconShown());
}

TEST(LinuxTray, WithAWatcherTheIconRegistersAndExportsItsMenu) {
  UiSession& session = UiSession::Get();
  TrayWatcher watcher(session.bus_address());
  ASSERT_TRUE(PumpUntil([] { return platform::TrayHostAvailable(); }, 3000));
  platform::TrayIconOptions options;
  options.icon = "dialog-information";
  options.tooltip = "Tavrin";
  options.menu = Menu();
  int error = -1;
  ASSERT_TRUE(platform::ShowTrayIcon(options, &error));
  EXPECT_EQ(error, 0);
  ASSERT_TRUE(PumpUntil([&] { return !watcher.Items().empty(); }, 5000));

  // Ask the item for its menu as a tray host would.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);
  const std::string menu = MenuPath(bus, watcher);
  ASSERT_FALSE(menu.empty());
  std::vector<std::string> labels;
  ASSERT_TRUE(PumpUntil(
      [&] {
        GVariant* root = Layout(bus, watcher, menu);
        if (!root) return false;
        labels.clear();
        Labels(root, &labels);
        g_variant_unref(root);
        return labels.size() >= 8;
      },
      5000));
  EXPECT_EQ(labels, (std::vector<std::string>{"_Restore", "-", "Start _Macro", "_Profiles", "Main", "Fast & loose", "-",
                                              "E_xit"}));
  g_object_unref(bus);
  platform::HideTrayIcon();
  EXPECT_FALSE(platform::TrayIconShown());
  PumpFor(100);
}

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The whole program, started hidden in the tray: choosing another profile in the tray's menu
// makes it the active one, which the program then saves.
TEST(LinuxTray, AProfileItemSwitchesTheRunningProgram) {
  UiSession& session = UiSession::Get();
  TrayWatcher watcher(session.bus_address());
  ASSERT_TRUE(PumpUntil([] { return platform::TrayHostAvailable(); }, 3000));
  const std::filesystem::path data = std::getenv("TAVRIN_DATA_DIR");
  std::filesystem::create_directories(data);
  {
    std::ofstream config(data / "config.json", std::ios::binary | std::ios::trunc);
    config << R"({"current":0,"profiles":[{"name":"Main","cfg":{"start_minimized":true}},)"
              R"({"name":"Second","cfg":{"start_minimized":true}}]})";
  }
  const pid_t pid = testing_support::Spawn({TAVRIN_EXE});
  ASSERT_TRUE(PumpUntil([&] { return !watcher.Items().empty(); }, 20000));

  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);
  // The item names the program's own icon, which a host finds where the item says.
  const std::string icon = ItemProperty(bus, watcher, "IconName");
  const std::string theme = ItemProperty(bus, watcher, "IconThemePath");
  EXPECT_TRUE(IconResolves(icon, theme)) << "icon \"" << icon << "\" in \"" << theme << "\"";
  const std::string menu = MenuPath(bus, watcher);
  gint32 second = -1;
  EXPECT_TRUE(PumpUntil(
      [&] {
        GVariant* root = menu.empty() ? nullptr : Layout(bus, watcher, menu);
        if (!root) return false;
        second = testing_support::TrayMenuIdOf(root, "Second");
        g_variant_unref(root);
        return second >= 0;
      },
      5000));
  if (second >= 0) {
    GVariant* reply = CallItem(bus, watcher.Sender(), menu, "com.canonical.dbusmenu", "Event",
                               g_variant_new("(isvu)", second, "clicked", g_variant_new_int32(0), 0u));
    if (reply) g_variant_unref(reply);
    EXPECT_TRUE(PumpUntil(
        [&] {
          const nlohmann::json saved = nlohmann::json::parse(ReadText(data / "config.json"), nullptr, false);
          return saved.is_object() && saved.value("current", 0) == 1;
        },
        10000))
        << ReadText(data / "config.json").substr(0, 200);
  }
  g_object_unref(bus);
  kill(pid, SIGTERM);
  EXPECT_EQ(testing_support::WaitExit(pid, 10000), 0);
  std::filesystem::remove(data / "config.json");
}

// A tray host's call to the item, made from a thread of the test while the program runs the UI
// thread; null when it failed.
GVariant* CallItemSync(GDBusConnection* bus, const std::string& name, const std::string& path, const char* interface,
                       const char* method, GVariant* parameters) {
  return g_dbus_connection_call_sync(bus, name.c_str(), path.c_str(), interface, method, parameters, nullptr,
                                     G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
}

// The exported id of the menu item labelled label, as a host reads the layout; -1 when none.
gint32 MenuItemId(GDBusConnection* bus, const std::string& item, const std::string& menu, const std::string& label) {
  GVariant* layout = CallItemSync(bus, item, menu, "com.canonical.dbusmenu", "GetLayout",
                                  g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  if (!layout) return -1;
  GVariant* root = testing_support::TrayMenuRoot(layout);
  const gint32 id = testing_support::TrayMenuIdOf(root, label);
  g_variant_unref(root);
  g_variant_unref(layout);
  return id;
}

// The program's main window as the X server and the window manager have it.
struct WindowSeen {
  bool viewable = false;
  bool hidden_state = false;  // _NET_WM_STATE_HIDDEN: minimised, as the window manager says
};

WindowSeen SeeWindow(const std::string& display) {
  WindowSeen seen;
  Display* d = XOpenDisplay(display.c_str());
  const auto window = static_cast<Window>(InputSender::OwnWindow());
  if (!d) return seen;
  XWindowAttributes a;
  if (window != 0 && XGetWindowAttributes(d, window, &a)) seen.viewable = a.map_state == IsViewable;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom hidden = XInternAtom(d, "_NET_WM_STATE_HIDDEN", False);
  if (window != 0 &&
      XGetWindowProperty(d, window, XInternAtom(d, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM, &type, &format,
                         &count, &after, &data) == Success &&
      data) {
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < count; ++i) seen.hidden_state = seen.hidden_state || atoms[i] == hidden;
  }
  if (data) XFree(data);
  XCloseDisplay(d);
  return seen;
}

// Minimised as a task bar asks the window manager to, the window goes to the tray; each way the
// tray brings it back (the menu's Restore, a click on the icon) shows it again, the first time
// as any other.
void RestoreFromTheTray(const std::string& display, TrayWatcher& watcher) {
  using namespace std::chrono_literals;
  // The program has started when its page shows its state.
  ASSERT_TRUE(testing_support::WaitFor(
      [] {
        return testing_support::Shown("[data-testid=\"waiting\"]").empty() &&
               !testing_support::Shown("[data-testid=\"nav-Dashboard\"]").empty();
      },
      30s))
      << "the page never showed the program's state";
  ASSERT_TRUE(testing_support::WaitFor([&] { return SeeWindow(display).viewable; }, 30s));
  // The tray host's own connection, used from this thread alone.
  std::unique_ptr<GDBusConnection, void (*)(GDBusConnection*)> host(
      g_dbus_connection_new_for_address_sync(
          std::getenv("DBUS_SESSION_BUS_ADDRESS"),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr),
      [](GDBusConnection* c) {
        if (!c) return;
        g_dbus_connection_close_sync(c, nullptr, nullptr);
        g_object_unref(c);
      });
  GDBusConnection* bus = host.get();
  ASSERT_NE(bus, nullptr);
  for (const bool by_click : {false, true}) {
    const char* way = by_click ? "a click on the icon" : "the menu's Restore";
    const size_t registered = watcher.Items().size();
    Display* d = XOpenDisplay(display.c_str());
    ASSERT_NE(d, nullptr);
    XIconifyWindow(d, static_cast<Window>(InputSender::OwnWindow()), DefaultScreen(d));
    XCloseDisplay(d);
    ASSERT_TRUE(testing_support::WaitFor([&] { return watcher.Items().size() > registered; }, 20s))
        << way << ": the icon never came";
    ASSERT_TRUE(testing_support::WaitFor([&] { return !SeeWindow(display).viewable; })) << way;
    std::string path = watcher.Items().back();
    const std::string sender = watcher.Sender();
    if (path.empty() || path[0] != '/') path = "/org/ayatana/NotificationItem/tavrin";
    if (by_click) {
      GVariant* reply =
          CallItemSync(bus, sender, path, "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 10, 10));
      EXPECT_NE(reply, nullptr) << "the item does not answer a click";
      if (reply) g_variant_unref(reply);
    } else {
      GVariant* prop = CallItemSync(bus, sender, path, "org.freedesktop.DBus.Properties", "Get",
                                    g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"));
      ASSERT_NE(prop, nullptr);
      GVariant* value = nullptr;
      g_variant_get(prop, "(v)", &value);
      const std::string menu = g_variant_get_string(value, nullptr);
      g_variant_unref(value);
      g_variant_unref(prop);
      gint32 restore = -1;
      ASSERT_TRUE(testing_support::WaitFor([&] { return (restore = MenuItemId(bus, sender, menu, "_Restore")) >= 0; }));
      GVariant* reply = CallItemSync(bus, sender, menu, "com.canonical.dbusmenu", "Event",
                                     g_variant_new("(isvu)", restore, "clicked", g_variant_new_int32(0), 0u));
      if (reply) g_variant_unref(reply);
    }
    EXPECT_TRUE(testing_support::WaitFor([&] {
      const WindowSeen seen = SeeWindow(display);
      return seen.viewable && !seen.hidden_state;
    })) << way
        << " did not bring the window back (viewable " << SeeWindow(display).viewable << ", hidden state "
        << SeeWindow(display).hidden_state << ")";
  }
  testing_support::AskToClose(display, InputSender::OwnWindow());
}

TEST(LinuxTray, TheTrayBringsBackAWindowTheWindowManagerMinimised) {
  UiSession& session = UiSession::Get();
  TrayWatcher watcher(session.bus_address());
  testing_support::SaveProfileForUser([](Profile& profile) { profile.cfg.hide_to_tray_on_minimize = true; });
  EngineStartup();
  EXPECT_EQ(
      testing_support::RunProgramWithUser(session.display(), [&] { RestoreFromTheTray(session.display(), watcher); }),
      0);
}

// Whether a thread of a process runs above the normal priority: real-time, or a lower nice value
// where real-time scheduling is not allowed.
bool Raised(pid_t tid) {
  const int policy = sched_getscheduler(tid) & ~SCHED_RESET_ON_FORK;
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  return policy == SCHED_FIFO || policy == SCHED_RR || (errno == 0 && nice < 0);
}

// The thread of the process named `name` (the first), 0 for none.
pid_t ThreadNamed(pid_t pid, const std::string& name) {
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) return static_cast<pid_t>(std::stoi(task.path().filename()));
  }
  return 0;
}

// Whether this process may raise a thread at all (real-time, or a lower nice value).
bool MayRaiseThreads() {
  bool may = false;
  std::thread([&] {
    sched_param p{};
    p.sched_priority = 1;
    may = pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) == 0 ||
          setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), -1) == 0;
  }).join();
  return may;
}

// The program in the tray while the clicker runs: its UI thread, which takes the tray menu's
// choices, and the bus thread that hands them over run above the normal priority, so that the
// menu's Stop is not kept waiting behind other programs' work; with the clicker off they are let
// down, and raised again when it is switched on from the menu.
TEST(LinuxTray, WhileTheClickerRunsTheMenusChoicesAreNotKeptWaiting) {
  if (!MayRaiseThreads()) GTEST_SKIP() << "threads cannot be raised here";
  UiSession& session = UiSession::Get();
  TrayWatcher watcher(session.bus_address());
  ASSERT_TRUE(PumpUntil([] { return platform::TrayHostAvailable(); }, 3000));
  const std::filesystem::path data = std::getenv("TAVRIN_DATA_DIR");
  std::filesystem::create_directories(data);
  {
    std::ofstream config(data / "config.json", std::ios::binary | std::ios::trunc);
    config << R"({"current":0,"global_config":{"auto_run_on_launch":true},)"
              R"("profiles":[{"name":"Main","cfg":{"start_minimized":true}}]})";
  }
  const pid_t pid = testing_support::Spawn({TAVRIN_EXE});
  ASSERT_TRUE(PumpUntil([&] { return !watcher.Items().empty(); }, 20000));
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);
  const std::string menu = MenuPath(bus, watcher);
  ASSERT_FALSE(menu.empty());
  const pid_t bus_thread = ThreadNamed(pid, "gdbus");
  ASSERT_NE(bus_thread, 0) << "the program has no bus thread";
  auto both_raised = [&](bool raised) { return Raised(pid) == raised && Raised(bus_thread) == raised; };
  auto choose = [&](const char* label) {
    gint32 id = -1;
    EXPECT_TRUE(PumpUntil(
        [&] {
          GVariant* root = Layout(bus, watcher, menu);
          if (!root) return false;
          id = testing_support::TrayMenuIdOf(root, label);
          g_variant_unref(root);
          return id >= 0;
        },
        5000))
        << label;
    GVariant* reply = CallItem(bus, watcher.Sender(), menu, "com.canonical.dbusmenu", "Event",
                               g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    if (reply) g_variant_unref(reply);
  };

  EXPECT_TRUE(PumpUntil([&] { return both_raised(true); }, 5000)) << "the clicker runs, the window in the tray";
  choose("Stop _Macro");
  EXPECT_TRUE(PumpUntil([&] { return both_raised(false); }, 5000)) << "the clicker off, nothing runs";
  choose("Start _Macro");
  EXPECT_TRUE(PumpUntil([&] { return both_raised(true); }, 5000)) << "the clicker on again";

  g_object_unref(bus);
  kill(pid, SIGTERM);
  EXPECT_EQ(testing_support::WaitExit(pid, 10000), 0);
  std::filesystem::remove(data / "config.json");
}

}  // namespace
