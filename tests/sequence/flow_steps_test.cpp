// The steps that the run loop carries out itself.
#include <limits>

#include "platform/input.h"
#include "seq_fixture.h"
#include "sequence/seq_internal.h"

namespace {

using namespace testing_support;
using namespace platform;

// Most tests play a short sequence with RunHere and then read the run's variables: an Incr step
// leaves a mark that shows whether, and how often, its place was reached.
class FlowStepsTest : public SeqTest {};

// A count of 0 loops until a break, and a negative count runs the body once.
SeqAction LoopBegin(int32_t count) {
  SeqAction a = Step(SeqActionType::LoopBegin);
  a.loop_count = count;
  return a;
}

// When the condition holds, the next skip steps are passed over. Condition 0 is equal, 1 not equal
// and 3 less than, so condition 3 in front of a break keeps the loop going until the variable
// reaches cmp.
SeqAction IfVar(const std::string& name, int32_t cond, int64_t cmp, int32_t skip = 1) {
  SeqAction a = Step(SeqActionType::IfVar);
  a.var_name = name;
  a.var_cond = cond;
  a.var_cmp = cmp;
  a.if_skip_count = skip;
  return a;
}

const SeqAction kEnd = Step(SeqActionType::LoopEnd);
const SeqAction kBreak = Step(SeqActionType::LoopBreak);
const SeqAction kContinue = Step(SeqActionType::LoopContinue);

TEST_F(FlowStepsTest, LoopsRunTheirStepsAsCounted) {
  struct Case {
    const char* name;
    std::vector<SeqAction> steps;
    // Expected final values of the variables n and m; one that was never raised reads 0.
    int64_t n, m;
  };
  const std::vector<Case> cases = {
      {"three", {LoopBegin(3), Incr("n"), kEnd, Incr("m")}, 3, 1},
      {"one", {LoopBegin(1), Incr("n"), kEnd}, 1, 0},
      {"negative", {LoopBegin(-4), Incr("n"), kEnd}, 1, 0},
      // Endless until a LoopBreak once n reaches 5.
      {"endless", {LoopBegin(0), Incr("n"), IfVar("n", 3, 5), kBreak, kEnd, Incr("m")}, 5, 1},
      // The inner break leaves only the inner loop.
      {"nested", {LoopBegin(2), LoopBegin(0), Incr("n"), kBreak, kEnd, Incr("m"), kEnd}, 2, 2},
      // Continue skips the rest of an iteration.
      {"continue", {LoopBegin(3), Incr("n"), kContinue, Incr("m"), kEnd}, 3, 0},
      // Outside a loop these do nothing.
      {"outside", {kEnd, kBreak, kContinue, Incr("n")}, 1, 0},
      // A break without a closing LoopEnd goes on with the next step.
      {"unclosed", {LoopBegin(3), Incr("n"), kBreak, Incr("m")}, 1, 1},
  };
  for (const Case& c : cases) {
    const auto pb = RunHere(MakeSequence(c.name, c.steps));
    EXPECT_EQ(Var(pb, "n"), c.n) << c.name;
    EXPECT_EQ(Var(pb, "m"), c.m) << c.name;
  }
}

TEST_F(FlowStepsTest, AnInstantIterationSleepsOneMillisecond) {
  const int64_t before = SteadyNanos();
  // An exact total can be expected because the fake clock moves with the sleeps and not with real
  // time.
  RunHere(MakeSequence("s", {LoopBegin(4), kEnd}));
  // The first iteration takes no time and waits 1 ms; the second then measures that 1 ms and
  // does not wait; the third waits again. The pass took 2 ms, so its end adds nothing.
  EXPECT_EQ(SteadyNanos() - before, 2'000'000);
}

// Steps that raise "skipped" must not run, while a, b and c must. v is set to the largest 64-bit
// value, so raising it gives the smallest; that is below 0, so condition 3 holds and passes over
// the two steps before c.
TEST_F(FlowStepsTest, SkipsAndVariables) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  SeqAction set = Step(SeqActionType::SetVar);
  set.var_name = "v";
  set.var_value = kMax;
  const auto pb = RunHere(MakeSequence("s", {
                                                IfVar("unset", 0, 0, 0),
                                                Incr("skipped"),  // never-set reads 0; skip count 0 skips one
                                                IfVar("unset", 1, 0),
                                                Incr("a"),  // not taken
                                                IfVar("unset", 9, 0),
                                                Incr("b"),  // unknown condition: no test
                                                set,
                                                Incr("v"),  // wraps to the minimum
                                                IfVar("v", 3, 0, 2),
                                                Incr("skipped"),
                                                Incr("skipped"),
                                                Incr("c"),
                                            }));
  EXPECT_EQ(Var(pb, "skipped"), 0);
  EXPECT_EQ(Var(pb, "a"), 1);
  EXPECT_EQ(Var(pb, "b"), 1);
  EXPECT_EQ(Var(pb, "v"), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(Var(pb, "c"), 1);
}

TEST_F(FlowStepsTest, ASkipLeftAtThePassEndDoesNotCarryOver) {
  // The skip of 10 starts at the last step of a pass. If the rest of it carried over, it would
  // swallow both steps of the second and third passes and n would end at 1.
  Sequence s = MakeSequence("s", {Incr("n"), IfVar("n", 5, 100, 10)}, 1);
  s.repeat_count = 3;
  EXPECT_EQ(Var(RunHere(s), "n"), 3);
}

TEST_F(FlowStepsTest, RandomVarStaysInRangeWithoutOverflow) {
  SeqAction swapped = Step(SeqActionType::RandomVar);
  swapped.var_name = "r";
  swapped.var_min = 10;
  swapped.var_max = 5;
  // The full 64-bit range holds 2^64 values, a count that does not fit in 64 bits. Any result is
  // in range, so f is not compared; the run just has to get through.
  SeqAction full = swapped;
  full.var_name = "f";
  full.var_min = std::numeric_limits<int64_t>::min();
  full.var_max = std::numeric_limits<int64_t>::max();
  SeqAction one = swapped;
  one.var_name = "one";
  one.var_min = one.var_max = -7;
  // Repeated because the values are random. Swapped limits of 10 and 5 must act as 5 to 10, and
  // equal limits leave one possible value.
  for (int i = 0; i < 50; ++i) {
    const auto pb = RunHere(MakeSequence("r" + std::to_string(i), {swapped, full, one}));
    EXPECT_GE(Var(pb, "r"), 5);
    EXPECT_LE(Var(pb, "r"), 10);
    EXPECT_EQ(Var(pb, "one"), -7);
  }
}

TEST_F(FlowStepsTest, IfSkipPixelAndImageConditions) {
  // Conditions 0 and 1 skip when the pixel matches or does not; 2 and 3 skip when the image is
  // there or is not. An unreadable pixel satisfies neither 0 nor 1, and the unknown condition 7
  // does not skip.
  struct Case {
    int condition;
    uint32_t pixel;
    bool image;
    int64_t expected;  // 0: skipped
  };
  const uint32_t near_red = 0x000A00F0;  // r 240, g 10, b 0: within 20 of (255, 0, 0)
  const Case cases[] = {
      {0, near_red, false, 0},   {0, 0x00FFFFFF, false, 1}, {1, near_red, false, 1}, {1, 0x00FFFFFF, false, 0},
      {0, 0xFFFFFFFF, false, 1}, {1, 0xFFFFFFFF, false, 1}, {2, 0, true, 0},         {2, 0, false, 1},
      {3, 0, false, 0},          {7, 0, true, 1},
  };
  int i = 0;
  for (const Case& c : cases) {
    // The pixel at (10, 20) as a COLORREF (0xFFFFFFFF: the screen cannot be read); the step's
    // 1 x 1 image at (0, 0) is there when c.image.
    fake::Reset();
    ScreenCapture::Reset();
    fake::SetCaptureFails(c.pixel == 0xFFFFFFFF);
    // A COLORREF has red in its lowest byte and the fake screen takes red in the highest, so the
    // two ends are swapped: 0x000A00F0 becomes 0xF0000A.
    fake::SetScreenPixel(10, 20, (c.pixel & 0xFF) << 16 | (c.pixel & 0xFF00) | ((c.pixel >> 16) & 0xFF));
    fake::SetScreenPixel(0, 0, c.image ? 0x123456 : 0);
    SeqAction skip = Step(SeqActionType::IfSkip);
    skip.img_w = skip.img_h = 1;
    skip.img_tolerance = 0;
    skip.img_pixels_hex = "123456";
    skip.if_condition = c.condition;
    skip.detect_x = 10;
    skip.detect_y = 20;
    const auto pb = RunHere(MakeSequence("i" + std::to_string(i++), {skip, Incr("n")}));
    EXPECT_EQ(Var(pb, "n"), c.expected) << c.condition << " " << std::hex << c.pixel;
  }
}

TEST_F(FlowStepsTest, DelayWaitsAndSignalsTheCountdown) {
  // Static, so that the lambda can use it without a capture. It is zeroed on entry because a
  // static keeps its value if the test is repeated in the same process.
  static int signals = 0;
  signals = 0;
  g_sequence_services.post_json = [](const std::string&) { ++signals; };
  SeqAction delay = Step(SeqActionType::Delay);
  delay.delay_ms = 250;
  SeqAction none = delay;
  // A negative delay adds no wait, so the whole pass stays near 250 ms.
  none.delay_ms = -5;
  const int64_t before = SteadyNanos();
  // On a thread of its own, as a run: the countdown is limited per thread.
  std::thread([&] { RunHere(MakeSequence("s", {none, delay})); }).join();
  const int64_t waited = SteadyNanos() - before;
  EXPECT_GE(waited, 250'000'000);
  EXPECT_LE(waited, 260'000'000);
  EXPECT_EQ(signals, 1);
}

TEST_F(FlowStepsTest, StopSequenceAndRunSequence) {
  AddToLibrary(MakeSequence("other", {Incr("x")}));
  Sequence disabled = MakeSequence("off", {Incr("x")});
  disabled.enabled = false;
  AddToLibrary(disabled);
  SeqAction run = Step(SeqActionType::RunSequence);
  run.play_seq_id = "other";
  // With the wait set, the step holds this sequence until "other" has ended. Without it, the stop
  // step further on could cut "other" short before x is raised.
  run.play_seq_wait = true;
  SeqAction run_off = run;
  run_off.play_seq_id = "off";
  SeqAction run_self = run;
  run_self.play_seq_id = "s";
  SeqAction stop_other = Step(SeqActionType::StopSequence);
  stop_other.play_seq_id = "other";
  const auto pb = RunHere(MakeSequence("s", {run_self, run_off, run, stop_other, Incr("n")}));
  EXPECT_EQ(Var(pb, "n"), 1);  // stopping another run does not end this one
  EXPECT_EQ(pb->stopped_by_request.load(), 0);
  // The stop step may have moved the entry from running to Stopping, so both places are searched.
  const auto other =
      Entry(SeqPlay::Stopping, "other") ? Entry(SeqPlay::Stopping, "other") : Entry(SeqPlay::running, "other");
  ASSERT_NE(other, nullptr);
  ASSERT_TRUE(WaitFor([&] { return other->finished.load() != 0; }));
  EXPECT_EQ(other->vars["x"], 1);  // the wait saw it end
  EXPECT_EQ(Entry(SeqPlay::running, "off"), nullptr);
  // An entry under "s" would mean that the sequence had started a second copy of itself.
  EXPECT_EQ(Entry(SeqPlay::running, "s"), nullptr);
}

TEST_F(FlowStepsTest, SaveAndRestoreTheCursor) {
  fake::SetCursor(100, 200);
  SeqAction save = Step(SeqActionType::SaveMousePos);
  save.mouse_pos_slot = 3;  // any positive slot is slot 1
  SeqAction restore1 = Step(SeqActionType::RestoreMousePos);
  restore1.mouse_pos_slot = 1;
  // Slot 0 was never saved, so restoring it sends the pointer to (0, 0); the restore of slot 1
  // then has to bring it back to (100, 200).
  SeqAction restore0 = Step(SeqActionType::RestoreMousePos);
  RunHere(MakeSequence("s", {save, restore0, restore1}));
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].mi.flags, MOUSEEVENTF_MOVE | MOUSEEVENTF_VIRTUALDESK | MOUSEEVENTF_ABSOLUTE);
  EXPECT_EQ(sent[0].mi.dx, 0);
  // Absolute input spans 0 to 65535 over the screen. Adding 959, half of 1919, rounds to the
  // nearest step: x = 100 gives 3415, and y = 200 gives 12147 in the same way.
  EXPECT_EQ(sent[1].mi.dx, (100 * 65535 + 959) / 1919);
  EXPECT_EQ(sent[1].mi.dy, (200 * 65535 + 539) / 1079);
  EXPECT_NE(sent[1].mi.extra_info, 0u);
  int32_t x = 0, y = 0;
  GetCursorPos(&x, &y);
  EXPECT_EQ(x, 100);
  EXPECT_EQ(y, 200);
}

