// The detection tests that the run loop makes itself: the skip actions of the detection steps
// and IfSkip's pixel and image conditions.
#include <cstdlib>

#include "platform/timing.h"
#include "sequence/detect.h"
#include "sequence/ocr.h"
#include "sequence/screen_capture.h"
#include "sequence/seq_internal.h"

namespace SeqPlay::detail {

bool ColorSkipTest(const SeqAction& step, const Pb& pb) {
  int32_t x = step.detect_x, y = step.detect_y;
  int32_t w = step.detect_scan_w, h = step.detect_scan_h;
  ScalePoint(x, y, &pb);
  ScaleSize(w, h, &pb);
  return Detect::FindColor(step, x, y, w, h).found;
}

bool ImageSkipTest(const SeqAction& step, const Pb& pb) { return Detect::MatchImage(step, &pb); }

bool TextSkipTest(const SeqAction& step, Pb& pb) {
  // Recognition is slow: a second look at the same step within 500 ms reuses the answer. The
  // answer is the run's own: a step of another run may have the same address.
  Pb::TextSkipAnswer& last = pb.text_skip;
  const uint64_t now = platform::TickCountMs();
  if (last.step == &step && now - last.tick <= 499) return last.found;
  const bool found = Ocr::RecognizeWords(step, &pb).found;
  last = {&step, now, found};
  return found;
}

int PixelWithinTolerance(const SeqAction& step, const Pb& pb) {
  int32_t x = step.detect_x, y = step.detect_y;
  ScalePoint(x, y, &pb);
  const uint32_t colour = ScreenCapture::ReadPixel(x, y);
  if (colour == ScreenCapture::kInvalidColor) return -1;
  const int r = colour & 0xFF, g = (colour >> 8) & 0xFF, b = (colour >> 16) & 0xFF;
  const int tolerance = step.detect_tolerance;
  return std::abs(r - step.detect_r) <= tolerance && std::abs(g - step.detect_g) <= tolerance &&
                 std::abs(b - step.detect_b) <= tolerance
             ? 1
             : 0;
}

}  // namespace SeqPlay::detail
