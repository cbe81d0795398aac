// The overlay on GTK 3: an override-redirect window over the area (above every managed window,
// with or without a window manager), a keyboard grab so that Esc reaches it whoever had the
// focus, and cairo drawing of the scene. With a compositor the window is translucent itself;
// without one, the screen is captured as the overlay opens and drawn beneath the veil.
#include <algorithm>
#include <map>
#include <memory>

#include <gtk/gtk.h>

#include "platform/linux/gtk_ui.h"
#include "platform/linux/scan_evdev_table.h"
#include "platform/overlay.h"
#include "platform/window.h"

namespace platform {
namespace {

struct OverlayRecord {
  WindowId id = 0;
  GtkWidget* widget = nullptr;  // null once destroyed
  Rect area;
  OverlayScene scene;
  OverlayHandler handler;
  cairo_surface_t* backdrop = nullptr;  // the screen beneath, where nothing blends the window
  bool keyboard_grabbed = false;
};

// Records live until the process ends, so that a signal still on its way finds its record.
std::map<WindowId, std::unique_ptr<OverlayRecord>>& Overlays() {
  static auto* overlays = new std::map<WindowId, std::unique_ptr<OverlayRecord>>;
  return *overlays;
}
WindowId s_next_id = 0x7F000000;  // apart from the main windows' ids (X window ids)

OverlayRecord* Find(WindowId id) {
  if (!IsUiThread()) return nullptr;
  const auto it = Overlays().find(id);
  return it == Overlays().end() || !it->second->widget ? nullptr : it->second.get();
}

void SetSourceRgb(cairo_t* cr, uint32_t rgb) {
  cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0);
}

// The guidance in the look of the picks' hint (kHintCss below): light text on the page's dark
// card with an accent edge, centred near the top of the area.
void DrawGuidance(GtkWidget* widget, cairo_t* cr, const std::string& text, int area_width) {
  PangoLayout* layout = gtk_widget_create_pango_layout(widget, text.c_str());
  PangoFontDescription* font = pango_font_description_from_string("sans");
  pango_font_description_set_absolute_size(font, 13 * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  int text_w = 0, text_h = 0;
  pango_layout_get_pixel_size(layout, &text_w, &text_h);
  const double pad_x = 16, pad_y = 8, radius = 6;
  const double w = text_w + 2 * pad_x, h = text_h + 2 * pad_y;
  const double x = std::max(0.0, (area_width - w) / 2), y = 12;
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - radius, y + radius, radius, -G_PI / 2, 0);
  cairo_arc(cr, x + w - radius, y + h - radius, radius, 0, G_PI / 2);
  cairo_arc(cr, x + radius, y + h - radius, radius, G_PI / 2, G_PI);
  cairo_arc(cr, x + radius, y + radius, radius, G_PI, 3 * G_PI / 2);
  cairo_close_path(cr);
  cairo_set_source_rgba(cr, 15 / 255.0, 17 / 255.0, 22 / 255.0, 0.94);
  cairo_fill_preserve(cr);
  SetSourceRgb(cr, 0x4D99FF);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  SetSourceRgb(cr, 0xE6EDF3);
  cairo_move_to(cr, x + pad_x, y + pad_y);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
}

gboolean OnDraw(GtkWidget* widget, cairo_t* cr, gpointer data) {
  const auto* r = static_cast<const OverlayRecord*>(data);
  const OverlayScene& s = r->scene;
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  if (r->backdrop) {
    cairo_set_source_surface(cr, r->backdrop, 0, 0);
  } else {
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
  }
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  // The picture is drawn whole and laid over at the overlay's opacity, as one layer.
  cairo_push_group(cr);
  SetSourceRgb(cr, s.veil_rgb);
  cairo_paint(cr);
  if (s.has_selection) {
    const Rect& q = s.selection;
    SetSourceRgb(cr, s.fill_rgb);
    cairo_rectangle(cr, q.left, q.top, q.Width(), q.Height());
    cairo_fill(cr);
    if (s.outline_width > 0) {
      const double half = s.outline_width / 2.0;
      SetSourceRgb(cr, s.outline_rgb);
      cairo_set_line_width(cr, s.outline_width);
      cairo_rectangle(cr, q.left + half, q.top + half, std::max(0.0, q.Width() - 2 * half),
                      std::max(0.0, q.Height() - 2 * half));
      cairo_stroke(cr);
    }
  }
  cairo_pop_group_to_source(cr);
  cairo_paint_with_alpha(cr, s.alpha / 255.0);
  if (!s.guidance.empty()) DrawGuidance(widget, cr, s.guidance, r->area.Width());
  return TRUE;
}

void Deliver(OverlayRecord* r, const OverlayEvent& event) {
  // The handler may close the overlay: it runs on a copy.
  const OverlayHandler handler = r->handler;
  try {
    if (handler) handler(event);
  } catch (...) {
  }
}

// Positions come from the root coordinates: the overlay's own origin is the corner of its area.
void DeliverPointer(OverlayRecord* r, OverlayEvent::Kind kind, int button, double x_root, double y_root) {
  OverlayEvent event;
  event.kind = kind;
  event.button = button;
  event.x = static_cast<int32_t>(x_root) - r->area.left;
  event.y = static_cast<int32_t>(y_root) - r->area.top;
  Deliver(r, event);
}

gboolean OnButton(GtkWidget*, GdkEventButton* e, gpointer data) {
  if (e->type != GDK_BUTTON_PRESS && e->type != GDK_BUTTON_RELEASE) return TRUE;  // double-click extras
  const auto kind = e->type == GDK_BUTTON_PRESS ? OverlayEvent::Kind::kPress : OverlayEvent::Kind::kRelease;
  DeliverPointer(static_cast<OverlayRecord*>(data), kind, static_cast<int>(e->button), e->x_root, e->y_root);
  return TRUE;
}

gboolean OnMotion(GtkWidget*, GdkEventMotion* e, gpointer data) {
  DeliverPointer(static_cast<OverlayRecord*>(data), OverlayEvent::Kind::kMotion, 0, e->x_root, e->y_root);
  return TRUE;
}

gboolean OnKey(GtkWidget*, GdkEventKey* e, gpointer data) {
  auto* r = static_cast<OverlayRecord*>(data);
  OverlayEvent event;
  event.kind = OverlayEvent::Kind::kKeyPress;
  event.vk = scan_evdev::KeycodeToVk(e->hardware_keycode);
  Deliver(r, event);
  return TRUE;
}

void OnDestroyed(GtkWidget*, gpointer data) {
  auto* r = static_cast<OverlayRecord*>(data);
  r->widget = nullptr;
  r->handler = nullptr;
  if (r->backdrop) cairo_surface_destroy(r->backdrop);
  r->backdrop = nullptr;
}

// The screen beneath the area as it is now; null when it cannot be read.
cairo_surface_t* CaptureBackdrop(const Rect& area) {
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(root, area.left, area.top, area.Width(), area.Height());
  if (!pixbuf) return nullptr;
  cairo_surface_t* surface = gdk_cairo_surface_create_from_pixbuf(pixbuf, 1, nullptr);
  g_object_unref(pixbuf);
  return surface;
}

void MapWithCrossCursor(OverlayRecord* r) {
  gtk_widget_show_all(r->widget);
  GdkWindow* gdk_window = gtk_widget_get_window(r->widget);
  GdkDisplay* display = gtk_widget_get_display(r->widget);
  if (GdkCursor* cross = gdk_cursor_new_for_display(display, GDK_CROSSHAIR)) {
    gdk_window_set_cursor(gdk_window, cross);
    g_object_unref(cross);
  }
  // An override-redirect window gets no focus from a window manager: the keyboard is taken.
  GdkSeat* seat = gdk_display_get_default_seat(display);
  r->keyboard_grabbed = seat && gdk_seat_grab(seat, gdk_window, GDK_SEAT_CAPABILITY_KEYBOARD, TRUE, nullptr, nullptr,
                                              nullptr, nullptr) == GDK_GRAB_SUCCESS;
  gdk_display_flush(display);
}

}  // namespace

