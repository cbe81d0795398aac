// Other programs' top-level windows through the window manager's EWMH properties and requests.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/desktop.h"
#include "platform/linux/x11_display.h"
#include "platform/linux/x11_error_trap.h"

namespace platform {
namespace {

// False asks the server to create the atom if nobody has used the name yet, so a name always gives
// an atom that can be compared or sent. Each call is a request to the server with a wait for its
// reply, which is why the loops here fetch their atoms before they start.
Atom AtomOf(Display* display, const char* name) { return XInternAtom(display, name, False); }

// The 32-bit items of a window property; empty when it is missing or the window is gone.
std::vector<unsigned long> Property32(Display* display, Window window, const char* name, Atom type) {
  // The trap must be in place before the read: the window belongs to another program and can
  // vanish at any moment, and Xlib's default handler ends the process on a BadWindow error.
  std::vector<unsigned long> items;
  x11::ErrorTrap trap(display);
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // The length 4096 counts 32-bit units, so at most 4096 items come back and a longer list is cut
  // there. A property of another type than the one asked for gives a count of 0, and so an empty
  // result.
  if (XGetWindowProperty(display, window, AtomOf(display, name), 0, 4096, False, type, &actual, &format, &count, &after,
                         &data) == Success &&
      data && format == 32) {
    // Xlib hands format 32 data over as an array of long, which takes 8 bytes per item on 64-bit
    // Linux. Reading it as uint32_t would give every value followed by a zero.
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    items.assign(values, values + count);
  }
  // Xlib may allocate the buffer even when it holds no items or has another format, so it is freed
  // outside the check above.
  if (data) XFree(data);
  return items;
}

bool HasState(Display* display, Window window, const char* state) {
  const Atom wanted = AtomOf(display, state);
  for (unsigned long atom : Property32(display, window, "_NET_WM_STATE", XA_ATOM)) {
    if (atom == wanted) return true;
  }
  return false;
}

// Sends a request to the window manager: the event names the target window but goes to the root,
// where the manager listens through the substructure masks. True means that the send raised no X
// error, not that the manager did what was asked.
bool SendRootMessage(Display* display, Window window, const char* type, const long (&data)[5]) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = AtomOf(display, type);
  event.xclient.format = 32;
  for (int i = 0; i < 5; ++i) event.xclient.data.l[i] = data[i];
  x11::ErrorTrap trap(display);
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  return !trap.Failed();
}

// _NET_WM_STATE change: 0 remove, 1 add; source 2 (a pager acting for the user).
bool ChangeState(Display* display, Window window, long action, const char* first, const char* second) {
  // One message can change two states at once, so both maximised axes switch together. A null
  // second name is sent as 0, which stands for no second property.
  const long data[5] = {action, static_cast<long>(AtomOf(display, first)),
                        second ? static_cast<long>(AtomOf(display, second)) : 0L, 2, 0};
  return SendRootMessage(display, window, "_NET_WM_STATE", data);
}

bool Activate(Display* display, Window window) {
  // Source 2 again, then the time, then the sender's own active window, where 0 means none.
  const long data[5] = {2, CurrentTime, 0, 0, 0};
  return SendRootMessage(display, window, "_NET_ACTIVE_WINDOW", data);
}

// The child of the root that holds the window: its top-level window. None when the window is
// the root, PointerRoot or gone.
Window TopLevelOf(Display* display, Window window) {
  // Climbs one parent at a time. With root > frame F > client C, the first query on C gives F,
  // which is not the root; the second, on F, gives the root, so F is returned and not C.
  const Window root = DefaultRootWindow(display);
  x11::ErrorTrap trap(display);
  while (window != None && window != PointerRoot && window != root) {
    Window found_root = None, parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &found_root, &parent, &children, &count) || trap.Failed()) return None;
    if (children) XFree(children);
    if (parent == root) return window;
    window = parent;
  }
  return None;
}

