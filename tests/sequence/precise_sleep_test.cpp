// The step wait: slicing, the stop flag and the overrun report.
#include "engine/input_sender.h"
#include "seq_fixture.h"
#include "sequence/seq_play_testing.h"
#include "sequence/sequence_services.h"

namespace {

using namespace testing_support;
using namespace platform;

// A delay call that takes longer than asked, by the extra set here.
int64_t s_extra_ms = 0;
void SlowDelay(std::chrono::nanoseconds duration) { fake::AdvanceNanos(duration.count() + s_extra_ms * 1'000'000); }

class PreciseSleepTest : public SeqTest {
 protected:
  void SetUp() override {
    SeqTest::SetUp();
    fake::AdvanceNanos(60'000'000'000);  // reports need 30 s since the last (none yet: 0)
  }
  void TearDown() override {
    fake::FakeFineTimerCalls().fine_sleep = nullptr;
    s_extra_ms = 0;
    SeqTest::TearDown();
  }
};

TEST_F(PreciseSleepTest, WaitsWholeOrInSlicesThatWatchTheStopFlag) {
  const int64_t t0 = SteadyNanos();
  SeqPlay::PreciseSleep(0);
  SeqPlay::PreciseSleep(-5);
  EXPECT_EQ(SteadyNanos(), t0);
  SeqPlay::PreciseSleep(250);
  EXPECT_EQ(SteadyNanos() - t0, 250'000'000);
  SeqPlay::Pb pb;
  pb.stop = 1;
  const int64_t t1 = SteadyNanos();
  SeqPlay::PreciseSleep(250, &pb);
  EXPECT_EQ(SteadyNanos(), t1);  // stopped before the first slice
  pb.stop = 0;
  SeqPlay::PreciseSleep(250, &pb);
  EXPECT_EQ(SteadyNanos() - t1, 250'000'000);
  // The system's delay call is used when there is one.
  fake::FakeFineTimerCalls().fine_sleep = &SlowDelay;
  const int64_t t2 = SteadyNanos();
  SeqPlay::PreciseSleep(3);
  EXPECT_EQ(SteadyNanos() - t2, 3'000'000);
}

// A run stopped while one of its steps waits ends at once, whatever the step waits for, and
// whether or not the step hands its wait the run: the program's close and the emergency stop
// must not wait for the longest step. The fake clock stands still, so only the stop ends them.
TEST_F(PreciseSleepTest, AStopEndsEveryWaitOfARunAtOnce) {
  struct Case {
    const char* name;
    SeqAction step;
  };
  SeqAction delay = Step(SeqActionType::Delay);
  delay.delay_ms = 60'000;
  SeqAction window = Step(SeqActionType::WaitForWindow);
  window.wait_window_title = "never";
  window.wait_timeout_ms = 60'000;
  SeqAction color = Step(SeqActionType::WaitForColor);
  color.detect_r = 1;
  color.detect_poll_ms = 60'000;
  color.wait_timeout_ms = 120'000;
  SeqAction typing = Step(SeqActionType::TypeText);
  typing.text_to_type = "ab";
  typing.type_char_delay_ms = 60'000;
  const Case kCases[] = {
      {"delay", delay}, {"wait for a window", window}, {"wait for a colour", color}, {"typing slowly", typing}};
  fake::SetSleepsAdvanceClock(false);
  // The system's fine sleep really sleeps, as it does on a machine.
  fake::FakeFineTimerCalls().fine_sleep = [](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); };
  for (const Case& c : kCases) {
    ASSERT_TRUE(SeqPlay::QuiesceForTesting()) << c.name;
    g_seq_library.Reset();
    AddToLibrary(MakeSequence("long", {c.step}));
    SeqPlay::Start("long");
    ASSERT_TRUE(WaitFor([] { return SeqPlay::thread_count.load() == 1; })) << c.name;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // inside the step's wait
    SeqPlay::Stop("long");
    // The waits are a minute long: ten seconds leave room for any load.
    EXPECT_TRUE(WaitFor([] { return SeqPlay::thread_count.load() == 0; }, 10000))
        << c.name << ": the run went on waiting";
  }
}

TEST_F(PreciseSleepTest, ReportsOverrunsAboveTheirThresholdsAtMostEvery30Seconds) {
  fake::FakeFineTimerCalls().fine_sleep = &SlowDelay;
  struct Case {
    int32_t requested;
    int64_t took;
    bool reported;
  };
  const Case cases[] = {{10, 19, false},  {10, 20, false}, {10, 21, true}, {100, 114, false},
                        {100, 116, true}, {4, 400, false}, {5, 400, true}};
  for (const Case& c : cases) {
    g_activity_log.Clear();
    fake::AdvanceNanos(31'000'000'000);
    s_extra_ms = c.took - c.requested;
    SeqPlay::PreciseSleep(c.requested);
    const std::string expected = "SLEEP OVERRUN: took " + std::to_string(c.took) + "ms, requested " +
                                 std::to_string(c.requested) + "ms (window: hidden, working set: 100MB)";
    EXPECT_EQ(LogHas(expected), c.reported) << c.requested << " " << c.took;
  }
  g_activity_log.Clear();
  SeqPlay::PreciseSleep(10);  // a second overrun within 30 s
  EXPECT_EQ(g_activity_log.Size(), 0u);
  fake::AdvanceNanos(31'000'000'000);
  fake::SetWorkingSetBytes(-1);
  InputSender::SetOwnWindow(77);
  fake::SetForegroundWindow(77);
  SeqPlay::PreciseSleep(10);
  EXPECT_TRUE(LogHas("(window: focused, working set: -1MB)"));
  InputSender::SetOwnWindow(0);
}

}  // namespace
