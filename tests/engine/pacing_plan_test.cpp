#include "engine/pacing_plan.h"

#include <gtest/gtest.h>

#include "engine/engine_loop.h"
#include "engine/tick_clock.h"

namespace {

using Pacing::WaitLook;
using Pacing::WaitStep;

// The one rule: a wait that may spin sleeps to a margin before its deadline and spins the rest;
// one that may not (other work fills the processors, or the display server is behind) sleeps to
// its deadline, however little is left.
TEST(PacingPlan, OneRuleForEveryWait) {
  struct Case {
    const char* name;
    int64_t remaining, margin;
    bool busy, behind;
    WaitStep::Kind kind;
    int64_t sleep;
  };
  const Case kCases[] = {
      {"reached", 0, 80'000, false, false, WaitStep::kDone, 0},
      {"passed, busy", -5, 80'000, true, false, WaitStep::kDone, 0},
      {"long, free", 900'000, 80'000, false, false, WaitStep::kSleepThenSpin, 820'000},
      {"a little past the margin: not worth a sleep", 180'000, 80'000, false, false, WaitStep::kSpin, 0},
      {"within the margin", 60'000, 80'000, false, false, WaitStep::kSpin, 0},
      {"long, busy", 900'000, 80'000, true, false, WaitStep::kSleep, 900'000},
      {"long, server behind", 900'000, 80'000, false, true, WaitStep::kSleep, 900'000},
      {"within the margin, busy", 10'000, 80'000, true, false, WaitStep::kSleep, 10'000},
      {"within the margin, server behind", 10'000, 80'000, false, true, WaitStep::kSleep, 10'000},
  };
  for (const Case& c : kCases) {
    WaitLook look;
    look.remaining_ns = c.remaining;
    look.margin_ns = c.margin;
    look.processors_busy = c.busy;
    look.server_behind = c.behind;
    const WaitStep step = Pacing::PlanWait(look);
    EXPECT_EQ(step.kind, c.kind) << c.name;
    EXPECT_EQ(step.sleep_ns, c.sleep) << c.name;
  }
}

// The three waits answer alike: with other work on the processors or the display server behind,
// each sleeps to its deadline, where the engine's wait first slept to a margin before a click the
// server had not yet been handed, the sender's spacing wait gave a short rest up and sent at once,
// and the precise wait spun a rest of 50 us or less.
TEST(PacingPlan, TheThreeWaitsSleepToTheirDeadlineWhenTheyMayNotSpin) {
  // The engine at 1 GHz ticks, 1 ms before a click whose predecessor is not yet handed on.
  ClickEngine::EngineWaitInputs engine;
  engine.rate = 1'000'000'000;
  engine.ticks_200us = 200'000;
  engine.ticks_2ms = 2'000'000;
  engine.margin_us = 150;
  engine.remaining = 1'000'000;
  engine.unsent = true;
  const ClickEngine::EngineWaitPlan sleep = ClickEngine::PlanEngineWait(engine);
  EXPECT_EQ(sleep.kind, ClickEngine::EngineWaitPlan::kSleep);
  EXPECT_EQ(sleep.micros, 1001u);  // to the deadline, and just past it
  // The precise wait, busy: 40 us sleep too.
  const WaitInputs busy{true, 1'000'000'000, 1'000'000'000, true, 1000, false, 60, true};
  const WaitPlan precise = TickClock::PlanWait(40, busy);
  EXPECT_EQ(precise.kind, WaitPlan::kSleepThenSpin);
  EXPECT_EQ(precise.sleep_us, 40u);
}

}  // namespace
