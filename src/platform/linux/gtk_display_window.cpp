// On-screen displays on GTK 3: override-redirect popups with an RGBA visual where the screen has
// one, drawn with cairo and Pango from the last picture handed over, click-through by an empty
// input shape and rounded by a bounding shape.
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

#include <X11/Xatom.h>
#include <gdk/gdkx.h>

#include "platform/display_window.h"
#include "platform/linux/gtk_ui.h"

namespace platform {
namespace {

// Owns the font descriptions, keyed by the ids handed to callers, and the one layout used for
// measuring. Ids start at 1 because 0 is what CreateDisplayFont returns on failure, and they are
// not reused after a delete.
struct Fonts {
  std::map<FontId, PangoFontDescription*> descriptions;
  FontId next = 1;
  // Measuring needs a layout on some cairo context; a 1 x 1 image serves every font.
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  PangoLayout* layout = nullptr;
};
// Allocated on first use and never deleted, so no static destructor runs for it at exit.
Fonts& F() {
  static auto* fonts = new Fonts;
  return *fonts;
}

// Built on the first measurement and then reused. It keeps the font and text of the previous call,
// so both must be set before each measurement.
PangoLayout* MeasuringLayout() {
  Fonts& f = F();
  if (!f.layout) {
    f.surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    f.cr = cairo_create(f.surface);
    f.layout = pango_cairo_create_layout(f.cr);
  }
  return f.layout;
}

// The map keeps ownership; the pointer is valid until DeleteDisplayFont removes that id.
const PangoFontDescription* Description(FontId font) {
  auto it = F().descriptions.find(font);
  return it == F().descriptions.end() ? nullptr : it->second;
}

// State of one display. OnDraw holds a raw pointer to it, so it must stay at one address and
// outlive the widget.
struct DisplayRecord {
  GtkWidget* widget = nullptr;
  cairo_surface_t* picture = nullptr;  // the last painted frame; null before the first
};
std::map<WindowId, std::unique_ptr<DisplayRecord>>& Displays() {
  static auto* displays = new std::map<WindowId, std::unique_ptr<DisplayRecord>>;
  return *displays;
}

// Returns null off the UI thread as well as for an unknown id, which turns the functions built on
// it into no-ops in both cases.
DisplayRecord* Find(WindowId id) {
  if (!IsUiThread()) return nullptr;
  auto it = Displays().find(id);
  return it == Displays().end() ? nullptr : it->second.get();
}

// Red sits in the lowest byte and blue in the third: 0xFF8000 gives red 0, green 128/255 (about
// 0.5) and blue 1. The top byte is ignored.
void SetSourceColor(cairo_t* cr, uint32_t colorref) {
  cairo_set_source_rgb(cr, (colorref & 0xFF) / 255.0, ((colorref >> 8) & 0xFF) / 255.0,
                       ((colorref >> 16) & 0xFF) / 255.0);
}

// The window system asks again for what it lost (an expose); the last frame answers.
gboolean OnDraw(GtkWidget*, cairo_t* cr, gpointer data) {
  auto* r = static_cast<DisplayRecord*>(data);
  // SOURCE replaces the window's pixels, alpha included, instead of blending the frame over what
  // was there.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  if (r->picture) {
    cairo_set_source_surface(cr, r->picture, 0, 0);
  } else {
    cairo_set_source_rgb(cr, 0, 0, 0);
  }
  cairo_paint(cr);
  // TRUE stops further handling, so GTK's default drawing does not run over the frame.
  return TRUE;
}

// Only the left and top of the rectangle are used: the text is neither wrapped nor clipped to its
// width. An unknown or deleted font draws nothing.
void DrawText(cairo_t* cr, const DrawOp& op) {
  const PangoFontDescription* description = Description(op.font);
  if (!description) return;
  PangoLayout* layout = pango_cairo_create_layout(cr);
  pango_layout_set_font_description(layout, description);
  pango_layout_set_text(layout, op.text.c_str(), static_cast<int>(op.text.size()));
  SetSourceColor(cr, op.color);
  cairo_move_to(cr, op.rect.left, op.rect.top);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
}

void DrawEllipse(cairo_t* cr, const Rect& rect) {
  const double w = rect.Width(), h = rect.Height();
  // A zero scale would give cairo a matrix it can't invert and put the context in an error state,
  // which would stop all later drawing on it.
  if (w <= 0 || h <= 0) return;
  cairo_save(cr);
  cairo_translate(cr, rect.left + w / 2, rect.top + h / 2);
  // A unit circle is stretched into the ellipse: a 40 x 20 rectangle at (10, 10) gives centre (30,
  // 20) and radii 20 and 10.
  cairo_scale(cr, w / 2, h / 2);
  cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
  // Restoring resets the matrix but keeps the path, which is already stored in device coordinates,
  // so the fill below still has its ellipse.
  cairo_restore(cr);
  cairo_fill(cr);
}

// Draws the operations in list order, so later ones cover earlier ones. The caller owns the
// returned surface. Sizes below 1 are raised to 1, so an empty picture still yields a usable
// image.
cairo_surface_t* Render(const DisplayPicture& picture) {
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(1, picture.width), std::max(1, picture.height));
  cairo_t* cr = cairo_create(surface);
  SetSourceColor(cr, picture.background);
  cairo_paint(cr);
  for (const DrawOp& op : picture.ops) {
    switch (op.kind) {
      case DrawOp::Kind::kRect:
        SetSourceColor(cr, op.color);
        cairo_rectangle(cr, op.rect.left, op.rect.top, op.rect.Width(), op.rect.Height());
        cairo_fill(cr);
        break;
      case DrawOp::Kind::kEllipse:
        SetSourceColor(cr, op.color);
        DrawEllipse(cr, op.rect);
        break;
      case DrawOp::Kind::kText: DrawText(cr, op); break;
    }
  }
  cairo_destroy(cr);
  return surface;
}

