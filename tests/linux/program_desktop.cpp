/*
 * Sets up a private X server and a window manager on it, and ends both with the object.
 */
#include "program_desktop.h"

#include <stdlib.h>

#include <chrono>
#include <thread>

#include "child_process.h"

namespace testing_support {

ProgramDesktop::ProgramDesktop(const std::string& screen) : xvfb_(std::make_unique<XvfbSession>(screen)) {
  // These change the test process's own environment and outlast the object.
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("GTK_A11Y", "none", 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent-tavrin-test-bus", 1);
  wm_ = Spawn({"openbox", "--sm-disable"});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

ProgramDesktop::~ProgramDesktop() {
  // The window manager is stopped while its display still exists.
  StopProcess(wm_);
  xvfb_.reset();
}

}  // namespace testing_support
