#pragma once
// Set-1 scan codes <-> evdev key codes (the X key code is the evdev code plus 8), shared by the
// XTest sender and the hook listeners so that both directions agree.
#include <linux/input-event-codes.h>

#include <array>
#include <cstdint>

#include "platform/input.h"
#include "platform/vk_scan_table.h"

namespace platform::scan_evdev {

// Set-1 scan codes to evdev key codes; the X key code is the evdev code plus 8.
inline constexpr std::array<uint16_t, 128> kScanToEvdev = [] {
  std::array<uint16_t, 128> t{};
  for (int s = 0x01; s <= 0x58; ++s) t[s] = static_cast<uint16_t>(s);  // equal in this range
  t[0x45] = KEY_PAUSE;  // the system's vocabulary: unextended 0x45 is pause, extended num lock
  t[0x54] = KEY_SYSRQ;
  t[0x55] = 0;
  for (int i = 0; i < 11; ++i) t[0x64 + i] = static_cast<uint16_t>(KEY_F13 + i);
  t[0x76] = KEY_F24;
  return t;
}();

inline constexpr std::array<uint16_t, 128> kExtendedScanToEvdev = [] {
  std::array<uint16_t, 128> t{};
  t[0x10] = KEY_PREVIOUSSONG;
  t[0x19] = KEY_NEXTSONG;
  t[0x1C] = KEY_KPENTER;
  t[0x1D] = KEY_RIGHTCTRL;
  t[0x20] = KEY_MUTE;
  t[0x21] = KEY_CALC;
  t[0x22] = KEY_PLAYPAUSE;
  t[0x24] = KEY_STOPCD;
  t[0x2E] = KEY_VOLUMEDOWN;
  t[0x30] = KEY_VOLUMEUP;
  t[0x32] = KEY_HOMEPAGE;
  t[0x35] = KEY_KPSLASH;
  t[0x37] = KEY_SYSRQ;
  t[0x38] = KEY_RIGHTALT;
  t[0x45] = KEY_NUMLOCK;
  t[0x46] = KEY_PAUSE;
  t[0x47] = KEY_HOME;
  t[0x48] = KEY_UP;
  t[0x49] = KEY_PAGEUP;
  t[0x4B] = KEY_LEFT;
  t[0x4D] = KEY_RIGHT;
  t[0x4F] = KEY_END;
  t[0x50] = KEY_DOWN;
  t[0x51] = KEY_PAGEDOWN;
  t[0x52] = KEY_INSERT;
  t[0x53] = KEY_DELETE;
  t[0x5B] = KEY_LEFTMETA;
  t[0x5C] = KEY_RIGHTMETA;
  t[0x5D] = KEY_COMPOSE;
  t[0x65] = KEY_SEARCH;
  t[0x66] = KEY_BOOKMARKS;
  t[0x67] = KEY_REFRESH;
  t[0x68] = KEY_STOP;
  t[0x69] = KEY_FORWARD;
  t[0x6A] = KEY_BACK;
  t[0x6B] = KEY_COMPUTER;
  t[0x6C] = KEY_MAIL;
  t[0x6D] = KEY_MEDIA;
  return t;
}();

// The set-1 scan code of an evdev code, 0xE0nn for the extended ones; 0 when it has none.
inline constexpr std::array<uint16_t, 256> kEvdevToScan = [] {
  std::array<uint16_t, 256> t{};
  for (uint16_t s = 127; s >= 1; --s) {
    if (kScanToEvdev[s] && kScanToEvdev[s] < 256) t[kScanToEvdev[s]] = s;
  }
  for (uint16_t s = 1; s < 128; ++s) {
    const uint16_t evdev = kExtendedScanToEvdev[s];
    // The extended code wins where the unextended one names no key (print screen).
    if (evdev && evdev < 256 && (!t[evdev] || vk_scan::Map(t[evdev], MAPVK_VSC_TO_VK_EX) == 0)) {
      t[evdev] = static_cast<uint16_t>(0xE000 | s);
    }
  }
  return t;
}();

// The virtual key of an X key code, left and right keys told apart; 0 when it has none.
constexpr uint32_t KeycodeToVk(uint32_t keycode, uint32_t* scan_out = nullptr) {
  if (keycode < 8 || keycode - 8 >= kEvdevToScan.size()) return 0;
  const uint32_t scan = kEvdevToScan[keycode - 8];
  if (scan_out) *scan_out = scan;
  uint32_t vk = vk_scan::Map(scan, MAPVK_VSC_TO_VK_EX);
  // Keys such as keypad Enter share their virtual key with the unextended key.
  if (vk == 0 && (scan & 0xFF00) == 0xE000) vk = vk_scan::Map(scan & 0xFF, MAPVK_VSC_TO_VK_EX);
  return vk;
}

// The X key code of a virtual key (sided codes for sided keys); 0 when it has none.
constexpr uint32_t VkToKeycode(uint32_t vk) {
  const uint32_t ex = vk_scan::Map(vk, MAPVK_VK_TO_VSC_EX);
  const uint32_t scan = ex & 0xFF;
  if (scan == 0 || scan >= 128) return 0;
  const uint16_t evdev = (ex & 0xFF00) == 0xE000 ? kExtendedScanToEvdev[scan] : kScanToEvdev[scan];
  return evdev ? evdev + 8u : 0u;
}

// The X button of a mouse button code (left 1, right 2, middle 4, X1 5, X2 6); 0 for none.
constexpr int XButtonOf(uint32_t code) {
  switch (code) {
    case 1: return 1;
    case 2: return 3;
    case 4: return 2;
    case 5: return 8;
    case 6: return 9;
    default: return 0;
  }
}

}  // namespace platform::scan_evdev
