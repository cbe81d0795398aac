// The UI thread: GTK's start, the timed wait-and-pump of the main context, work posted from other
// threads, and the quit request.
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include <X11/Xlib.h>

#include "platform/linux/child_environment.h"
#include "platform/linux/gtk_ui.h"
#include "platform/linux/session_bus.h"
#include "platform/window.h"

namespace platform {
namespace {

std::atomic<bool> s_started{false};
std::atomic<bool> s_quit{false};
// Something the caller of WaitAndPump has to look at was dispatched: posted work, a message from
// the page, input or a change of the windows. UI thread only.
bool s_loop_news = false;
std::thread::id s_ui_thread;
bool s_init_tried = false;
bool s_init_result = false;

// Work for the UI thread, in posting order. One idle source drains it; it is added when the
// queue becomes non-empty.
struct PostedWork {
  std::mutex mutex;
  std::deque<std::function<void()>> queue;
};
PostedWork& Posted() {
  static auto* posted = new PostedWork;  // worker threads may still post while statics are destroyed
  return *posted;
}

gboolean RunPosted(gpointer) {
  s_loop_news = true;
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(Posted().mutex);
    batch.swap(Posted().queue);
  }
  for (auto& work : batch) {
    try {
      work();
    } catch (...) {
      // Nothing may unwind into GLib's dispatch; the work's owner reports its own errors.
    }
  }
  return G_SOURCE_REMOVE;
}

// The deadline of WaitAndPump's wait: one source, made on the first wait, whose deadline each wait
// sets. A timer source made, attached and destroyed per pass cost the UI thread a few per cent of
// its own time while the loop passes 60 times a second. The deadline is a plain field that the
// source reads when the context prepares its poll: g_source_set_ready_time would wake the context
// (a write to its eventfd and one more empty iteration) on every change. WaitAndPump is the loop's
// alone and never nested, so one deadline serves.
struct WaitDeadline {
  GSource* source = nullptr;
  gint64 at_us = -1;  // monotonic; -1: none
  bool fired = false;
};
WaitDeadline s_deadline;

gboolean DeadlinePrepare(GSource* source, gint* timeout_ms) {
  if (s_deadline.at_us < 0) {
    *timeout_ms = -1;
    return FALSE;
  }
  const gint64 left_us = s_deadline.at_us - g_source_get_time(source);
  if (left_us <= 0) {
    *timeout_ms = 0;
    return TRUE;
  }
  *timeout_ms = static_cast<gint>((left_us + 999) / 1000);
  return FALSE;
}

gboolean DeadlineCheck(GSource* source) {
  return s_deadline.at_us >= 0 && g_source_get_time(source) >= s_deadline.at_us;
}

gboolean DeadlineReached(GSource*, GSourceFunc, gpointer) {
  s_deadline.at_us = -1;
  s_deadline.fired = true;
  return G_SOURCE_CONTINUE;
}

GSourceFuncs s_deadline_funcs = {DeadlinePrepare, DeadlineCheck, DeadlineReached, nullptr, nullptr, nullptr};

void ArmDeadline(GMainContext* context, int timeout_ms) {
  if (!s_deadline.source) {
    s_deadline.source = g_source_new(&s_deadline_funcs, sizeof(GSource));
    g_source_set_priority(s_deadline.source, G_PRIORITY_HIGH);
    g_source_attach(s_deadline.source, context);
  }
  s_deadline.fired = false;
  s_deadline.at_us = g_get_monotonic_time() + static_cast<gint64>(timeout_ms) * 1000;
}

void DisarmDeadline() { s_deadline.at_us = -1; }

// The X events of the program's windows that can change what the loop's next pass sees: input,
// focus, showing, hiding, minimising, moving, and the window manager's messages. Paints and the
// web view's own traffic are left to GTK and WebKit without waking the loop.
GdkFilterReturn NoteWindowEvent(GdkXEvent* native, GdkEvent*, gpointer) {
  // Dropped before it is news: it wakes nothing.
  if (gtk::HoldBackInjectedInput(static_cast<const XEvent*>(native))) return GDK_FILTER_REMOVE;
  switch (static_cast<const XEvent*>(native)->type) {
    case KeyPress:
    case KeyRelease:
    case ButtonPress:
    case ButtonRelease:
    case FocusIn:
    case FocusOut:
    case MapNotify:
    case UnmapNotify:
    case ConfigureNotify:
    case PropertyNotify:
    case ClientMessage:
    case GenericEvent:  // input through the X input extension
      s_loop_news = true;
      break;
    default: break;
  }
  return GDK_FILTER_CONTINUE;
}

}  // namespace

