// The main window on GTK 3: an undecorated top-level window, its events, its state, the window
// manager's move and resize, cursors, and the input interception that runs before GTK delivers
// pointer and key events to the window's content.
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <gdk/gdkx.h>

#include "platform/linux/gtk_ui.h"
#include "platform/window.h"

namespace platform {
namespace {

struct WindowRecord {
  WindowId id = 0;
  GtkWidget* widget = nullptr;  // null once destroyed
  WindowEvents events;
  PointerHook pointer_hook;
  WindowState state;
  PointerShape cursor = PointerShape::kDefault;
  std::vector<GtkWidget*> cursor_widgets;          // besides the window: widgets with their own GdkWindow
  std::map<GdkWindow*, GdkCursor*> saved_cursors;  // their own cursors while a sizing one shows
  GtkCssProvider* css = nullptr;
  // Where PlaceWindowNormal wants a maximised window once the window manager has given it back:
  // moved earlier, the window manager's own restore would put the old rectangle over it.
  std::optional<Rect> place_after_unmaximize;
  // Where the window was when we hid it. Mapped again without a position, it would be a new window
  // to the window manager, which places it by its own rules (often elsewhere); shown again, it goes
  // back there.
  std::optional<std::pair<int, int>> hidden_at;
};

// Records live until the process ends, so late GTK signals that still carry a record pointer
// find it intact. (A new window that the server gives a destroyed window's id replaces the old
// record; the old one's widget pointer is already cleared by then.)
std::map<WindowId, std::unique_ptr<WindowRecord>>& Windows() {
  static auto* windows = new std::map<WindowId, std::unique_ptr<WindowRecord>>;
  return *windows;
}
gtk::KeyInterceptor s_key_interceptor;
bool s_event_handler_installed = false;

WindowRecord* Find(WindowId id) {
  if (!IsUiThread()) return nullptr;
  auto it = Windows().find(id);
  return it == Windows().end() || !it->second->widget ? nullptr : it->second.get();
}

GtkWindow* Win(WindowRecord* r) { return GTK_WINDOW(r->widget); }

void Notify(WindowRecord* r) {
  if (r->events.state_changed) r->events.state_changed(r->state);
}

gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* r = static_cast<WindowRecord*>(data);
  if (r->events.close_requested) r->events.close_requested();
  return TRUE;  // the owner decides; DestroyWindow ends the window
}

gboolean OnConfigure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  auto* r = static_cast<WindowRecord*>(data);
  Rect rect;
  if (r->events.configured && GetWindowRect(r->id, &rect)) r->events.configured(rect);
  return FALSE;
}

gboolean OnWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* r = static_cast<WindowRecord*>(data);
  r->state.minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  r->state.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  r->state.visible = gtk_widget_get_visible(r->widget);
  if (r->place_after_unmaximize && !r->state.maximized) {
    const Rect rect = *r->place_after_unmaximize;
    r->place_after_unmaximize.reset();
    MoveResizeWindow(r->id, rect);
  }
  Notify(r);
  return FALSE;
}

void OnActiveChanged(GObject*, GParamSpec*, gpointer data) {
  auto* r = static_cast<WindowRecord*>(data);
  r->state.focused = gtk_window_is_active(Win(r));
  Notify(r);
}

void OnDestroyed(GtkWidget*, gpointer data) {
  auto* r = static_cast<WindowRecord*>(data);
  r->widget = nullptr;
  r->cursor_widgets.clear();
  for (auto& [w, c] : r->saved_cursors) {
    if (c) g_object_unref(c);
  }
  r->saved_cursors.clear();
}

// Pointer and key events pass here before GTK hands them to any widget, so the hooks see a press
// on the web view before the web view does, whatever the web view does with its events.
bool Intercept(GdkEvent* event) {
  switch (event->type) {
    case GDK_BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
    case GDK_MOTION_NOTIFY: {
      const WindowId id = gtk::WindowOfGdkWindow(event->any.window);
      WindowRecord* r = id ? Find(id) : nullptr;
      if (!r || !r->pointer_hook) return false;
      PointerEvent p;
      if (event->type == GDK_MOTION_NOTIFY) {
        p.kind = PointerEvent::Kind::kMotion;
        p.root_x = event->motion.x_root;
        p.root_y = event->motion.y_root;
        p.time = event->motion.time;
      } else {
        p.kind = event->type == GDK_BUTTON_PRESS ? PointerEvent::Kind::kPress : PointerEvent::Kind::kRelease;
        p.button = static_cast<int>(event->button.button);
        p.root_x = event->button.x_root;
        p.root_y = event->button.y_root;
        p.time = event->button.time;
      }
      int wx = 0, wy = 0;
      gdk_window_get_origin(gtk_widget_get_window(r->widget), &wx, &wy);
      p.x = p.root_x - wx;
      p.y = p.root_y - wy;
      return r->pointer_hook(p);
    }
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE: {
      if (!s_key_interceptor) return false;
      const WindowId id = gtk::WindowOfGdkWindow(event->any.window);
      return id && s_key_interceptor(id, event->key);
    }
    default: return false;
  }
}

