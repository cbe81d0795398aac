#pragma once
// Names of key codes: Windows virtual-key codes 1 to 255, and 260 / 261 for the wheel turned
// up / down. The names are stored in config.json and sequences.json beside the codes.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace KeyNames {

// Codes 0 to 261: the keys, the mouse buttons and the wheel.
inline constexpr uint32_t kCodeCount = 262;

// One named code: its name and its set-1 scan code (0xE0nn for the extended keys; 0 for the
// mouse buttons, the wheel and keys without one).
struct Row {
  uint32_t vk;
  std::string_view name;
  uint16_t scan;
};

// Every named code in order, for the page's key names to be held against.
std::vector<Row> Table();

// The code's name, or "Unknown" for a code without one. Never allocates.
std::string_view Lookup(uint32_t code);

// The code's name, or "Key(<code>)" where Lookup gives "Unknown".
std::string ToString(uint32_t code);

// Whether the code is a mouse button: 1 left, 2 right, 4 middle, 5 X1, 6 X2.
constexpr bool IsMouseButton(int64_t code) { return code == 1 || code == 2 || code == 4 || code == 5 || code == 6; }

}  // namespace KeyNames
