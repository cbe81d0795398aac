// The whole program under Xvfb with a window manager: it starts and shows its window, refuses a
// second instance, and saves config.json and exits 0 when its window is closed or it is sent
// SIGTERM. Autostart::Set's entry appears and disappears.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "app/autostart.h"
#include "child_process.h"
#include "model/diag_log.h"
#include "platform/autostart.h"
#include "program_desktop.h"

// Last: Xlib defines macros (None, Status) that clash with other headers.
#include <X11/Xlib.h>

namespace fs = std::filesystem;

namespace {

using testing_support::Spawn;
using testing_support::WaitExit;
using Clock = std::chrono::steady_clock;

bool WaitFor(const std::function<bool()>& done, int timeout_ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

Window FindNamed(Display* d, Window w, const std::string& name) {
  char* title = nullptr;
  if (XFetchName(d, w, &title) && title) {
    const bool match = name == title;
    XFree(title);
    if (match) return w;
  }
  Window root = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &n)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < n && !found; ++i) found = FindNamed(d, children[i], name);
  if (children) XFree(children);
  return found;
}

bool Viewable(Display* d, Window w) {
  XWindowAttributes a;
  return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
}

void SendDelete(Display* d, Window w) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &e);
  XFlush(d);
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop_ = std::make_unique<testing_support::ProgramDesktop>("1280x800x24");
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
    // Windows come and go while the test looks through them (the second instance's message box,
    // the web view's helpers): a window gone in between is not an error of the test.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    data_ = getenv("TAVRIN_DATA_DIR");
    fs::remove(data_ / "config.json");
  }
  void TearDown() override {
    if (display_) XCloseDisplay(display_);
    desktop_.reset();
  }

  // Starts the program; returns once its static start-up (the clock calibration) has run, so
  // that what follows times only the start-up proper.
  pid_t StartProgram() {
    const std::string log = DiagLog::Path();
    const size_t before = fs::exists(log) ? ReadText(log).size() : 0;
    const pid_t pid = Spawn({TAVRIN_EXE});
    EXPECT_TRUE(
        WaitFor([&] { return ReadText(log).find("Application starting", before) != std::string::npos; }, 10000));
    return pid;
  }

  Window WaitWindow(const std::string& name, int timeout_ms) {
    Window w = 0;
    WaitFor(
        [&] {
          w = FindNamed(display_, DefaultRootWindow(display_), name);
          return w && Viewable(display_, w);
        },
        timeout_ms);
    return w;
  }

  std::unique_ptr<testing_support::ProgramDesktop> desktop_;
  Display* display_ = nullptr;
  fs::path data_;
};

TEST_F(ProgramTest, StartsRefusesASecondInstanceAndSavesWhenClosed) {
  const pid_t first = StartProgram();
  const Window window = WaitWindow("Tavrin", 2000);
  ASSERT_NE(window, 0u) << "no window within 2 s of the start-up";

  const pid_t second = Spawn({TAVRIN_EXE});
  const Window box = WaitWindow("Error", 10000);
  ASSERT_NE(box, 0u) << "the second instance showed no message";
  SendDelete(display_, box);
  EXPECT_EQ(WaitExit(second, 5000), 0);

  SendDelete(display_, window);
  EXPECT_EQ(WaitExit(first, 5000), 0);
  const std::string config = ReadText(data_ / "config.json");
  EXPECT_NE(config.find("\"window_pos_saved\": true"), std::string::npos) << config.substr(0, 200);
  EXPECT_TRUE(fs::exists(data_ / "sequences.json"));
}

TEST_F(ProgramTest, SigtermShutsDownInOrder) {
  const pid_t pid = StartProgram();
  ASSERT_NE(WaitWindow("Tavrin", 10000), 0u);
  kill(pid, SIGTERM);
  EXPECT_EQ(WaitExit(pid, 5000), 0);
  EXPECT_NE(ReadText(data_ / "config.json").find("\"window_pos_saved\": true"), std::string::npos);
}

TEST(AutostartEntry, AppearsAndDisappears) {
  const fs::path entry = fs::path(getenv("XDG_CONFIG_HOME")) / "autostart" / "tavrin.desktop";
  ASSERT_TRUE(Autostart::Set(true));
  ASSERT_TRUE(fs::exists(entry));
  EXPECT_NE(ReadText(entry).find("Exec="), std::string::npos);
  ASSERT_TRUE(Autostart::Set(false));
  EXPECT_FALSE(fs::exists(entry));
}

}  // namespace
