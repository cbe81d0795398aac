// The run body: loop modes, held input, scaling, the end of the run and its errors.
#include <limits>
#include <stdexcept>

#include "model/model_services.h"
#include "platform/input.h"
#include "seq_fixture.h"
#include "sequence/seq_internal.h"
#include "sequence/seq_play_testing.h"

namespace {

using namespace testing_support;
using namespace platform;

class RunLoopTest : public SeqTest {};

// The delay is zero so that a key step adds no wait of its own.
SeqAction KeyStep(SeqActionType type, uint32_t vk) {
  SeqAction a = Step(type);
  a.vk = vk;
  a.delay_ms = 0;
  return a;
}

// Skips the next count steps while the variable is below the value.
SeqAction SkipWhileBelow(const std::string& name, int64_t value, int32_t count = 1) {
  SeqAction a = Step(SeqActionType::IfVar);
  a.var_name = name;
  // Condition 3 is less-than: with a value of 5, the next step is skipped while the variable is 1
  // to 4 and runs from 5 on.
  a.var_cond = 3;
  a.var_cmp = value;
  a.if_skip_count = count;
  return a;
}

// Mode 1 takes its number of passes from repeat_count, while mode 0 makes one pass even with 5
// asked for. Mode 3 is given no trigger key here and ends after one pass, and so do the unknown
// numbers 6 and 200.
TEST_F(RunLoopTest, LoopModesDecideHowManyPassesRun) {
  struct Case {
    uint8_t mode;
    uint32_t repeat;
    int64_t passes;
  };
  const Case cases[] = {{0, 5, 1}, {1, 3, 3}, {1, 1, 1}, {3, 1, 1}, {6, 9, 1}, {200, 9, 1}};
  for (const Case& c : cases) {
    Sequence s = MakeSequence("s" + std::to_string(c.mode) + "_" + std::to_string(c.repeat), {Incr("n")}, c.mode);
    s.repeat_count = c.repeat;
    const auto pb = RunHere(s);
    EXPECT_EQ(Var(pb, "n"), c.passes) << int(c.mode) << " " << c.repeat;
    // Set although nobody asked for a stop: the end of a run raises the flag itself.
    EXPECT_EQ(pb->stop.load(), 1);
  }
}

// The StopSequence step is jumped over while n is 1 to 4 and runs in pass 5. It counts as a stop
// request, just like a stop from outside.
TEST_F(RunLoopTest, EndlessModeRunsUntilAStepEndsIt) {
  SeqAction stop = Step(SeqActionType::StopSequence);
  const auto pb = RunHere(MakeSequence("s", {Incr("n"), SkipWhileBelow("n", 5), stop}, 2));
  EXPECT_EQ(Var(pb, "n"), 5);
  EXPECT_EQ(pb->stopped_by_request.load(), 1);
}

TEST_F(RunLoopTest, TriggerModeEndsAtTheThirdPassEndWithTheKeyUp) {
  fake::SetAsyncKeyDown(70, true);
  // Passes 1 and 2 end with the key down; from pass 3 on a step lets it go.
  Sequence s = MakeSequence("s", {Incr("n"), SkipWhileBelow("n", 3, 0), KeyStep(SeqActionType::KeyUp, 70)}, 3);
  s.trigger_key = 70;
  const auto pb = RunHere(s);
  // Two passes that end with the key down and three with it up make 5. The skip count of 0 still
  // skips one step; if it skipped none, the key would be let go in pass 1 and the run would end at
  // 3.
  EXPECT_EQ(Var(pb, "n"), 5);
}

// Hold activation goes by the physical key table, not by the key state that the trigger mode test
// sets. Key 71 is never let go, so it is the step in pass 4 that ends the run.
TEST_F(RunLoopTest, HoldActivationRepeatsWhileTheTriggerIsPhysicallyDown) {
  KeyState::SetPhys(71, true);
  SeqAction stop = Step(SeqActionType::StopSequence);
  Sequence s = MakeSequence("s", {Incr("n"), SkipWhileBelow("n", 4), stop}, 0);
  s.activation_mode = 1;
  s.trigger_key = 71;
  const auto pb = RunHere(s);
  EXPECT_EQ(Var(pb, "n"), 4);  // repeated past mode 0's single pass; a step request still ends it
}

// The 3000 ms delay takes the fake clock past the limit of 1 s during pass 1, so no second pass
// begins and n stays 1. As this counts as a stop request, "next" is not started.
TEST_F(RunLoopTest, MaxRuntimeEndsTheRunAtTheNextPassAsAStopRequest) {
  SeqAction delay = Step(SeqActionType::Delay);
  delay.delay_ms = 3000;
  AddToLibrary(MakeSequence("next", {Incr("x")}));
  Sequence s = MakeSequence("s", {Incr("n"), delay}, 2);
  s.max_runtime_sec = 1;
  s.on_finish_seq_id = "next";
  const auto pb = RunHere(s);
  EXPECT_EQ(Var(pb, "n"), 1);
  EXPECT_EQ(pb->stopped_by_request.load(), 1);
  EXPECT_FALSE(SeqPlay::IsRunning("next"));
  std::lock_guard lock(SeqPlay::mutex);
  // The table is asked as well, because a short "next" that had already ended would still be
  // listed there while IsRunning says false.
  EXPECT_EQ(SeqPlay::running.count("next"), 0u);
}

// The steps press and never release, so the key up and button up records come from the run itself,
// keys before buttons. Two passes with two presses and two releases each give the eight records.
TEST_F(RunLoopTest, HeldKeysAndButtonsAreReleasedEachPassAndAtTheEnd) {
  SeqAction button = Step(SeqActionType::MouseLeftDown);
  Sequence s = MakeSequence("s", {KeyStep(SeqActionType::KeyDown, 65), button}, 1);
  s.repeat_count = 2;
  RunHere(s);
  std::vector<std::pair<uint32_t, uint32_t>> seen;  // (type, key or mouse flags)
  for (const Input& in : Sent()) seen.emplace_back(in.type, in.type == INPUT_KEYBOARD ? in.ki.flags : in.mi.flags);
  const std::vector<std::pair<uint32_t, uint32_t>> expected = {{INPUT_KEYBOARD, KEYEVENTF_SCANCODE},
                                                               {INPUT_MOUSE, MOUSEEVENTF_LEFTDOWN},
                                                               {INPUT_KEYBOARD, KEYEVENTF_SCANCODE | KEYEVENTF_KEYUP},
                                                               {INPUT_MOUSE, MOUSEEVENTF_LEFTUP},
                                                               {INPUT_KEYBOARD, KEYEVENTF_SCANCODE},
                                                               {INPUT_MOUSE, MOUSEEVENTF_LEFTDOWN},
                                                               {INPUT_KEYBOARD, KEYEVENTF_SCANCODE | KEYEVENTF_KEYUP},
                                                               {INPUT_MOUSE, MOUSEEVENTF_LEFTUP}};
  EXPECT_EQ(seen, expected);
  for (const Input& in : Sent()) {
    if (in.type == INPUT_KEYBOARD) {
      // 0x1E is the scan code of the A key, virtual key 65. The records carry the scan code flag,
      // so this field decides which key is pressed.
      EXPECT_EQ(in.ki.scan, 0x1E);
    }
  }
}

// The third step throws on the run's own thread while a key and a button are held. The run still
// has to release both, give back the timer resolution and report the error, and it must not start
// "next".
TEST_F(RunLoopTest, AnErrorInsideAStepReleasesEverythingAndLeavesTheRunStopped) {
  g_model_services.notifications_on = [] { return true; };
  fake::SetCaptureHook([] { throw std::runtime_error("capture failed"); });
  SeqAction detect = Step(SeqActionType::ColorDetect);
  detect.detect_action = 4;
  AddToLibrary(MakeSequence("next", {Incr("x")}));
  Sequence s = MakeSequence("s", {KeyStep(SeqActionType::KeyDown, 65), Step(SeqActionType::MouseRightDown), detect});
  s.on_finish_seq_id = "next";
  AddToLibrary(s);
  SeqPlay::Start("s");
  const auto pb = Entry(SeqPlay::running, "s");
  ASSERT_NE(pb, nullptr);
  ASSERT_TRUE(WaitFor([&] { return pb->finished.load() != 0; }));
  EXPECT_FALSE(SeqPlay::IsRunning("s"));
  EXPECT_EQ(pb->held_keys[65], 0);
  EXPECT_EQ(pb->held_buttons[1], 0);
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 4u);
  // Masked because the release carries the scan code flag too.
  EXPECT_EQ(sent[2].ki.flags & KEYEVENTF_KEYUP, KEYEVENTF_KEYUP);
  EXPECT_EQ(sent[3].mi.flags, MOUSEEVENTF_RIGHTUP);
  // The run is marked finished while the error unwinds; its toast follows from the thread's end.
  std::string toasts;
  // A drain takes the toasts out, so the polls add up what they get; a toast fetched by one poll
  // would be missing from the next.
  EXPECT_TRUE(WaitFor([&] {
    toasts += DrainToJson(g_toast_manager);
    return toasts.find("A sequence stopped early after an internal error") != std::string::npos;
  }));
  EXPECT_EQ(fake::TimePeriodDepth(), 0);
  SeqPlay::ReapFinished();
  EXPECT_EQ(Entry(SeqPlay::running, "s"), nullptr);
  EXPECT_EQ(Entry(SeqPlay::running, "next"), nullptr);  // no chaining after an error
  // This is a global, put back so that later tests do not inherit it.
  g_model_services.notifications_on = nullptr;
}

