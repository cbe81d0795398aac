#pragma once
// What the GTK parts of the Linux layer share: the windows by id and the interception of input
// before GTK delivers it. UI thread only.
#include <functional>

#include <gtk/gtk.h>

#include "platform/window.h"

namespace platform::gtk {

// The GtkWindow of an id; null when unknown or destroyed.
GtkWidget* WindowWidget(WindowId window);

// The id of the main window whose GDK window tree holds a GDK window; 0 when none does.
WindowId WindowOfGdkWindow(GdkWindow* gdk_window);

// A key event for a window, before GTK (and the focused widget) sees it. Returns true to drop
// the event. One interceptor at a time; empty removes it.
using KeyInterceptor = std::function<bool(WindowId window, const GdkEventKey& key)>;
void SetKeyInterceptor(KeyInterceptor interceptor);

// Whether an X event, before GDK sees it, is injected input that the program's windows must not
// get (injected_click_gate.h), or the fence's answer that only this layer reads. Keeps track of
// where the pointer and the keyboard focus are on the way.
bool HoldBackInjectedInput(const union _XEvent* event);

// Widgets whose cursor follows SetWindowCursor besides the window itself (the web view).
void AddCursorWidget(WindowId window, GtkWidget* widget);
void RemoveCursorWidget(WindowId window, GtkWidget* widget);

// Set by InitUi.
bool UiStarted();

// What was just dispatched is news for the caller of WaitAndPump (a message from the page): its
// wait ends after this dispatch. Other dispatches (the web view's own traffic) do not end it.
void EndWait();

}  // namespace platform::gtk
