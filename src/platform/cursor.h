#pragma once
// The pointer's position on the desktop.
#include <cstdint>

namespace platform {

// The pointer in virtual-screen pixels, asked on the calling thread's own connection. False
// (x and y unchanged) when the display cannot be reached.
bool GetCursorPos(int32_t* x, int32_t* y);

}  // namespace platform
