/*
 * Fires output 0 straight through ClickEngine::FireOutput on the fake platform and checks what
 * comes out on three sides: the input records the system received, the click and trace counts, and
 * the returned result. Each test builds an Output, installs it with UseOutputs, fires it and reads
 * the records back. The counts in g_click_stats add up across firings, so a test with several
 * steps either expects running totals or resets them. One test switches from direct sending to the
 * sender's ring and runs the sender thread itself; there a click counts later than it is fired.
 */
#include "engine/fire_output.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "engine/input_sender.h"
#include "engine_fixture.h"

namespace engine_test {
namespace {

using namespace platform;  // the record flags

class FireOutputTest : public EngineFixture {
 protected:
  // Fires output 0 once, as the output step would with no schedule.
  ClickEngine::FireResult Fire(bool same_button = false) {
    // The fourth argument is the time the click was due, and 0 stands for no schedule.
    // AClickHoursLateCountsAsLateAsTheFiguresGo calls FireOutput itself to pass a real due time.
    return ClickEngine::FireOutput(state.At(0), state, Now(), 0, same_button);
  }
  static uint64_t Clicks() { return g_click_stats.total_clicks.load(); }
};

TEST_F(FireOutputTest, WheelOutputsSendOneNotchRecordOfTheirAmount) {
  // An amount of 3 leaves as a single record of 3 x 120 = 360, positive for kind 2 and negative
  // for kind 3.
  for (const auto& [kind, data] : {std::pair{2, 360}, std::pair{3, -360}}) {
    fake::ClearSentInputs();
    Output o = MouseOutput();
    o.kind = kind;
    o.scroll_amount = 3;
    UseOutputs({o});
    EXPECT_TRUE(Fire().sent);
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].mi.flags, MOUSEEVENTF_WHEEL);
    // mouse_data is unsigned, so the cast is what brings -360 back from its wrapped value.
    EXPECT_EQ(static_cast<int32_t>(sent[0].mi.mouse_data), data);
  }
  // A wheel record counts as one click whatever its amount: two firings give 2, not 6.
  EXPECT_EQ(Clicks(), 2u);
}

TEST_F(FireOutputTest, ClickModesAndDownOnly) {
  Output triple = MouseOutput();
  // The number of clicks is click_mode + 1: mode 2 gives three here, mode 1 gives two below.
  triple.click_mode = 2;
  UseOutputs({triple});
  EXPECT_TRUE(Fire().sent);
  EXPECT_EQ(CountFlags(Sent(), MOUSEEVENTF_LEFTDOWN), 3u);
  EXPECT_EQ(CountFlags(Sent(), MOUSEEVENTF_LEFTUP), 3u);
  EXPECT_EQ(Clicks(), 3u);

  // Without this the triple click's six records would still be in Sent() and spoil the size check
  // below.
  fake::ClearSentInputs();
  Output down_only = MouseOutput();
  down_only.vk = 2;
  down_only.mouse_down_only = true;
  down_only.click_mode = 1;
  UseOutputs({down_only});
  EXPECT_TRUE(Fire().sent);
  EXPECT_EQ(CountFlags(Sent(), MOUSEEVENTF_RIGHTDOWN), 2u);
  // Two records in all, both presses, so no release went out and the right button stays in the
  // held mask.
  EXPECT_EQ(Sent().size(), 2u);
  EXPECT_EQ(InputSender::HeldButtons.load(), InputSender::kHeldRight);
}

TEST_F(FireOutputTest, SameButtonClicksGoUpThenDown) {
  UseOutputs({MouseOutput(10, true, 1)});
  // With same_button the release leads, so the firing ends with the button down.
  EXPECT_TRUE(Fire(true).sent);
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].mi.flags, MOUSEEVENTF_LEFTUP);
  EXPECT_EQ(sent[1].mi.flags, MOUSEEVENTF_LEFTDOWN);
}