// A run that ends by itself starts the sequence named in on_finish_seq_id. A StopSequence step
// prevents that, and a sequence that names itself is not started again, which would make it run
// without end.
TEST_F(RunLoopTest, OnFinishChainsUnlessStoppedOnRequestOrSelf) {
  AddToLibrary(MakeSequence("next", {Incr("x")}));
  SeqAction stop = Step(SeqActionType::StopSequence);
  SeqAction detect = Step(SeqActionType::ColorDetect);
  detect.detect_action = 3;  // stop if not found: a step-requested end that is no stop request
  struct Case {
    std::string id, on_finish;
    std::vector<SeqAction> steps;
    bool chained;
  };
  const Case cases[] = {
      {"plain", "next", {Incr("n")}, true},
      {"self", "self", {Incr("n")}, false},
      {"stopped", "next", {stop}, false},
  };
  for (const Case& c : cases) {
    Sequence s = MakeSequence(c.id, c.steps);
    s.on_finish_seq_id = c.on_finish;
    RunHere(s);
    {
      std::lock_guard lock(SeqPlay::mutex);
      // "next" has a single step and may be over by now. Its entry stays in one of the two tables
      // either way, so their sum is reliable where a look at one could miss it.
      EXPECT_EQ(SeqPlay::running.count("next") + SeqPlay::Stopping.count("next"), c.chained ? 1u : 0u) << c.id;
      EXPECT_EQ(SeqPlay::running.count(c.id), 0u) << c.id;
    }
    // Clears away a started "next", which the following case would otherwise count as its own.
    ASSERT_TRUE(SeqPlay::QuiesceForTesting());
  }
}