// Before a hidden window is mapped again: back to the place it was hidden from, and shown as a
// normal window. GTK keeps a window that the window manager minimised marked to be mapped
// minimised, also after we hid it; mapped so, the window manager keeps it minimised, and a restore
// right after the map does nothing, since GTK has not yet heard that the window is minimised.
// Clearing the mark before the map shows it; a minimise asked for afterwards still minimises.
void PrepareToMap(WindowRecord* r) {
  if (gtk_widget_get_visible(r->widget)) return;
  if (r->hidden_at) gtk_window_move(Win(r), r->hidden_at->first, r->hidden_at->second);
  r->hidden_at.reset();
  gtk_window_deiconify(Win(r));
}

void HandleEvent(GdkEvent* event, gpointer) {
  bool drop = false;
  try {
    drop = Intercept(event);
  } catch (...) {
    drop = false;  // a hook that fails lets the event through
  }
  if (!drop) gtk_main_do_event(event);
}

GdkCursor* NewCursor(PointerShape shape) {
  const char* name = "default";
  switch (shape) {
    case PointerShape::kDefault: name = "default"; break;
    case PointerShape::kSizeWE: name = "ew-resize"; break;
    case PointerShape::kSizeNS: name = "ns-resize"; break;
    case PointerShape::kSizeNWSE: name = "nwse-resize"; break;
    case PointerShape::kSizeNESW: name = "nesw-resize"; break;
  }
  return gdk_cursor_new_from_name(gdk_display_get_default(), name);
}

GdkWindowEdge ToGdkEdge(WindowEdge edge) {
  switch (edge) {
    case WindowEdge::kLeft: return GDK_WINDOW_EDGE_WEST;
    case WindowEdge::kRight: return GDK_WINDOW_EDGE_EAST;
    case WindowEdge::kTop: return GDK_WINDOW_EDGE_NORTH;
    case WindowEdge::kBottom: return GDK_WINDOW_EDGE_SOUTH;
    case WindowEdge::kTopLeft: return GDK_WINDOW_EDGE_NORTH_WEST;
    case WindowEdge::kTopRight: return GDK_WINDOW_EDGE_NORTH_EAST;
    case WindowEdge::kBottomLeft: return GDK_WINDOW_EDGE_SOUTH_WEST;
    case WindowEdge::kBottomRight: return GDK_WINDOW_EDGE_SOUTH_EAST;
  }
  return GDK_WINDOW_EDGE_SOUTH_EAST;
}

}  // namespace

namespace gtk {

GtkWidget* WindowWidget(WindowId window) {
  WindowRecord* r = Find(window);
  return r ? r->widget : nullptr;
}

WindowId WindowOfGdkWindow(GdkWindow* gdk_window) {
  if (!gdk_window) return 0;
  GdkWindow* top = gdk_window_get_toplevel(gdk_window);
  for (auto& [id, r] : Windows()) {
    if (r->widget && gtk_widget_get_window(r->widget) == top) return id;
  }
  return 0;
}

void SetKeyInterceptor(KeyInterceptor interceptor) { s_key_interceptor = std::move(interceptor); }

void AddCursorWidget(WindowId window, GtkWidget* widget) {
  if (WindowRecord* r = Find(window)) r->cursor_widgets.push_back(widget);
}

void RemoveCursorWidget(WindowId window, GtkWidget* widget) {
  WindowRecord* r = Find(window);
  if (!r) return;
  std::erase(r->cursor_widgets, widget);
  if (GdkWindow* gw = gtk_widget_get_window(widget)) {
    if (auto it = r->saved_cursors.find(gw); it != r->saved_cursors.end()) {
      if (it->second) g_object_unref(it->second);
      r->saved_cursors.erase(it);
    }
  }
}

}  // namespace gtk