TEST_F(FireOutputTest, KeyOutputsSendScanCodePairs) {
  Output key = MouseOutput();
  key.kind = 1;
  key.vk = 65;  // A
  UseOutputs({key});
  EXPECT_TRUE(Fire().sent);
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].type, INPUT_KEYBOARD);
  // With KEYEVENTF_SCANCODE the scan code names the key, so the virtual key stays 0; 65 has become
  // scan code 0x1E.
  EXPECT_EQ(sent[0].ki.vk, 0);
  EXPECT_EQ(sent[0].ki.scan, 0x1E);
  EXPECT_EQ(sent[0].ki.flags, KEYEVENTF_SCANCODE);
  EXPECT_EQ(sent[1].ki.flags, KEYEVENTF_SCANCODE | KEYEVENTF_KEYUP);
}

TEST_F(FireOutputTest, MiddleButtonKeepsItsButtonInEveryVariant) {
  Output drift = MouseOutput();
  drift.vk = 4;
  drift.enable_micro_drift = true;
  drift.micro_drift_pixels = 3;
  Output tagged = MouseOutput();
  tagged.vk = 4;
  tagged.input_variance.enable_extra_info_rand = true;
  Output jitter = MouseOutput();
  jitter.vk = 4;
  jitter.enable_jitter = true;
  jitter.jitter_amount = 6;
  for (const Output& o : {drift, tagged, jitter}) {
    fake::ClearSentInputs();
    UseOutputs({o});
    // The offsets and tags vary from one firing to the next, so each variant is fired 20 times.
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(Fire().sent);
    const auto sent = Sent();
    EXPECT_EQ(CountFlags(sent, MOUSEEVENTF_MIDDLEDOWN), 20u);
    EXPECT_EQ(CountFlags(sent, MOUSEEVENTF_MIDDLEUP), 20u);
    EXPECT_EQ(CountFlags(sent, MOUSEEVENTF_LEFTDOWN), 0u);
    for (const Input& in : sent) {
      // The drift and jitter variants share one bound, the larger of their amounts (3 and 6).
      if (in.mi.flags == MOUSEEVENTF_MOVE) {
        EXPECT_LE(std::abs(in.mi.dx), 6);
        EXPECT_LE(std::abs(in.mi.dy), 6);
      }
      if (o.input_variance.enable_extra_info_rand) {
        EXPECT_NE(in.mi.extra_info, 0u);
      }
    }
  }
}

TEST_F(FireOutputTest, HoldTimesStayWithinTheirLimits) {
  // natural picks which of the two hold settings is switched on. Equal lo and hi ask for a fixed
  // length.
  struct Case {
    bool natural;
    uint32_t lo, hi;
  };
  for (const Case c :
       {Case{true, 30'000, 120'000}, Case{true, 50'000, 50'000}, Case{false, 2000, 8000}, Case{false, 4000, 4000}}) {
    Output o = MouseOutput();
    o.input_variance.enable_natural_hold = c.natural;
    // Both pairs of limits get the same numbers, so the switches alone decide which pair applies.
    o.input_variance.natural_hold_min_us = c.lo;
    o.input_variance.natural_hold_max_us = c.hi;
    o.enable_variable_hold = !c.natural;
    o.hold_duration_min_us = c.lo;
    o.hold_duration_max_us = c.hi;
    UseOutputs({o});
    for (int i = 0; i < 25; ++i) {
      const int64_t start = platform::SteadyNanos();
      ASSERT_TRUE(Fire().sent);
      // Fire returns only after the release has gone, so the time across the call is the hold
      // itself.
      const int64_t held_us = (platform::SteadyNanos() - start) / 1000;
      // The upper limit is inclusive for natural holds and fixed lengths, but exclusive for a
      // variable range. With 2000 to 8000 the longest hold is 7999 us, so the check below allows
      // 7999 + 5 = 8004.
      EXPECT_GE(held_us, c.lo) << c.natural;
      // Spins end within a few pauses of the deadline.
      EXPECT_LE(held_us, (c.hi == c.lo || c.natural ? c.hi : c.hi - 1) + 5) << c.natural;
    }
  }
}

