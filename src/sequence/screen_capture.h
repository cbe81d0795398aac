#pragma once
// Reads of the screen. (Declared here for the steps that use it; the capture code supplies it.)
#include <cstdint>

namespace ScreenCapture {

// A colour as 0x00BBGGRR; kInvalidColor when the screen cannot be read.
inline constexpr uint32_t kInvalidColor = 0xFFFFFFFF;

// The colour of one screen pixel (virtual-screen coordinates).
uint32_t ReadPixel(int32_t x, int32_t y);

}  // namespace ScreenCapture