WindowId CreateMainWindow(const MainWindowOptions& options, int* error) {
  auto fail = [&](int code) {
    if (error) *error = code;
    return WindowId{0};
  };
  if (!gtk::UiStarted()) return fail(kErrUiNotStarted);
  if (!IsUiThread()) return fail(kErrUiWrongThread);
  if (!s_event_handler_installed) {
    gdk_event_handler_set(HandleEvent, nullptr, nullptr);
    s_event_handler_installed = true;
  }
  auto record = std::make_unique<WindowRecord>();
  WindowRecord* r = record.get();
  r->widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = Win(r);
  gtk_window_set_title(win, options.title.c_str());
  gtk_window_set_decorated(win, options.decorated);
  gtk_window_set_default_size(win, std::max(1, options.width), std::max(1, options.height));
  if (options.x && options.y) gtk_window_move(win, *options.x, *options.y);
  if (options.min_width > 0 || options.min_height > 0) {
    GdkGeometry geometry{};
    geometry.min_width = options.min_width;
    geometry.min_height = options.min_height;
    gtk_window_set_geometry_hints(win, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  char css[96];
  std::snprintf(css, sizeof css, "window { background-color: #%06x; }", options.background_rgb & 0xFFFFFFu);
  r->css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(r->css, css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(r->widget), GTK_STYLE_PROVIDER(r->css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  gtk_widget_add_events(r->widget,
                        GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK | GDK_STRUCTURE_MASK);
  g_signal_connect(r->widget, "delete-event", G_CALLBACK(OnDelete), r);
  g_signal_connect(r->widget, "configure-event", G_CALLBACK(OnConfigure), r);
  g_signal_connect(r->widget, "window-state-event", G_CALLBACK(OnWindowState), r);
  g_signal_connect(r->widget, "notify::is-active", G_CALLBACK(OnActiveChanged), r);
  g_signal_connect(r->widget, "destroy", G_CALLBACK(OnDestroyed), r);
  gtk_widget_realize(r->widget);
  // The id is the X window's, so that it compares with ForegroundWindow (desktop.h).
  r->id = GDK_WINDOW_XID(gtk_widget_get_window(r->widget));
  Windows()[r->id] = std::move(record);
  if (error) *error = 0;
  return r->id;
}

void DestroyWindow(WindowId window) {
  if (WindowRecord* r = Find(window)) {
    GtkWidget* widget = r->widget;
    gtk_widget_destroy(widget);  // "destroy" clears the record
    if (r->css) {
      g_object_unref(r->css);
      r->css = nullptr;
    }
  }
}

void SetWindowEvents(WindowId window, WindowEvents events) {
  if (WindowRecord* r = Find(window)) r->events = std::move(events);
}

void SetPointerHook(WindowId window, PointerHook hook) {
  if (WindowRecord* r = Find(window)) r->pointer_hook = std::move(hook);
}

void SetWindowTitle(WindowId window, const std::string& title) {
  if (WindowRecord* r = Find(window)) gtk_window_set_title(Win(r), title.c_str());
}

void ShowWindow(WindowId window, ShowCommand command) {
  WindowRecord* r = Find(window);
  if (!r) return;
  GtkWindow* win = Win(r);
  switch (command) {
    case ShowCommand::kHide:
      if (gtk_widget_get_visible(r->widget) && !r->state.maximized) {
        int x = 0, y = 0;
        gtk_window_get_position(win, &x, &y);
        r->hidden_at = std::pair{x, y};
      }
      gtk_widget_hide(r->widget);
      // The unmap would otherwise wait in GDK's buffer until the loop runs again; a caller that
      // hides the window to capture what lies under it reads the screen on another connection.
      gdk_display_flush(gtk_widget_get_display(r->widget));
      break;
    case ShowCommand::kShow:
      PrepareToMap(r);
      gtk_widget_show_all(r->widget);
      break;
    case ShowCommand::kMinimize: gtk_window_iconify(win); break;
    case ShowCommand::kMaximize:
      PrepareToMap(r);
      gtk_widget_show_all(r->widget);
      gtk_window_maximize(win);
      break;
    case ShowCommand::kRestore:
      PrepareToMap(r);
      gtk_widget_show_all(r->widget);
      // From minimised back to what it was before (maximised stays maximised); else unmaximise.
      if (r->state.minimized) {
        gtk_window_deiconify(win);
      } else if (r->state.maximized) {
        gtk_window_unmaximize(win);
      }
      break;
  }
  r->state.visible = gtk_widget_get_visible(r->widget);
}

void PresentWindow(WindowId window) {
  if (WindowRecord* r = Find(window)) {
    PrepareToMap(r);
    gtk_widget_show_all(r->widget);
    gtk_window_present(Win(r));
  }
}

void SetAlwaysOnTop(WindowId window, bool on_top) {
  if (WindowRecord* r = Find(window)) gtk_window_set_keep_above(Win(r), on_top);
}

void SetSkipTaskbar(WindowId window, bool skip) {
  if (WindowRecord* r = Find(window)) {
    gtk_window_set_skip_taskbar_hint(Win(r), skip);
    gtk_window_set_skip_pager_hint(Win(r), skip);
  }
}

void MoveResizeWindow(WindowId window, const Rect& rect) {
  if (WindowRecord* r = Find(window)) {
    gtk_window_move(Win(r), rect.left, rect.top);
    gtk_window_resize(Win(r), std::max(1, rect.Width()), std::max(1, rect.Height()));
  }
}

void PlaceWindowNormal(WindowId window, const Rect& rect) {
  WindowRecord* r = Find(window);
  if (!r) return;
  GtkWindow* win = Win(r);
  r->hidden_at.reset();
  if (!gtk_widget_get_visible(r->widget)) gtk_widget_show_all(r->widget);
  if (r->state.minimized) gtk_window_deiconify(win);
  if (r->state.maximized) {
    r->place_after_unmaximize = rect;
    gtk_window_unmaximize(win);
  }
  MoveResizeWindow(window, rect);
}

bool GetWindowRect(WindowId window, Rect* rect) {
  WindowRecord* r = Find(window);
  if (!r || !rect) return false;
  GdkWindow* gdk_window = gtk_widget_get_window(r->widget);
  if (gdk_window && gtk_widget_get_mapped(r->widget)) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk_window, &frame);
    *rect = {frame.x, frame.y, frame.x + frame.width, frame.y + frame.height};
    return true;
  }
  int x = 0, y = 0, w = 0, h = 0;
  gtk_window_get_position(Win(r), &x, &y);
  gtk_window_get_size(Win(r), &w, &h);
  *rect = {x, y, x + w, y + h};
  return true;
}

WindowState GetWindowState(WindowId window) {
  WindowRecord* r = Find(window);
  if (!r) return {};
  r->state.visible = gtk_widget_get_visible(r->widget);
  r->state.focused = gtk_window_is_active(Win(r));
  return r->state;
}

bool WorkAreaNearest(const Rect& rect, Rect* work_area) {
  if (!gtk::UiStarted() || !IsUiThread() || !work_area) return false;
  GdkDisplay* display = gdk_display_get_default();
  const int n = display ? gdk_display_get_n_monitors(display) : 0;
  std::vector<Rect> monitors;
  for (int i = 0; i < n; ++i) {
    GdkRectangle g;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &g);
    monitors.push_back({g.x, g.y, g.x + g.width, g.y + g.height});
  }
  const int best = NearestRectIndex(rect, monitors);
  if (best < 0) return false;
  GdkRectangle work;
  gdk_monitor_get_workarea(gdk_display_get_monitor(display, best), &work);
  *work_area = {work.x, work.y, work.x + work.width, work.y + work.height};
  return true;
}

void BeginMoveDrag(WindowId window, const PointerEvent& press) {
  if (WindowRecord* r = Find(window)) {
    gtk_window_begin_move_drag(Win(r), press.button ? press.button : 1, static_cast<int>(press.root_x),
                               static_cast<int>(press.root_y), press.time);
  }
}

void BeginResizeDrag(WindowId window, WindowEdge edge, const PointerEvent& press) {
  if (WindowRecord* r = Find(window)) {
    gtk_window_begin_resize_drag(Win(r), ToGdkEdge(edge), press.button ? press.button : 1,
                                 static_cast<int>(press.root_x), static_cast<int>(press.root_y), press.time);
  }
}

void SetWindowCursor(WindowId window, PointerShape shape) {
  WindowRecord* r = Find(window);
  if (!r || r->cursor == shape) return;
  r->cursor = shape;
  GdkCursor* cursor = shape == PointerShape::kDefault ? nullptr : NewCursor(shape);
  if (GdkWindow* own = gtk_widget_get_window(r->widget)) gdk_window_set_cursor(own, cursor);
  // A child with its own GDK window (the web view) shows its own cursor over ours; it gets the
  // sizing cursor while one shows and its own one back afterwards.
  for (GtkWidget* child : r->cursor_widgets) {
    GdkWindow* gw = gtk_widget_get_window(child);
    if (!gw) continue;
    if (cursor) {
      if (!r->saved_cursors.contains(gw)) {
        GdkCursor* previous = gdk_window_get_cursor(gw);
        r->saved_cursors[gw] = previous ? GDK_CURSOR(g_object_ref(previous)) : nullptr;
      }
      gdk_window_set_cursor(gw, cursor);
    } else if (auto it = r->saved_cursors.find(gw); it != r->saved_cursors.end()) {
      gdk_window_set_cursor(gw, it->second);
      if (it->second) g_object_unref(it->second);
      r->saved_cursors.erase(it);
    }
  }
  if (cursor) g_object_unref(cursor);
}

}  // namespace platform
