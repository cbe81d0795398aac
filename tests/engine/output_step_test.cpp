#include "engine/output_step.h"

#include <gtest/gtest.h>

#include "engine_fixture.h"

namespace engine_test {
namespace {

using namespace platform;  // the record flags

class OutputStepTest : public EngineFixture {
 protected:
  // Runs output 0's step at every due time (or `step` apart when it asks for no wait) until
  // `span` has passed; returns the fake times of its left-button presses, relative to the start.
  std::vector<uint64_t> ClickTimes(uint64_t span, uint64_t step = kMs) {
    const uint64_t start = Now();
    std::vector<uint64_t> times;
    while (Now() - start < span) {
      const size_t before = Sent().size();
      const uint64_t at = Now();
      const uint64_t wait = Step(0);
      const auto sent = Sent();
      for (size_t i = before; i < sent.size(); ++i) {
        if (sent[i].mi.flags == MOUSEEVENTF_LEFTDOWN) times.push_back(at - start);
      }
      Advance(wait == ClickEngine::kNoWait ? step : std::max<uint64_t>(wait, 1));
    }
    return times;
  }
  static std::vector<uint64_t> Gaps(const std::vector<uint64_t>& times) {
    std::vector<uint64_t> gaps;
    for (size_t i = 1; i < times.size(); ++i) gaps.push_back(times[i] - times[i - 1]);
    return gaps;
  }
  static void ToggleOn(size_t j) { ClickEngine::toggle_mask |= uint64_t{1} << j; }
};

TEST_F(OutputStepTest, BurstOfFiveAtAThousandPerSecond) {
  Output o = MouseOutput(10, false, 70);  // toggled off: only the burst clicks
  o.burst_enabled = true;
  o.burst_key = 66;
  o.burst_count = 5;
  o.burst_cps = 1000;
  UseOutputs({o});
  fake::SetKeyDown(66, true);  // held throughout: one press, one burst
  const auto times = ClickTimes(30 * kMs, 100'000);
  ASSERT_EQ(times.size(), 5u);
  EXPECT_EQ(times[0], 0u);
  for (uint64_t gap : Gaps(times)) EXPECT_EQ(gap, kMs);

  // The output's own clicking resumes after a burst.
  fake::SetKeyDown(66, false);
  ToggleOn(0);
  Step(0);
  fake::SetKeyDown(66, true);
  const auto more = ClickTimes(250 * kMs, 100'000);
  ASSERT_GE(more.size(), 7u);
  EXPECT_EQ(Gaps(more).back(), 100 * kMs);
}

// A clicker at 1000/s whose second click goes out late. Most of an interval late, the next click
// waits half a step and the one after is back on the schedule, so the average rate holds; a whole
// interval late, the schedule restarts from the late click (nothing is caught up). No two clicks
// ever come closer than half a step.
TEST_F(OutputStepTest, ALateClickLeavesTheScheduleWhereItWas) {
  struct Case {
    const char* name;
    uint64_t late;                // the second click's lateness
    std::vector<uint64_t> after;  // the clicks after it, from the first click
  };
  const Case kCases[] = {
      {"a little late", 100'000, {2 * kMs, 3 * kMs, 4 * kMs}},
      {"most of an interval late", 900'000, {2'400'000, 3 * kMs, 4 * kMs}},
      {"a whole interval late", 1'500'000, {3'500'000, 4'500'000, 5'500'000}},
  };
  for (const Case& c : kCases) {
    UseOutputs({MouseOutput(1000, false, 70)});
    state.live[0] = {};
    ToggleOn(0);
    Step(0);
    Advance(kMs + c.late);
    std::vector<uint64_t> times;
    for (uint64_t at : ClickTimes(c.after.back() - kMs - c.late + 1, 1000)) times.push_back(at + kMs + c.late);
    ASSERT_EQ(times.size(), c.after.size() + 1) << c.name;
    for (size_t i = 0; i < c.after.size(); ++i) EXPECT_EQ(times[i + 1], c.after[i]) << c.name << " click " << i + 3;
    for (uint64_t gap : Gaps(times)) EXPECT_GE(gap, kMs / 2) << c.name;
  }
}

// Above 4,000 clicks a second a wake-up a click costs more than the clicks, and a sleep of the
// interval wakes after the next click was due. The engine wakes a quarter of a millisecond before
// a click is due and sends every click due within the next half millisecond: the rate holds, no
// click leaves more than that ahead of its time, and the engine waits once a group. Slower
// outputs keep a wait a click, each click on its time.
TEST_F(OutputStepTest, AtTheHighestRatesClicksGoInGroupsAndKeepTheRate) {
  struct Case {
    uint32_t cps;
    size_t clicks;        // in 20 ms
    size_t most_waits;    // waits of the engine in that time
    uint64_t most_ahead;  // how far a click may leave ahead of its schedule
  };
  const Case kCases[] = {
      {20'000, 400, 81, 500'000},
      {5'000, 100, 81, 500'000},
      {4'000, 80, 80, 0},
      {1'000, 20, 20, 0},
  };
  for (const Case& c : kCases) {
    UseOutputs({MouseOutput(c.cps, false, 70)});
    state.live[0] = {};
    ToggleOn(0);
    const uint64_t start = Now();
    const uint64_t interval = 1'000'000'000 / c.cps;
    std::vector<uint64_t> times;
    size_t waits = 0;
    while (Now() - start < 20 * kMs) {
      const size_t before = Sent().size();
      const uint64_t at = Now() - start;
      const uint64_t wait = Step(0);
      const auto sent = Sent();
      for (size_t i = before; i < sent.size(); ++i) {
        if (sent[i].mi.flags == MOUSEEVENTF_LEFTDOWN) times.push_back(at);
      }
      if (wait != 0 && wait != ClickEngine::kNoWait) ++waits;
      Advance(wait == 0 || wait == ClickEngine::kNoWait ? 1000 : wait);
    }
    EXPECT_GE(times.size(), c.clicks) << c.cps;
    EXPECT_LE(times.size(), c.clicks + c.most_ahead / interval + 1) << c.cps;
    EXPECT_LE(waits, c.most_waits) << c.cps;
    for (size_t i = 0; i < times.size(); ++i)
      EXPECT_GE(times[i] + c.most_ahead, i * interval) << c.cps << " click " << i;
  }

  // A click the system refuses at the cap ends the group: the engine waits a span past the next
  // due time rather than coming straight back, or every interval, to be refused again.
  constexpr uint64_t interval_of_cap = 50'000;
  UseOutputs({MouseOutput(20'000, false, 70)});
  state.live[0] = {};
  ToggleOn(0);
  Step(0);  // the first click goes
  fake::SetInsertLimit(0);
  for (int i = 0; i < 5; ++i) {
    Advance(interval_of_cap);
    EXPECT_GE(Step(0), 500'000u) << "refusal " << i;
  }
  fake::SetInsertLimit(-1);
}

TEST_F(OutputStepTest, ChordModifierGatesTheHoldAndItsReleaseEndsIt) {
  Output o = MouseOutput(100, true, 70);
  o.chord_modifier = 2;  // Shift
  UseOutputs({o});
  Hold(70, true);
  EXPECT_TRUE(ClickTimes(50 * kMs).empty());

  fake::SetKeyDown(16, true);
  EXPECT_EQ(ClickTimes(50 * kMs).size(), 5u);
  fake::ClearSentInputs();
  // Something still queued when Shift goes up is dropped, and the button goes up.
  InputSender::write_index = 7;
  fake::SetKeyDown(16, false);
  Step(0);
  EXPECT_EQ(InputSender::read_index.load(), InputSender::write_index.load());
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].mi.flags, MOUSEEVENTF_LEFTUP);
  EXPECT_FALSE(state.live[0].hold_active);
}

TEST_F(OutputStepTest, LockKeyKeepsTheHoldUntilTappedAgain) {
  Output o = MouseOutput(100, true, 70);
  o.lock_key = 76;
  UseOutputs({o});
  Hold(70, true);
  Step(0);
  fake::SetKeyDown(76, true);
  Step(0);
  fake::SetKeyDown(76, false);
  Hold(70, false);
  EXPECT_GE(ClickTimes(100 * kMs).size(), 9u);  // locked: still clicking

  fake::SetKeyDown(76, true);
  Step(0);
  fake::SetKeyDown(76, false);
  EXPECT_TRUE(ClickTimes(100 * kMs).empty());

  // A new press of the activation key ends a lock too.
  Hold(70, true);
  Step(0);
  fake::SetKeyDown(76, true);
  Step(0);
  fake::SetKeyDown(76, false);
  Hold(70, false);
  Step(0);
  Hold(70, true);
  Step(0);
  EXPECT_FALSE(state.live[0].locked);
}

TEST_F(OutputStepTest, AutoStopSwitchesAToggledOutputOffAfterThreeClicks) {
  Output o = MouseOutput(100, false, 70);
  o.auto_stop_enabled = true;
  o.auto_stop_count = 3;
  UseOutputs({o});
  ToggleOn(0);
  EXPECT_EQ(ClickTimes(200 * kMs).size(), 3u);
  EXPECT_EQ(ClickEngine::toggle_mask.load(), 0u);
  EXPECT_EQ(g_toast_manager.Size(), 0u);
}

TEST_F(OutputStepTest, BoostRaisesTheRateOnlyAboveTheBase) {
  for (const auto& [boost_cps, gap] : {std::pair{30u, 33'333'000ull}, std::pair{5u, 100'000'000ull}}) {
    fake::ClearSentInputs();
    Output o = MouseOutput(10, false, 70);
    o.boost_enabled = true;
    o.boost_key = 66;
    o.boost_cps = boost_cps;
    UseOutputs({o});
    ToggleOn(0);
    Step(0);
    Advance(40 * kMs);
    fake::SetKeyDown(66, true);
    const auto times = ClickTimes(200 * kMs);
    ASSERT_GE(times.size(), 2u);
    EXPECT_EQ(times[0] == 0, boost_cps == 30) << "the press fires at once only when it boosts";
    EXPECT_EQ(Gaps(times).back(), gap) << boost_cps;
    fake::SetKeyDown(66, false);
  }
}

TEST_F(OutputStepTest, AdaptiveTargetMovesTowardItsRange) {
  Output o = MouseOutput(20, false, 70);
  o.adaptive_cps_enabled = true;
  o.adaptive_cps_min = 10;
  o.adaptive_cps_max = 30;
  UseOutputs({o});
  ToggleOn(0);
  state.measured_at = Now();
  auto pass = [&](float measured) {
    state.live[0].measured_cps = measured;
    state.live[0].due = 0;
    Step(0);
    return state.live[0].adaptive_cps;
  };
  EXPECT_FLOAT_EQ(pass(5), 21.0f);
  EXPECT_NEAR(pass(5), 21.9975f, 1e-4);
  for (int i = 0; i < 40; ++i) pass(5);
  EXPECT_FLOAT_EQ(state.live[0].adaptive_cps, 30.0f);
  const float before = state.live[0].adaptive_cps;
  EXPECT_LT(pass(40), before);
  state.live[0].adaptive_cps = 24.0f;
  EXPECT_FLOAT_EQ(pass(20), 24.0f * 0.95f + 1.0f);  // inside the range: 5 % toward the middle
}

TEST_F(OutputStepTest, RhythmPausesAfterEachGroup) {
  Output o = MouseOutput(100, false, 70);
  o.enable_rhythm = true;
  o.rhythm_clicks = 3;
  o.rhythm_pause_ms = 100;
  UseOutputs({o});
  ToggleOn(0);
  const auto gaps = Gaps(ClickTimes(300 * kMs));
  ASSERT_GE(gaps.size(), 5u);
  EXPECT_EQ(gaps[0], 10 * kMs);
  EXPECT_EQ(gaps[1], 10 * kMs);
  EXPECT_EQ(gaps[2], 100 * kMs);
  EXPECT_EQ(gaps[3], 10 * kMs);
  EXPECT_EQ(gaps[4], 10 * kMs);
}

TEST_F(OutputStepTest, CpsSequenceZeroEntriesClickOncePerSecond) {
  Output o = MouseOutput(10, false, 70);
  o.sequence_enabled = true;
  ToggleOn(0);
  o.sequence_cps_list = {0};
  UseOutputs({o});
  EXPECT_EQ(Gaps(ClickTimes(2500 * kMs, 10 * kMs)), (std::vector<uint64_t>{1000 * kMs, 1000 * kMs}));
}

TEST_F(OutputStepTest, CpsSequenceAlternatesIntervalsAndDelays) {
  Output o = MouseOutput(10, false, 70);
  o.sequence_enabled = true;
  o.sequence_cps_list = {10, 20};
  o.sequence_delay_list = {0, 50};
  UseOutputs({o});
  ToggleOn(0);
  Step(0);
  const uint64_t first = state.live[0].due - Now();
  Advance(first);
  Step(0);
  const uint64_t second = state.live[0].due - Now();
  EXPECT_EQ(first, 100 * kMs);
  EXPECT_EQ(second, 50 * kMs + 50 * kMs);
}

TEST_F(OutputStepTest, DragPressesEveryReinjectionAndReleasesOnce) {
  Output o = MouseOutput(10, true, 70);
  o.drag_click_mode = true;
  o.drag_reinject_us = 1500;
  UseOutputs({o});
  Hold(70, true);
  const auto times = ClickTimes(6 * kMs, 100'000);
  EXPECT_EQ(Gaps(times), (std::vector<uint64_t>{1'500'000, 1'500'000, 1'500'000}));
  EXPECT_EQ(CountFlags(Sent(), MOUSEEVENTF_LEFTUP), 0u);
  Hold(70, false);
  Step(0);
  Step(0);
  EXPECT_EQ(CountFlags(Sent(), MOUSEEVENTF_LEFTUP), 1u);
  EXPECT_FALSE(state.live[0].drag_held);
}

TEST_F(OutputStepTest, RegionGuardExcludesTheRightAndBottomEdges) {
  Output o = MouseOutput(10, false, 70);
  o.region_guard.enabled = true;
  o.region_guard = {true, 100, 100, 50, 50};
  UseOutputs({o});
  ToggleOn(0);
  struct Case {
    int32_t x, y;
    bool clicks;
  };
  for (const Case c : {Case{100, 100, true}, Case{149, 149, true}, Case{150, 120, false}, Case{120, 150, false},
                       Case{99, 120, false}, Case{120, 99, false}}) {
    fake::ClearSentInputs();
    state.live[0].due = 0;
    state.cursor_pos = {c.x, c.y};
    Step(0);
    EXPECT_EQ(!Sent().empty(), c.clicks) << c.x << "," << c.y;
  }
}

TEST_F(OutputStepTest, IdleTriggerWithAndWithoutStopOnMove) {
  Advance(60'000 * kMs);  // a tick count well past the delay
  for (const bool stop_on_move : {true, false}) {
    Output o = MouseOutput(10, false, 70);
    o.idle_trigger.enabled = true;
    o.idle_trigger.delay_ms = 5000;
    o.idle_trigger.stop_on_move = stop_on_move;
    UseOutputs({o});
    state.idle_reached = false;
    ToggleOn(0);
    const auto tick = static_cast<uint32_t>(platform::TickCountMs());
    fake::SetLastInputTick(tick - 1000);
    ClickEngine::UpdateIdle(state);
    EXPECT_TRUE(ClickTimes(300 * kMs).empty());
    fake::SetLastInputTick(tick - 6000);
    ClickEngine::UpdateIdle(state);
    EXPECT_FALSE(ClickTimes(300 * kMs).empty());
    fake::SetLastInputTick(static_cast<uint32_t>(platform::TickCountMs()) - 10);  // the user moved
    ClickEngine::UpdateIdle(state);
    EXPECT_EQ(ClickTimes(300 * kMs).empty(), stop_on_move);
  }
}

TEST_F(OutputStepTest, CursorLockClipsToOnePixelWhileActive) {
  Output o = MouseOutput(10, true, 70);
  o.cursor_lock = true;
  UseOutputs({o});
  fake::SetCursor({300, 400});
  Hold(70, true);
  Step(0);
  Rect clip;
  ASSERT_TRUE(fake::CursorClipped(&clip));
  EXPECT_EQ(clip.left, 300);
  EXPECT_EQ(clip.top, 400);
  EXPECT_EQ(clip.right, 301);
  EXPECT_EQ(clip.bottom, 401);
  Hold(70, false);
  Step(0);
  EXPECT_FALSE(fake::CursorClipped());
}

TEST_F(OutputStepTest, StaggerAndWarmUpDelayTheFirstClick) {
  Output stagger = MouseOutput(10, false, 70);
  stagger.stagger_delay_ms = 30;
  Output warm = MouseOutput(10, false, 70);
  warm.enable_warmup_delay = true;
  warm.warmup_delay_ms = 40;
  for (const auto& [o, first] : {std::pair{stagger, 30 * kMs}, std::pair{warm, 40 * kMs}}) {
    fake::ClearSentInputs();
    UseOutputs({o});
    ToggleOn(0);
    const auto times = ClickTimes(150 * kMs);
    ASSERT_FALSE(times.empty());
    EXPECT_EQ(times[0], first);
    ClickEngine::toggle_mask = 0;
  }
}

TEST_F(OutputStepTest, DriftAndJitterKeepTheirBounds) {
  Output o = MouseOutput(100, false, 70);
  o.enable_cps_drift = true;
  o.drift_percent = 20;
  o.jitter_percent = 50;
  UseOutputs({o});
  for (int i = 0; i < 500; ++i) {
    const uint32_t c = ClickEngine::RateWithDrift(state.outputs[0], state);
    EXPECT_GE(c, 80u);
    EXPECT_LT(c, 120u);
    const uint64_t interval = ClickEngine::IntervalWithJitter(state.runtime[0], state, 100, kRate);
    EXPECT_GE(interval, 8'500'000u);
    EXPECT_LE(interval, 11'500'000u);
  }
}

}  // namespace
}  // namespace engine_test
