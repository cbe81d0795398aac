#pragma once
// The system's own view of which keys and mouse buttons are down now, independent of the
// hooks (key codes are the system's virtual-key codes 1 to 254).
#include <cstdint>

namespace platform {

// The high bit (0x8000) is set while the key or button is down; 16, 17 and 18 are down while
// either side of Shift, Ctrl or Alt is. Every other bit is 0; codes outside 1 to 254 give 0.
// Each thread asks over a connection of its own; the answer may come from that thread's snapshot
// of all keys (or all buttons) taken up to 1 ms earlier.
int16_t GetAsyncKeyState(int32_t code);

}  // namespace platform
