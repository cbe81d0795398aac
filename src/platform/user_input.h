#pragma once
// What the user's keyboard, mouse and pointer are doing as the system sees it now, and the
// cursor confinement. Each call asks on the calling thread's own connection.
#include <cstdint>

namespace platform {

struct Point {
  int32_t x = 0, y = 0;
};

// A rectangle in virtual-screen pixels: left, top inclusive; right, bottom exclusive.
struct Rect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  int32_t Width() const { return right - left; }
  int32_t Height() const { return bottom - top; }
  bool operator==(const Rect&) const = default;
};

// The pointer in virtual-screen pixels; false when it cannot be read.
bool GetCursorPos(Point* point);
// The pointer as the display server last answered, without waiting for it: each call asks again
// for the next call, so the answer is one call old. Only the calling thread's first call waits,
// and a call after a pause of more than 200 ms, which would otherwise get the answer the server
// gave before the pause. For threads that must never stall on a busy display server. False
// (point unchanged) when nothing could be read.
bool LatestCursorPos(Point* point);

// Confines the pointer to the rectangle; null frees it. False when the system refused.
bool ClipCursor(const Rect* rect);

// The system tick count (milliseconds since boot, 32 bits) of the user's last input; false when
// the system cannot say.
bool GetLastInputTick(uint32_t* tick);

}  // namespace platform
