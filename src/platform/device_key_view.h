#pragma once
// What a hook layer has told its procedures about the physical keys (or buttons) being down,
// kept so that an event is never told twice and so that the view can be brought back to what
// the devices themselves report when the layer has reason to doubt its events (an error on its
// connection, devices that came or went).
#include <bitset>
#include <utility>
#include <vector>

namespace platform {

class DeviceKeyView {
 public:
  // An event of a physical device, by key code (or button). False when it repeats what the view
  // holds already (a press of a code it has down, a release of one it has up): the procedures
  // must not see it again.
  bool Note(int code, bool down);
  // The events that bring the view to what the devices report down now, releases first; the
  // view takes them. A code that the devices report and the view does not is pressed.
  std::vector<std::pair<int, bool>> Reconcile(const std::bitset<256>& devices_down);
  bool AnyDown() const { return down_.any(); }

 private:
  std::bitset<256> down_;
};

}  // namespace platform
