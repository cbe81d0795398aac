#include "platform/linux/x11_display.h"

namespace platform::x11 {
namespace {

struct ThreadConnection {
  Display* display = nullptr;
  ~ThreadConnection() {
    if (display) XCloseDisplay(display);
  }
};

}  // namespace

Display* ThreadDisplay() {
  thread_local ThreadConnection connection;
  if (!connection.display) connection.display = XOpenDisplay(nullptr);
  return connection.display;
}

}  // namespace platform::x11
