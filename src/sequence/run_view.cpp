/*
 * Maps the stored points and sizes of a step to the run's screen. Points are scaled, rounded and
 * then shifted by the offset; sizes are only scaled and kept at 1 or more. Results beyond 32 bits
 * stop at the limit instead of wrapping.
 */
#include "sequence/run_view.h"

#include <cmath>
#include <limits>

namespace SeqPlay {

int32_t RoundScaled(double v) {
  double r = std::round(v);  // halves away from zero
  // Written as a negation so that NaN, which fails every ordered comparison, enters this branch
  // too; converting NaN to an integer would be undefined.
  if (!(r >= static_cast<double>(std::numeric_limits<int32_t>::min()))) {
    return std::isnan(r) ? 0 : std::numeric_limits<int32_t>::min();
  }
  if (r > static_cast<double>(std::numeric_limits<int32_t>::max())) {
    return std::numeric_limits<int32_t>::max();
  }
  return static_cast<int32_t>(r);
}

namespace {
int32_t AddSaturated(int32_t a, int32_t b) {
  int64_t s = static_cast<int64_t>(a) + b;
  if (s > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (s < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(s);
}
}  // namespace

int32_t ScaleX(const RunView* run, int32_t x) {
  if (!run) return x;
  // With scale 1.5 and offset 10, x = 101 becomes 151.5, rounds to 152 and ends at 162.
  return AddSaturated(RoundScaled(static_cast<double>(x) * run->scale_x), run->offset_x);
}
int32_t ScaleY(const RunView* run, int32_t y) {
  if (!run) return y;
  return AddSaturated(RoundScaled(static_cast<double>(y) * run->scale_y), run->offset_y);
}
int32_t ScaleW(const RunView* run, int32_t w) {
  int32_t v = run ? RoundScaled(static_cast<double>(w) * run->scale_x) : w;
  return v < 1 ? 1 : v;
}
int32_t ScaleH(const RunView* run, int32_t h) {
  int32_t v = run ? RoundScaled(static_cast<double>(h) * run->scale_y) : h;
  return v < 1 ? 1 : v;
}

}  // namespace SeqPlay
