/*
 * Works out waits purely from the figures the caller passes in; nothing here reads a clock or
 * sleeps.
 */
#include "engine/pacing_plan.h"

namespace Pacing {

bool MaySpin(bool processors_busy, bool server_behind) { return !processors_busy && !server_behind; }

int64_t GroupAheadNs(int64_t interval_ns) { return interval_ns > 0 && interval_ns < kGroupBelowNs ? kGroupSpanNs : 0; }

WaitStep PlanWait(const WaitLook& look) {
  if (look.remaining_ns <= 0) return {};
  if (!MaySpin(look.processors_busy, look.server_behind)) return {WaitStep::kSleep, look.remaining_ns};
  // With a margin of 50,000 ns, 150,000 left still spins, while 150,001 sleeps 100,001 first.
  if (look.remaining_ns > look.margin_ns + kLeastSleepNs) {
    return {WaitStep::kSleepThenSpin, look.remaining_ns - look.margin_ns};
  }
  return {WaitStep::kSpin, 0};
}

}  // namespace Pacing
