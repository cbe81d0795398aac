#pragma once
// Text recognition for text steps. (Declared here for the steps that use it; the recognition
// code supplies it.)
#include "model/sequence_store.h"
#include "sequence/detect.h"

namespace Ocr {

// Recognises the step's region and reports where the step's text is; stops early when the
// run's stop flag is set.
DetectHit RecognizeWords(const SeqAction& step, const SeqPlay::Pb* pb);

}  // namespace Ocr
