// What the XTest devices still hold when the program starts: the X server keeps the keys and
// buttons that XTest pressed after the client that pressed them is gone, so a run killed in the
// middle of a held key leaves it down until someone releases it.
#include <bitset>
#include <cstdint>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include "platform/input.h"
#include "platform/linux/x11_display.h"
#include "platform/linux/x11_error_trap.h"

namespace platform {
namespace {

// Releases what one XTest device holds, through XTest itself: the release comes from the same
// device that holds the key, so a key a person holds on another device stays down.
uint32_t ReleaseHeldOn(Display* display, int device) {
  std::bitset<256> keys, buttons;
  x11::AddDeviceDown(display, device, &keys, &buttons);
  uint32_t released = 0;
  for (unsigned keycode = 8; keycode < 256; ++keycode) {
    if (!keys[keycode]) continue;
    XTestFakeKeyEvent(display, keycode, False, CurrentTime);
    ++released;
  }
  for (unsigned button = 1; button < 256; ++button) {
    if (!buttons[button]) continue;
    XTestFakeButtonEvent(display, button, False, CurrentTime);
    ++released;
  }
  return released;
}

uint32_t ReleaseHeldOnEveryXtestDevice(Display* display) {
  // A device that goes away meanwhile must not end the start-up.
  x11::ErrorTrap trap(display);
  int event = 0, error = 0, major = 0, minor = 0, opcode = 0;
  if (!XTestQueryExtension(display, &event, &error, &major, &minor) ||
      !XQueryExtension(display, "XInputExtension", &opcode, &event, &error)) {
    return 0;
  }
  uint32_t released = 0;
  int count = 0;
  XIDeviceInfo* info = XIQueryDevice(display, XIAllDevices, &count);
  for (int i = 0; i < count; ++i) {
    const XIDeviceInfo& d = info[i];
    if ((d.use == XISlaveKeyboard || d.use == XISlavePointer) && x11::IsXtestDevice(display, d.deviceid)) {
      released += ReleaseHeldOn(display, d.deviceid);
    }
  }
  if (info) XIFreeDeviceInfo(info);
  trap.Failed();  // waits for the server to take the releases
  return released;
}

}  // namespace

uint32_t ReleaseHeldSyntheticInput() {
  // A connection of its own, for this once: the start-up runs it before the threads that send.
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 0;
  const uint32_t released = ReleaseHeldOnEveryXtestDevice(display);
  XCloseDisplay(display);
  return released;
}

}  // namespace platform
