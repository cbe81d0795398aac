// Which monitor a window belongs to.
#include <algorithm>
#include <cstdint>

#include "platform/window.h"

namespace platform {
namespace {

// Picks the candidate that shares the most area with a rectangle, or, when none overlaps it, the
// one with the smallest squared gap; an empty list gives -1.
int64_t Overlap(const Rect& a, const Rect& b) {
  const int64_t w = std::min<int64_t>(a.right, b.right) - std::max<int64_t>(a.left, b.left);
  const int64_t h = std::min<int64_t>(a.bottom, b.bottom) - std::max<int64_t>(a.top, b.top);
  return w > 0 && h > 0 ? w * h : 0;
}

// Squared gap between two rectangles that do not overlap (right and bottom exclusive).
int64_t GapSquared(const Rect& a, const Rect& b) {
  // The last pixel inside is right - 1, hence the + 1: with a.right 100 and b.left 100 the
  // rectangles touch and dx is 1, while b.left 99 gives 0.
  const int64_t dx = std::max<int64_t>({0, int64_t{b.left} - a.right + 1, int64_t{a.left} - b.right + 1});
  const int64_t dy = std::max<int64_t>({0, int64_t{b.top} - a.bottom + 1, int64_t{a.top} - b.bottom + 1});
  return dx * dx + dy * dy;
}

}  // namespace

int NearestRectIndex(const Rect& rect, const std::vector<Rect>& candidates) {
  int best = -1;
  int64_t best_overlap = 0, best_gap = INT64_MAX;
  for (size_t i = 0; i < candidates.size(); ++i) {
    const int64_t overlap = Overlap(rect, candidates[i]);
    const int64_t gap = overlap ? 0 : GapSquared(rect, candidates[i]);
    // Gaps count only until some candidate overlaps; strict comparisons let the earlier index win
    // a tie.
    if (overlap > best_overlap || (best_overlap == 0 && overlap == 0 && gap < best_gap)) {
      best = static_cast<int>(i);
      best_overlap = overlap;
      best_gap = gap;
    }
  }
  return best;
}

}  // namespace platform
