#include "ui_session.h"

#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include "platform/linux/x11_display.h"
#include "platform/window.h"
#include "xvfb_session.h"

namespace testing_support {
namespace {

void StopChild(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      pid = -1;
      return;
    }
    usleep(20000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

// A session bus without service activation: nothing the toolkit or the web engine asks for (the
// accessibility bus, portals) is started behind the test's back.
std::string WriteBusConfig() {
  const std::string dir = getenv("XDG_RUNTIME_DIR");
  const std::string path = dir + "/test-bus.conf";
  FILE* f = fopen(path.c_str(), "w");
  if (!f) throw std::runtime_error("cannot write the bus configuration");
  fprintf(f,
          "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
          " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
          "<busconfig><type>session</type><listen>unix:dir=%s</listen><auth>EXTERNAL</auth>\n"
          "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
          "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n",
          dir.c_str());
  fclose(f);
  return path;
}

// Starts a session bus; its address arrives on a pipe once it listens.
pid_t StartBus(std::string* address) {
  const std::string config = WriteBusConfig();
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlives a test binary that was killed
    close(fds[0]);
    const std::string fd = std::to_string(fds[1]);
    execlp("dbus-daemon", "dbus-daemon", ("--config-file=" + config).c_str(), "--nofork", "--nopidfile",
           ("--print-address=" + fd).c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  pollfd p{fds[0], POLLIN, 0};
  char buf[512];
  ssize_t n = 0;
  if (poll(&p, 1, 10000) > 0) n = read(fds[0], buf, sizeof buf - 1);
  close(fds[0]);
  if (n <= 0) {
    pid_t dead = pid;
    StopChild(dead);
    throw std::runtime_error("dbus-daemon did not start");
  }
  address->assign(buf, static_cast<size_t>(n));
  while (!address->empty() && address->back() == '\n') address->pop_back();
  return pid;
}

pid_t StartWindowManager() {
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

class SessionTearDown : public ::testing::Environment {
 public:
  void TearDown() override;
};

UiSession* s_session = nullptr;

void SessionTearDown::TearDown() {
  if (s_session) s_session->Stop();
}

}  // namespace

struct UiSession::Impl {
  std::unique_ptr<XvfbSession> xvfb;
  pid_t bus = -1;
  pid_t wm = -1;
};

UiSession::UiSession() : impl_(std::make_shared<Impl>()) {
  // Nothing of the session's accessibility bus: it would be started through our bus and outlive it.
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("GTK_A11Y", "none", 1);
  impl_->xvfb = std::make_unique<XvfbSession>("1280x800x24");
  impl_->bus = StartBus(&bus_address_);
  setenv("DBUS_SESSION_BUS_ADDRESS", bus_address_.c_str(), 1);
  impl_->wm = StartWindowManager();
  platform::InitThreads();
  int error = 0;
  if (!platform::InitUi(&error)) throw std::runtime_error("the UI did not start");
  // The window manager takes over the screen shortly after it starts.
  PumpFor(300);
}

const std::string& UiSession::display() const { return impl_->xvfb->display(); }

void UiSession::Stop() {
  // The toolkit's connection outlives the server from here on: touched after it has gone (at exit,
  // say), its I/O error handler would end the binary with status 1, silently, after every test
  // passed.
  XSetIOErrorHandler([](Display*) { return 0; });
  if (GdkDisplay* shown = gdk_display_get_default(); shown && GDK_IS_X11_DISPLAY(shown)) {
    platform::x11::OutliveTheServer(gdk_x11_display_get_xdisplay(shown));
  }
  StopChild(impl_->wm);
  StopChild(impl_->bus);
  impl_->xvfb.reset();
}

UiSession& UiSession::Get() {
  if (!s_session) {
    s_session = new UiSession;  // lives to the end: GTK keeps using the display it opened
    ::testing::AddGlobalTestEnvironment(new SessionTearDown);
  }
  // Other tests of the binary point DISPLAY elsewhere; the web engine's processes, started
  // later, must find the session's display and bus.
  setenv("DISPLAY", s_session->display().c_str(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", s_session->bus_address().c_str(), 1);
  return *s_session;
}

bool PumpUntil(const std::function<bool()>& done, int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    platform::WaitAndPump(10);
  }
  return true;
}

void PumpFor(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) platform::WaitAndPump(10);
}

}  // namespace testing_support
