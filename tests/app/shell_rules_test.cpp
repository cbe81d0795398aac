#include <gtest/gtest.h>

#include "app/loop_cadence.h"
#include "app/window_placement.h"

using LoopCadence::PassState;
using platform::Rect;

TEST(LoopCadence, WaitFollowsActivity) {
  struct Case {
    PassState s;
    int wait;
  };
  const Case kCases[] = {
      // Clicking with the window in front: one pass per state message at the page's fastest
      // cadence, not two.
      {{.running = true, .clicking = true, .seq_running = true, .in_front = true, .focused = true}, 16},
      {{.running = true, .clicking = true, .in_front = true, .focused = true}, 16},
      // Behind other windows the page's message is due every 500 ms: a pass serves what it
      // serves out of sight, not 60 passes a second for two messages.
      {{.running = true, .clicking = true}, 200},
      {{.running = true, .clicking = true, .cps_display = true}, 100},
      {{.running = true, .clicking = true, .seq_running = true}, 30},
      {{.running = true, .seq_running = true}, 30},
      {{.seq_running = true}, 30},
      {{.running = true, .in_front = true, .focused = true}, 50},
      {{.running = true}, 200},  // armed behind other windows
      {{.running = true, .page_hidden = true}, 200},
      // Clicking out of sight: a pass serves only the clicks-per-second display, so a toggle
      // output no longer wakes the loop 60 times a second.
      {{.running = true, .clicking = true, .page_hidden = true}, 200},
      {{.running = true, .clicking = true, .page_hidden = true, .cps_display = true}, 100},
      {{.running = true, .clicking = true, .seq_running = true, .page_hidden = true}, 30},
      // Idle in front: one pass per 250 ms block, which the state message rides, instead of
      // twenty passes a second that each read the keys.
      {{.in_front = true, .focused = true}, 250},
      {{.in_front = true, .focused = true, .capturing = true}, 50},
      {{.capturing = true}, 50},
      {{.running = true, .clicking = true, .page_hidden = true, .capturing = true}, 50},
      {{}, 200},
  };
  for (const Case& c : kCases) EXPECT_EQ(LoopCadence::WaitMs(c.s), c.wait);
}

// The UI thread carries the stops chosen in the tray menu and the page, and the hotkey tick: it
// stays above the normal priority while anything runs, in the tray or behind other windows too.
TEST(LoopCadence, TheUiThreadIsRaisedWhileFocusedOrWhileAnythingRuns) {
  struct Case {
    PassState s;
    bool raised;
  };
  const Case kCases[] = {
      {{.in_front = true, .focused = true}, true},
      {{.running = true}, true},  // armed, the window in the tray
      {{.running = true, .clicking = true, .page_hidden = true}, true},
      {{.seq_running = true, .page_hidden = true}, true},
      {{.in_front = true}, false},  // in front but minimised or in the tray
      {{.page_hidden = true, .capturing = true}, false},
      {{}, false},
  };
  for (const Case& c : kCases) EXPECT_EQ(LoopCadence::UiRaised(c.s), c.raised);
}

// How many hotkey ticks, each a read of the keys from the display server, a second of passes
// brings: the passes come as WaitMs says (a wait that runs out), the tick as it is due.
TEST(LoopCadence, KeyReadsPerSecondOfPasses) {
  struct Case {
    const char* what;
    PassState s;
    int ticks;
  };
  const Case kCases[] = {
      {"clicking in front", {.running = true, .clicking = true, .in_front = true, .focused = true}, 20},
      {"clicking behind other windows", {.running = true, .clicking = true}, 5},
      {"clicking in front while capturing a key",
       {.running = true, .clicking = true, .in_front = true, .focused = true, .capturing = true},
       62},
      {"clicking behind while capturing a key", {.running = true, .clicking = true, .capturing = true}, 20},
      {"clicking in front while a sequence runs",
       {.running = true, .clicking = true, .seq_running = true, .in_front = true, .focused = true},
       62},
      {"clicking behind while a sequence runs", {.running = true, .clicking = true, .seq_running = true}, 33},
      {"sequence running", {.seq_running = true}, 33},
      {"idle in front", {.in_front = true, .focused = true}, 4},
      {"capturing in front", {.in_front = true, .focused = true, .capturing = true}, 20},
      {"idle behind other windows", {}, 5},
  };
  for (const Case& c : kCases) {
    const int64_t wait_ns = int64_t{LoopCadence::WaitMs(c.s)} * 1'000'000;
    int ticks = 0;
    int64_t last_tick = 0;
    for (int64_t now = wait_ns; now <= 1'000'000'000; now += wait_ns) {
      if (LoopCadence::HotkeyTickDue(c.s, now - last_tick)) {
        ++ticks;
        last_tick = now;
      }
    }
    EXPECT_EQ(ticks, c.ticks) << c.what;
  }
}

