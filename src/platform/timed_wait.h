#pragma once
// Sleeping to a deadline rather than for a duration, so that the time spent deciding to sleep
// does not add up across waits.
#include <cstdint>

namespace platform {

// Sleeps the calling thread until the steady clock (SteadyNanos) reaches `deadline`; returns at
// once when it already has. Resumes after signals.
void SleepUntilSteady(int64_t deadline);

}  // namespace platform
