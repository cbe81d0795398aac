#pragma once
// For observers of injected input (integration tests and benchmarks): which devices carry XTest
// input, and asking for raw events. Kept apart from the platform layer so that an observer
// never shares the code it checks.
#include <initializer_list>
#include <set>
#include <utility>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace testing_support {

// Opens XInput 2.2 on the connection; false when the server lacks it. opcode receives the
// extension's major opcode for telling its events apart.
inline bool OpenXInput2(Display* display, int* opcode) {
  int event = 0, error = 0;
  if (!XQueryExtension(display, "XInputExtension", opcode, &event, &error)) return false;
  int major = 2, minor = 2;
  return XIQueryVersion(display, &major, &minor) == Success;
}

// Injected input comes from the slave devices whose "XTEST Device" property is 1.
inline std::set<int> XtestDeviceIds(Display* display) {
  std::set<int> ids;
  const Atom xtest = XInternAtom(display, "XTEST Device", True);
  if (xtest == None) return ids;
  int count = 0;
  XIDeviceInfo* info = XIQueryDevice(display, XIAllDevices, &count);
  for (int i = 0; i < count; ++i) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XIGetProperty(display, info[i].deviceid, xtest, 0, 1, False, AnyPropertyType, &type, &format, &items, &after,
                      &data) == Success &&
        items && data[0]) {
      ids.insert(info[i].deviceid);
    }
    if (data) XFree(data);
  }
  XIFreeDeviceInfo(info);
  return ids;
}

// Asks for the raw events of every device on the root window.
inline void SelectRawEvents(Display* display, std::initializer_list<int> types) {
  unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
  for (int type : types) XISetMask(mask, type);
  XIEventMask em{XIAllMasterDevices, static_cast<int>(sizeof mask), mask};
  XISelectEvents(display, DefaultRootWindow(display), &em, 1);
  XSync(display, False);
}

// Hands every XInput 2 event already waiting on the connection to `take` as an Event (raw events
// as XIRawEvent, those of a window's devices as XIDeviceEvent); other events are dropped.
template <typename Event, typename Take>
void DrainXInput2Events(Display* display, int opcode, Take&& take) {
  while (XPending(display)) {
    XEvent e;
    XNextEvent(display, &e);
    if (e.xcookie.type != GenericEvent || e.xcookie.extension != opcode || !XGetEventData(display, &e.xcookie)) {
      continue;
    }
    take(*static_cast<const Event*>(e.xcookie.data));
    XFreeEventData(display, &e.xcookie);
  }
}

template <typename Take>
void DrainRawEvents(Display* display, int opcode, Take&& take) {
  DrainXInput2Events<XIRawEvent>(display, opcode, std::forward<Take>(take));
}

}  // namespace testing_support
