#pragma once
// Whether a key or mouse button is down now, injected input included.
#include <cstdint>

namespace platform {

// By virtual-key code (1 to 255; the button codes 1, 2, 4, 5, 6 included): 0x8000 while down,
// else 0. Asked on the calling thread's own connection; 0 when the display cannot be reached.
int16_t GetAsyncKeyState(uint32_t vk);

}  // namespace platform