// Action 4 skips when the target is found, action 5 when it is not. An n of 2 means that both Incr
// steps ran and 1 that one was skipped; if if_skip_count were obeyed, neither would run.
TEST_F(RunLoopTest, DetectionSkipActionsSkipExactlyOneStep) {
  struct Case {
    SeqActionType type;
    int action;
    bool found;
    int64_t expected;
  };
  const Case cases[] = {
      {SeqActionType::ColorDetect, 4, true, 1},  {SeqActionType::ColorDetect, 4, false, 2},
      {SeqActionType::ColorDetect, 5, false, 1}, {SeqActionType::ImageDetect, 4, true, 1},
      {SeqActionType::ImageDetect, 5, true, 2},  {SeqActionType::TextDetect, 4, true, 1},
      {SeqActionType::TextDetect, 5, false, 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Found: the step's colour, its 1 x 1 image and its text are on the screen at (0, 0).
    fake::SetScreenPixel(0, 0, c.found ? 0xFF0000 : 0);
    ScreenCapture::Reset();
    const bool found = c.found;
    fake::SetOcrEngine([found](const std::vector<uint32_t>&, int32_t, int32_t, const std::function<bool()>&) {
      return found ? std::vector<platform::OcrWord>{{"go", 0, 0, 5, 5}} : std::vector<platform::OcrWord>{};
    });
    SeqAction detect = Step(c.type);
    detect.img_w = detect.img_h = 1;
    detect.img_pixels_hex = "FF0000";
    // The region needs a size, because an empty one does not reach the engine.
    detect.ocr_w = detect.ocr_h = 10;
    detect.ocr_text = "go";
    // Each kind of detection has its own action field; setting the three alike lets one body serve
    // the whole table.
    detect.detect_action = detect.img_action = detect.ocr_action = c.action;
    detect.if_skip_count = 5;  // not used by these actions
    const auto pb = RunHere(MakeSequence("d" + std::to_string(n++), {detect, Incr("n"), Incr("n")}));
    EXPECT_EQ(Var(pb, "n"), c.expected) << int(c.type) << " " << c.action << " " << c.found;
  }
}

// A sequence without a base size gets the present screen, 1920 x 1080, stored as its base in the
// library's record. With a base already set, coordinates are scaled by screen over base, here 1920
// / 3840 = 0.5.
TEST_F(RunLoopTest, AutoScaleRecordsTheScreenOnFirstRunAndScalesLater) {
  SeqAction move = Step(SeqActionType::MouseMove);
  move.x = 11;
  move.y = -3;
  Sequence s = MakeSequence("s", {move});
  s.auto_scale = true;
  RunHere(s);
  const auto stored = g_seq_library.FindById("s");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->base_res_width, 1920);
  EXPECT_EQ(stored->base_res_height, 1080);
  EXPECT_EQ(stored->base_res_monitors, 1);
  EXPECT_EQ(stored->base_scheme, 2);

  // Emptied so that record 0 below is the second run's move.
  fake::ClearSentInputs();
  s.id = "half";
  s.base_res_width = 3840;
  s.base_res_height = 2160;
  const auto pb = RunHere(s);
  EXPECT_FLOAT_EQ(pb->scale_x, 0.5f);
  const Input move_record = Sent().at(0);
  // 11 * 0.5 = 5.5 becomes 6 pixels, sent on the 0 to 65535 scale as (393210 + 959) / 1919 = 205.
  // -3 * 0.5 = -1.5 becomes -2, and its size is converted before the sign is put back: (131070 +
  // 539) / 1079 = 121, so -121.
  EXPECT_EQ(move_record.mi.dx, (6 * 65535 + 1919 / 2) / 1919);     // 5.5 rounds away from zero
  EXPECT_EQ(move_record.mi.dy, -((2 * 65535 + 1079 / 2) / 1079));  // -1.5 too
}

