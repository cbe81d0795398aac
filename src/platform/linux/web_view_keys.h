#pragma once
// The virtual key of a key event in the web view, told by the key's position (its X key code) as
// the hooks tell it, so that a key the page's window receives carries the code the hooks report
// for the same key.
#include <cstdint>

#include <X11/keysym.h>

#include "platform/input.h"
#include "platform/linux/scan_evdev_table.h"
#include "platform/vk_scan_table.h"

namespace platform::web_view_keys {

// The numeric virtual key (0x60..0x69, 0x6E for the decimal point) of a keypad key that Num Lock
// switches between a digit and a movement; 0 for every other scan code.
constexpr uint32_t NumpadVkOf(uint32_t scan) {
  if (scan == 0) return 0;
  for (uint32_t vk = 0x60; vk <= 0x69; ++vk) {
    if (vk_scan::kVkToScan[vk] == scan) return vk;
  }
  return vk_scan::kVkToScan[0x6E] == scan ? 0x6E : 0;
}

// `keysym` is what the key types now (GDK's keyval); it decides only the keypad's digit keys.
// Those follow Num Lock: a digit gives the numeric key, a movement the movement key that shares
// the scan code extended (Insert for 0, Delete for the decimal point), and the 5 gives Clear.
// Text fields bind Ctrl+Insert to copy whether it comes from the keypad or not, so a filter
// that stops Ctrl+numeric 0 must not see the keypad's Insert as one.
constexpr uint16_t VirtualKeyOf(uint32_t keycode, uint32_t keysym) {
  uint32_t scan = 0;
  const uint32_t vk = scan_evdev::KeycodeToVk(keycode, &scan);
  const uint32_t numpad = NumpadVkOf(scan);
  if (numpad == 0) return static_cast<uint16_t>(vk);
  const bool types_digit =
      (keysym >= XK_KP_0 && keysym <= XK_KP_9) || keysym == XK_KP_Decimal || keysym == XK_KP_Separator;
  if (types_digit) return static_cast<uint16_t>(numpad);
  const uint32_t movement = vk_scan::Map(0xE000 | scan, MAPVK_VSC_TO_VK_EX);
  return static_cast<uint16_t>(movement ? movement : 0x0C);  // the 5 moves nowhere: Clear
}

}  // namespace platform::web_view_keys
