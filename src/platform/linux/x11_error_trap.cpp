#include "platform/linux/x11_error_trap.h"

#include <mutex>

namespace platform::x11 {
namespace {

thread_local bool t_active = false;
thread_local bool t_failed = false;
XErrorHandler s_previous = nullptr;

// Errors of a trapping thread are noted and dropped; the rest go to the handler before ours
// (X calls the handler on the thread whose request failed).
int TrapHandler(Display* display, XErrorEvent* error) {
  if (t_active) {
    t_failed = true;
    return 0;
  }
  return s_previous ? s_previous(display, error) : 0;
}

void InstallOnce() {
  static std::once_flag once;
  std::call_once(once, [] { s_previous = XSetErrorHandler(&TrapHandler); });
}

// Waits for the server to answer every request so far. When the last one sent has been answered
// already (a request with a reply, or a sync), every error is in and there is nothing to wait
// for: traps around round trips would otherwise double their cost.
void SyncIfOutstanding(Display* display) {
  if (NextRequest(display) - 1 != LastKnownRequestProcessed(display)) XSync(display, False);
}

}  // namespace

ErrorTrap::ErrorTrap(Display* display) : display_(display), outer_active_(t_active), outer_failed_(t_failed) {
  InstallOnce();
  SyncIfOutstanding(display_);
  t_active = true;
  t_failed = false;
}

ErrorTrap::~ErrorTrap() {
  SyncIfOutstanding(display_);
  t_active = outer_active_;
  t_failed = outer_failed_;
}

bool ErrorTrap::Failed() {
  SyncIfOutstanding(display_);
  return t_failed;
}

}  // namespace platform::x11
