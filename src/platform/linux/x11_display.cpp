#include "platform/linux/x11_display.h"

#include <poll.h>
#include <unistd.h>

#include <X11/extensions/XInput2.h>

namespace platform::x11 {
namespace {

// While a thread's connection closes, a server that is already gone (the process is exiting after
// its display ended) must not run the toolkit's I/O error handler, which ends the process with
// status 1. The connection is simply given up.
int IgnoreIoError(Display* /*display*/) { return 0; }
void KeepRunning(Display* /*display*/, void* /*data*/) {}

// The server's end of the socket is closed: the display has ended.
bool ServerGone(Display* display) {
  pollfd end{ConnectionNumber(display), 0, 0};
  return poll(&end, 1, 0) > 0 && (end.revents & (POLLHUP | POLLERR)) != 0;
}

struct ThreadConnection {
  Display* display = nullptr;
  ~ThreadConnection() {
    if (!display) return;
    // Closing through Xlib would write to a server that has gone and take the library's I/O
    // error path, whose unlocking is not sound; the socket alone is let go.
    if (ServerGone(display)) {
      close(ConnectionNumber(display));
      return;
    }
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

void AddRootEvents(Display* display, long mask) {
  const Window root = DefaultRootWindow(display);
  XWindowAttributes attributes{};
  const long had = XGetWindowAttributes(display, root, &attributes) ? attributes.your_event_mask : 0;
  XSelectInput(display, root, had | mask);
}

bool IsXtestDevice(Display* display, int device) {
  const Atom property = XInternAtom(display, "XTEST Device", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const bool xtest = XIGetProperty(display, device, property, 0, 1, False, AnyPropertyType, &type, &format, &count,
                                   &after, &data) == Success &&
                     count > 0 && data && data[0] != 0;
  if (data) XFree(data);
  return xtest;
}

}  // namespace platform::x11
