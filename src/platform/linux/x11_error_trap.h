#pragma once
// Requests about other programs' windows fail when a window goes away between two calls; the
// default X error handler would end the process. A trap on the calling thread swallows errors
// for its lifetime (after an XSync) and says whether any came.
#include <X11/Xlib.h>

namespace platform::x11 {

class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;
  // Waits for the server to answer every request so far; true when one of them failed.
  bool Failed();

 private:
  Display* display_;
  bool outer_active_;
  bool outer_failed_;
};

}  // namespace platform::x11