TEST_F(RunLoopTest, MonitorRedirectMapsToTheTargetMonitor) {
  // The four numbers are left, top, right and bottom, so HDMI-1 measures 960 x 540 and starts at x
  // = 1920. The scale is 960 / 1920 and 540 / 1080, both 0.5, and the monitor's top left corner is
  // the offset.
  fake::SetMonitors({{"DP-1", 0, 0, 1920, 1080, true}, {"HDMI-1", 1920, 0, 1920 + 960, 540, false}});
  {
    std::unique_lock lock(GlobalConfig::lock);
    g_global_config.monitor_redirect_enabled = true;
    g_global_config.monitor_redirect_target = "HDMI-1";
  }
  const auto pb = RunHere(MakeSequence("s", {Incr("n")}));
  EXPECT_FLOAT_EQ(pb->scale_x, 0.5f);
  EXPECT_FLOAT_EQ(pb->scale_y, 0.5f);
  EXPECT_EQ(pb->offset_x, 1920);
  EXPECT_EQ(pb->offset_y, 0);
}

// A run makes one request for 1 ms and one release, in that order. TimerRefs must be back at 0, or
// the finer resolution would outlast the run.
TEST_F(RunLoopTest, TimerResolutionIsHeldForTheRunOnly) {
  RunHere(MakeSequence("s", {Incr("n")}));
  const auto calls = fake::TimerCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].resolution, std::chrono::milliseconds(1));
  EXPECT_TRUE(calls[0].on);
  EXPECT_FALSE(calls[1].on);
  EXPECT_EQ(fake::TimePeriodDepth(), 0);
  EXPECT_EQ(SeqPlay::TimerRefs, 0);
}