// The window in front: the manager's active window while one publishes it, else the top-level
// window of the input focus.
Window FrontWindow(Display* display) {
  const auto active = Property32(display, DefaultRootWindow(display), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  // The manager may publish 0 when nothing is active. That is returned as None, without falling
  // back to the input focus, so callers must check for it.
  if (!active.empty()) return static_cast<Window>(active[0]);
  Window focus = None;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  return TopLevelOf(display, focus);
}

// Top of the stack first. The manager's stacking list holds its clients bottom first, minimised
// ones among them; without a manager the root's children are its stacking order, bottom first.
std::vector<Window> WindowsTopDown(Display* display) {
  const Window root = DefaultRootWindow(display);
  std::vector<Window> windows;
  if (!Property32(display, root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).empty()) {
    for (unsigned long w : Property32(display, root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW)) windows.push_back(w);
  } else {
    x11::ErrorTrap trap(display);
    Window found_root = None, parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, root, &found_root, &parent, &children, &count) && children) {
      for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        // A child can be destroyed between the tree query and this call, which then fails and
        // leaves the child out. Override-redirect windows, such as menus and tooltips, are left
        // out as well.
        if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
            !attributes.override_redirect) {
          windows.push_back(children[i]);
        }
      }
    }
    if (children) XFree(children);
  }
  // Both branches collect bottom first, so {A, B, C} becomes {C, B, A}.
  return {windows.rbegin(), windows.rend()};
}

}  // namespace

WindowTitles ReadWindowTitles() {
  WindowTitles titles;
  Display* display = x11::ThreadDisplay();
  if (!display) return titles;
  if (const Window front = FrontWindow(display); front != None) titles.foreground = WindowTitle(front);
  // A window without a title still adds an empty string, so the entries keep the order and number
  // of the stack.
  for (const Window w : WindowsTopDown(display)) titles.stacked.push_back(WindowTitle(w));
  return titles;
}

// Reads only the manager's client list, so the result is empty when no manager publishes one;
// unlike WindowsTopDown, it does not fall back to the root's children.
std::vector<WindowId> TopLevelWindows() {
  Display* display = x11::ThreadDisplay();
  if (!display) return {};
  std::vector<WindowId> windows;
  for (unsigned long w : Property32(display, DefaultRootWindow(display), "_NET_CLIENT_LIST", XA_WINDOW)) {
    windows.push_back(static_cast<WindowId>(w));
  }
  return windows;
}

bool IsWindow(WindowId window) {
  Display* display = x11::ThreadDisplay();
  if (!display || window == 0) return false;
  x11::ErrorTrap trap(display);
  XWindowAttributes attributes;
  const Status ok = XGetWindowAttributes(display, static_cast<Window>(window), &attributes);
  return ok && !trap.Failed();
}

bool IsWindowMinimized(WindowId window) {
  Display* display = x11::ThreadDisplay();
  if (!display || window == 0) return false;
  if (HasState(display, static_cast<Window>(window), "_NET_WM_STATE_HIDDEN")) return true;
  // This property has an atom of the same name as its type, so one atom serves as both. Its first
  // item is the state, which covers managers that don't set the hidden state checked above.
  const Atom wm_state = AtomOf(display, "WM_STATE");
  const auto state = Property32(display, static_cast<Window>(window), "WM_STATE", wm_state);
  return !state.empty() && state[0] == IconicState;
}

// A minimised window counts as visible although it is not mapped; only one that is neither
// viewable nor minimised gives false. The attributes are read only after the query has succeeded,
// as they are not filled in otherwise.
bool IsWindowVisible(WindowId window) {
  Display* display = x11::ThreadDisplay();
  if (!display || window == 0) return false;
  XWindowAttributes attributes;
  bool mapped = false;
  {
    x11::ErrorTrap trap(display);
    mapped = XGetWindowAttributes(display, static_cast<Window>(window), &attributes) && !trap.Failed() &&
             attributes.map_state == IsViewable;
  }
  return mapped || IsWindowMinimized(window);
}

std::string WindowTitle(WindowId window) {
  Display* display = x11::ThreadDisplay();
  if (!display || window == 0) return {};
  x11::ErrorTrap trap(display);
  std::string title;
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // The length is in 32-bit units, so 1024 allows up to 4096 bytes, while for format 8 the count
  // is in bytes.
  if (XGetWindowProperty(display, static_cast<Window>(window), AtomOf(display, "_NET_WM_NAME"), 0, 1024, False,
                         AtomOf(display, "UTF8_STRING"), &actual, &format, &count, &after, &data) == Success &&
      data && format == 8) {
    title.assign(reinterpret_cast<const char*>(data), count);
  }
  if (data) XFree(data);
  // Older programs set only WM_NAME, which XFetchName reads; it is asked only when the UTF-8 title
  // is missing or empty.
  if (title.empty()) {
    char* name = nullptr;
    if (XFetchName(display, static_cast<Window>(window), &name) && name) title = name;
    if (name) XFree(name);
  }
  return title;
}

