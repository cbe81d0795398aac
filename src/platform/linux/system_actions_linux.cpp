// Bell, program starts and window actions on X11.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gio/gio.h>

#include "platform/desktop.h"
#include "platform/linux/child_environment.h"
#include "platform/linux/x11_display.h"
#include "platform/linux/x11_error_trap.h"
#include "platform/shell.h"
#include "platform/system_actions.h"

namespace platform {
namespace {

// The regular-file test matters because a directory passes X_OK too, where that bit means search
// permission.
bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// A bare program name is looked up in PATH, as the shell would; "" when not found there.
std::string FindInPath(const std::string& name) {
  // A name with a slash is a path already and is checked as it stands, without a search.
  if (name.find('/') != std::string::npos) return IsExecutableFile(name) ? name : "";
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  // The <= lets an empty last entry count: for "/bin:" the second pass has start 5, equal to the
  // size, and looks in ".".
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = end > start ? dirs.substr(start, end - start) : ".";
    const std::string candidate = dir + "/" + name;
    if (IsExecutableFile(candidate)) return candidate;
    start = end + 1;
  }
  return "";
}

// Waits for the child on a thread of its own, so that it never lingers as a zombie.
void ReapLater(pid_t pid) {
  try {
    std::thread([pid] {
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread could be started, so the caller itself blocks here until the child ends.
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

bool OpenWithDefaultApp(const std::string& path) {
  // Text with a scheme goes on unchanged; anything else is taken as a file path, which GIO makes
  // into an escaped file URI.
  if (path.find("://") != std::string::npos) return OpenUri(path);
  GFile* file = g_file_new_for_path(path.c_str());
  gchar* uri = g_file_get_uri(file);
  g_object_unref(file);
  const bool ok = OpenUri(uri);
  g_free(uri);
  return ok;
}

}  // namespace

void Beep(uint32_t frequency_hz, uint32_t duration_ms) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return;
  // Pitch and duration belong to the X server's keyboard, which all its clients share, so the old
  // values are read first and put back after the bell.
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
  const std::string program = FindInPath(path);
  // Not a program, so perhaps a document or an address: the default application gets it, and args,
  // wait and keep_waiting play no part.
  if (program.empty()) return OpenWithDefaultApp(path);
  std::vector<std::string> argv_text{path};
  std::vector<std::string> split;
  if (!SplitArguments(args, &split)) return false;
  argv_text.insert(argv_text.end(), split.begin(), split.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of argv_text, which must therefore be complete before
  // this loop and stay unchanged until the spawn.
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  std::vector<char*> environment = ChildEnvironment();
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environment.data()) != 0) return false;
  if (wait) {
    for (;;) {
      pid_t r = waitpid(pid, nullptr, WNOHANG);
      // With WNOHANG, 0 means the child still runs. An error other than EINTR also ends the wait,
      // since there is nothing left to wait for.
      if (r == pid || (r < 0 && errno != EINTR)) return true;
      // Asked about every 50 ms; an empty function means waiting until the child ends. Giving up
      // does not stop the child, which ReapLater then collects.
      if (keep_waiting && !keep_waiting()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ReapLater(pid);
  return true;
}

bool PlaceWindow(WindowId window, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (!ShowOtherWindow(window, OtherWindowCommand::Restore)) return false;
  Display* d = x11::ThreadDisplay();
  x11::ErrorTrap trap(d);
  // X refuses a zero size, and a negative one would turn into a huge unsigned number, so both
  // become 1.
  XMoveResizeWindow(d, static_cast<Window>(window), x, y, static_cast<unsigned>(std::max(width, 1)),
                    static_cast<unsigned>(std::max(height, 1)));
  return !trap.Failed();
}

}  // namespace platform
