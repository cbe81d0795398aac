#include "platform/linux/x11_display.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include <X11/Xlib-xcb.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <xcb/xcb.h>

namespace platform::x11 {
namespace {

// While a thread's connection closes, a server that is already gone (the process is exiting after
// its display ended) must not run the toolkit's I/O error handler, which ends the process with
// status 1. The connection is simply given up.
int IgnoreIoError(Display* /*display*/) { return 0; }
void KeepRunning(Display* /*display*/, void* /*data*/) {}

// The connections that send input. Threads still sending at exit may outlive the statics.
struct InputConnections {
  std::mutex mutex;
  std::vector<InputConnection*> list;
};
InputConnections& Inputs() {
  static auto* inputs = new InputConnections;
  return *inputs;
}

struct ThreadConnection {
  Display* display = nullptr;
  std::unique_ptr<InputConnection> input;
  ~ThreadConnection() {
    if (input) {
      std::lock_guard lock(Inputs().mutex);
      std::erase(Inputs().list, input.get());
    }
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

ThreadConnection& ThisThread() {
  thread_local ThreadConnection connection;
  return connection;
}

}  // namespace

bool ServerGone(Display* display) {
  // The server's end of the socket is closed: the display has ended.
  pollfd end{ConnectionNumber(display), 0, 0};
  return (poll(&end, 1, 0) > 0 && (end.revents & (POLLHUP | POLLERR)) != 0) ||
         xcb_connection_has_error(XGetXCBConnection(display)) != 0;
}

void OutliveTheServer(Display* display) {
  if (display) XSetIOErrorExitHandler(display, &KeepRunning, nullptr);
}

Display* ThreadDisplay() {
  ThreadConnection& connection = ThisThread();
  if (!connection.display) connection.display = XOpenDisplay(nullptr);
  return connection.display;
}

InputConnection* ThreadInputConnection() {
  ThreadConnection& connection = ThisThread();
  if (connection.input) return connection.input.get();
  Display* display = ThreadDisplay();
  if (!display) return nullptr;
  connection.input = std::make_unique<InputConnection>();
  connection.input->display = display;
  std::lock_guard lock(Inputs().mutex);
  Inputs().list.push_back(connection.input.get());
  return connection.input.get();
}

void ForEachInputConnection(const std::function<void(InputConnection&)>& visit) {
  std::lock_guard lock(Inputs().mutex);
  for (InputConnection* input : Inputs().list) visit(*input);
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

std::vector<int> SlaveKeyboards(Display* display, bool xtest) {
  std::vector<int> keyboards;
  int count = 0;
  XIDeviceInfo* info = XIQueryDevice(display, XIAllDevices, &count);
  for (int i = 0; i < count; ++i) {
    if (info[i].use == XISlaveKeyboard && IsXtestDevice(display, info[i].deviceid) == xtest) {
      keyboards.push_back(info[i].deviceid);
    }
  }
  if (info) XIFreeDeviceInfo(info);
  return keyboards;
}

void AddDeviceDown(Display* display, int device, std::bitset<256>* keys, std::bitset<256>* buttons) {
  XDevice handle{static_cast<XID>(device), 0, nullptr};
  XDeviceState* state = XQueryDeviceState(display, &handle);
  if (!state) return;
  const auto* c = reinterpret_cast<const char*>(state->data);
  for (int i = 0; i < state->num_classes; ++i) {
    const auto* any = reinterpret_cast<const XInputClass*>(c);
    if (any->c_class == KeyClass && keys) {
      const auto* k = reinterpret_cast<const XKeyStatus*>(any);
      for (int code = 0; code < 256; ++code) {
        if (k->keys[code / 8] >> (code % 8) & 1) keys->set(static_cast<size_t>(code));
      }
    } else if (any->c_class == ButtonClass && buttons) {
      const auto* b = reinterpret_cast<const XButtonStatus*>(any);
      for (int button = 1; button < 256 && button <= b->num_buttons; ++button) {
        if (b->buttons[button / 8] >> (button % 8) & 1) buttons->set(static_cast<size_t>(button));
      }
    }
    c += any->length;
  }
  XFreeDeviceState(state);
}

}  // namespace platform::x11