TEST_F(FireOutputTest, ButterflyCountsOnlyClicksThatWentOut) {
  Output o = MouseOutput();
  o.butterfly_mode = true;
  UseOutputs({o});
  // The system takes the first click and refuses the second.
  int records = 0;
  fake::SetInputObserver([&](const Input&, bool) {
    // Record 2 completes the first click, so the limit of 0 meets only what follows it.
    if (++records == 2) fake::SetInsertLimit(0);
  });
  // The firing still reports sent although just one of its two clicks went out; the count is what
  // tells them apart.
  EXPECT_TRUE(Fire().sent);
  EXPECT_EQ(Clicks(), 1u);
  fake::SetInputObserver(nullptr);
  fake::SetInsertLimit(-1);
  EXPECT_TRUE(Fire().sent);
  // The second firing adds both of its clicks: 1 + 2 = 3.
  EXPECT_EQ(Clicks(), 3u);
  EXPECT_EQ(g_click_stats.trace_index.load(), 2u);  // one entry for the two clicks of each
}

// Through the sender's ring a click counts when the sender hands it to the system. Clicks the
// engine dropped from the queue (a hold released, a toggle tapped off) never count, whatever kind
// of click the output makes; each click sent counts once, with its trace entry.
TEST_F(FireOutputTest, QueuedClicksCountOnlyOnceSent) {
  Output plain = MouseOutput();
  Output double_click = MouseOutput();
  double_click.click_mode = 1;
  Output held = MouseOutput();
  held.enable_variable_hold = true;
  held.hold_duration_min_us = 2000;
  held.hold_duration_max_us = 2000;
  Output wheel = MouseOutput();
  wheel.kind = 2;
  Output key = MouseOutput();
  key.kind = 1;
  key.vk = 65;
  Output butterfly = MouseOutput();
  butterfly.butterfly_mode = true;
  Output jitter = MouseOutput();
  jitter.enable_jitter = true;
  jitter.jitter_amount = 6;
  // clicks and traces differ for butterfly alone: its two clicks share one trace entry, while a
  // double click leaves two.
  struct Case {
    const char* name;
    Output out;
    uint64_t clicks;  // per firing
    uint32_t traces;
  };
  const Case kCases[] = {
      {"plain", plain, 1, 1}, {"double", double_click, 2, 2}, {"held", held, 1, 1},     {"wheel", wheel, 1, 1},
      {"key", key, 1, 1},     {"butterfly", butterfly, 2, 1}, {"jitter", jitter, 1, 1},
  };
  for (const Case& c : kCases) {
    fake::ClearSentInputs();
    InputSender::Reset();
    InputSender::SetDirect(false);
    UseOutputs({c.out});
    // Each case checks absolute counts, so the ones left by the case before must go.
    g_click_stats.Reset();
    for (int i = 0; i < 3; ++i) {
      InputSender::BeginPass();
      ASSERT_TRUE(Fire().sent) << c.name;
    }
    // Three firings are dropped and a fourth is queued after them, so the expected counts are
    // those of one firing. If dropped clicks counted, plain would show 4 instead of 1.
    InputSender::DropQueued();
    InputSender::BeginPass();
    ASSERT_TRUE(Fire().sent) << c.name;
    EXPECT_EQ(Clicks(), 0u) << c.name << ": nothing has reached the system yet";
    // The thread starts only now, so the zero check above can't race with a sender already at
    // work.
    std::thread sender(InputSender::ThreadMain);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The deadline turns a stuck sender into a failed check instead of an endless loop.
    while (InputSender::read_index.load() != InputSender::write_index.load() &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    InputSender::RequestStop();
    // The wake lets a sleeping sender see the stop request. The join must come before the counts
    // are read, since an empty ring does not show that the sender has finished its work.
    ClickEngine::Wake();
    sender.join();
    EXPECT_EQ(Clicks(), c.clicks) << c.name;
    EXPECT_EQ(g_click_stats.rings[0].clicks.load(), c.clicks) << c.name;
    EXPECT_EQ(g_click_stats.trace_index.load(), c.traces) << c.name;
    EXPECT_EQ(Sent().empty(), false) << c.name;
  }
}

TEST_F(FireOutputTest, FailedSendsCountNothing) {
  UseOutputs({MouseOutput()});
  // The system takes the press and refuses the release; a partly taken click is a failed one.
  fake::SetInsertLimit(1);
  EXPECT_FALSE(Fire().sent);
  EXPECT_EQ(Clicks(), 0u);
  const uint32_t traces = g_click_stats.trace_index.load();
  // A failed send still leaves a trace entry, with its lowest bit clear, unlike a skipped click,
  // which leaves none.
  EXPECT_EQ(traces, 1u);
  EXPECT_EQ(g_click_stats.trace[0].load() & 1u, 0u);
}

TEST_F(FireOutputTest, PatternRandomisationSkipsAboutOneInTwenty) {
  Output o = MouseOutput();
  o.enable_pattern_randomization = true;
  UseOutputs({o});
  int skipped = 0;
  for (int i = 0; i < 2000; ++i) skipped += !Fire().sent;
  // One in twenty of 2000 is 100; the limits leave room for chance on both sides.
  EXPECT_GT(skipped, 50);
  EXPECT_LT(skipped, 160);
  EXPECT_EQ(g_click_stats.trace_index.load(), 2000u - skipped);  // skipped clicks leave no trace
}

TEST_F(FireOutputTest, JitterOffsetsAreSmallAndBounded) {
  ClickEngine::JitterTable table;
  ClickEngine::BuildJitterTable(table, 6);
  int near = 0;
  for (const auto& [dx, dy] : table.offsets) {
    EXPECT_LE(std::abs(dx), 6);
    EXPECT_LE(std::abs(dy), 6);
    // Only dx is counted here: most offsets should lie near the centre, not just inside the limit
    // of 6.
    near += std::abs(dx) <= 2;
  }
  EXPECT_GT(near, 180);
  EXPECT_EQ(table.amount, 6);
}

TEST_F(FireOutputTest, AClickHoursLateCountsAsLateAsTheFiguresGo) {
  // A click due before the machine was suspended leaves hours after its due time.
  UseOutputs({MouseOutput()});
  g_latency_stats.Clear();
  const uint64_t due = Now();
  // rate is clock counts per second, so this is three hours and rate / 1000 is one millisecond.
  const uint64_t hours = 3 * 3600 * state.rate;
  for (const uint64_t late : {state.rate / 1000, hours}) {
    ASSERT_TRUE(ClickEngine::FireOutput(state.At(0), state, due + late, due, false).sent);
  }
  ASSERT_EQ(g_latency_stats.total.load(), 2u);
  EXPECT_EQ(g_latency_stats.samples[0].load(), 1000);
  // Three hours are 10,800,000,000 us; the sample is capped at kLimitUs instead.
  EXPECT_EQ(g_latency_stats.samples[1].load(), LatencyStats::kLimitUs);
  g_latency_stats.Clear();
}

TEST_F(FireOutputTest, HumanisingAndNoiseExtras) {
  Output human = MouseOutput();
  human.enable_humanization = true;
  human.input_variance.enable_timing_noise = true;
  human.input_variance.timing_noise_range_us = 400;
  UseOutputs({human});
  for (int i = 0; i < 50; ++i) {
    const ClickEngine::FireResult f = Fire();
    // Timing noise only adds to the humanising delay: the sum never falls below 10 and reaches at
    // most 100 + 400 = 500 us.
    EXPECT_GE(f.extra_us, 10);
    EXPECT_LE(f.extra_us, 100 + 400);
  }
}

}  // namespace
}  // namespace engine_test
