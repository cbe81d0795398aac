#pragma once
// For tests only: plants a run record in the table of runs, or empties the table, without
// starting or stopping a run thread.
#include <string>

#include "sequence/seq_play.h"

namespace SeqPlay::testing {
void PutRun(const std::string& id, PbRef pb);
void ClearRuns();
}  // namespace SeqPlay::testing
