#pragma once
// Tests of screen content that sequence steps poll. (Declared here for the steps that use them;
// the detection code supplies them.)
#include <cstdint>

#include "model/sequence_store.h"

namespace SeqPlay {
struct Pb;
}

// Where a colour or text search found its target.
struct DetectHit {
  bool found = false;
  int32_t x = 0, y = 0;
};

namespace Detect {

// The step's colour at the point, under the cursor or anywhere in the region, by
// "detect_pos_mode"; x, y, w, h already scaled by the caller. Not found when the screen
// cannot be read.
DetectHit FindColor(const SeqAction& step, int32_t x, int32_t y, int32_t w, int32_t h);

// Whether the step's region shows its stored image, scaled by the run record when given.
bool MatchImage(const SeqAction& step, const SeqPlay::Pb* pb);

}  // namespace Detect
