/*
 * Answers the pixel, colour, image and text queries from one process-wide DetectionDouble, which a
 * test fills beforehand and reads afterwards. What it holds stays from one test to the next until
 * Reset is called.
 */
#include "detection_double.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "sequence/detect.h"
#include "sequence/ocr.h"
#include "sequence/screen_capture.h"

namespace testing_support {

DetectionDouble& Detection() {
  static DetectionDouble d;
  return d;
}

}  // namespace testing_support

using testing_support::Detection;

uint32_t ScreenCapture::ReadPixel(int32_t x, int32_t y) {
  Detection().last_x = x;
  Detection().last_y = y;
  return Detection().pixel;
}

DetectHit Detect::FindColor(const SeqAction&, int32_t x, int32_t y, int32_t w, int32_t h) {
  // Counted before the wait and the throw, so a blocked or failed call still shows; last_x to
  // last_h change only when the call goes on to return.
  ++Detection().find_color_calls;
  while (Detection().block_find_color) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (Detection().throw_in_find_color) throw std::runtime_error("capture failed");
  Detection().last_x = x;
  Detection().last_y = y;
  Detection().last_w = w;
  Detection().last_h = h;
  return {Detection().colour_found, x, y};
}

bool Detect::MatchImage(const SeqAction&, const SeqPlay::Pb*) {
  ++Detection().match_image_calls;
  return Detection().image_matches;
}

DetectHit Ocr::RecognizeWords(const SeqAction&, const SeqPlay::Pb*) {
  ++Detection().recognize_calls;
  return {Detection().text_found, 0, 0};
}
