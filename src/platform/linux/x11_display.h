#pragma once
// Each thread that talks to the X server directly uses its own connection; GDK's connection
// belongs to the UI thread alone.
#include <atomic>
#include <bitset>
#include <functional>
#include <vector>

#include <X11/Xlib.h>

namespace platform::x11 {

// The calling thread's own connection to $DISPLAY, opened on first use and closed when the
// thread ends. Null when no display can be opened (asked again on the next call).
Display* ThreadDisplay();

// A thread's connection that sends input. `sending` is set (sequentially consistent) before a
// send reads what is held back and cleared once its requests are written, so that whoever sets a
// hold and then sees it clear knows that every later send keeps to the hold.
struct InputConnection {
  Display* display = nullptr;
  std::atomic<bool> sending{false};
};
// The calling thread's connection as one that sends input, registered on first use until the
// thread's connection closes. Null when no display can be opened.
InputConnection* ThreadInputConnection();
// Calls `visit` for every registered connection that sends input; none closes meanwhile.
void ForEachInputConnection(const std::function<void(InputConnection&)>& visit);

// Whether the connection's server has gone (the display ended, or the connection broke). Xlib
// ends the process on any use of such a connection; a thread that keeps one asks first.
bool ServerGone(Display* display);

// A connection whose server may end while its thread is between a look at ServerGone and its next
// request: a use of it after the end fails instead of ending the process. Xlib's end of the
// process would come from that thread while the others are still at work, and the exit's
// clean-up could wait on them for ever.
void OutliveTheServer(Display* display);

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
