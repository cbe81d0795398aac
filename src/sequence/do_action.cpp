// One step that the run loop hands on: the input steps and the detection and system steps; the
// types that the loop carries out itself do nothing.
#include "sequence/detection_steps.h"
#include "sequence/seq_input_steps.h"
#include "sequence/seq_play.h"

namespace SeqPlay {

bool DoAction(const SeqAction& step, Pb* pb) {
  if (RunInputStep(step, pb)) return false;
  if (IsDetectionStep(step.type)) return RunDetectionStep(step, pb);
  return false;
}

}  // namespace SeqPlay
