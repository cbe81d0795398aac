#include "engine/pacing_plan.h"

#include <gtest/gtest.h>

#include "engine/engine_loop.h"
#include "engine/tick_clock.h"

namespace {

using Pacing::WaitLook;
using Pacing::WaitStep;

// The one rule: a wait that may spin sleeps to a margin before its deadline and spins the rest;
// one that may not (other work fills the processors, or the display server is behind) sleeps to
// its deadline, or goes at once when what is left is within a sleep's lateness.
TEST(PacingPlan, OneRuleForEveryWait) {
  struct Case {
    const char* name;
    int64_t remaining, lateness, margin;
    bool busy, behind;
    WaitStep::Kind kind;
    int64_t sleep;
  };
  const Case kCases[] = {
      {"reached", 0, 50'000, 80'000, false, false, WaitStep::kDone, 0},
      {"passed, busy", -5, 50'000, 80'000, true, false, WaitStep::kDone, 0},
      {"long, free", 900'000, 50'000, 80'000, false, false, WaitStep::kSleepThenSpin, 820'000},
      {"a little past the margin: not worth a sleep", 180'000, 50'000, 80'000, false, false, WaitStep::kSpin, 0},
      {"within the margin", 60'000, 50'000, 80'000, false, false, WaitStep::kSpin, 0},
      {"long, busy", 900'000, 50'000, 80'000, true, false, WaitStep::kSleep, 900'000},
      {"long, server behind", 900'000, 50'000, 80'000, false, true, WaitStep::kSleep, 900'000},
      {"past the lateness, busy", 60'000, 50'000, 80'000, true, false, WaitStep::kSleep, 60'000},
      {"within the lateness, busy", 50'000, 50'000, 80'000, true, false, WaitStep::kDone, 0},
      {"within the lateness, server behind", 10'000, 50'000, 80'000, false, true, WaitStep::kDone, 0},
      {"lateness not known, busy", 10'000, 0, 0, true, true, WaitStep::kSleep, 10'000},
  };
  for (const Case& c : kCases) {
    WaitLook look;
    look.remaining_ns = c.remaining;
    look.lateness_ns = c.lateness;
    look.margin_ns = c.margin;
    look.processors_busy = c.busy;
    look.server_behind = c.behind;
    const WaitStep step = Pacing::PlanWait(look);
    EXPECT_EQ(step.kind, c.kind) << c.name;
    EXPECT_EQ(step.sleep_ns, c.sleep) << c.name;
  }
}

// The three waits answer alike: a short rest that may not spin goes now in each of them, and a
// longer one sleeps to its deadline, where the engine's wait slept past a short rest and the
// precise wait spun it.
TEST(PacingPlan, TheThreeWaitsAgreeOnAShortRestThatMayNotSpin) {
  // The engine at 1 GHz ticks: 40 us left, sleeps waking up to 60 us late.
  ClickEngine::EngineWaitInputs engine;
  engine.rate = 1'000'000'000;
  engine.ticks_200us = 200'000;
  engine.ticks_2ms = 2'000'000;
  engine.margin_us = 80;
  engine.lateness_us = 60;
  for (int which = 0; which < 3; ++which) {
    ClickEngine::EngineWaitInputs in = engine;
    in.remaining = 40'000;
    in.busy = which == 0;
    in.unsent = which == 1;
    in.behind = which == 2;
    EXPECT_EQ(ClickEngine::PlanEngineWait(in).kind, ClickEngine::EngineWaitPlan::kDone) << which;
    in.remaining = 700'000;
    const ClickEngine::EngineWaitPlan sleep = ClickEngine::PlanEngineWait(in);
    EXPECT_EQ(sleep.kind, ClickEngine::EngineWaitPlan::kSleep) << which;
    EXPECT_EQ(sleep.micros, 701u) << which;  // to the deadline, and just past it
  }
  // The precise wait, busy, its sleeps measured waking within 60 us.
  WaitInputs busy{true, 1'000'000'000, 1'000'000'000, true, 1000, false, 60, true};
  EXPECT_EQ(TickClock::PlanWait(40, busy).kind, WaitPlan::kReturn);
  const WaitPlan precise = TickClock::PlanWait(700, busy);
  EXPECT_EQ(precise.kind, WaitPlan::kSleepThenSpin);
  EXPECT_EQ(precise.sleep_us, 700u);
}

}  // namespace
