#pragma once
// Top-level windows of the desktop, as opaque ids.
#include <cstdint>

namespace platform {

// The system's id of a top-level window; 0 is none.
using WindowId = uint64_t;

// The window in front: the window manager's active window, or the input focus where no window
// manager runs. Asked on the calling thread's own connection; 0 when unknown.
WindowId ForegroundWindow();

}  // namespace platform
