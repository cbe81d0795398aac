#pragma once
// The click rules of one output in a pass: activation (burst, hold, toggle, chord, lock, region,
// idle), the rules that hold clicks back or change their rate, drag mode, and the next due time.
#include <cstddef>
#include <cstdint>

#include "engine/engine_state.h"

namespace ClickEngine {

// min_wait when nothing is scheduled.
inline constexpr uint64_t kNoWait = ~uint64_t{0};

// The engine's tick counter now (the time-stamp counter or the performance counter).
uint64_t NowTicks();

// One output's step. `now` is the tick count at the start of the step; `min_wait` is lowered to
// the ticks until the output next needs attention. Its stages, in order: burst, activation,
// stagger, warm-up, automatic stop, rate override (boost or adaptive), the wait for its due
// time, rhythm, drag, fire and reschedule; a stage may end the step.
void OutputStep(EngineState& state, size_t j, uint64_t now, uint64_t& min_wait);

// The output's rate with its drift drawn (clicks per second, 1 to 1,000,000).
uint32_t RateWithDrift(const Output& out, EngineState& state);
// The interval in ticks for a rate c, at least the runtime's minimum, with the output's jitter.
uint64_t IntervalWithJitter(const OutputRuntime& r, EngineState& state, uint32_t c, uint64_t rate);

// The due time after a click sent at `now` that was due at `due` (0: unscheduled), `step` ticks
// on: from the previous due time, so the average rate holds, but never less than half a step
// after `now`.
uint64_t NextDue(uint64_t due, uint64_t now, uint64_t step);

// Whether an output clicks the button its activation key holds (it clicks up-then-down).
bool SameButton(const OutputRuntime& r, uint32_t activation_key);

// Clears bit j of the toggle mask (j of 63 or less), leaving concurrent changes of other bits.
void ClearToggleBit(size_t j);
// Flips bit j; returns whether it is now set.
bool FlipToggleBit(size_t j);

// Ends a hold: queued input is dropped first, then the output's button goes up, so that nothing
// queued can press it again after the release.
void EndHold(EngineState& state, size_t j);

}  // namespace ClickEngine
