#pragma once
// Text recognition of a screen region. The engine's words come back as word lines
// "WORD|text|x|y|width|height" (image pixels), one per line, which the matcher reads.
#include <functional>
#include <string>

#include "model/sequence_store.h"
#include "sequence/detect.h"

namespace Ocr {

// Longest a recognition may take.
inline constexpr int64_t kTimeLimitMs = 10000;

// The word lines of the image file; "" for an empty path or when nothing could be read. The
// file is deleted afterwards, whatever the outcome. The run's stop flag (when a run is given)
// cancels it.
std::string Recognize(const std::string& image_path, const SeqPlay::Pb* run);

// Captures the step's region, scaled for the run (none: as stored), recognises it and reports
// the centre of the union of the words that match "ocr_text".
DetectHit RecognizeWords(const SeqAction& step, const SeqPlay::Pb* run);

// The matching of RecognizeWords on word lines of an image captured at (x, y).
DetectHit MatchWordLines(const SeqAction& step, int32_t x, int32_t y, const std::string& output);

// The words of the output joined by single spaces, for the page's test.
std::string JoinedWords(const std::string& output);

// The page's test: recognises the image and hands {"type":"ocrTestResult","text":...} to post
// (the page's outbound channel, which this layer cannot reach itself).
std::string TestResultMessage(const std::string& image_path);
void TestForUi(const std::string& image_path, const std::function<void(const std::string&)>& post);

}  // namespace Ocr
