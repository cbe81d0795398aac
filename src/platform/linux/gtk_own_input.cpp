// Injected input that reaches the program's windows, judged on the UI thread's connection before
// GDK makes events of it (injected_click_gate.h): the program's own never goes through, other
// programs' presses are thinned out. The fence's answers arrive in the same stream, behind the
// input they fence.
#include <unordered_map>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <gdk/gdkx.h>

#include "platform/injected_click_gate.h"
#include "platform/linux/gtk_ui.h"
#include "platform/linux/own_input_x11.h"
#include "platform/linux/x11_display.h"
#include "platform/linux/x11_error_trap.h"
#include "platform/window.h"

namespace platform {
namespace {

// UI thread only.
struct InjectedInput {
  InjectedClickGate gate;
  int xi_opcode = -1;                   // -1: not looked up yet; 0: no XInput extension
  Atom fence_answer = None;             // None: not looked up yet
  std::unordered_map<int, bool> xtest;  // source device -> whether it is an XTEST device
  bool pad_focused = false;
  Rect pad;  // the click test pad, in root pixels
};
InjectedInput s_injected;

bool IsXtestSource(Display* display, int device) {
  const auto known = s_injected.xtest.find(device);
  if (known != s_injected.xtest.end()) return known->second;
  // A device may go away before we ask; GDK's handler would end the program on the error.
  x11::ErrorTrap trap(display);
  const bool xtest = x11::IsXtestDevice(display, device) && !trap.Failed();
  s_injected.xtest.emplace(device, xtest);
  return xtest;
}

bool OnPad(double x, double y) {
  const Rect& pad = s_injected.pad;
  return s_injected.pad_focused && x >= pad.left && x < pad.right && y >= pad.top && y < pad.bottom;
}

// The innermost of our GDK windows at a point of `window` (which the point is moved into): GDK
// gives a put event to the window it names, where the server's own events go to the child under
// the pointer (the web view's).
GdkWindow* InnermostAt(GdkWindow* window, double* x, double* y) {
  for (bool deeper = true; deeper;) {
    deeper = false;
    for (GList* c = gdk_window_peek_children(window); c; c = c->next) {
      GdkWindow* child = GDK_WINDOW(c->data);
      int cx = 0, cy = 0;
      gdk_window_get_position(child, &cx, &cy);
      if (!gdk_window_is_visible(child) || *x < cx || *y < cy || *x >= cx + gdk_window_get_width(child) ||
          *y >= cy + gdk_window_get_height(child)) {
        continue;
      }
      *x -= cx;
      *y -= cy;
      window = child;
      deeper = true;
      break;
    }
  }
  return window;
}

// The user's whole click, given to GDK for a release whose press the server merged into a press
// of the program's own (injected_click_gate.h): the page's Stop must not lose it.
void PutMergedClick(Display* display, const XIDeviceEvent& release) {
  GdkDisplay* gdk_display = gdk_x11_lookup_xdisplay(display);
  GdkWindow* window = gdk_display ? gdk_x11_window_lookup_for_display(gdk_display, release.event) : nullptr;
  if (!window) return;
  double x = release.event_x, y = release.event_y;
  window = InnermostAt(window, &x, &y);
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  GdkDevice* source = nullptr;
  if (seat) {
    GList* slaves = gdk_seat_get_slaves(seat, GDK_SEAT_CAPABILITY_POINTER);
    for (GList* s = slaves; s && !source; s = s->next) {
      if (gdk_x11_device_get_id(GDK_DEVICE(s->data)) == release.sourceid) source = GDK_DEVICE(s->data);
    }
    g_list_free(slaves);
  }
  for (const GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    GdkEventButton& button = event->button;
    button.window = GDK_WINDOW(g_object_ref(window));
    button.send_event = FALSE;
    button.time = static_cast<guint32>(release.time);
    button.x = x;
    button.y = y;
    button.x_root = release.root_x;
    button.y_root = release.root_y;
    button.button = static_cast<guint>(release.detail);
    button.state = static_cast<guint>(release.mods.effective);
    if (type == GDK_BUTTON_RELEASE && release.detail >= 1 && release.detail <= 5) {
      button.state |= GDK_BUTTON1_MASK << (release.detail - 1);
    }
    if (pointer) gdk_event_set_device(event, pointer);
    gdk_event_set_source_device(event, source ? source : pointer);
    gdk_event_put(event);
    gdk_event_free(event);
  }
}

bool HoldBackDeviceEvent(const XGenericEventCookie& cookie) {
  const auto* event = static_cast<const XIDeviceEvent*>(cookie.data);
  const bool press = cookie.evtype == XI_ButtonPress || cookie.evtype == XI_KeyPress;
  const auto detail = static_cast<uint32_t>(event->detail);
  const auto time = static_cast<uint32_t>(event->time);
  switch (cookie.evtype) {
    case XI_KeyPress:
    case XI_KeyRelease:
      return IsXtestSource(cookie.display, event->sourceid) &&
             !s_injected.gate.PassKey(detail, press, x11::OwnInputNow());
    case XI_ButtonPress:
    case XI_ButtonRelease:
      if (!IsXtestSource(cookie.display, event->sourceid)) {
        if (!s_injected.gate.NoteUserButton(detail, press, time)) return false;
        PutMergedClick(cookie.display, *event);
        return true;
      }
      return !s_injected.gate.Pass(detail, press, time, x11::OwnInputNow(), OnPad(event->root_x, event->root_y));
    case XI_Motion:
      if (!IsXtestSource(cookie.display, event->sourceid)) s_injected.gate.NoteUserMotion(time);
      return false;
    default: return false;
  }
}

}  // namespace

namespace gtk {

bool HoldBackInjectedInput(const union _XEvent* event) {
  if (event->type == ClientMessage) {
    if (s_injected.fence_answer == None) {
      s_injected.fence_answer = XInternAtom(event->xclient.display, x11::kFenceAnswerAtom, False);
    }
    if (event->xclient.message_type != s_injected.fence_answer) return false;
    s_injected.gate.NoteFenced(static_cast<uint32_t>(event->xclient.data.l[0]));
    return true;
  }
  if (event->type != GenericEvent) return false;
  const XGenericEventCookie& cookie = event->xcookie;
  if (s_injected.xi_opcode < 0) {
    int opcode = 0, first_event = 0, first_error = 0;
    s_injected.xi_opcode =
        XQueryExtension(cookie.display, "XInputExtension", &opcode, &first_event, &first_error) ? opcode : 0;
  }
  if (cookie.extension != s_injected.xi_opcode || !cookie.data) return false;
  if (cookie.evtype == XI_HierarchyChanged) {
    s_injected.xtest.clear();  // a device id may name another device from now on
    return false;
  }
  return HoldBackDeviceEvent(cookie);
}

}  // namespace gtk

void SetOwnInputPad(WindowId window, bool focused, const Rect& pad) {
  if (!IsUiThread()) return;
  GtkWidget* widget = gtk::WindowWidget(window);
  GdkWindow* gdk_window = widget ? gtk_widget_get_window(widget) : nullptr;
  s_injected.pad_focused = focused && gdk_window;
  s_injected.pad = {};
  if (s_injected.pad_focused) {
    // The page measures in the window's device pixels; the pointer is read in the root's.
    int x = 0, y = 0;
    gdk_window_get_origin(gdk_window, &x, &y);
    const int scale = gdk_window_get_scale_factor(gdk_window);
    s_injected.pad = {x * scale + pad.left, y * scale + pad.top, x * scale + pad.right, y * scale + pad.bottom};
  }
  x11::SetOwnInputWindows(gdk_window ? GDK_WINDOW_XID(gdk_window) : 0, s_injected.pad_focused, s_injected.pad);
}

}  // namespace platform