TEST_F(FlowStepsTest, KillProcessByNameOrByIdOnly) {
  fake::AddProcess({10, "Game.bin", 5});
  fake::AddProcess({11, "other", 5});
  fake::AddProcess({12, "game.BIN", 6});
  SeqAction by_pid = Step(SeqActionType::KillProcess);
  by_pid.proc_pid = 11;
  by_pid.proc_name = "game.bin";  // ignored when an id is given
  RunHere(MakeSequence("a", {by_pid}));
  EXPECT_EQ(fake::KilledProcesses(), std::vector<uint32_t>({11}));
  SeqAction by_name = Step(SeqActionType::KillProcess);
  by_name.proc_name = "GAME.bin";
  // The second step has neither name nor id and must end nothing. The list is cumulative: 11 from
  // the first run, then both processes that fit the name whatever its case.
  RunHere(MakeSequence("b", {by_name, Step(SeqActionType::KillProcess)}));
  EXPECT_EQ(fake::KilledProcesses(), std::vector<uint32_t>({11, 10, 12}));
}

TEST_F(FlowStepsTest, FocusProcessRestoresAndActivatesItsFirstVisibleWindow) {
  fake::AddProcess({20, "editor", 1});
  fake::AddWindow({100, 20, "hidden", false});
  fake::AddWindow({101, 20, "doc", true, true});
  fake::AddWindow({102, 20, "second", true});
  SeqAction focus = Step(SeqActionType::FocusProcess);
  focus.proc_name = "Editor";
  RunHere(MakeSequence("s", {focus}));
  // Window 100 is invisible and passed over, and 102 is left alone because 101 comes first. The
  // restore has to precede the activation.
  EXPECT_EQ(fake::WindowRequests(), std::vector<std::string>({"restore 101", "activate 101"}));
  EXPECT_EQ(ForegroundWindow(), 101u);
}