WindowId ShowOverlay(const Rect& area, const OverlayScene& scene, OverlayHandler handler, int* error) {
  int ignored = 0;
  if (!error) error = &ignored;
  if (!gtk::UiStarted() || !IsUiThread()) {
    *error = kErrOverlayNotStarted;
    return 0;
  }
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_POPUP);
  if (!widget || area.Width() <= 0 || area.Height() <= 0) {
    if (widget) gtk_widget_destroy(widget);
    *error = kErrOverlayNoDisplay;
    return 0;
  }
  auto owned = std::make_unique<OverlayRecord>();
  OverlayRecord* r = owned.get();
  r->id = s_next_id++;
  r->widget = widget;
  r->area = area;
  r->scene = scene;
  r->handler = std::move(handler);
  Overlays()[r->id] = std::move(owned);

  GdkScreen* screen = gtk_widget_get_screen(widget);
  if (gdk_screen_is_composited(screen)) {
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(widget, rgba);
  } else {
    r->backdrop = CaptureBackdrop(area);
  }
  gtk_widget_set_app_paintable(widget, TRUE);
  gtk_window_move(GTK_WINDOW(widget), area.left, area.top);
  gtk_window_set_default_size(GTK_WINDOW(widget), area.Width(), area.Height());
  gtk_widget_set_size_request(widget, area.Width(), area.Height());
  gtk_widget_add_events(widget,
                        GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK | GDK_KEY_PRESS_MASK);
  g_signal_connect(widget, "draw", G_CALLBACK(OnDraw), r);
  g_signal_connect(widget, "button-press-event", G_CALLBACK(OnButton), r);
  g_signal_connect(widget, "button-release-event", G_CALLBACK(OnButton), r);
  g_signal_connect(widget, "motion-notify-event", G_CALLBACK(OnMotion), r);
  g_signal_connect(widget, "key-press-event", G_CALLBACK(OnKey), r);
  g_signal_connect(widget, "destroy", G_CALLBACK(OnDestroyed), r);
  MapWithCrossCursor(r);
  *error = 0;
  return r->id;
}

