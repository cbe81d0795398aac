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

}  // namespace KeyNames
