#pragma once
// Every read of the screen goes through CaptureRegion or CaptureRegionView. It finds the
// top-level window under the region; when the region lies inside it, a plain copy that comes out
// black sends the window through a print of its own content, and the way that worked is
// remembered per window for 30 s.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/capture.h"
#include "platform/desktop.h"

namespace ScreenCapture {

enum class CaptureMethod : uint8_t { Untested = 0, ScreenCopy = 1, WindowPrint = 2, NoWindowPrint = 3 };

// A colour as COLORREF: red in the low byte, then green, then blue.
using ColorRef = uint32_t;
inline constexpr ColorRef kClrInvalid = 0xFFFFFFFFu;
inline constexpr ColorRef kInvalidColor = kClrInvalid;
inline constexpr ColorRef kSentinel = 0x965AC3u;  // RGB(195, 90, 150)

// Copies the screen rectangle (src_x, src_y, src_w, src_h) into dst (dst_w x dst_h pixels
// 0x00RRGGBB, row by row); a different size is resampled by area averaging. Pixels off the screen
// read black. False when nothing could be copied; also without copying when a size does not fit
// RegionSizeFits.
bool CaptureRegion(uint32_t* dst, int32_t dst_w, int32_t dst_h, int32_t src_x, int32_t src_y, int32_t src_w,
                   int32_t src_h);

// CaptureRegion at the region's own size without the copy out: the view shows the pixels where
// the capture left them, with the fourth byte of each undefined (compare channel by channel or
// mask it). It belongs to the calling thread and stays valid until that thread's next capture.
// False when nothing could be captured, or when a size does not fit RegionSizeFits.
bool CaptureRegionView(int32_t x, int32_t y, int32_t w, int32_t h, platform::PixelView* view);

// The largest region a capture takes: 16384 pixels a side and 64 Mi pixels in all (256 MB of
// pixels). A region may be larger than the screen, as one made on a larger monitor is: what lies
// off the screen reads black, and what lies on it is found as usual.
inline constexpr int32_t kMaxRegionSide = 16384;
inline constexpr int64_t kMaxRegionPixels = int64_t{1} << 26;

// Whether a w x h region is positive in both sizes and within the limits above.
bool RegionSizeFits(int32_t w, int32_t h);

// One pixel as a COLORREF; kClrInvalid when it cannot be read.
ColorRef ReadPixel(int32_t x, int32_t y);

// w x h pixels 0x00RRGGBB, zero when the capture fails. Empty when w or h is not positive.
std::vector<uint32_t> RegionPixels(int32_t x, int32_t y, int32_t w, int32_t h);
// RegionPixels as a view (CaptureRegionView's terms): black when the capture fails; false, with
// view left as it was, where RegionPixels is empty.
bool RegionPixelsView(int32_t x, int32_t y, int32_t w, int32_t h, platform::PixelView* view);

// The region as a 24-bit top-down BMP in a new file of the temporary folder, readable only by
// its owner; the caller owns the file. "" on failure, leaving no file behind.
std::string RegionToBmp(int32_t x, int32_t y, int32_t w, int32_t h);

// The BMP form of RegionToBmp for w x h pixels 0x00RRGGBB.
std::string EncodeBmp(const uint32_t* pixels, int32_t w, int32_t h);
// Reads a 24- or 32-bit uncompressed BMP (either row order) into 0x00RRGGBB pixels.
bool DecodeBmp(const std::string& bytes, std::vector<uint32_t>* pixels, int32_t* w, int32_t* h);

// Shrinks or stretches src (sw x sh) to dst (dw x dh) by averaging the source area under each
// destination pixel.
void ResampleAreaAverage(const uint32_t* src, int32_t sw, int32_t sh, uint32_t* dst, int32_t dw, int32_t dh);

// The remembered method of a window (Untested when none or expired), for tests and diagnostics.
CaptureMethod RememberedMethod(platform::WindowId window);
// Forgets every remembered window and this thread's window lookup.
void Reset();

}  // namespace ScreenCapture