namespace {

// The hint's look: the page's dark card, light text.
constexpr const char* kHintCss =
    "window { background-color: rgba(15, 17, 22, 0.94); border: 1px solid #4d99ff; border-radius: 6px; }"
    "label { color: #e6edf3; font: 13px sans-serif; padding: 8px 16px; }";

gboolean OnHintButton(GtkWidget*, GdkEventButton* e, gpointer data) {
  if (e->type != GDK_BUTTON_PRESS && e->type != GDK_BUTTON_RELEASE) return TRUE;
  const auto kind = e->type == GDK_BUTTON_PRESS ? OverlayEvent::Kind::kPress : OverlayEvent::Kind::kRelease;
  DeliverPointer(static_cast<OverlayRecord*>(data), kind, static_cast<int>(e->button), e->x_root, e->y_root);
  return TRUE;
}

}  // namespace

WindowId ShowPickHint(const Rect& area, const std::string& text, bool take_input, OverlayHandler handler, int* error) {
  int ignored = 0;
  if (!error) error = &ignored;
  if (!gtk::UiStarted() || !IsUiThread()) {
    *error = kErrOverlayNotStarted;
    return 0;
  }
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_POPUP);
  if (!widget) {
    *error = kErrOverlayNoDisplay;
    return 0;
  }
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, kHintCss, -1, nullptr);
  GtkWidget* label = gtk_label_new(text.c_str());
  for (GtkWidget* w : {widget, label}) {
    gtk_style_context_add_provider(gtk_widget_get_style_context(w), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  g_object_unref(css);
  gtk_container_add(GTK_CONTAINER(widget), label);

  auto owned = std::make_unique<OverlayRecord>();
  OverlayRecord* r = owned.get();
  r->id = s_next_id++;
  r->widget = widget;
  r->area = area;
  r->handler = std::move(handler);
  Overlays()[r->id] = std::move(owned);
  gtk_widget_add_events(widget, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_KEY_PRESS_MASK);
  g_signal_connect(widget, "button-press-event", G_CALLBACK(OnHintButton), r);
  g_signal_connect(widget, "button-release-event", G_CALLBACK(OnHintButton), r);
  g_signal_connect(widget, "key-press-event", G_CALLBACK(OnKey), r);
  g_signal_connect(widget, "destroy", G_CALLBACK(OnDestroyed), r);

  // Centred near the top of the area, where it covers the least of what is picked.
  int width = 0;
  gtk_widget_get_preferred_width(widget, nullptr, &width);
  gtk_window_move(GTK_WINDOW(widget), area.left + std::max(0, (area.Width() - width) / 2), area.top + 12);
  gtk_widget_show_all(widget);

  GdkDisplay* display = gtk_widget_get_display(widget);
  if (!take_input) {
    gdk_display_flush(display);
    *error = 0;
    return r->id;
  }
  // Every pointer event comes here (owner_events off), under the crosshair wherever the pointer
  // goes; the keyboard too, for Esc.
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkCursor* cross = gdk_cursor_new_for_display(display, GDK_CROSSHAIR);
  const bool grabbed = seat && gdk_seat_grab(seat, gtk_widget_get_window(widget), GDK_SEAT_CAPABILITY_ALL, FALSE, cross,
                                             nullptr, nullptr, nullptr) == GDK_GRAB_SUCCESS;
  if (cross) g_object_unref(cross);
  if (!grabbed) {
    r->handler = nullptr;
    gtk_widget_destroy(widget);
    *error = kErrOverlayNoDisplay;
    return 0;
  }
  r->keyboard_grabbed = true;  // the seat grab, released by CloseOverlay
  gdk_display_flush(display);
  *error = 0;
  return r->id;
}

void SetOverlayScene(WindowId overlay, const OverlayScene& scene) {
  if (OverlayRecord* r = Find(overlay)) {
    r->scene = scene;
    gtk_widget_queue_draw(r->widget);
  }
}

void CloseOverlay(WindowId overlay) {
  OverlayRecord* r = Find(overlay);
  if (!r) return;
  if (r->keyboard_grabbed) {
    if (GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(r->widget))) gdk_seat_ungrab(seat);
  }
  r->handler = nullptr;
  gtk_widget_destroy(r->widget);  // "destroy" clears the record
}

}  // namespace platform
