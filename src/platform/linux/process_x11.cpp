#include <limits.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>

#include "platform/desktop.h"
#include "platform/linux/x11_display.h"
#include "platform/linux/x11_error_trap.h"
#include "platform/process.h"

namespace platform {

uint32_t WindowProcessId(WindowId window) {
  Display* display = x11::ThreadDisplay();
  if (!display || window == 0) return 0;
  int event = 0, error = 0;
  if (!XResQueryExtension(display, &event, &error)) return 0;
  // The server knows the pid of each local client, whether or not the window says it.
  XResClientIdSpec spec{static_cast<XID>(window), XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* values = nullptr;
  uint32_t pid = 0;
  if (XResQueryClientIds(display, 1, &spec, &count, &values) == Success) {
    for (long i = 0; i < count && pid == 0; ++i) {
      if (XResGetClientIdType(&values[i]) == XRES_CLIENT_ID_PID) {
        const pid_t p = XResGetClientPid(&values[i]);
        if (p > 0) pid = static_cast<uint32_t>(p);
      }
    }
    XResClientIdsDestroy(count, values);
  }
  return pid;
}

bool PointOnOwnWindow(int32_t x, int32_t y) {
  Display* display = x11::ThreadDisplay();
  if (!display) return false;
  // Down from the root to the innermost mapped window at the point: a window manager's frame
  // around our window holds our window, which holds the point.
  const Window root = DefaultRootWindow(display);
  Window window = root;
  x11::ErrorTrap trap(display);
  for (int depth = 0; depth < 32; ++depth) {
    Window child = None;
    int cx = 0, cy = 0;
    if (!XTranslateCoordinates(display, root, window, x, y, &cx, &cy, &child) || trap.Failed() || child == None) break;
    window = child;
  }
  return window != root && WindowProcessId(window) == CurrentProcessId();
}

bool ForegroundIsOwnWindow() {
  const WindowId front = ForegroundWindow();
  return front != 0 && WindowProcessId(front) == CurrentProcessId();
}

std::string ProcessImageName(uint32_t pid) {
  if (pid == 0) return {};
  const std::string base = "/proc/" + std::to_string(pid);
  char target[PATH_MAX];
  const ssize_t n = readlink((base + "/exe").c_str(), target, sizeof target - 1);
  if (n <= 0) return {};
  std::string path(target, static_cast<size_t>(n));
  // A program whose file was replaced since it started still has its name.
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.size() > kDeleted.size() && path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  std::ifstream in(base + "/cmdline", std::ios::binary);
  const std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return ImageNameFromProc(path, cmdline);
}

}  // namespace platform
