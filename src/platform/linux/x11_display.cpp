#include "platform/linux/x11_display.h"

namespace platform::x11 {
namespace {

// While a thread's connection closes, a server that is already gone (the process is exiting after
// its display ended) must not run the toolkit's I/O error handler, which ends the process with
// status 1. The connection is simply given up.
int IgnoreIoError(Display* /*display*/) { return 0; }
void KeepRunning(Display* /*display*/, void* /*data*/) {}

struct ThreadConnection {
  Display* display = nullptr;
  ~ThreadConnection() {
    if (!display) return;
    XSetIOErrorExitHandler(display, &KeepRunning, nullptr);
    const XIOErrorHandler previous = XSetIOErrorHandler(&IgnoreIoError);
    XCloseDisplay(display);
    XSetIOErrorHandler(previous);
  }
};

}  // namespace

Display* ThreadDisplay() {
  thread_local ThreadConnection connection;
  if (!connection.display) connection.display = XOpenDisplay(nullptr);
  return connection.display;
}

}  // namespace platform::x11
