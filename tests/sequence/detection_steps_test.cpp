/*
 * Checks what a single detection, click, wait or launch step does to a scripted desktop, and
 * whether it asks the run to end. Builder functions make a step with known numbers, a test changes
 * a few fields and paints the fake screen, and RunDetectionStep carries the step out. Its result
 * is true when the step's own stop condition was met and false when the run may go on, which
 * includes time-outs. Steps played within one test share the run state and the fixture's records,
 * so a test clears whatever it wants to count afresh.
 */
#include "sequence/detection_steps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <numeric>
#include <thread>

#include "engine/input_sender.h"
#include "model/model_services.h"
#include "model/toast_queue.h"
#include "platform/cursor.h"
#include "platform/fake/fake_platform.h"
#include "platform/fake/fake_screen.h"
#include "sequence/detect.h"
#include "sequence/screen_capture.h"
#include "sequence/seq_play_testing.h"

namespace {

namespace fake = platform::fake;
using SeqPlay::RunDetectionStep;

// A pointer position in screen pixels with what was pressed there. The defaulted comparison lets
// whole lists be checked against expected ones.
struct Click {
  int32_t x, y;
  int kind;  // 0 a move alone; 1 left, 2 double left, 3 right, as ClickAt's kinds
  bool operator==(const Click&) const = default;
};

// The steps run on the fake desktop. Every sleep advances the fake clock and then runs the
// test's script for that poll; what the steps did is read back from the injected input (each
// absolute move opens a pointer entry that the presses after it turn into a click) and from the
// fake's HTTP log.
class DetectionStepsTest : public ::testing::Test {
 protected:
  // Threads left from an earlier test are waited out first, because they could still write to the
  // fake after its reset. Detection caches and the remembered PixelChange captures outlive a
  // single step, so they are dropped too; otherwise a first execution could be compared with an
  // older test's screen.
  void SetUp() override {
    ASSERT_TRUE(SeqPlay::QuiesceForTesting());
    fake::Reset();
    InputSender::Reset();
    ScreenCapture::Reset();
    Detect::ResetThreadCaches();
    SeqPlay::ResetPixelChangeMemory();
    fake::SetSleepObserver([this](int64_t nanos) { Waited(nanos); });
    fake::SetInputObserver([this](const platform::Input& record, bool) { Injected(record); });
  }
  // Both observers hold this fixture's address, so they must be taken out before it is destroyed.
  void TearDown() override {
    fake::SetSleepObserver(nullptr);
    fake::SetInputObserver(nullptr);
    EXPECT_TRUE(SeqPlay::QuiesceForTesting());
  }

  // Keeps the length in whole milliseconds, then hands the script the number of waits recorded so
  // far, starting at 1. Clearing waits therefore restarts the script's numbering too. A change
  // made by the script in wait n is first seen by the poll after that wait.
  void Waited(int64_t nanos) {
    waits.push_back(static_cast<int32_t>(nanos / 1'000'000));
    if (on_wait) on_wait(static_cast<int>(waits.size()));
  }
  void Injected(const platform::Input& record) {
    if (record.type != platform::INPUT_MOUSE) return;
    const uint32_t flags = record.mi.flags;
    if (flags & platform::MOUSEEVENTF_WHEEL) {
      wheel.push_back(static_cast<int32_t>(record.mi.mouse_data));
      return;
    }
    // A press with no move before it still gets an entry when the list is empty. The position is
    // asked of the cursor because the record's own absolute coordinates are scaled and not in
    // pixels.
    if ((flags & platform::MOUSEEVENTF_ABSOLUTE) || pointer.empty()) {
      Click at{0, 0, 0};
      platform::GetCursorPos(&at.x, &at.y);
      pointer.push_back(at);
    }
    if (flags & platform::MOUSEEVENTF_RIGHTDOWN) pointer.back().kind = 3;
    // The first left press turns kind 0 into 1, and a second one at the same entry turns 1 into 2.
    if (flags & platform::MOUSEEVENTF_LEFTDOWN) pointer.back().kind = pointer.back().kind == 1 ? 2 : 1;
  }
  std::vector<Click> Pointer(bool clicks) const {
    std::vector<Click> out;
    for (const Click& c : pointer) {
      if ((c.kind != 0) == clicks) out.push_back(c);
    }
    return out;
  }
  std::vector<Click> Clicks() const { return Pointer(true); }
  std::vector<Click> Moves() const { return Pointer(false); }
  // Every post, as "<url> <body>", once the webhook threads have ended.
  static std::vector<std::string> Webhooks() {
    EXPECT_TRUE(SeqPlay::QuiesceForTesting());
    std::vector<std::string> out;
    for (const platform::HttpPostRequest& post : fake::HttpPosts()) out.push_back(post.url + " " + post.body);
    return out;
  }
  // Fake-clock time since start_ms, which a test has to set itself just before the step it
  // measures.
  int64_t ElapsedMs() const { return platform::SteadyNanos() / 1'000'000 - start_ms; }