// A rectangle with corners rounded by an ellipse of corner_width x corner_height.
cairo_region_t* RoundedRegion(int32_t width, int32_t height, int32_t corner_width, int32_t corner_height) {
  // One bit per pixel is enough, since a pixel is either inside the window shape or outside it.
  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A1, width, height);
  cairo_t* cr = cairo_create(mask);
  // The corner sizes are full diameters, so they are halved, and capped at the window's size: for
  // a width of 100, a corner width of 20 gives radius 10, and 300 gives 50.
  const double rx = std::min(corner_width, width) / 2.0, ry = std::min(corner_height, height) / 2.0;
  if (rx > 0 && ry > 0) {
    // Centre and start angle for the top right, bottom right, bottom left and top left corners,
    // clockwise on screen. The order matters: cairo_arc joins each quarter arc to the end of the
    // last with a straight line, which forms the sides.
    const double corners[4][3] = {
        {width - rx, ry, -M_PI / 2}, {width - rx, height - ry, 0}, {rx, height - ry, M_PI / 2}, {rx, ry, M_PI}};
    for (const auto& c : corners) {
      cairo_save(cr);
      cairo_translate(cr, c[0], c[1]);
      cairo_scale(cr, rx, ry);
      cairo_arc(cr, 0, 0, 1, c[2], c[2] + M_PI / 2);
      cairo_restore(cr);
    }
    cairo_close_path(cr);
  } else {
    cairo_rectangle(cr, 0, 0, width, height);
  }
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_region_t* region = gdk_cairo_region_create_from_surface(mask);
  cairo_surface_destroy(mask);
  return region;
}

}  // namespace

FontId CreateDisplayFont(int32_t pixel_height, int32_t weight) {
  if (!IsUiThread()) return 0;
  PangoFontDescription* description = pango_font_description_new();
  pango_font_description_set_family(description, "monospace");
  // Pango counts in units of 1/PANGO_SCALE, and an absolute size is not scaled by the screen's
  // DPI, so the height is in pixels.
  pango_font_description_set_absolute_size(description, static_cast<double>(pixel_height) * PANGO_SCALE);
  pango_font_description_set_weight(description, static_cast<PangoWeight>(weight));
  const FontId id = F().next++;
  F().descriptions[id] = description;
  return id;
}

// Unknown ids are ignored. A picture painted later that still names this font simply loses that
// text.
void DeleteDisplayFont(FontId font) {
  auto it = F().descriptions.find(font);
  if (it == F().descriptions.end()) return;
  pango_font_description_free(it->second);
  F().descriptions.erase(it);
}

// Lays the text out with the same description DrawText uses, without wrapping. On failure the
// extent is left untouched.
bool MeasureText(FontId font, const std::string& text, TextExtent* extent) {
  const PangoFontDescription* description = IsUiThread() ? Description(font) : nullptr;
  if (!description || !extent) return false;
  PangoLayout* layout = MeasuringLayout();
  pango_layout_set_font_description(layout, description);
  pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
  int width = 0, height = 0;
  pango_layout_get_pixel_size(layout, &width, &height);
  *extent = {width, height};
  return true;
}

