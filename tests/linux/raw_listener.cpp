/*
 * Turns XInput2 raw events into plain records: the constructor subscribes and notes the XTEST
 * device ids, and Collect drains the connection, matching each event's source against them.
 */
#include "raw_listener.h"

#include <poll.h>

#include <cstdint>

#include <X11/extensions/XInput2.h>

#include "xtest_devices.h"

namespace testing_support {

RawListener::RawListener(const std::string& name) {
  display_ = XOpenDisplay(name.c_str());
  if (!display_) return;
  // Leaving here keeps the device set empty, so ok() is false although the display is open.
  if (!OpenXInput2(display_, &opcode_)) return;
  xtest_devices_ = XtestDeviceIds(display_);
  SelectRawEvents(display_, {XI_RawKeyPress, XI_RawKeyRelease, XI_RawButtonPress, XI_RawButtonRelease, XI_RawMotion});
}

RawListener::~RawListener() {
  if (display_) XCloseDisplay(display_);
}

std::vector<RawEvent> RawListener::Collect(int idle_ms, size_t limit) {
  std::vector<RawEvent> events;
  pollfd p{ConnectionNumber(display_), POLLIN, 0};
  for (;;) {
    // Xlib may already hold events in its own queue, where poll cannot see them, so that is
    // emptied before each wait.
    while (XPending(display_)) {
      XEvent e;
      XNextEvent(display_, &e);
      if (e.xcookie.type != GenericEvent || e.xcookie.extension != opcode_ || !XGetEventData(display_, &e.xcookie)) {
        continue;
      }
      const auto* raw = static_cast<XIRawEvent*>(e.xcookie.data);
      RawEvent out{raw->evtype, raw->detail, xtest_devices_.count(raw->sourceid) > 0, 0, 0};
      int value = 0;
      for (int bit = 0; bit < raw->valuators.mask_len * 8; ++bit) {
        // Values are packed for set bits only: with just bit 1 set, dy is raw_values[0].
        if (!XIMaskIsSet(raw->valuators.mask, bit)) continue;
        if (bit == 0) out.dx = raw->raw_values[value];
        if (bit == 1) out.dy = raw->raw_values[value];
        ++value;
      }
      XFreeEventData(display_, &e.xcookie);
      events.push_back(out);
      if (events.size() >= limit) return events;
    }
    if (poll(&p, 1, idle_ms) <= 0) return events;
  }
}

}  // namespace testing_support
