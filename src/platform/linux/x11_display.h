#pragma once
// Each thread that talks to the X server directly uses its own connection; GDK's connection
// belongs to the UI thread alone.
#include <bitset>
#include <vector>

#include <X11/Xlib.h>

namespace platform::x11 {

// The calling thread's own connection to $DISPLAY, opened on first use and closed when the
// thread ends. Null when no display can be opened (asked again on the next call).
Display* ThreadDisplay();

// Adds `mask` to the events this connection takes from the root window, keeping what it already
// asked for there.
void AddRootEvents(Display* display, long mask);

// Whether an XInput device is one that XTest input comes from: its "XTEST Device" property is 1
// (found by that property, not by name).
bool IsXtestDevice(Display* display, int device);

// The slave keyboards, those of XTest or the others (the user's own).
std::vector<int> SlaveKeyboards(Display* display, bool xtest);

// Adds the keys and buttons that an XInput device holds down now to the sets (an XI 1 state
// query: XI 2 has none). The query needs no open device, only its id: the close that goes with
// an open would delete the connection's passive grabs on the device.
void AddDeviceDown(Display* display, int device, std::bitset<256>* keys, std::bitset<256>* buttons);

}  // namespace platform::x11
