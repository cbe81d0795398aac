// Bell, program starts and window actions on X11.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gio/gio.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/linux/x11_display.h"
#include "platform/linux/x11_error_trap.h"
#include "platform/system_actions.h"

extern char** environ;

namespace platform {
namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Waits for the child on a thread of its own, so that it never lingers as a zombie.
void ReapLater(pid_t pid) {
  try {
    std::thread([pid] {
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

bool OpenWithDefaultApp(const std::string& path) {
  GError* error = nullptr;
  gchar* uri = nullptr;
  if (path.find("://") != std::string::npos) {
    uri = g_strdup(path.c_str());
  } else {
    GFile* file = g_file_new_for_path(path.c_str());
    uri = g_file_get_uri(file);
    g_object_unref(file);
  }
  const gboolean ok = g_app_info_launch_default_for_uri(uri, nullptr, &error);
  if (error) g_error_free(error);
  g_free(uri);
  return ok;
}

Atom GetAtom(Display* d, const char* name) { return XInternAtom(d, name, False); }

std::vector<Window> WindowListProperty(Display* d, Window w, Atom property) {
  std::vector<Window> result;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, property, 0, 1 << 16, False, XA_WINDOW, &type, &format, &count, &after,
                         &data) == Success &&
      data && format == 32) {
    const auto* ids = reinterpret_cast<const unsigned long*>(data);
    result.assign(ids, ids + count);
  }
  if (data) XFree(data);
  return result;
}

std::string ProcessNameOf(Display* d, Window w) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  long pid = 0;
  if (XGetWindowProperty(d, w, GetAtom(d, "_NET_WM_PID"), 0, 1, False, XA_CARDINAL, &type, &format,
                         &count, &after, &data) == Success &&
      data && format == 32 && count == 1) {
    pid = static_cast<long>(*reinterpret_cast<const unsigned long*>(data));
  }
  if (data) XFree(data);
  if (pid <= 0) return "";
  char link[4096];
  const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
  ssize_t n = readlink(exe.c_str(), link, sizeof link - 1);
  if (n <= 0) return "";
  std::string path(link, static_cast<size_t>(n));
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void SendWmMessage(Display* d, Window w, Atom type, long a0, long a1, long a2) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = w;
  event.xclient.message_type = type;
  event.xclient.format = 32;
  event.xclient.data.l[0] = a0;
  event.xclient.data.l[1] = a1;
  event.xclient.data.l[2] = a2;
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

bool HasWindowManager(Display* d) {
  return !WindowListProperty(d, DefaultRootWindow(d), GetAtom(d, "_NET_SUPPORTING_WM_CHECK")).empty();
}

}  // namespace

void Beep(uint32_t frequency_hz, uint32_t duration_ms) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return;
  XKeyboardState before{};
  XGetKeyboardControl(d, &before);
  XKeyboardControl control{};
  control.bell_pitch = static_cast<int>(frequency_hz);
  control.bell_duration = static_cast<int>(duration_ms);
  XChangeKeyboardControl(d, KBBellPitch | KBBellDuration, &control);
  XBell(d, 100);
  XFlush(d);
  control.bell_pitch = static_cast<int>(before.bell_pitch);
  control.bell_duration = static_cast<int>(before.bell_duration);
  XChangeKeyboardControl(d, KBBellPitch | KBBellDuration, &control);
  XSync(d, False);
  XCloseDisplay(d);
}

bool LaunchProgram(const std::string& path, const std::string& args, bool wait,
                   const std::function<bool()>& keep_waiting) {
  if (path.empty()) return false;
  if (!IsExecutableFile(path)) return OpenWithDefaultApp(path);
  std::vector<std::string> argv_text{path};
  std::vector<std::string> split;
  if (!SplitArguments(args, &split)) return false;
  argv_text.insert(argv_text.end(), split.begin(), split.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
  if (wait) {
    for (;;) {
      pid_t r = waitpid(pid, nullptr, WNOHANG);
      if (r == pid || (r < 0 && errno != EINTR)) return true;
      if (keep_waiting && !keep_waiting()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ReapLater(pid);
  return true;
}

std::vector<TopLevelWindow> VisibleTopLevelWindows() {
  std::vector<TopLevelWindow> result;
  Display* d = x11::ThreadDisplay();
  if (!d) return result;
  Window root = DefaultRootWindow(d);
  x11::ErrorTrap trap(d);
  std::vector<Window> stack = WindowListProperty(d, root, GetAtom(d, "_NET_CLIENT_LIST_STACKING"));
  const bool managed = !stack.empty();
  if (!managed) {
    Window root_return = None, parent = None, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(d, root, &root_return, &parent, &children, &count) && children) {
      stack.assign(children, children + count);
      XFree(children);
    }
  }
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, *it, &a)) continue;
    if (!managed && (a.map_state != IsViewable || a.override_redirect)) continue;
    result.push_back({*it, ProcessNameOf(d, *it)});
  }
  return result;
}

bool ApplyWindowCommand(WindowId window, WindowCommand command) {
  Display* d = x11::ThreadDisplay();
  if (!d || window == 0) return false;
  const Window w = static_cast<Window>(window);
  x11::ErrorTrap trap(d);
  const Atom state = GetAtom(d, "_NET_WM_STATE");
  const long vert = static_cast<long>(GetAtom(d, "_NET_WM_STATE_MAXIMIZED_VERT"));
  const long horz = static_cast<long>(GetAtom(d, "_NET_WM_STATE_MAXIMIZED_HORZ"));
  switch (command) {
    case WindowCommand::Minimize:
      XIconifyWindow(d, w, DefaultScreen(d));
      break;
    case WindowCommand::Maximize:
      XMapRaised(d, w);
      SendWmMessage(d, w, state, 1, vert, horz);
      break;
    case WindowCommand::Restore:
      XMapRaised(d, w);
      SendWmMessage(d, w, state, 0, vert, horz);
      break;
    case WindowCommand::Close:
      if (HasWindowManager(d)) {
        SendWmMessage(d, w, GetAtom(d, "_NET_CLOSE_WINDOW"), CurrentTime, 2, 0);
      } else {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = w;
        event.xclient.message_type = GetAtom(d, "WM_PROTOCOLS");
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(GetAtom(d, "WM_DELETE_WINDOW"));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(d, w, False, NoEventMask, &event);
      }
      break;
  }
  return !trap.Failed();
}

bool PlaceWindow(WindowId window, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (!ApplyWindowCommand(window, WindowCommand::Restore)) return false;
  Display* d = x11::ThreadDisplay();
  x11::ErrorTrap trap(d);
  XMoveResizeWindow(d, static_cast<Window>(window), x, y, static_cast<unsigned>(std::max(width, 1)),
                    static_cast<unsigned>(std::max(height, 1)));
  return !trap.Failed();
}

}  // namespace platform