TEST(LoopCadence, UiPeriodAndStateMessageRate) {
  EXPECT_EQ(LoopCadence::UiPeriodMs(std::nullopt), 16);
  EXPECT_EQ(LoopCadence::UiPeriodMs(5), 100);
  EXPECT_EQ(LoopCadence::UiPeriodMs(10), 100);
  EXPECT_EQ(LoopCadence::UiPeriodMs(11), 90);
  EXPECT_EQ(LoopCadence::UiPeriodMs(120), 8);
  EXPECT_EQ(LoopCadence::UiPeriodMs(400), 2);

  struct Case {
    PassState s;
    int64_t period;
    int64_t due_at;
  };
  const Case kCases[] = {
      {{.running = true, .clicking = true}, 8, 500},  // not focused
      {{.running = true, .clicking = true, .focused = true}, 8, 16},
      {{.running = true, .clicking = true, .focused = true}, 100, 100},
      {{.seq_running = true, .focused = true}, 8, 30},
      {{.running = true, .focused = true}, 8, 33},
      {{.running = true, .focused = true}, 50, 50},
      {{.focused = true}, 8, 200},
  };
  for (const Case& c : kCases) {
    EXPECT_FALSE(LoopCadence::StateMessageDue(c.s, c.due_at - 1, c.period)) << c.due_at;
    EXPECT_TRUE(LoopCadence::StateMessageDue(c.s, c.due_at, c.period)) << c.due_at;
  }
  EXPECT_TRUE(LoopCadence::CpsDisplayDue({.seq_running = true}, 100));
  EXPECT_FALSE(LoopCadence::CpsDisplayDue({}, 499));
  EXPECT_TRUE(LoopCadence::CpsDisplayDue({}, 500));
  EXPECT_EQ(LoopCadence::AutoSaveIntervalMs(0), 5000u);
  EXPECT_EQ(LoopCadence::AutoSaveIntervalMs(-3), 5000u);
  EXPECT_EQ(LoopCadence::AutoSaveIntervalMs(60), 60000u);
  EXPECT_EQ(LoopCadence::AutoSaveIntervalMs(99999), 3600000u);
}

TEST(WindowPlacement, SavedPositionStaysOnTheNearestMonitor) {
  const std::vector<Rect> monitors = {{0, 0, 1920, 1080}, {1920, 0, 3200, 1024}};
  const std::vector<Rect> work_areas = {{0, 0, 1920, 1040}, {1920, 30, 3200, 1024}};
  struct Case {
    int32_t x, y, w, h;
    Rect expect;
  };
  const Case kCases[] = {
      {100, 100, 1000, 620, {100, 100, 1100, 720}},      // inside: unchanged
      {5000, 2000, 1000, 620, {3100, 924, 4100, 1544}},  // off to the right: nearest is the second
      {-3000, 500, 300, 200, {0, 500, 800, 900}},        // off to the left, too small
      {2000, -50, 5000, 5000, {2000, 30, 3280, 1024}},   // larger than the work area
  };
  for (const Case& c : kCases) {
    const Rect window{c.x, c.y, c.x + c.w, c.y + c.h};
    const int nearest = platform::NearestRectIndex(window, monitors);
    ASSERT_GE(nearest, 0);
    const Rect r = WindowPlacement::KeepOnScreen(c.x, c.y, c.w, c.h, work_areas[static_cast<size_t>(nearest)]);
    EXPECT_EQ(r.left, c.expect.left) << c.x << "," << c.y;
    EXPECT_EQ(r.top, c.expect.top) << c.x << "," << c.y;
    EXPECT_EQ(r.right, c.expect.right) << c.x << "," << c.y;
    EXPECT_EQ(r.bottom, c.expect.bottom) << c.x << "," << c.y;
  }
}
