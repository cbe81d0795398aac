#pragma once
// The pointer and the user's last input as the system sees them now, and the cursor
// confinement. Each call asks on the calling thread's own connection.
#include <cstdint>

#include "platform/window.h"  // Rect: left, top inclusive; right, bottom exclusive

namespace platform {

struct Point {
  int32_t x = 0, y = 0;
};

// The pointer in virtual-screen pixels; false when it cannot be read.
bool GetCursorPos(Point* point);

// Confines the pointer to the rectangle; null frees it. False when the system refused.
bool ClipCursor(const Rect* rect);

// The system tick count (milliseconds since boot, 32 bits) of the user's last input; false when
// the system cannot say.
bool GetLastInputTick(uint32_t* tick);

}  // namespace platform