// Mode 4 compares the cursor with the place noted at the start. Ending this way is no stop
// request, so "next" is started.
TEST_F(RunLoopTest, CursorModeEndsWhenTheUserMovesTheMouse) {
  SeqAction delay = Step(SeqActionType::Delay);
  delay.delay_ms = 20;
  AddToLibrary(MakeSequence("next", {Incr("x")}));
  Sequence s = MakeSequence("s", {delay}, 4);
  s.on_finish_seq_id = "next";
  AddToLibrary(s);
  SeqPlay::Start("s");
  const auto pb = Entry(SeqPlay::running, "s");
  // 960 is the middle of the 1920 wide screen, where the fake cursor begins. If it moved before
  // the run had noted it, the new place would become the reference and the run would not end.
  ASSERT_TRUE(WaitFor([&] { return pb->ref_cursor_x.load() == 960; }));
  fake::SetCursor(100, 100);
  ASSERT_TRUE(WaitFor([&] { return pb->finished.load() != 0; }));
  EXPECT_EQ(pb->stopped_by_request.load(), 0);
  EXPECT_TRUE(WaitFor([] {
    std::lock_guard lock(SeqPlay::mutex);
    return SeqPlay::running.count("next") + SeqPlay::Stopping.count("next") > 0;
  }));
}

// The run's own restore step takes the cursor away from the reference to (0, 0), which ends the
// run just as a move by the user does.
TEST_F(RunLoopTest, RestoringTheCursorInCursorModeEndsTheRun) {
  SeqAction delay = Step(SeqActionType::Delay);
  delay.delay_ms = 20;
  SeqAction restore = Step(SeqActionType::RestoreMousePos);  // slot never saved: (0, 0)
  AddToLibrary(MakeSequence("s", {delay, restore, delay}, 4));
  SeqPlay::Start("s");
  const auto pb = Entry(SeqPlay::running, "s");
  ASSERT_TRUE(WaitFor([&] { return pb->finished.load() != 0; }));
}

// Mode 5 ends on a key press. A key that is down at the start is noted in key_snapshot as 0x80 and
// ignored; its release clears the entry, and only then does pressing it count.
TEST_F(RunLoopTest, KeyModeIgnoresKeysHeldAtTheStartUntilPressedAgain) {
  KeyState::SetPhys(65, true);
  SeqAction delay = Step(SeqActionType::Delay);
  delay.delay_ms = 20;
  AddToLibrary(MakeSequence("s", {delay}, 5));
  SeqPlay::Start("s");
  const auto pb = Entry(SeqPlay::running, "s");
  ASSERT_TRUE(WaitFor([&] { return pb->key_snapshot[65].load() == 0x80; }));
  // Real time in which a held key that was wrongly taken as a press would have stopped the run.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(pb->stop.load(), 0);
  KeyState::SetPhys(65, false);
  // Without this wait, release and press could both fall between two looks at the keys, and the
  // run would still take the key as held from the start.
  ASSERT_TRUE(WaitFor([&] { return pb->key_snapshot[65].load() == 0; }));
  EXPECT_EQ(pb->stop.load(), 0);
  KeyState::SetPhys(65, true);
  ASSERT_TRUE(WaitFor([&] { return pb->finished.load() != 0; }));
}

}  // namespace
