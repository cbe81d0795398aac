#include "platform/linux/x11_error_trap.h"

#include <mutex>

namespace platform::x11 {
namespace {

thread_local int t_trapping = 0;
thread_local int t_error_code = 0;
XErrorHandler s_previous = nullptr;

int TrapHandler(Display* display, XErrorEvent* event) {
  if (t_trapping > 0) {
    t_error_code = event->error_code;
    return 0;
  }
  return s_previous ? s_previous(display, event) : 0;
}

void InstallOnce() {
  static std::once_flag once;
  std::call_once(once, [] { s_previous = XSetErrorHandler(TrapHandler); });
}

}  // namespace

ErrorTrap::ErrorTrap(Display* display) : display_(display), previous_code_(t_error_code) {
  InstallOnce();
  XSync(display_, False);  // errors of earlier requests are not ours
  ++t_trapping;
  t_error_code = 0;
}

ErrorTrap::~ErrorTrap() {
  XSync(display_, False);
  --t_trapping;
  t_error_code = previous_code_;
}

bool ErrorTrap::Failed() {
  XSync(display_, False);
  return t_error_code != 0;
}

}  // namespace platform::x11
