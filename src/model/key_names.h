#pragma once
// Names of key codes: Windows virtual-key codes 1 to 255, and 260 / 261 for the wheel turned
// up / down. The names are stored in config.json and sequences.json beside the codes.
#include <cstdint>
#include <string>
#include <string_view>

namespace KeyNames {

// The code's name, or "Unknown" for a code without one. Never allocates.
std::string_view Lookup(uint32_t code);

// The code's name, or "Key(<code>)" where Lookup gives "Unknown".
std::string ToString(uint32_t code);

// Whether the code is a mouse button: 1 left, 2 right, 4 middle, 5 X1, 6 X2.
constexpr bool IsMouseButton(int64_t code) { return code == 1 || code == 2 || code == 4 || code == 5 || code == 6; }

}  // namespace KeyNames