bool ShowOtherWindow(WindowId window, OtherWindowCommand command) {
  Display* display = x11::ThreadDisplay();
  if (!display || window == 0) return false;
  const Window w = static_cast<Window>(window);
  bool sent = false;
  switch (command) {
    case OtherWindowCommand::Minimize: {
      x11::ErrorTrap trap(display);
      XIconifyWindow(display, w, DefaultScreen(display));
      sent = !trap.Failed();
      break;
    }
    case OtherWindowCommand::Maximize:
      // A maximised state alone need not bring a minimised window back on screen, so it is
      // activated first.
      if (IsWindowMinimized(window)) Activate(display, w);
      sent = ChangeState(display, w, 1, "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ");
      break;
    case OtherWindowCommand::Restore:
      // The result reports this message alone; a failure to map or activate the window below does
      // not change it.
      sent = ChangeState(display, w, 0, "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ");
      // A minimised window comes back by being mapped (and activated, as the system does).
      if (IsWindowMinimized(window)) {
        x11::ErrorTrap trap(display);
        XMapWindow(display, w);
        Activate(display, w);
      }
      break;
  }
  // Xlib queues requests in its own buffer; without the flush they could wait there until the
  // thread's next X call.
  XFlush(display);
  return sent;
}

bool CloseWindow(WindowId window) {
  Display* display = x11::ThreadDisplay();
  if (!display || window == 0) return false;
  const long data[5] = {CurrentTime, 2, 0, 0, 0};
  const bool sent = SendRootMessage(display, static_cast<Window>(window), "_NET_CLOSE_WINDOW", data);
  XFlush(display);
  return sent;
}

bool ActivateWindow(WindowId window) {
  Display* display = x11::ThreadDisplay();
  if (!display || window == 0) return false;
  const bool sent = Activate(display, static_cast<Window>(window));
  XFlush(display);
  return sent;
}

bool GetOtherWindowRect(WindowId window, Rect* rect) {
  Display* display = x11::ThreadDisplay();
  if (!display || window == 0 || !rect) return false;
  // One trap covers both queries, so a window that vanishes between them gives false and leaves
  // the caller's rect untouched.
  x11::ErrorTrap trap(display);
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, static_cast<Window>(window), &attributes)) return false;
  // A reparenting window manager puts the window inside its frame: only the root knows where it is.
  int x = 0, y = 0;
  Window child = None;
  if (!XTranslateCoordinates(display, static_cast<Window>(window), DefaultRootWindow(display), 0, 0, &x, &y, &child) ||
      trap.Failed()) {
    return false;
  }
  *rect = {x, y, x + attributes.width, y + attributes.height};
  // Right and bottom lie just past the last pixel: a client area of 800x600 at (110, 140) gives
  // {110, 140, 910, 740}.
  return true;
}

bool GetOtherWindowFrameRect(WindowId window, Rect* rect) {
  Rect content;
  if (!GetOtherWindowRect(window, &content)) return false;
  Display* display = x11::ThreadDisplay();
  // Left, right, top, bottom, as the window manager publishes them on the client window.
  const auto extents = Property32(display, static_cast<Window>(window), "_NET_FRAME_EXTENTS", XA_CARDINAL);
  // With extents 4, 4, 30, 4, the content {110, 140, 910, 740} grows to {106, 110, 914, 744}.
  // Without the property the frame is taken to equal the content.
  if (extents.size() == 4) {
    content.left -= static_cast<int32_t>(extents[0]);
    content.right += static_cast<int32_t>(extents[1]);
    content.top -= static_cast<int32_t>(extents[2]);
    content.bottom += static_cast<int32_t>(extents[3]);
  }
  *rect = content;
  return true;
}

// Counts the root, desktop windows and docks (panels) as the desktop. A window may list several
// types in order of preference, and a match on any one of them is enough.
bool IsDesktopWindow(WindowId window) {
  Display* display = x11::ThreadDisplay();
  if (!display || window == 0) return false;
  if (static_cast<Window>(window) == DefaultRootWindow(display)) return true;
  const Atom desktop = AtomOf(display, "_NET_WM_WINDOW_TYPE_DESKTOP");
  const Atom dock = AtomOf(display, "_NET_WM_WINDOW_TYPE_DOCK");
  for (unsigned long type : Property32(display, static_cast<Window>(window), "_NET_WM_WINDOW_TYPE", XA_ATOM)) {
    if (type == desktop || type == dock) return true;
  }
  return false;
}

}  // namespace platform
