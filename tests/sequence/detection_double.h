#pragma once
// Stand-ins for the screen reads and detection tests that the run loop calls, so that its
// skip actions can be tested without a screen.
#include <atomic>
#include <cstdint>

namespace testing_support {

struct DetectionDouble {
  std::atomic<uint32_t> pixel{0};            // ReadPixel's answer (0x00BBGGRR)
  std::atomic<bool> colour_found{false};     // FindColor
  std::atomic<bool> image_matches{false};    // MatchImage
  std::atomic<bool> text_found{false};       // RecognizeWords
  std::atomic<bool> throw_in_find_color{false};
  std::atomic<bool> block_find_color{false};  // FindColor waits while set
  std::atomic<int> find_color_calls{0}, match_image_calls{0}, recognize_calls{0};
  std::atomic<int32_t> last_x{0}, last_y{0}, last_w{0}, last_h{0};
  void Reset() {
    pixel = 0;
    colour_found = image_matches = text_found = throw_in_find_color = block_find_color = false;
    find_color_calls = match_image_calls = recognize_calls = 0;
    last_x = last_y = last_w = last_h = 0;
  }
};

DetectionDouble& Detection();

}  // namespace testing_support
