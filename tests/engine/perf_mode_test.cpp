/*
 * Checks, against a fake platform, that turning performance mode on takes one timer period and a
 * finer timer resolution, and that turning it off gives both back. The caller's own bool carries
 * the on/off state from Enter to Leave, so repeating either call changes nothing. What was granted
 * is read from process-wide state, which is why the tests reset it first. Refused or absent timer
 * calls and the latency switches are covered as well.
 */
#include "engine/perf_mode.h"

#include <gtest/gtest.h>

#include "model/global_config.h"
#include "platform/fake/fake_platform.h"

namespace {

namespace fake = platform::fake;

class PerfModeTest : public testing::Test {
 protected:
  void SetUp() override {
    fake::Reset();
    PerfMode::Reset();
  }
  void TearDown() override { PerfMode::Reset(); }
};

TEST_F(PerfModeTest, EnterRaisesTimingAndLeaveUndoesEveryRequest) {
  PerfMode::ResolveOnEngineStart();
  bool active = false;
  PerfMode::Enter(active);
  EXPECT_TRUE(active);
  EXPECT_EQ(fake::TimePeriodDepth(), 1);
  EXPECT_TRUE(g_timer_res.resolution_set);
  // Counted in units of 100 ns: 1000 units are the 100 us asked for first.
  EXPECT_EQ(g_timer_res.resolution_100ns, 1000u);
  EXPECT_TRUE(TimerRes::apis_resolved);
  // The flag above tells that the lookup has run, not that it found this call: the pointer is
  // still null here.
  EXPECT_EQ(TimerRes::nt_delay_execution.load(), nullptr);
  // Latency optimisation is off: nothing beyond the period and the resolution.
  EXPECT_FALSE(PerfMode::state.scheme_switched);
  EXPECT_EQ(PerfMode::state.mmcss_handle, 0u);
  EXPECT_FALSE(PerfMode::state.resolution_raised);

  PerfMode::Enter(active);  // already on: nothing more
  EXPECT_EQ(fake::TimePeriodDepth(), 1);

  PerfMode::Leave(active);
  EXPECT_FALSE(active);
  EXPECT_EQ(fake::TimePeriodDepth(), 0);
  EXPECT_FALSE(g_timer_res.resolution_set);
  using std::chrono::microseconds;
  const auto calls = fake::TimerCalls();
  ASSERT_EQ(calls.size(), 4u);
  // Both resolutions are requested on entry, 100 us and then 500 us, although the first is the one
  // recorded. Leave must withdraw both, and does so in the same order.
  EXPECT_EQ(calls[0].resolution, microseconds(100));
  EXPECT_TRUE(calls[0].on);
  EXPECT_EQ(calls[1].resolution, microseconds(500));
  EXPECT_TRUE(calls[1].on);
  EXPECT_EQ(calls[2].resolution, microseconds(100));
  EXPECT_FALSE(calls[2].on);
  EXPECT_EQ(calls[3].resolution, microseconds(500));
  EXPECT_FALSE(calls[3].on);

  PerfMode::Leave(active);  // already off
  EXPECT_EQ(fake::TimePeriodDepth(), 0);
}

TEST_F(PerfModeTest, FallsBackToHalfAMillisecond) {
  fake::FakeFineTimerCalls().fine_timers = [](bool, std::chrono::nanoseconds resolution) {
    if (resolution == std::chrono::microseconds(100)) return platform::FineTimerResult{};
    return platform::FineTimerResult{true, {}};  // granted without saying how much
  };
  bool active = false;
  PerfMode::Enter(active);
  EXPECT_TRUE(g_timer_res.resolution_set);
  // The grant named no figure, so the requested one is recorded: 500 us / 100 ns = 5000.
  EXPECT_EQ(g_timer_res.resolution_100ns, 5000u);
  PerfMode::Leave(active);
}

TEST_F(PerfModeTest, NothingRecordedWhenNoResolutionIsGranted) {
  fake::FakeFineTimerCalls().fine_timers = [](bool, std::chrono::nanoseconds) { return platform::FineTimerResult{}; };
  bool active = false;
  PerfMode::Enter(active);
  // The mode counts as on even with both resolutions refused, so Leave still has the timer period
  // to give back.
  EXPECT_TRUE(active);
  EXPECT_FALSE(g_timer_res.resolution_set);
  PerfMode::Leave(active);
  EXPECT_EQ(fake::TimePeriodDepth(), 0);
}

TEST_F(PerfModeTest, MissingCallsAreLeftOut) {
  fake::FakeFineTimerCalls() = platform::FineTimerCalls{};
  PerfMode::ResolveOnEngineStart();
  bool active = false;
  PerfMode::Enter(active);
  EXPECT_FALSE(g_timer_res.resolution_set);
  PerfMode::Leave(active);
  EXPECT_TRUE(fake::TimerCalls().empty());
  EXPECT_EQ(fake::TimePeriodDepth(), 0);
}

}  // namespace

// With latency optimisation switched on and automatic, the engine also raises the resolution
// itself; power plan and MMCSS have no Linux counterpart and report not supported.
TEST(PerfModeLatency, FollowsTheGlobalSwitchesAndUndoesOnLeave) {
  struct Case {
    bool enabled, automatic, raised;
  };
  constexpr Case kCases[] = {{false, false, false}, {true, false, false}, {false, true, false}, {true, true, true}};
  for (const Case& c : kCases) {
    // This test has no fixture, so each case clears the shared state itself; otherwise switches or
    // flags from the case before would carry over.
    platform::fake::Reset();
    PerfMode::Reset();
    GlobalConfig::Reset();
    g_global_config.latency_opt_enabled = c.enabled;
    g_global_config.latency_opt_auto = c.automatic;
    bool active = false;
    PerfMode::Enter(active);
    EXPECT_EQ(PerfMode::state.resolution_raised.load(), c.raised) << c.enabled << c.automatic;
    EXPECT_FALSE(PerfMode::state.scheme_switched);
    EXPECT_EQ(PerfMode::state.mmcss_handle, 0u);
    PerfMode::Leave(active);
    EXPECT_FALSE(PerfMode::state.resolution_raised);
    EXPECT_EQ(platform::fake::TimePeriodDepth(), 0) << c.enabled << c.automatic;
  }
  GlobalConfig::Reset();
  PerfMode::Reset();
}