WindowId CreateDisplayWindow(const Rect& rect) {
  if (!gtk::UiStarted() || !IsUiThread()) return 0;
  auto record = std::make_unique<DisplayRecord>();
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_POPUP);
  record->widget = widget;
  GtkWindow* window = GTK_WINDOW(widget);
  // The visual has to be chosen before the widget is realized, because an X window can't change
  // its visual once created.
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget))) {
    gtk_widget_set_visual(widget, rgba);
  }
  gtk_widget_set_app_paintable(widget, TRUE);
  gtk_window_set_accept_focus(window, FALSE);
  gtk_window_set_focus_on_map(window, FALSE);
  gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
  gtk_window_set_default_size(window, std::max(1, rect.Width()), std::max(1, rect.Height()));
  gtk_window_resize(window, std::max(1, rect.Width()), std::max(1, rect.Height()));
  gtk_window_move(window, rect.left, rect.top);
  g_signal_connect(widget, "draw", G_CALLBACK(OnDraw), record.get());
  // Realizing creates the X window without showing it; both the input shape and the id below need
  // it.
  gtk_widget_realize(widget);
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  if (!gdk_window) {
    gtk_widget_destroy(widget);
    return 0;
  }
  // No input region at all: every press and motion goes to whatever lies below.
  cairo_region_t* nothing = cairo_region_create();
  gtk_widget_input_shape_combine_region(widget, nothing);
  cairo_region_destroy(nothing);
  const WindowId id = GDK_WINDOW_XID(gdk_window);
  // Moving the unique_ptr leaves the record at the same address, so the pointer given to the draw
  // signal stays valid.
  Displays()[id] = std::move(record);
  return id;
}

void DestroyDisplayWindow(WindowId display) {
  DisplayRecord* r = Find(display);
  if (!r) return;
  // The widget goes first: its draw handler points into the record, which the erase frees.
  gtk_widget_destroy(r->widget);
  if (r->picture) cairo_surface_destroy(r->picture);
  Displays().erase(display);
}

void ShowDisplayWindow(WindowId display) {
  if (DisplayRecord* r = Find(display)) gtk_widget_show(r->widget);
}

void HideDisplayWindow(WindowId display) {
  if (DisplayRecord* r = Find(display)) gtk_widget_hide(r->widget);
}

bool IsDisplayWindowVisible(WindowId display) {
  const DisplayRecord* r = Find(display);
  return r && gtk_widget_get_visible(r->widget);
}

void MoveDisplayWindowTopmost(WindowId display, Point point) {
  DisplayRecord* r = Find(display);
  if (!r) return;
  gtk_window_move(GTK_WINDOW(r->widget), point.x, point.y);
  // An override-redirect window is moved at once by GDK; the raise puts it above any window,
  // full-screen ones included, that was stacked over it since.
  if (GdkWindow* w = gtk_widget_get_window(r->widget)) gdk_window_raise(w);
}

void RaiseDisplayWindow(WindowId display) {
  DisplayRecord* r = Find(display);
  if (!r) return;
  if (GdkWindow* w = gtk_widget_get_window(r->widget)) gdk_window_raise(w);
}

// The shape is in window pixels and does not follow a resize, so it is rebuilt for the new size
// here. A corner size of 0 gives square corners.
void ResizeDisplayWindow(WindowId display, int32_t width, int32_t height, int32_t corner_width, int32_t corner_height) {
  DisplayRecord* r = Find(display);
  if (!r || width <= 0 || height <= 0) return;
  gtk_window_resize(GTK_WINDOW(r->widget), width, height);
  cairo_region_t* shape = RoundedRegion(width, height, corner_width, corner_height);
  gtk_widget_shape_combine_region(r->widget, shape);
  cairo_region_destroy(shape);
}

void SetDisplayWindowAlpha(WindowId display, uint8_t alpha) {
  DisplayRecord* r = Find(display);
  GdkWindow* w = r ? gtk_widget_get_window(r->widget) : nullptr;
  if (!w) return;
  // The compositor's opacity property, set directly: GTK's own widget opacity would blend the
  // pixels towards black where no compositor runs, where the display must stay opaque.
  Display* x = GDK_WINDOW_XDISPLAY(w);
  // Stretches 0..255 to the full 32-bit range: 255 gives 0xFFFFFFFF and 128 gives 0x80808080. Xlib
  // takes format 32 data as an array of longs, whatever their width, hence the type.
  const unsigned long opacity = static_cast<unsigned long>(alpha) * 0xFFFFFFFFul / 255ul;
  XChangeProperty(x, GDK_WINDOW_XID(w), XInternAtom(x, "_NET_WM_WINDOW_OPACITY", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&opacity), 1);
}

void PaintDisplayWindow(WindowId display, const DisplayPicture& picture) {
  DisplayRecord* r = Find(display);
  if (!r) return;
  if (r->picture) cairo_surface_destroy(r->picture);
  // The picture is rendered at once, so the caller may change or drop its copy afterwards; only
  // the copy to the screen waits for the next draw signal.
  r->picture = Render(picture);
  gtk_widget_queue_draw(r->widget);
}

}  // namespace platform
