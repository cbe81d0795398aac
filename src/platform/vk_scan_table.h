#pragma once
// The fixed US-layout table between virtual-key codes and set-1 scan codes (0xE0nn for the
// extended keys), shared by every implementation of the seam so that they agree.
#include <array>
#include <cstdint>

#include "platform/input.h"

namespace platform::vk_scan {

inline constexpr std::array<uint16_t, 256> kVkToScan = [] {
  std::array<uint16_t, 256> t{};
  t[0x08] = 0x0E;    // backspace
  t[0x09] = 0x0F;    // tab
  t[0x0C] = 0x4C;    // clear (numeric 5 without num lock)
  t[0x0D] = 0x1C;    // enter
  t[0x10] = 0x2A;    // shift, as the left one
  t[0x11] = 0x1D;    // control, as the left one
  t[0x12] = 0x38;    // alt, as the left one
  t[0x13] = 0x45;    // pause: the system reports it unextended and num lock extended
  t[0x14] = 0x3A;    // caps lock
  t[0x1B] = 0x01;    // escape
  t[0x20] = 0x39;    // space
  t[0x21] = 0xE049;  // page up
  t[0x22] = 0xE051;  // page down
  t[0x23] = 0xE04F;  // end
  t[0x24] = 0xE047;  // home
  t[0x25] = 0xE04B;  // left
  t[0x26] = 0xE048;  // up
  t[0x27] = 0xE04D;  // right
  t[0x28] = 0xE050;  // down
  t[0x2C] = 0xE037;  // print screen
  t[0x2D] = 0xE052;  // insert
  t[0x2E] = 0xE053;  // delete
  constexpr uint8_t kDigits[10] = {0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A};
  for (int i = 0; i < 10; ++i) t[0x30 + i] = kDigits[i];
  constexpr uint8_t kLetters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
                                    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
  for (int i = 0; i < 26; ++i) t[0x41 + i] = kLetters[i];
  t[0x5B] = 0xE05B;  // left Windows key
  t[0x5C] = 0xE05C;  // right Windows key
  t[0x5D] = 0xE05D;  // menu
  constexpr uint8_t kNumpad[10] = {0x52, 0x4F, 0x50, 0x51, 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49};
  for (int i = 0; i < 10; ++i) t[0x60 + i] = kNumpad[i];
  t[0x6A] = 0x37;                                                              // numeric multiply
  t[0x6B] = 0x4E;                                                              // numeric add
  t[0x6D] = 0x4A;                                                              // numeric subtract
  t[0x6E] = 0x53;                                                              // numeric decimal
  t[0x6F] = 0xE035;                                                            // numeric divide
  for (int i = 0; i < 10; ++i) t[0x70 + i] = static_cast<uint16_t>(0x3B + i);  // F1..F10
  t[0x7A] = 0x57;                                                              // F11
  t[0x7B] = 0x58;                                                              // F12
  for (int i = 0; i < 11; ++i) t[0x7C + i] = static_cast<uint16_t>(0x64 + i);  // F13..F23
  t[0x87] = 0x76;                                                              // F24
  t[0x90] = 0xE045;                                                            // num lock
  t[0x91] = 0x46;                                                              // scroll lock
  t[0xA0] = 0x2A;                                                              // left shift
  t[0xA1] = 0x36;                                                              // right shift
  t[0xA2] = 0x1D;                                                              // left control
  t[0xA3] = 0xE01D;                                                            // right control
  t[0xA4] = 0x38;                                                              // left alt
  t[0xA5] = 0xE038;                                                            // right alt
  t[0xA6] = 0xE06A;                                                            // browser back
  t[0xA7] = 0xE069;                                                            // browser forward
  t[0xA8] = 0xE067;                                                            // browser refresh
  t[0xA9] = 0xE068;                                                            // browser stop
  t[0xAA] = 0xE065;                                                            // browser search
  t[0xAB] = 0xE066;                                                            // browser favourites
  t[0xAC] = 0xE032;                                                            // browser home
  t[0xAD] = 0xE020;                                                            // volume mute
  t[0xAE] = 0xE02E;                                                            // volume down
  t[0xAF] = 0xE030;                                                            // volume up
  t[0xB0] = 0xE019;                                                            // next track
  t[0xB1] = 0xE010;                                                            // previous track
  t[0xB2] = 0xE024;                                                            // stop media
  t[0xB3] = 0xE022;                                                            // play / pause
  t[0xB4] = 0xE06C;                                                            // mail
  t[0xB5] = 0xE06D;                                                            // media select
  t[0xB6] = 0xE06B;                                                            // application 1
  t[0xB7] = 0xE021;                                                            // application 2
  t[0xBA] = 0x27;                                                              // ;
  t[0xBB] = 0x0D;                                                              // =
  t[0xBC] = 0x33;                                                              // ,
  t[0xBD] = 0x0C;                                                              // -
  t[0xBE] = 0x34;                                                              // .
  t[0xBF] = 0x35;                                                              // /
  t[0xC0] = 0x29;                                                              // `
  t[0xDB] = 0x1A;                                                              // [
  t[0xDC] = 0x2B;                                                              // backslash
  t[0xDD] = 0x1B;                                                              // ]
  t[0xDE] = 0x28;                                                              // '
  t[0xE2] = 0x56;                                                              // the extra key of 102-key keyboards
  return t;
}();

// The virtual key of a scan code (0xE0nn for extended); sided modifiers when `sided`.
constexpr uint32_t ScanToVk(uint32_t scan, bool sided) {
  if (scan == 0) return 0;
  for (uint32_t vk = 1; vk < 256; ++vk) {
    if (vk == 0x10 || vk == 0x11 || vk == 0x12) continue;  // the unsided ones are answered below
    if (kVkToScan[vk] != scan) continue;
    if (!sided) {
      if (vk == 0xA0 || vk == 0xA1) return 0x10;
      if (vk == 0xA2 || vk == 0xA3) return 0x11;
      if (vk == 0xA4 || vk == 0xA5) return 0x12;
    }
    return vk;
  }
  return 0;
}

constexpr uint32_t Map(uint32_t code, uint32_t map_type) {
  switch (map_type) {
    case MAPVK_VK_TO_VSC: return code < 256 ? kVkToScan[code] & 0xFFu : 0;
    case MAPVK_VK_TO_VSC_EX: return code < 256 ? kVkToScan[code] : 0;
    case MAPVK_VSC_TO_VK: return ScanToVk(code & 0xFF, false);
    case MAPVK_VSC_TO_VK_EX: return ScanToVk(code, true);
    default: return 0;
  }
}

}  // namespace platform::vk_scan
