#include "engine/click_stats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/tick_clock.h"
#include "platform/cpu.h"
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
  // Output 0 is half an interval overdue: it still counts as clicking, with the ten clicks of the
  // second up to its latest (12.0 s to 12.9 s); output 1 adds its five. The exact second up to now
  // holds output 0's stamps from 12.1 s only.
  const float cps = g_click_stats.CurrentCps();
  EXPECT_EQ(cps, 15.0f);
  EXPECT_EQ(g_click_stats.CountLastSecond(platform::ReadTsc()), 14u);
  fake::AdvanceTsc(6 * kHz / 100);  // both overdue: their second ends now, output 0's from 12.2 s
  EXPECT_EQ(g_click_stats.CurrentCps(), 13.0f);
  fake::AdvanceTsc(5 * kHz);
  EXPECT_EQ(g_click_stats.CurrentCps(), 0.0f);
  EXPECT_EQ(g_click_stats.peak_cps, cps);
}

// Clicks of several outputs, each at its own steady rate, in microseconds from the start: the due
// times of a paced schedule, each click late by up to `late_us` (a fixed pseudo-random pattern).
struct Schedule {
  uint64_t output, interval_us, phase_us, late_us;
  bool relative = false;  // the next click is due an interval after the last one, not on the grid
};

std::vector<std::pair<uint64_t, uint64_t>> ClicksOf(const std::vector<Schedule>& schedules, uint64_t until_us) {
  std::vector<std::pair<uint64_t, uint64_t>> clicks;  // time, output
  uint32_t seed = 12345;
  for (const Schedule& s : schedules) {
    for (uint64_t due = s.phase_us; due < until_us;) {
      seed = seed * 1103515245u + 12345u;
      const uint64_t at = due + (s.late_us == 0 ? 0 : (seed >> 8) % (s.late_us + 1));
      clicks.emplace_back(at, s.output);
      due = (s.relative ? at : due) + s.interval_us;
    }
  }
  std::sort(clicks.begin(), clicks.end());
  return clicks;
}

struct Reading {
  size_t clicks;  // clicks recorded before it
  float cps;
};

// Plays the clicks on the counter's clock from 10 s on, and reads the rate every `step_us` between
// them; returns each reading at or after `from_us`.
std::vector<Reading> ReadingsWhile(const std::vector<std::pair<uint64_t, uint64_t>>& clicks, uint64_t until_us,
                                   uint64_t from_us, uint64_t step_us = 1000) {
  std::vector<Reading> readings;
  size_t next = 0;
  for (uint64_t t = 0; t <= until_us; t += step_us) {
    for (; next < clicks.size() && clicks[next].first <= t; ++next) {
      fake::SetTsc(10 * kHz + clicks[next].first);
      g_click_stats.RecordClick(clicks[next].second);
    }
    fake::SetTsc(10 * kHz + t);
    const float cps = g_click_stats.CurrentCps();
    if (t >= from_us) readings.push_back({next, cps});
  }
  return readings;
}

