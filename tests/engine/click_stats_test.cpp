#include "engine/click_stats.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/tick_clock.h"
#include "platform/fake/fake_platform.h"

namespace {

namespace fake = platform::fake;
constexpr uint64_t kHz = 1'000'000;  // one tick per microsecond keeps the figures readable

class ClickStatsTest : public testing::Test {
 protected:
  void SetUp() override {
    fake::Reset();
    fake::SetTsc(10 * kHz);
    g_tick_clock.tsc_hz = kHz;
    g_click_stats.output_count = 64;
    g_click_stats.Reset();
    g_click_stats.output_count = 2;
    g_latency_stats.Clear();
  }
  void TearDown() override { g_tick_clock.Reset(); }

  static void ClickEvery(uint64_t j, int clicks, uint64_t gap) {
    for (int i = 0; i < clicks; ++i) {
      g_click_stats.RecordClick(j);
      fake::AdvanceTsc(gap);
    }
  }
};

TEST_F(ClickStatsTest, CurrentRateCountsTheLastSecondAndRaisesThePeak) {
  ClickEvery(0, 30, kHz / 10);  // 3 s of 10 per second
  ClickEvery(1, 5, kHz / 100);  // then 5 quick ones
  EXPECT_EQ(g_click_stats.total_clicks, 35u);
  // The last second holds output 0's stamps from the last second and all of output 1's.
  const float cps = g_click_stats.CurrentCps();
  EXPECT_EQ(cps, 14.0f);  // output 0's stamps from 12.1 s to 12.9 s, and output 1's five
  fake::AdvanceTsc(5 * kHz);
  EXPECT_EQ(g_click_stats.CurrentCps(), 0.0f);
  EXPECT_EQ(g_click_stats.peak_cps, cps);
}

TEST_F(ClickStatsTest, HighOutputIndexCountsOnlyInTheTotal) {
  g_click_stats.output_count = 64;
  g_click_stats.RecordClick(70);
  EXPECT_EQ(g_click_stats.total_clicks, 1u);
  EXPECT_EQ(g_click_stats.CurrentCps(), 0.0f);
}

TEST_F(ClickStatsTest, RateIsCappedAtTheRingSize) {
  ClickEvery(0, 5000, 10);  // 5,000 clicks in 50 ms
  EXPECT_EQ(g_click_stats.CurrentCps(), 4096.0f);
}

TEST_F(ClickStatsTest, WrappedCounterStaysInsideTheRing) {
  auto& ring = g_click_stats.rings[0];
  ring.write_count = 0xFFFFFFFEu;
  ClickEvery(0, 4, 1000);
  EXPECT_EQ(ring.write_count, 2u);
  EXPECT_NE(ring.stamps[4094].load(), 0u);
  EXPECT_NE(ring.stamps[4095].load(), 0u);
  EXPECT_NE(ring.stamps[0].load(), 0u);
  EXPECT_NE(ring.stamps[1].load(), 0u);
  EXPECT_EQ(g_click_stats.CurrentCps(), 2.0f);  // min(write_count, 4096) after the wrap
}

TEST_F(ClickStatsTest, TraceKeepsTheOnTimeBitInTheLowestBit) {
  fake::SetTsc(1001);
  g_click_stats.Trace(false);
  g_click_stats.Trace(true);
  EXPECT_EQ(g_click_stats.trace[0].load(), 1000u);
  EXPECT_EQ(g_click_stats.trace[1].load(), 1001u);
  g_click_stats.trace_index = 0xFFFFFFFFu;
  g_click_stats.Trace(true);
  EXPECT_EQ(g_click_stats.trace[511].load(), 1001u);
}

TEST_F(ClickStatsTest, ResetClearsClicksAndStartsTheSession) {
  ClickEvery(0, 3, 1);
  g_click_stats.paused = true;
  g_click_stats.paused_ticks = 9;
  fake::SetTsc(777);
  g_click_stats.Reset();
  EXPECT_EQ(g_click_stats.total_clicks, 0u);
  EXPECT_EQ(g_click_stats.rings[0].write_count, 0u);
  EXPECT_EQ(g_click_stats.rings[0].stamps[0].load(), 0u);
  EXPECT_EQ(g_click_stats.session_start, 777u);
  EXPECT_FALSE(g_click_stats.paused);
  EXPECT_EQ(g_click_stats.paused_ticks, 0u);
}

TEST_F(ClickStatsTest, LatencyMessageWithoutSamples) {
  EXPECT_EQ(g_latency_stats.ToJson(),
            "{\"type\":\"latencyStats\",\"mean\":0,\"stddev\":0,\"p95\":0,\"p99\":0,\"min\":0,\"max\":0,"
            "\"samples\":0,\"jitterScore\":100,\"buckets\":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,"
            "0,0,0,0,0,0],\"bucketWidthUs\":250,\"bucketRangeUs\":8000}");
}

TEST_F(ClickStatsTest, LatencyOfOneSample) {
  g_latency_stats.Add(1200);
  const LatencyResult r = g_latency_stats.Compute();
  EXPECT_EQ(r.mean, 1200);
  EXPECT_EQ(r.p95, 1200);
  EXPECT_EQ(r.p99, 1200);
  EXPECT_EQ(r.min, 1200);
  EXPECT_EQ(r.max, 1200);
  EXPECT_EQ(r.stddev, 0);
  EXPECT_EQ(r.jitter_score, 0);
  EXPECT_EQ(r.samples, 1u);
  for (size_t b = 0; b < 32; ++b) EXPECT_EQ(r.buckets[b], b == 20 ? 1 : 0) << b;
}

TEST_F(ClickStatsTest, LatencyBucketsAndLimits) {
  struct Case {
    int64_t sample;
    int bucket;  // -1: none
  };
  constexpr Case kCases[] = {{-4100, 0}, {-4249, 0}, {-4250, -1}, {-4300, -1}, {3999, 31}, {4000, -1}, {0, 16}};
  for (const Case& c : kCases) {
    g_latency_stats.Clear();
    g_latency_stats.Add(c.sample);
    const LatencyResult r = g_latency_stats.Compute();
    int total = 0;
    for (size_t b = 0; b < 32; ++b) {
      total += r.buckets[b];
      if (static_cast<int>(b) == c.bucket) {
        EXPECT_EQ(r.buckets[b], 1) << c.sample;
      }
    }
    EXPECT_EQ(total, c.bucket < 0 ? 0 : 1) << c.sample;
  }
  g_latency_stats.Clear();
  g_latency_stats.Add(500'000);
  g_latency_stats.Add(-500'000);
  const LatencyResult r = g_latency_stats.Compute();
  EXPECT_EQ(r.max, 100'000);
  EXPECT_EQ(r.min, -100'000);
}

TEST_F(ClickStatsTest, LatencyCoversTheNewestSamples) {
  for (int i = 0; i < 5000; ++i) g_latency_stats.Add(i < 904 ? 50'000 : 100);
  const LatencyResult r = g_latency_stats.Compute();
  EXPECT_EQ(r.samples, 5000u);
  EXPECT_EQ(r.max, 100);  // the 904 old ones were overwritten
  EXPECT_EQ(r.jitter_score, 100);
  g_latency_stats.Add(-600);
  g_latency_stats.Add(600);
  const LatencyResult mixed = g_latency_stats.Compute();
  EXPECT_EQ(mixed.jitter_score, 4094 * 100 / 4096);
  EXPECT_EQ(mixed.p99, 100);
  EXPECT_EQ(mixed.min, -600);

  const auto message = nlohmann::json::parse(g_latency_stats.ToJson());
  EXPECT_EQ(message["type"], "latencyStats");
  EXPECT_EQ(message["samples"], 5002);
  EXPECT_EQ(message["buckets"].size(), 32u);
}

TEST_F(ClickStatsTest, LatencySpreadAndPercentiles) {
  for (int i = 1; i <= 100; ++i) g_latency_stats.Add(i * 10);
  const LatencyResult r = g_latency_stats.Compute();
  EXPECT_EQ(r.mean, 505);
  EXPECT_EQ(r.p95, 960);  // element 95 of 100 sorted
  EXPECT_EQ(r.p99, 1000);
  EXPECT_EQ(r.stddev, 288);  // sqrt(338,350 - 505^2) = 288.6
  EXPECT_EQ(r.jitter_score, 50);
}

}  // namespace