TEST_F(FlowStepsTest, WaitForProcessExitWaitsForEveryProcessOfTheName) {
  const int64_t t0 = SteadyNanos();
  // The last field is the fake-clock time at which the process ends, here 1 s and 2 s from now.
  // The wait must last until the later one, with up to half a second allowed for polling.
  fake::AddProcess({30, "job", 1, t0 + 1'000'000'000});
  fake::AddProcess({31, "job", 1, t0 + 2'000'000'000});
  SeqAction wait = Step(SeqActionType::WaitForProcessExit);
  wait.wait_proc_name = "JOB";
  wait.wait_timeout_ms = 5000;
  RunHere(MakeSequence("s", {wait}));
  const int64_t waited = SteadyNanos() - t0;
  EXPECT_GE(waited, 2'000'000'000);
  EXPECT_LT(waited, 2'500'000'000);

  fake::AddProcess({32, "job", 1});  // never ends: the time limit ends the step
  const int64_t t1 = SteadyNanos();
  wait.wait_timeout_ms = 1000;
  RunHere(MakeSequence("t", {wait}));
  EXPECT_GE(SteadyNanos() - t1, 1'000'000'000);
  EXPECT_LT(SteadyNanos() - t1, 1'500'000'000);
}

TEST_F(FlowStepsTest, WaitForWindowByTitleOrProcess) {
  fake::AddProcess({40, "player", 1});
  fake::AddWindow({200, 40, "Now Playing - Track", true});
  struct Case {
    const char* title;
    const char* name;
    bool found;
  };
  // A part of the title is enough, in any letter case, and so is a process name alone. When both
  // are given both must fit, so "absent" fails although player has a window. With neither given,
  // the step runs out its time.
  const Case cases[] = {{"now playing", "", true}, {"", "PLAYER", true}, {"absent", "player", false}, {"", "", false}};
  for (const Case& c : cases) {
    SeqAction wait = Step(SeqActionType::WaitForWindow);
    wait.wait_window_title = c.title;
    wait.wait_proc_name = c.name;
    wait.wait_timeout_ms = 1000;
    const int64_t t0 = SteadyNanos();
    RunHere(MakeSequence(std::string("w") + c.title + c.name, {wait}));
    // The step reports nothing itself, so success is read from the clock: found means that it
    // ended before its 1000 ms limit.
    EXPECT_EQ(SteadyNanos() - t0 < 1'000'000'000, c.found) << c.title << "/" << c.name;
  }
}

TEST_F(FlowStepsTest, ProcessWindowActions) {
  fake::AddProcess({50, "app", 1});
  fake::AddWindow({300, 50, "one", true});
  fake::AddWindow({301, 50, "two", true, true});
  SeqAction act = Step(SeqActionType::ProcessWindowAction);
  act.proc_name = "app";
  // Action 4 asks nothing of the windows, while action 2 below maximises both of them, not just
  // the first.
  act.proc_win_action = 4;
  RunHere(MakeSequence("none", {act}));
  EXPECT_TRUE(fake::WindowRequests().empty());
  act.proc_win_action = 2;
  RunHere(MakeSequence("max", {act}));
  EXPECT_EQ(fake::WindowRequests(), std::vector<std::string>({"maximize 300", "maximize 301"}));
}

// Action 5 empties the working set of each window's process, once per process; where the system
// refuses, one log line says why.
TEST_F(FlowStepsTest, ProcessWindowActionEmptiesTheProcessesWorkingSet) {
  fake::AddProcess({50, "app", 1});
  fake::AddProcess({51, "app", 2});
  fake::AddWindow({300, 50, "one", true});
  fake::AddWindow({301, 50, "two", true});
  fake::AddWindow({302, 51, "three", true});
  SeqAction act = Step(SeqActionType::ProcessWindowAction);
  act.proc_name = "app";
  act.proc_win_action = 5;
  RunHere(MakeSequence("trim", {act}));
  // Windows 300 and 301 belong to process 50, which must still appear only once.
  EXPECT_EQ(fake::TrimmedProcesses(), (std::vector<uint32_t>{50, 51}));
  EXPECT_FALSE(LogHas("Could not empty"));
  EXPECT_TRUE(fake::WindowRequests().empty());

  fake::SetTrimRefusal("not permitted");
  RunHere(MakeSequence("refused", {act}));
  EXPECT_TRUE(LogHas("Could not empty the working set of app: not permitted"));
  const std::string log = g_activity_log.ToJson();
  // The first and last occurrence being the same means that there is exactly one; the check above
  // has already shown that the text is present.
  EXPECT_EQ(log.find("Could not empty"), log.rfind("Could not empty")) << "one line for the two processes";
}

TEST_F(FlowStepsTest, ProcessWindowKeyPressesAreSentDirectlyIntoEachWindow) {
  fake::AddProcess({60, "chat", 1});
  fake::AddWindow({400, 60, "chat", true, true});
  SeqAction act = Step(SeqActionType::ProcessWindowAction);
  act.proc_name = "chat";
  act.proc_win_vk = 13;
  act.proc_win_key_count = 2;
  RunHere(MakeSequence("s", {act}));
  // The window is restored and activated before the keys go out and minimised again afterwards.
  EXPECT_EQ(fake::WindowRequests(), std::vector<std::string>({"restore 400", "activate 400", "minimize 400"}));
  const auto calls = fake::SendInputCalls();
  // Two presses make two separate calls, each holding a key-down and its key-up, so other input
  // cannot come between the pair.
  ASSERT_EQ(calls.size(), 2u);
  for (const auto& call : calls) {
    ASSERT_EQ(call.size(), 2u);
    EXPECT_EQ(call[0].ki.vk, 13);
    EXPECT_EQ(call[0].ki.scan, 0x1C);
    EXPECT_EQ(call[0].ki.flags, KEYEVENTF_SCANCODE);
    EXPECT_EQ(call[1].ki.flags, KEYEVENTF_SCANCODE | KEYEVENTF_KEYUP);
    // These key records carry no extra_info, unlike the cursor move in SaveAndRestoreTheCursor,
    // where it must not be 0.
    EXPECT_EQ(call[0].ki.extra_info, 0u);
  }
}

}  // namespace

namespace {

TEST_F(FlowStepsTest, ASlowLoopIterationIsReportedOnce) {
  fake::AdvanceNanos(31'000'000'000);  // the last report (none yet) lies 30 s back
  SeqAction slow = Step(SeqActionType::Delay);
  slow.delay_ms = 50;
  SeqAction fast = slow;
  fast.delay_ms = 10;
  // Condition 3 passes over the slow step while n is below 3. Iterations 1 and 2 therefore wait 10
  // ms, and 3 and 4 wait 50 + 10 = 60 ms; the expected line gives 11 and 61, one more than these
  // sums.
  const auto steps = std::vector<SeqAction>{LoopBegin(4), Incr("n"), IfVar("n", 3, 3), slow, fast, kEnd};
  RunHere(MakeSequence("a", steps));
  EXPECT_TRUE(LogHas("DIAGNOSTIC: loop iteration took 61ms, fastest seen 11ms (window: hidden)"))
      << g_activity_log.ToJson();
  // Emptied so that the check on the second run cannot find the first run's report.
  g_activity_log.Clear();
  RunHere(MakeSequence("b", steps));  // within 30 s of the first report
  EXPECT_FALSE(LogHas("DIAGNOSTIC: loop iteration took"));
}

}  // namespace