  // Shared by the steps of a test, so a stop or pause flag raised by a script stays up for the
  // next step until the test lowers it.
  SeqPlay::Pb run;
  std::vector<Click> pointer;
  std::vector<int32_t> wheel, waits;
  std::function<void(int)> on_wait;
  int64_t start_ms = 0;
};

// Looks for exactly (255, 0, 0) at one pixel. Actions 0 and 1 wait for the colour to appear or to
// go; 2 and 3 stop the run if it is there or if it is not. The on-match code 2 makes a left click.
SeqAction ColorStep(int action, int hits) {
  SeqAction step;
  step.type = SeqActionType::ColorDetect;
  step.detect_x = 50;
  step.detect_y = 60;
  step.detect_r = 255;
  step.detect_g = step.detect_b = 0;
  step.detect_tolerance = 0;
  step.detect_action = action;
  step.detect_hits_required = hits;
  step.detect_on_match = 2;
  step.detect_poll_ms = 16;
  step.detect_timeout_ms = 100000;
  return step;
}

TEST_F(DetectionStepsTest, ColorHitsMustComeInARow) {
  // Polls 1, 2 see red, 3 misses, 4 to 6 see red: the click follows the sixth poll.
  const uint32_t screen[] = {0xFF0000, 0xFF0000, 0x000000, 0xFF0000, 0xFF0000, 0xFF0000, 0xFF0000};
  fake::SetScreenPixel(50, 60, screen[0]);
  // The first poll sees screen[0], and wait n puts up what the next poll sees. The click's pause
  // is a sixth wait, so the script also reads screen[6] and the array needs its seventh entry.
  on_wait = [&](int n) { fake::SetScreenPixel(50, 60, screen[n]); };
  EXPECT_FALSE(RunDetectionStep(ColorStep(0, 3), &run));
  EXPECT_EQ(Clicks(), (std::vector<Click>{{50, 60, 1}}));
  // Five polls, then the click's own pause between its move and its press.
  EXPECT_EQ(waits, (std::vector<int32_t>{16, 16, 16, 16, 16, 30}));
}

TEST_F(DetectionStepsTest, ColorHitsRequiredAreClamped) {
  fake::SetScreenPixel(50, 60, 0xFF0000);
  EXPECT_FALSE(RunDetectionStep(ColorStep(0, 0), &run));
  EXPECT_EQ(std::count(waits.begin(), waits.end(), 16), 0);  // behaves as 1
  EXPECT_EQ(Clicks().size(), 1u);
  EXPECT_FALSE(RunDetectionStep(ColorStep(0, 50), &run));
  // Twenty hits need twenty polls with 19 waits between them. Only the 16 ms waits are counted,
  // since a click adds a 30 ms pause of its own.
  EXPECT_EQ(std::count(waits.begin(), waits.end(), 16), 19);  // behaves as 20
  EXPECT_EQ(Clicks().size(), 2u);
}

TEST_F(DetectionStepsTest, ColorWaitTimesOutAndStopActions) {
  SeqAction step = ColorStep(0, 1);
  step.detect_timeout_ms = 100;
  start_ms = platform::SteadyNanos() / 1'000'000;
  EXPECT_FALSE(RunDetectionStep(step, &run));
  EXPECT_TRUE(Clicks().empty());
  EXPECT_GE(ElapsedMs(), 100);
  // The wait may run past its limit by one 16 ms poll at most; the extra 1 covers the rounding to
  // whole milliseconds.
  EXPECT_LT(ElapsedMs(), 100 + 16 + 1);

  // Action 1 waits until the colour is gone: it is gone at once.
  EXPECT_FALSE(RunDetectionStep(ColorStep(1, 1), &run));
  EXPECT_EQ(Clicks().size(), 1u);

  EXPECT_FALSE(RunDetectionStep(ColorStep(2, 1), &run));  // not found: go on
  EXPECT_TRUE(RunDetectionStep(ColorStep(3, 1), &run));   // not found: stop
  fake::SetScreenPixel(50, 60, 0xFF0000);
  EXPECT_TRUE(RunDetectionStep(ColorStep(2, 1), &run));
  EXPECT_EQ(Clicks().size(), 2u);  // with its on-match action
  EXPECT_FALSE(RunDetectionStep(ColorStep(3, 1), &run));
  EXPECT_FALSE(RunDetectionStep(ColorStep(4, 1), &run));  // the run loop's actions
}

TEST_F(DetectionStepsTest, ColorStopFlagEndsTheWait) {
  on_wait = [&](int n) { run.stop = n == 3; };
  // A stop from outside ends the wait after the third sleep and still returns false: true is kept
  // for a stop that the step itself decides on.
  EXPECT_FALSE(RunDetectionStep(ColorStep(0, 1), &run));
  EXPECT_EQ(waits.size(), 3u);
  EXPECT_TRUE(Clicks().empty());
}

TEST_F(DetectionStepsTest, PauseMovesTheTimeLimitLater) {
  SeqAction step = ColorStep(0, 1);
  step.detect_timeout_ms = 100;
  run.paused = 1;
  on_wait = [&](int n) { run.paused = n < 20; };  // 20 sleeps of 15 ms paused, then 100 ms of polls
  start_ms = platform::SteadyNanos() / 1'000'000;
  RunDetectionStep(step, &run);
  // Had the limit kept running during the pause, the step would have ended soon after the first
  // 300 ms; the full 100 ms of polling must still follow.
  EXPECT_GE(ElapsedMs(), 300 + 100);
}

// Plays a matching step with different on-match codes: 1 moves the pointer, 3 posts the message.
// The pointer list is not cleared in between, so the last check still expects the single move made
// at the start.
TEST_F(DetectionStepsTest, OnDetectMatchActions) {
  SeqAction step = ColorStep(2, 1);
  fake::SetScreenPixel(50, 60, 0xFF0000);
  step.detect_on_match = 1;
  EXPECT_TRUE(RunDetectionStep(step, &run));
  EXPECT_EQ(Moves(), (std::vector<Click>{{50, 60, 0}}));
  step.detect_on_match = 3;
  step.detect_wh_url = "http://127.0.0.1:1/hook";
  step.detect_wh_msg = "seen";
  EXPECT_TRUE(RunDetectionStep(step, &run));
  EXPECT_EQ(Webhooks(), (std::vector<std::string>{"http://127.0.0.1:1/hook {\"content\":\"seen\"}"}));
  // Under the cursor, the move is not made.
  step.detect_on_match = 1;
  step.detect_pos_mode = 1;
  // Position mode 1 reads the pixel under the cursor, so the cursor has to stand on the red one
  // for the step to match.
  fake::SetCursor(50, 60);
  EXPECT_TRUE(RunDetectionStep(step, &run));
  EXPECT_EQ(Moves().size(), 1u);
}

// The interval is held between 10 and 1000 ms: 5 becomes 10 and 2000 becomes 1000. In region mode
// (2) the waiting actions 0 and 1 also get a lower bound that rises with the area: 1000 x 1000
// leaves 16, 5000 x 2000 (10 million pixels) gives 100 and 8000 x 8000 (64 million) gives 500. A
// longer interval, such as 700, is kept.
TEST(ColorPollIntervalTest, GrowsWithTheRegion) {
  struct Case {
    int32_t poll, mode, action, w, h, expected;
  } cases[] = {
      {16, 2, 0, 1000, 1000, 16}, {16, 2, 0, 5000, 2000, 100},  {16, 2, 1, 8000, 8000, 500},
      {16, 2, 2, 8000, 8000, 16}, {16, 0, 0, 8000, 8000, 16},   {5, 0, 0, 1, 1, 10},
      {2000, 0, 0, 1, 1, 1000},   {700, 2, 0, 8000, 8000, 700},
  };
  for (const Case& c : cases) {
    SeqAction step;
    step.detect_poll_ms = c.poll;
    step.detect_pos_mode = c.mode;
    step.detect_action = c.action;
    EXPECT_EQ(SeqPlay::ColorPollInterval(step, c.w, c.h), c.expected) << c.w << "x" << c.h;
  }
}

// A 2 x 2 template of pure green, written row by row with six hex digits (red, green, blue) per
// pixel. The action codes mean the same as in ColorStep.
SeqAction ImageStep(int action) {
  SeqAction step;
  step.type = SeqActionType::ImageDetect;
  step.img_x = 10;
  step.img_y = 10;
  step.img_w = step.img_h = 2;
  step.img_tolerance = 0;
  step.img_action = action;
  step.img_pixels_hex = "00FF0000FF0000FF0000FF00";
  return step;
}

TEST_F(DetectionStepsTest, ImageWaitHasNoTimeLimit) {
  on_wait = [&](int n) { run.stop = n == 500; };
  EXPECT_FALSE(RunDetectionStep(ImageStep(0), &run));
  EXPECT_EQ(waits.size(), 500u);  // 8 s of 16 ms polls, far beyond "img_timeout_ms"

  // The stop flag has to come down before the next step, or its wait would end at once; waits is
  // emptied so that only the new polls are counted.
  run.stop = 0;
  waits.clear();
  fake::PaintRect(10, 10, 2, 2, 0x00FF00);
  on_wait = nullptr;
  EXPECT_FALSE(RunDetectionStep(ImageStep(0), &run));
  EXPECT_EQ(waits.size(), 1u);  // two matching tests in a row
  EXPECT_TRUE(RunDetectionStep(ImageStep(2), &run));
  EXPECT_FALSE(RunDetectionStep(ImageStep(3), &run));
}

// With a limit of 0 the step takes one capture and gives up without sleeping. With 160 ms it
// sleeps ten times, 16 ms each.
TEST_F(DetectionStepsTest, WaitForImageTestsAtLeastOnce) {
  SeqAction step = ImageStep(0);
  step.type = SeqActionType::WaitForImage;
  step.wait_timeout_ms = 0;
  const int before = fake::CaptureCount();
  EXPECT_FALSE(RunDetectionStep(step, &run));
  EXPECT_EQ(fake::CaptureCount() - before, 1);
  EXPECT_TRUE(waits.empty());
  step.wait_timeout_ms = 160;
  RunDetectionStep(step, &run);
  EXPECT_EQ(waits.size(), 10u);
}

// Actions 0 and 1 wait for a change or for none; 2 and 3 stop the run on a change or on none.
SeqAction PixelStep(int action) {
  SeqAction step;
  step.type = SeqActionType::PixelChange;
  step.px_x = 100;
  step.px_y = 100;
  step.px_w = step.px_h = 10;
  step.px_threshold = 10;
  step.px_pct = 10;  // 10 of 100 pixels
  step.px_action = action;
  step.px_timeout_ms = 1000;
  return step;
}

TEST_F(DetectionStepsTest, PixelChangeWaits) {
  // Unchanged since the step began: action 1 ends at its first poll.
  EXPECT_FALSE(RunDetectionStep(PixelStep(1), &run));
  EXPECT_TRUE(waits.empty());

  // Action 0: nine changed pixels are not enough, ten are.
  on_wait = [&](int n) { fake::PaintRect(100, 100, n == 1 ? 9 : 10, 1, 0xFFFFFF); };
  // The comparison is with the capture taken as the step begins, not with the previous poll: the
  // second wait changes just one more pixel, yet the total of ten is reached.
  EXPECT_FALSE(RunDetectionStep(PixelStep(0), &run));
  EXPECT_EQ(waits.size(), 2u);

  // Nothing changes: the time limit ends it.
  waits.clear();
  on_wait = nullptr;
  start_ms = platform::SteadyNanos() / 1'000'000;
  // The ten white pixels painted above are already in this step's starting capture, so they count
  // as no change and the 1000 ms run out.
  EXPECT_FALSE(RunDetectionStep(PixelStep(0), &run));
  EXPECT_GE(ElapsedMs(), 1000);
}

TEST_F(DetectionStepsTest, PixelChangeStopActionsCompareWithTheLastExecution) {
  const SeqAction stop_if_changed = PixelStep(2);
  EXPECT_FALSE(RunDetectionStep(stop_if_changed, &run));  // first execution: only remembered
  EXPECT_FALSE(RunDetectionStep(stop_if_changed, &run));
  fake::PaintRect(100, 100, 10, 10, 0xFFFFFF);
  EXPECT_TRUE(RunDetectionStep(stop_if_changed, &run));
  EXPECT_FALSE(RunDetectionStep(stop_if_changed, &run));  // compared with the white capture

  const SeqAction stop_if_unchanged = PixelStep(3);
  // The region has not changed since the other step looked at it, yet the result is false, because
  // this step has no earlier capture of its own. Its second execution compares with its first and
  // stops the run.
  EXPECT_FALSE(RunDetectionStep(stop_if_unchanged, &run));
  EXPECT_TRUE(RunDetectionStep(stop_if_unchanged, &run));
}

// Looks for (0, 0, 255), give or take 5, in the 10 x 10 region at (20, 30). The button goes into
// both fields so that one builder serves ClickAtColor and FindAndClick: 0 is left, 1 right, 2
// double left. The zero limit and interval make the steps use their defaults.
SeqAction ClickColorStep(SeqActionType type, int button) {
  SeqAction step;
  step.type = type;
  step.cac_x = 20;
  step.cac_y = 30;
  step.cac_w = 10;
  step.cac_h = 10;
  step.cac_r = 0;
  step.cac_g = 0;
  step.cac_b = 255;
  step.cac_tol = 5;
  step.cac_btn = step.find_click_btn = button;
  step.detect_timeout_ms = 0;
  step.detect_poll_ms = 0;
  return step;
}

TEST_F(DetectionStepsTest, ClickAtColorClicksTheFirstPixel) {
  // Blue 0xFA is 250, just 5 from 255, so it matches. The region is searched row by row, so (25,
  // 31) comes before (21, 32), although that one lies further left and matches exactly.
  fake::SetScreenPixel(25, 31, 0x0000FA);
  fake::SetScreenPixel(21, 32, 0x0000FF);
  EXPECT_FALSE(RunDetectionStep(ClickColorStep(SeqActionType::ClickAtColor, 1), &run));
  EXPECT_EQ(Clicks(), (std::vector<Click>{{25, 31, 3}}));
  pointer.clear();
  EXPECT_FALSE(RunDetectionStep(ClickColorStep(SeqActionType::FindAndClick, 2), &run));
  EXPECT_EQ(Clicks(), (std::vector<Click>{{25, 31, 2}}));
}

// The polls read their captures in place, where the fourth byte of each pixel is whatever the
// screen held; the copies they compare with have none.
TEST_F(DetectionStepsTest, PollsIgnoreThePadByteOfPixelsReadInPlace) {
  fake::SetViewPadByte(0xAB);
  fake::PaintRect(100, 100, 10, 10, 0x808080);
  // A comparison that took in the pad byte would see the whole region as changed here and go on
  // waiting.
  EXPECT_FALSE(RunDetectionStep(PixelStep(1), &run));  // unchanged at the first poll
  EXPECT_TRUE(waits.empty());
  // Only the top row changes, ten of the hundred pixels, with blue going from 0x80 to 0xFF. That
  // is just the 10 percent asked for, so one wait is enough.
  on_wait = [&](int) { fake::PaintRect(100, 100, 10, 1, 0x8080FF); };
  EXPECT_FALSE(RunDetectionStep(PixelStep(0), &run));
  EXPECT_EQ(waits.size(), 1u);

  fake::SetScreenPixel(27, 33, 0x0000FF);
  EXPECT_FALSE(RunDetectionStep(ClickColorStep(SeqActionType::ClickAtColor, 0), &run));
  EXPECT_EQ(Clicks(), (std::vector<Click>{{27, 33, 1}}));
}

TEST_F(DetectionStepsTest, ClickAtColorTimesOutAfterFiveSecondsByDefault) {
  start_ms = platform::SteadyNanos() / 1'000'000;
  RunDetectionStep(ClickColorStep(SeqActionType::ClickAtColor, 0), &run);
  EXPECT_TRUE(Clicks().empty());
  EXPECT_GE(ElapsedMs(), 5000);
  EXPECT_LT(ElapsedMs(), 5000 + 16 + 1);
  EXPECT_EQ(waits.front(), 16);  // at least 16 ms between polls
  waits.clear();
  RunDetectionStep(ClickColorStep(SeqActionType::FindAndClick, 0), &run);
  // With no interval given, FindAndClick polls every 50 ms where ClickAtColor uses 16.
  EXPECT_EQ(waits.front(), 50);
}

TEST_F(DetectionStepsTest, WaitForColorAndScroll) {
  SeqAction step;
  step.type = SeqActionType::WaitForColor;
  step.detect_x = 5;
  step.detect_y = 5;
  step.detect_r = step.detect_g = step.detect_b = 255;
  step.detect_tolerance = 0;
  step.detect_action = 0;
  step.wait_timeout_ms = 1000;
  on_wait = [&](int n) {
    if (n == 4) fake::SetScreenPixel(5, 5, 0xFFFFFF);
  };
  RunDetectionStep(step, &run);
  EXPECT_EQ(waits.size(), 4u);
  EXPECT_EQ(waits.front(), 16);
  // A failed read is no match, even against white.
  fake::SetCaptureFails(true);
  waits.clear();
  on_wait = nullptr;
  // Action 1 waits for the colour to go. The pixel is still white, so only the failed read,
  // counted as a mismatch, can end the step without a wait.
  step.detect_action = 1;
  RunDetectionStep(step, &run);
  EXPECT_TRUE(waits.empty());
  fake::SetCaptureFails(false);

  SeqAction scroll;
  scroll.type = SeqActionType::ScrollToColor;
  scroll.detect_x = 7;
  scroll.detect_y = 7;
  scroll.detect_r = 255;
  scroll.detect_g = scroll.detect_b = 0;
  scroll.detect_tolerance = 0;
  scroll.scroll_condition = 0;
  scroll.scroll_dir = -1;
  scroll.scroll_interval_ms = 0;
  scroll.scroll_timeout_ms = 1000;
  waits.clear();
  on_wait = [&](int n) {
    if (n == 3) fake::SetScreenPixel(7, 7, 0xFF0000);
  };
  RunDetectionStep(scroll, &run);
  // One notch of -120 goes out before each wait. The pixel turns red during the third wait, so the
  // next poll ends the step before a fourth notch. The interval of 0 becomes 1 ms.
  EXPECT_EQ(wheel, (std::vector<int32_t>{-120, -120, -120}));
  EXPECT_EQ(waits, (std::vector<int32_t>{1, 1, 1}));
}

TEST_F(DetectionStepsTest, TextStepsClickWhereTheTextIs) {
  std::vector<int64_t> recognised_at;  // fake-clock milliseconds of each recognition
  fake::SetOcrEngine([&](const std::vector<uint32_t>&, int32_t, int32_t, const std::function<bool()>&) {
    recognised_at.push_back(platform::SteadyNanos() / 1'000'000);
    return std::vector<platform::OcrWord>{{"Start", 10, 20, 40, 10}};
  });
  SeqAction step;
  step.type = SeqActionType::TextDetect;
  step.ocr_x = 100;
  step.ocr_y = 200;
  step.ocr_w = 300;
  step.ocr_h = 100;
  step.ocr_text = "start";
  step.ocr_action = 0;
  step.ocr_on_found = 3;
  EXPECT_FALSE(RunDetectionStep(step, &run));
  // The word's box is relative to the region, and the click goes to its centre: x = 100 + 10 + 40
  // / 2 = 130, y = 200 + 20 + 10 / 2 = 225. Letter case is ignored, and on-found code 3 is a right
  // click.
  EXPECT_EQ(Clicks(), (std::vector<Click>{{130, 225, 3}}));
  step.ocr_action = 2;
  step.ocr_on_found = 0;
  EXPECT_TRUE(RunDetectionStep(step, &run));
  EXPECT_EQ(Clicks().size(), 1u);

  step.type = SeqActionType::FindAndClick;
  // Type 1 makes FindAndClick search for the text, using the ocr fields already set above.
  step.find_click_type = 1;
  step.find_click_btn = 0;
  EXPECT_FALSE(RunDetectionStep(step, &run));
  EXPECT_EQ(Clicks().back(), (Click{130, 225, 1}));

  // Not there: polled no faster than every 500 ms until the time limit.
  step.type = SeqActionType::TextDetect;
  step.ocr_text = "absent";
  step.ocr_action = 0;
  step.ocr_timeout_ms = 2000;
  step.detect_poll_ms = 16;
  waits.clear();
  recognised_at.clear();
  const int64_t began = platform::SteadyNanos() / 1'000'000;
  RunDetectionStep(step, &run);
  // Made relative to the step's start. The 16 ms interval is raised to 500, and a last recognition
  // still takes place at the 2000 ms limit itself.
  for (int64_t& at : recognised_at) at -= began;
  EXPECT_EQ(recognised_at, (std::vector<int64_t>{0, 500, 1000, 1500, 2000}));
  EXPECT_EQ(std::accumulate(waits.begin(), waits.end(), 0), 2000);
}

// A sequence made on a larger monitor plays here unscaled: its regions are wider or taller than
// this 1920 x 1080 screen. What lies on the screen is still found; the part off it reads black.
TEST_F(DetectionStepsTest, RegionsLargerThanTheScreenFindWhatIsOnIt) {
  fake::SetScreenPixel(1900, 1070, 0xFF0000);
  SeqAction color = ColorStep(SeqAction::kStopIf, 1);
  color.detect_pos_mode = 2;
  color.detect_x = color.detect_y = 0;
  // One pixel more than the screen in width and, below, in height: the smallest region that sticks
  // out on both sides.
  color.detect_scan_w = 1921;
  color.detect_scan_h = 1081;
  EXPECT_TRUE(RunDetectionStep(color, &run));

  SeqAction click = ClickColorStep(SeqActionType::ClickAtColor, 0);
  click.cac_x = click.cac_y = 0;
  click.cac_w = 2560;
  click.cac_h = 1440;
  click.cac_r = 255;
  click.cac_b = 0;
  click.cac_tol = 0;
  EXPECT_FALSE(RunDetectionStep(click, &run));
  click.type = SeqActionType::FindAndClick;
  EXPECT_FALSE(RunDetectionStep(click, &run));
  // The colour step's own click on its match, then the two clicking steps'.
  EXPECT_EQ(Clicks(), (std::vector<Click>{{1900, 1070, 1}, {1900, 1070, 1}, {1900, 1070, 1}}));

  // A template of 2 x 2 pixels wider than the screen: the right column is off it, black.
  fake::PaintRect(1918, 10, 2, 2, 0x00FF00);
  SeqAction image = ImageStep(SeqAction::kStopIf);
  image.img_x = 1918;
  image.img_w = 3;
  // Three pixels per row: columns 1918 and 1919 are green, and column 1920 is black because the
  // screen ends at 1919. With tolerance 0 that black has to match exactly.
  image.img_pixels_hex =
      "00FF0000FF00000000"
      "00FF0000FF00000000";
  EXPECT_TRUE(RunDetectionStep(image, &run));

  SeqAction change = PixelStep(2);
  change.px_x = 1000;
  change.px_w = 1000;
  EXPECT_FALSE(RunDetectionStep(change, &run));  // remembered
  // Of the 1000 x 10 pixels, 9000 turn white, far above 10 percent. Columns 1920 to 1999 read
  // black both times and count as unchanged.
  fake::PaintRect(1000, 100, 900, 10, 0xFFFFFF);
  EXPECT_TRUE(RunDetectionStep(change, &run));

  std::vector<int32_t> recognised_widths;
  fake::SetOcrEngine([&](const std::vector<uint32_t>&, int32_t width, int32_t, const std::function<bool()>&) {
    recognised_widths.push_back(width);
    return std::vector<platform::OcrWord>{{"Start", 10, 20, 40, 10}};
  });
  SeqAction text;
  text.type = SeqActionType::TextDetect;
  text.ocr_w = 2560;
  text.ocr_h = 100;
  text.ocr_text = "start";
  text.ocr_action = SeqAction::kStopIf;
  EXPECT_TRUE(RunDetectionStep(text, &run));
  // The engine is handed an image of the full 2560 pixels asked for, not one cut to the screen's
  // 1920.
  EXPECT_EQ(recognised_widths, std::vector<int32_t>{2560});
}

TEST_F(DetectionStepsTest, SoundBeepClampsAndDoesNotWait) {
  SeqAction step;
  step.type = SeqActionType::SoundBeep;
  step.beep_freq = 10;
  step.beep_dur_ms = 5000;
  EXPECT_FALSE(RunDetectionStep(step, &run));
  // The beep is made on another thread, so this waits in real time, not on the fake clock, for up
  // to 200 x 5 ms = 1 s. The checks then show 10 Hz raised to 37 and 5000 ms cut to 2000.
  for (int i = 0; i < 200 && fake::Beeps().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(fake::Beeps().size(), 1u);
  EXPECT_EQ(fake::Beeps()[0].frequency_hz, 37u);
  EXPECT_EQ(fake::Beeps()[0].duration_ms, 2000u);
}

TEST_F(DetectionStepsTest, LaunchProgramWaitsWhileTheRunGoesOn) {
  SeqAction step;
  step.type = SeqActionType::LaunchProgram;
  // Without a path nothing is started, and the run goes on.
  EXPECT_FALSE(RunDetectionStep(step, &run));
  EXPECT_TRUE(fake::Launches().empty());
  step.launch_path = "/usr/bin/tool";
  step.launch_args = "-x 'a b'";
  step.launch_wait = true;
  fake::SetLaunchResult(true, 1000);
  // Raised before the step begins, so the program is still started but the step does not sit out
  // its running time.
  run.stop = 1;  // the wait ends with the run
  EXPECT_FALSE(RunDetectionStep(step, &run));
  ASSERT_EQ(fake::Launches().size(), 1u);
  EXPECT_EQ(fake::Launches()[0].path, "/usr/bin/tool");
  EXPECT_EQ(fake::Launches()[0].args, "-x 'a b'");
  EXPECT_TRUE(fake::Launches()[0].wait);
}

TEST_F(DetectionStepsTest, WindowActionFindsItsWindow) {
  fake::AddProcess({101, "Editor"});
  fake::AddProcess({102, "hidden"});
  fake::AddProcess({103, "editor"});
  fake::AddWindow({11, 101, "a", true});
  fake::AddWindow({12, 102, "b", false});
  fake::AddWindow({13, 103, "c", true});
  SeqAction step;
  step.type = SeqActionType::WindowAction;
  step.win_action = 3;
  RunDetectionStep(step, &run);  // close without a name: nothing
  EXPECT_TRUE(fake::WindowRequests().empty());
  // Names are compared without regard to case, so this fits processes 101 and 103; only the first
  // one's window, 11, is closed.
  step.proc_name = "EDITOR";
  RunDetectionStep(step, &run);
  step.proc_name = "hidden";
  RunDetectionStep(step, &run);  // invisible windows are passed over
  EXPECT_EQ(fake::WindowRequests(), (std::vector<std::string>{"close 11"}));
  // Without a name, actions 4 (place) and 0 (minimise) work on the foreground window, 13, whereas
  // close did nothing above.
  step.proc_name = "";
  step.win_action = 4;
  step.win_x = 1;
  step.win_y = 2;
  step.win_w = 3;
  step.win_h = 4;
  fake::SetForegroundWindow(13);
  RunDetectionStep(step, &run);
  const auto calls = fake::PlaceCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].window, 13u);
  EXPECT_EQ(calls[0].area, (platform::ScreenArea{1, 2, 3, 4}));
  step.win_action = 0;
  RunDetectionStep(step, &run);
  EXPECT_EQ(fake::WindowRequests().back(), "minimize 13");
}

TEST_F(DetectionStepsTest, WebhookAndTooltip) {
  SeqAction step;
  step.type = SeqActionType::Webhook;
  // There is no address yet, so nothing is posted; the list checked below holds the second step's
  // post alone.
  RunDetectionStep(step, &run);
  step.wh_url = "http://127.0.0.1:9/x";
  step.wh_message = "hello {counter}";
  RunDetectionStep(step, &run);
  // The template is expanded from a counter of 0.
  EXPECT_EQ(Webhooks(), (std::vector<std::string>{"http://127.0.0.1:9/x {\"content\":\"hello 0\"}"}));

  // This hook and the toast list are globals: the list is emptied before counting, and both are
  // cleared at the end so that later tests do not inherit them. A step without text adds no toast.
  g_model_services.notifications_on = [] { return true; };
  g_toast_manager.Clear();
  step.type = SeqActionType::ShowTooltip;
  RunDetectionStep(step, &run);
  EXPECT_EQ(g_toast_manager.Size(), 0u);
  step.tooltip_text = "Done";
  RunDetectionStep(step, &run);
  EXPECT_EQ(g_toast_manager.Size(), 1u);
  g_toast_manager.Clear();
  g_model_services.notifications_on = nullptr;
}

}  // namespace
