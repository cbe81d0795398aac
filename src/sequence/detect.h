#pragma once
// The screen tests that steps poll: a colour at a point, under the cursor or in a region; a
// stored image in a region; enough changed pixels between two captures.
#include <cstdint>
#include <vector>

#include "model/sequence_store.h"
#include "platform/capture.h"

namespace SeqPlay {
struct Pb;
}

struct DetectHit {
  bool found = false;
  int32_t x = 0, y = 0;
};

namespace Detect {

// |r - r'| <= t, |g - g'| <= t and |b - b'| <= t, channels compared as unsigned bytes.
bool ColorMatches(uint8_t r, uint8_t g, uint8_t b, uint8_t ref_r, uint8_t ref_g, uint8_t ref_b, int32_t tolerance);

// The first pixel of the view (rows from the top, each from the left) whose colour matches as
// ColorMatches says; false when none does. The fourth byte of the pixels is ignored.
bool FirstColorMatch(const platform::PixelView& view, uint8_t r, uint8_t g, uint8_t b, int32_t tolerance, int32_t* col,
                     int32_t* row);

// By "detect_pos_mode": 1 under the cursor, 2 the first matching pixel of the region (rows from
// the top, each from the left), else the fixed point (x, y). x, y, w, h are already scaled.
DetectHit FindColor(const SeqAction& step, int32_t x, int32_t y, int32_t w, int32_t h);

// Whether the region of the step, scaled for the run (none: as stored), shows its stored image
// ("img_pixels_hex"). A failed capture is no match.
bool MatchImage(const SeqAction& step, const SeqPlay::Pb* run);

// Whether at least required of the first n pixels differ in some channel by more than
// "px_threshold". False when the two hold different counts of pixels or fewer than n.
bool PixelsChanged(int64_t n, const SeqAction& step, int64_t required, const std::vector<uint32_t>& before,
                   const std::vector<uint32_t>& after);
// The same against a view, read row by row (its fourth bytes ignored).
bool PixelsChanged(int64_t n, const SeqAction& step, int64_t required, const std::vector<uint32_t>& before,
                   const platform::PixelView& after);

// The count PixelsChanged needs for n pixels and "px_pct".
int64_t RequiredChangedPixels(int64_t n, int32_t pct);

// Forgets this thread's decoded template and resampling buffer.
void ResetThreadCaches();

}  // namespace Detect
