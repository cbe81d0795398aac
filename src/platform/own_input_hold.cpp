// The presses that the program's own input holds back from its own windows, one rule for every
// sender and for both implementations of the seam.
#include "platform/input.h"

namespace platform {

Holding HoldPresses(Input& record, OwnInputHold hold) {
  if (record.type == INPUT_KEYBOARD) {
    // A key's down record presses it (a character's presses its key and the shifts it needs).
    return hold.keys && (record.ki.flags & KEYEVENTF_KEYUP) == 0 ? Holding::kHeld : Holding::kGoes;
  }
  if (record.type != INPUT_MOUSE || !hold.buttons) return Holding::kGoes;
  constexpr uint32_t kPresses = MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_RIGHTDOWN | MOUSEEVENTF_MIDDLEDOWN |
                                MOUSEEVENTF_XDOWN | MOUSEEVENTF_WHEEL | MOUSEEVENTF_HWHEEL;
  MouseInput& mi = record.mi;
  if ((mi.flags & kPresses) == 0) return Holding::kGoes;
  // A record that presses and lets go of one button is a whole click: its release goes with it.
  constexpr struct {
    uint32_t down, up;
  } kPairs[] = {{MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP},
                {MOUSEEVENTF_RIGHTDOWN, MOUSEEVENTF_RIGHTUP},
                {MOUSEEVENTF_MIDDLEDOWN, MOUSEEVENTF_MIDDLEUP},
                {MOUSEEVENTF_XDOWN, MOUSEEVENTF_XUP}};
  uint32_t held = kPresses;
  for (const auto& pair : kPairs) {
    if ((mi.flags & pair.down) != 0) held |= pair.up;
  }
  mi.flags &= ~held;
  constexpr uint32_t kActions =
      MOUSEEVENTF_MOVE | MOUSEEVENTF_LEFTUP | MOUSEEVENTF_RIGHTUP | MOUSEEVENTF_MIDDLEUP | MOUSEEVENTF_XUP;
  return (mi.flags & kActions) == 0 ? Holding::kHeld : Holding::kPartHeld;
}

}  // namespace platform
