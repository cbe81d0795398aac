#include "raw_listener.h"

#include <X11/extensions/XInput2.h>
#include <poll.h>

#include <cstdint>

namespace testing_support {

RawListener::RawListener(const std::string& name) {
  display_ = XOpenDisplay(name.c_str());
  if (!display_) return;
  int event = 0, error = 0;
  if (!XQueryExtension(display_, "XInputExtension", &opcode_, &event, &error)) return;
  int major = 2, minor = 2;
  if (XIQueryVersion(display_, &major, &minor) != Success) return;
  // Our injected input comes from the slave devices whose "XTEST Device" property is 1.
  const Atom xtest = XInternAtom(display_, "XTEST Device", True);
  int count = 0;
  XIDeviceInfo* info = XIQueryDevice(display_, XIAllDevices, &count);
  for (int i = 0; i < count && xtest != None; ++i) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XIGetProperty(display_, info[i].deviceid, xtest, 0, 1, False, AnyPropertyType, &type, &format, &items,
                      &after, &data) == Success &&
        items && data[0]) {
      xtest_devices_.insert(info[i].deviceid);
    }
    if (data) XFree(data);
  }
  XIFreeDeviceInfo(info);
  unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
  for (int type : {XI_RawKeyPress, XI_RawKeyRelease, XI_RawButtonPress, XI_RawButtonRelease, XI_RawMotion}) {
    XISetMask(mask, type);
  }
  XIEventMask em{XIAllMasterDevices, static_cast<int>(sizeof mask), mask};
  XISelectEvents(display_, DefaultRootWindow(display_), &em, 1);
  XSync(display_, False);
}

RawListener::~RawListener() {
  if (display_) XCloseDisplay(display_);
}

std::vector<RawEvent> RawListener::Collect(int idle_ms, size_t limit) {
  std::vector<RawEvent> events;
  pollfd p{ConnectionNumber(display_), POLLIN, 0};
  for (;;) {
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
