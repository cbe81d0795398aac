#pragma once
// An XInput2 raw-event listener on the root window, on a connection of its own: what the X
// server delivered, from which device, injected (XTEST) or not.
#include <set>
#include <string>
#include <vector>

#include <X11/Xlib.h>

namespace testing_support {

struct RawEvent {
  int type;    // XI_RawKeyPress, XI_RawButtonPress, ...
  int detail;  // key code or button
  bool from_xtest;
  double dx, dy;  // raw motion, where given
};

class RawListener {
 public:
  explicit RawListener(const std::string& display);
  ~RawListener();
  RawListener(const RawListener&) = delete;
  RawListener& operator=(const RawListener&) = delete;

  bool ok() const { return display_ != nullptr && !xtest_devices_.empty(); }
  Display* display() const { return display_; }
  // Everything that arrives until `idle_ms` pass without an event (or `limit` events arrive).
  std::vector<RawEvent> Collect(int idle_ms = 300, size_t limit = SIZE_MAX);

 private:
  Display* display_ = nullptr;
  int opcode_ = 0;
  std::set<int> xtest_devices_;
};

}  // namespace testing_support
