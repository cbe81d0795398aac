#pragma once
// The input steps, for DoAction.
#include "sequence/seq_play.h"

namespace SeqPlay {

// Carries out a mouse or keyboard step; false for any other type.
bool RunInputStep(const SeqAction& step, Pb* pb);

}  // namespace SeqPlay
