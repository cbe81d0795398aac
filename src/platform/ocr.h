#pragma once
// Text recognition of an image: the words found and their boxes.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

struct OcrWord {
  std::string text;                             // UTF-8
  int32_t x = 0, y = 0, width = 0, height = 0;  // in pixels of the image
};

// Recognises the words of a width x height image of 0x00RRGGBB pixels. cancel is polled while
// the engine works; when it returns true the recognition stops and the words found so far are
// kept. False when the engine is not available (no language data) or the image is empty.
// The engine is started once and runs on a worker of its own; concurrent callers take turns.
bool RecognizeText(const uint32_t* pixels, int32_t width, int32_t height, const std::function<bool()>& cancel,
                   std::vector<OcrWord>* words);

}  // namespace platform
