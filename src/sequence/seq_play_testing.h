#pragma once
// For tests only: plants a run record in the table of runs, or empties the table, without
// starting or stopping a run thread; waits for every run to end.
#include <string>

#include "sequence/seq_play.h"

namespace SeqPlay {

// Waits (real time, up to timeout_ms) until no run thread, restart waiter or webhook thread is
// left, then empties the tables and counters.
bool QuiesceForTesting(int timeout_ms = 10000);

namespace testing {
void PutRun(const std::string& id, PbRef pb);
void ClearRuns();
}  // namespace testing

}  // namespace SeqPlay