void InitThreads() {
  XInitThreads();
  // WebKit's monitor of the whole machine's memory reads three /proc files a byte at a time every
  // 5 s (every second once most memory is in use) in a thread of this process, whether or not
  // the page is in sight, an eighth of the program's time while the window is minimised. A page
  // this small has little to give back when the machine runs short. A value the
  // user set wins, and the programs we start never see ours.
  SetOwnVariable("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1");
  // GTK's file dialogs keep their settings (the window size, the last folder) in dconf, whose
  // writes go over the session bus: without one, every write prints a warning on the terminal,
  // 20 to 30 for each dialog. The settings then last for this run.
  const char* bus = getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  if (!SessionBusMayAnswer(bus ? bus : "", runtime ? runtime : "")) SetOwnVariable("GSETTINGS_BACKEND", "memory");
}

bool InitUi(int* error) {
  if (s_init_tried) {
    if (error) *error = s_init_result ? 0 : kErrUiNoDisplay;
    return s_init_result;
  }
  s_init_tried = true;
  s_init_result = gtk_init_check(nullptr, nullptr);
  // GTK took the locale from the environment; numbers in messages and files stay in the C form.
  setlocale(LC_NUMERIC, "C");
  if (!s_init_result) {
    if (error) *error = kErrUiNoDisplay;
    return false;
  }
  s_ui_thread = std::this_thread::get_id();
  gdk_window_add_filter(nullptr, NoteWindowEvent, nullptr);
  s_started.store(true, std::memory_order_release);
  if (error) *error = 0;
  return true;
}

bool IsUiThread() { return s_started.load(std::memory_order_acquire) && std::this_thread::get_id() == s_ui_thread; }

bool WaitAndPump(int timeout_ms) {
  if (!IsUiThread()) return s_quit.exchange(false);
  GMainContext* context = g_main_context_default();
  if (timeout_ms > 0 && !s_quit.load()) {
    ArmDeadline(context, timeout_ms);
    // Blocking iterations until the timer or something the caller must see was dispatched. The
    // web view's own sources (its messages to and from the web process, its timers) come many
    // times for each message posted to the page; they are dispatched without ending the wait,
    // which would cost the caller a pass each time. The first iteration returns at once when
    // something was pending already.
    s_loop_news = false;
    while (!s_deadline.fired && !s_loop_news && !s_quit.load()) g_main_context_iteration(context, TRUE);
    // A wait that simply ran out found nothing else: what arrives from here on is dispatched at
    // the start of the next call, which does not wait while anything is pending.
    if (s_deadline.fired) return s_quit.exchange(false);
    DisarmDeadline();
  }
  // Then everything still pending, bounded so that a source that is always ready (a redraw
  // during an animation) cannot hold the loop. Each look polls the display server's socket: the
  // iteration that finds nothing is the last.
  for (int i = 0; i < 1000 && g_main_context_iteration(context, FALSE); ++i) {
  }
  return s_quit.exchange(false);
}

bool PostToUi(std::function<void()> work) {
  if (!s_started.load(std::memory_order_acquire)) return false;
  bool first = false;
  {
    std::lock_guard lock(Posted().mutex);
    first = Posted().queue.empty();
    Posted().queue.push_back(std::move(work));
  }
  if (first) g_idle_add_full(G_PRIORITY_DEFAULT, RunPosted, nullptr, nullptr);
  return true;
}

void PostQuit() {
  s_quit.store(true);
  if (s_started.load(std::memory_order_acquire)) g_main_context_wakeup(g_main_context_default());
}

namespace gtk {
bool UiStarted() { return s_started.load(std::memory_order_acquire); }
void EndWait() { s_loop_news = true; }
}  // namespace gtk

}  // namespace platform
