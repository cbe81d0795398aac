#pragma once
// Catching the X errors of a few requests on the calling thread instead of ending the process.
#include <X11/Xlib.h>

namespace platform::x11 {

// While an ErrorTrap lives, X errors raised on this thread are recorded instead of reported;
// errors of other threads go to the handler that was installed before.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;
  // Waits for the server to answer what was sent so far; true when an error was recorded.
  bool Failed();

 private:
  Display* display_;
  int previous_code_;
};

}  // namespace platform::x11