// A steady rate reads the same at every moment between its clicks: a click leaving the second
// before the next one enters would move the figure, and each such move is a message to the page.
// Where the rate is a whole number it reads that number throughout; a rate between two (each
// interval taken from the last click, so about 19.6 a second) may move only when a click comes.
TEST_F(ClickStatsTest, ASteadyRateReadsSteadyBetweenClicks) {
  struct Case {
    const char* name;
    std::vector<Schedule> outputs;
    float low, high;
  };
  const Case kCases[] = {
      {"20/s on time", {{0, 50'000, 0, 0}}, 20.0f, 20.0f},
      {"20/s, each click up to 3 ms late", {{0, 50'000, 0, 3'000}}, 20.0f, 20.0f},
      {"20/s, each interval from the last click, up to 2 ms late", {{0, 50'000, 0, 2'000, true}}, 19.0f, 20.0f},
      {"7/s (no whole number of microseconds)", {{0, 142'857, 0, 500}}, 7.0f, 7.0f},
      {"1000/s, up to 0.3 ms late", {{0, 1'000, 0, 300}}, 1000.0f, 1000.0f},
      {"two outputs, 20/s and 10/s out of phase", {{0, 50'000, 0, 1'000}, {1, 100'000, 30'000, 1'000}}, 30.0f,
       30.0f},
  };
  for (const Case& c : kCases) {
    SetUp();
    const auto readings = ReadingsWhile(ClicksOf(c.outputs, 4'000'000), 3'990'000, 1'200'000);
    size_t outside = 0, moved_between_clicks = 0;
    for (size_t i = 0; i < readings.size(); ++i) {
      outside += readings[i].cps < c.low || readings[i].cps > c.high;
      moved_between_clicks += i > 0 && readings[i].clicks == readings[i - 1].clicks &&
                              readings[i].cps != readings[i - 1].cps;
    }
    EXPECT_EQ(outside, 0u) << c.name << ", of " << readings.size() << " readings";
    EXPECT_EQ(moved_between_clicks, 0u) << c.name << ", of " << readings.size() << " readings";
    EXPECT_EQ(g_click_stats.peak_cps.load(), c.high) << c.name;
  }
}

// Clicks that stop leave the second one by one, as before: the figure falls, never rises, and is 0
// a second after the last click. A burst counts whole while it lasts and for the second after it.
TEST_F(ClickStatsTest, StoppedClicksAndBurstsFallToZeroWithinASecond) {
  struct Case {
    const char* name;
    std::vector<Schedule> outputs;
    uint64_t until_us;  // clicks end here
    float while_clicking;
  };
  const Case kCases[] = {
      {"20/s for 2 s", {{0, 50'000, 0, 500}}, 2'000'000, 20.0f},
      {"a burst of 5, 1 ms apart", {{0, 1'000, 0, 0}}, 5'000, 5.0f},
      {"two outputs stopping together", {{0, 50'000, 0, 500}, {1, 25'000, 10'000, 500}}, 2'000'000, 60.0f},
      {"20,000/s for 2 s", {{0, 50, 0, 0}}, 2'000'000, 20'000.0f},
  };
  for (const Case& c : kCases) {
    SetUp();
    const auto clicks = ClicksOf(c.outputs, c.until_us);
    const size_t last_ms = (clicks.back().first + 999) / 1000;  // the first reading after the last click
    const auto readings = ReadingsWhile(clicks, last_ms * 1000 + 1'100'000, 0);
    EXPECT_EQ(readings[last_ms].cps, c.while_clicking) << c.name;
    for (size_t i = last_ms + 1; i < readings.size(); ++i) {
      EXPECT_LE(readings[i].cps, readings[i - 1].cps) << c.name << " at " << i << " ms";
    }
    EXPECT_EQ(readings[last_ms + 1001].cps, 0.0f) << c.name;
    EXPECT_EQ(g_click_stats.peak_cps.load(), c.while_clicking) << c.name;
  }
}

// What a limit on the rate counts is the exact second up to now, not the steadied figure.
TEST_F(ClickStatsTest, TheExactSecondCountsWhatTheSteadyFigureHoldsBack) {
  ReadingsWhile(ClicksOf({{0, 50'000, 0, 0}}, 1'000'000), 950'000, 0);
  fake::SetTsc(10 * kHz + 1'020'000);  // the click of 0 ms has left the second; the next is 20 ms late
  EXPECT_EQ(g_click_stats.CurrentCps(), 20.0f);
  EXPECT_EQ(g_click_stats.CountLastSecond(platform::ReadTsc()), 19u);
  EXPECT_EQ(g_click_stats.CountSteady(0, platform::ReadTsc(), 5 * kHz), 20u);  // the five-second average's
}

TEST_F(ClickStatsTest, HighOutputIndexCountsOnlyInTheTotal) {
  g_click_stats.output_count = 64;
  g_click_stats.RecordClick(70);
  EXPECT_EQ(g_click_stats.total_clicks, 1u);
  EXPECT_EQ(g_click_stats.CurrentCps(), 0.0f);
}

// Above 4096 clicks a second the ring holds less than the second: the figure the user sees, the
// exact second a limit on the rate holds the clicks to, and the five-second average still count
// every click, up to an output's fastest (an interval of 50 us). Where the far edge of the window
// falls between two marks, one click either way is within what the count may miss.
TEST_F(ClickStatsTest, RatesAboveTheRingsLengthCountEveryClick) {
  struct Case {
    const char* name;
    std::vector<Schedule> outputs;
    uint64_t until_us;
  };
  const Case kCases[] = {
      {"20,000/s for 2 s", {{0, 50, 0, 0}}, 2'000'000},
      {"20,000/s for 6 s", {{0, 50, 0, 0}}, 6'000'000},
      {"5,000/s, each click up to 40 us late, for 3 s", {{0, 200, 0, 40}}, 3'000'000},
      {"two outputs at 15,000/s and 8,000/s", {{0, 66, 0, 0}, {1, 125, 30, 10}}, 2'500'000},
  };
  for (const Case& c : kCases) {
    SetUp();
    const auto clicks = ClicksOf(c.outputs, c.until_us);
    for (const auto& [at, output] : clicks) {
      fake::SetTsc(10 * kHz + at);
      g_click_stats.RecordClick(output);
    }
    const uint64_t now = 10 * kHz + clicks.back().first;
    fake::SetTsc(now);
    auto exactly = [&](uint64_t output, uint64_t window) {
      return std::count_if(clicks.begin(), clicks.end(), [&](const auto& click) {
        return click.second == output && 10 * kHz + click.first >= now - window;
      });
    };
    uint64_t second = 0;
    for (const Schedule& o : c.outputs) {
      second += exactly(o.output, kHz);
      EXPECT_NEAR(g_click_stats.CountRecent(o.output, now, kHz), exactly(o.output, kHz), 1) << c.name;
      EXPECT_NEAR(g_click_stats.CountRecent(o.output, now, 5 * kHz), exactly(o.output, 5 * kHz), 1) << c.name;
      EXPECT_NEAR(g_click_stats.CountSteady(o.output, now, 5 * kHz), exactly(o.output, 5 * kHz), 1) << c.name;
    }
    EXPECT_NEAR(g_click_stats.CountLastSecond(now), second, c.outputs.size()) << c.name;
    EXPECT_NEAR(g_click_stats.CurrentCps(), second, c.outputs.size()) << c.name;
  }
}

// A rate that rises within the second: the marks before the ring's oldest stamp count the slower
// clicks as they came, not at the rate of the newest.
TEST_F(ClickStatsTest, ARateThatRoseCountsTheSlowerClicksAsTheyCame) {
  ClickEvery(0, 2'500, 200);  // 0.5 s at 5,000/s
  ClickEvery(0, 10'000, 50);  // then 0.5 s at 20,000/s
  const uint64_t now = platform::ReadTsc() - 50;  // the last click
  EXPECT_NEAR(g_click_stats.CountRecent(0, now, kHz), 12'500, 1);
  EXPECT_NEAR(g_click_stats.CountRecent(0, now, 3 * kHz / 4), 11'250, 1);  // the last 0.25 s of the slower ones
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
