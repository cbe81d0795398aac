// Starting, restarting, pausing and stopping runs on their own threads.
#include <atomic>
#include <functional>
#include <mutex>

#include "seq_fixture.h"
#include "sequence/seq_internal.h"
#include "sequence/seq_play_testing.h"

namespace {

using namespace testing_support;
namespace fake = platform::fake;

// Runs until stopped: an endless loop of short delays.
Sequence Endless(const std::string& id) {
  // Mode 2 repeats without end, and the 5 ms step gives each pass a wait in which a stop can be
  // noticed.
  SeqAction delay = Step(SeqActionType::Delay);
  delay.delay_ms = 5;
  return MakeSequence(id, {delay}, 2);
}

class RunControlTest : public SeqTest {};

// An unknown id and a sequence without steps are refused without leaving an entry in either table.
// Launch is called directly as well, since the check must not sit in Start alone.
TEST_F(RunControlTest, LaunchNeedsALibrarySequenceWithSteps) {
  AddToLibrary(MakeSequence("empty", {}));
  SeqPlay::Start("missing");
  SeqPlay::Start("empty");
  SeqPlay::Launch("empty");
  // Run threads use these tables too, so direct reads hold the mutex.
  std::lock_guard lock(SeqPlay::mutex);
  EXPECT_TRUE(SeqPlay::running.empty());
  EXPECT_TRUE(SeqPlay::Stopping.empty());
}

// A run that comes to its end raises its own stop flag, so stop does not tell why it ended;
// stopped_by_request does. The entry outlives the run: IsRunning already says false while the
// table still holds it, until ReapFinished moves it to Stopping.
TEST_F(RunControlTest, ARunThatEndsByItselfStaysInTheTableUntilReaped) {
  AddToLibrary(MakeSequence("once", {Incr("n")}));
  SeqPlay::Start("once");
  const auto pb = Entry(SeqPlay::running, "once");
  ASSERT_NE(pb, nullptr);
  ASSERT_TRUE(WaitFor([&] { return pb->finished.load() != 0; }));
  EXPECT_EQ(pb->stop.load(), 1);
  EXPECT_EQ(pb->stopped_by_request.load(), 0);
  // The run's thread writes vars, so they are read only after finished is set.
  EXPECT_EQ(pb->vars["n"], 1);
  EXPECT_FALSE(SeqPlay::IsRunning("once"));
  EXPECT_FALSE(SeqPlay::AnyRunning());
  EXPECT_EQ(Entry(SeqPlay::running, "once"), pb);
  SeqPlay::ReapFinished();
  EXPECT_EQ(Entry(SeqPlay::running, "once"), nullptr);
  EXPECT_EQ(Entry(SeqPlay::Stopping, "once"), pb);
  EXPECT_EQ(SeqPlay::current_step.load(), -1);
}

// Start on a running id does not give two copies: the first run is stopped, and the new one is
// launched only when that has finished. A changed pointer in the table marks the new run, and by
// then first must read as finished.
TEST_F(RunControlTest, StartWhileRunningRestartsAfterThePreviousRunFinished) {
  platform::fake::SetSleepsAdvanceClock(false);  // the restart waiter's 3 s never run out here
  AddToLibrary(Endless("loop"));
  SeqPlay::Start("loop");
  const auto first = Entry(SeqPlay::running, "loop");
  ASSERT_NE(first, nullptr);
  // Makes sure the first run is executing, so that the restart has a live thread to wait for.
  ASSERT_TRUE(WaitFor([] { return SeqPlay::thread_count.load() == 1; }));
  SeqPlay::Start("loop");
  ASSERT_TRUE(WaitFor([&] {
    const auto now = Entry(SeqPlay::running, "loop");
    return now != nullptr && now != first;
  }));
  EXPECT_EQ(first->finished.load(), 1);
  EXPECT_EQ(first->stopped_by_request.load(), 0);  // a restart is not a stop request
  EXPECT_TRUE(SeqPlay::IsRunning("loop"));
  SeqPlay::Stop("loop");
  EXPECT_FALSE(SeqPlay::IsRunning("loop"));
}

// Here the old run is stuck where it cannot look at its stop flag, so the restart is dropped and
// logged. The fake clock moves with the sleeps, unlike in the neighbouring tests that turn this
// off, so the three seconds can run out.
TEST_F(RunControlTest, RestartGivesUpWhenThePreviousRunDoesNotStopWithinThreeSeconds) {
  SeqAction detect = Step(SeqActionType::ColorDetect);
  detect.detect_action = 4;
  AddToLibrary(MakeSequence("stuck", {detect}, 2));
  // The run hangs in its screen test.
  std::atomic<bool> block{true};
  std::atomic<int> captures{0};
  // Holds the run's thread inside its first screen capture until block is cleared; captures tells
  // the test that the run has got there.
  fake::SetCaptureHook([&] {
    ++captures;
    while (block) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  SeqPlay::Start("stuck");
  const auto first = Entry(SeqPlay::running, "stuck");
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(WaitFor([&] { return captures.load() == 1; }));
  SeqPlay::Start("stuck");
  ASSERT_TRUE(WaitFor([] { return LogHas("Sequence restart skipped: the previous run has not stopped yet"); }));
  // The restart has already stopped the old run, so giving up leaves that one in Stopping and
  // nothing in its place.
  EXPECT_EQ(Entry(SeqPlay::Stopping, "stuck"), first);
  // Has to happen before the test returns: the hook refers to block and captures, which are
  // locals.
  block = false;
  ASSERT_TRUE(WaitFor([&] { return first->finished.load() != 0; }));
  std::lock_guard lock(SeqPlay::mutex);
  // The dropped restart does not come back when the old run ends after all.
  EXPECT_EQ(SeqPlay::running.count("stuck"), 0u);
}

// A restart waits for the previous run, which sits in a long step; the user stops meanwhile. Once
// the previous run has ended, nothing starts again.
TEST_F(RunControlTest, EveryStopTakesBackARestartThatIsStillWaiting) {
  struct Case {
    const char* name;
    std::function<void()> stop;
  };
  // The program's end must stay last, because the checks after the loop rely on its lasting
  // effect.
  const Case kCases[] = {
      {"stop all", [] { SeqPlay::StopAll(); }},
      {"stop of the id", [] { SeqPlay::Stop("stuck"); }},
      {"the program's end", [] { SeqPlay::StopAllForExit(); }},
  };
  for (const Case& c : kCases) {
    // Each round begins with no run left over from the one before.
    ASSERT_TRUE(SeqPlay::QuiesceForTesting()) << c.name;
    platform::fake::SetSleepsAdvanceClock(false);  // the restart waiter's 3 s never run out here
    g_seq_library.Reset();
    SeqAction detect = Step(SeqActionType::ColorDetect);
    detect.detect_action = 4;
    AddToLibrary(MakeSequence("stuck", {detect}, 2));
    std::atomic<bool> block{true};
    std::atomic<int> captures{0};
    fake::SetCaptureHook([&] {
      ++captures;
      while (block) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    SeqPlay::Start("stuck");
    const auto first = Entry(SeqPlay::running, "stuck");
    ASSERT_NE(first, nullptr) << c.name;
    ASSERT_TRUE(WaitFor([&] { return captures.load() == 1; })) << c.name;
    SeqPlay::Start("stuck");  // the restart waits for the run in its screen test
    // Has to come before block is cleared: otherwise the old run could end and the restart launch
    // ahead of the stop.
    c.stop();
    block = false;
    ASSERT_TRUE(WaitFor([&] { return first->finished.load() != 0; })) << c.name;
    ASSERT_TRUE(WaitFor([] { return SeqPlay::WaitForRunsToEnd(0); })) << c.name;
    EXPECT_EQ(Entry(SeqPlay::running, "stuck"), nullptr) << c.name;
    // A fresh run would pass through the open hook and raise the count to 2.
    EXPECT_EQ(captures.load(), 1) << c.name << ": a fresh run began";
    // A restart that is taken back goes quietly; the message belongs to one that ran out of time.
    EXPECT_FALSE(LogHas("Sequence restart skipped")) << c.name;
    // The hook refers to this round's block and captures, which end with the round.
    fake::SetCaptureHook(nullptr);
  }
  // After the program's end nothing starts, by any road.
  SeqPlay::Start("stuck");
  SeqPlay::Launch("stuck");
  EXPECT_FALSE(SeqPlay::AnyRunning());
}

// Two restarts wait for the same run: only the later one launches, once.
TEST_F(RunControlTest, OfTwoWaitingRestartsOnlyOneLaunches) {
  platform::fake::SetSleepsAdvanceClock(false);
  SeqAction count = Step(SeqActionType::Delay);
  count.delay_ms = 5;
  AddToLibrary(MakeSequence("loop", {count}, 2));
  SeqPlay::Start("loop");
  const auto first = Entry(SeqPlay::running, "loop");
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(WaitFor([] { return SeqPlay::thread_count.load() == 1; }));
  SeqPlay::Start("loop");
  SeqPlay::Start("loop");
  ASSERT_TRUE(WaitFor([&] {
    const auto now = Entry(SeqPlay::running, "loop");
    return now != nullptr && now != first;
  }));
  ASSERT_TRUE(WaitFor([] { return SeqPlay::thread_count.load() == 1; }));
  // Gives a surplus launch real time to show up; a check made at once could miss it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(SeqPlay::thread_count.load(), 1);
}

// Stop reaches a paused run too, which then goes on to its end. The entry moves to Stopping within
// the call, before the thread need have finished.
TEST_F(RunControlTest, PauseOnlyTakesARunningUnpausedRun) {
  AddToLibrary(Endless("loop"));
  SeqPlay::Pause("loop");  // not running: nothing
  SeqPlay::Start("loop");
  const auto pb = Entry(SeqPlay::running, "loop");
  SeqPlay::Pause("loop");
  EXPECT_EQ(pb->paused.load(), 1);
  SeqPlay::Stop("loop");
  EXPECT_EQ(pb->stopped_by_request.load(), 1);
  EXPECT_EQ(Entry(SeqPlay::Stopping, "loop"), pb);
  ASSERT_TRUE(WaitFor([&] { return pb->finished.load() != 0; }));
  EXPECT_EQ(pb->paused.load(), 0);  // a run clears its own pause when it ends
}

// Both runs move to Stopping within the call, without a wait for their threads. The override for
// "c", which has no run, has to go as well, or a later start of "c" could still play it.
TEST_F(RunControlTest, StopAllStopsEveryRunAndDropsOverrides) {
  AddToLibrary(Endless("a"));
  AddToLibrary(Endless("b"));
  SeqPlay::Start("a");
  SeqPlay::Start("b");
  {
    std::lock_guard lock(SeqPlay::mutex);
    SeqPlay::Overrides["c"] = Endless("c");
  }
  EXPECT_TRUE(SeqPlay::AnyRunning());
  SeqPlay::StopAll();
  EXPECT_FALSE(SeqPlay::AnyRunning());
  std::lock_guard lock(SeqPlay::mutex);
  EXPECT_TRUE(SeqPlay::running.empty());
  EXPECT_TRUE(SeqPlay::Overrides.empty());
  EXPECT_EQ(SeqPlay::Stopping.size(), 2u);
  // Unlike a restart, this counts as a stop request, which also keeps on_finish_seq_id from being
  // started.
  for (const auto& [id, pb] : SeqPlay::Stopping) EXPECT_EQ(pb->stopped_by_request.load(), 1) << id;
}

// Both records share the id "s", so the variables tell which one was played: the two steps of the
// override give 2. The launch uses the override up; left in the table, it could hide the library's
// record from the next start.
TEST_F(RunControlTest, StartWithPlaysTheGivenRecordInsteadOfTheLibrarys) {
  AddToLibrary(MakeSequence("s", {Incr("library")}));
  SeqPlay::StartWith(MakeSequence("s", {Incr("override"), Incr("override")}));
  const auto pb = Entry(SeqPlay::running, "s");
  ASSERT_NE(pb, nullptr);
  ASSERT_TRUE(WaitFor([&] { return pb->finished.load() != 0; }));
  // Asked with count, because [] would create the variable it looks for.
  EXPECT_EQ(pb->vars.count("library"), 0u);
  EXPECT_EQ(pb->vars["override"], 2);
  std::lock_guard lock(SeqPlay::mutex);
  EXPECT_TRUE(SeqPlay::Overrides.empty());
}

// No run of "s" exists here, yet Stop has to drop the record that waits to be played.
TEST_F(RunControlTest, StopDropsAPendingOverride) {
  {
    std::lock_guard lock(SeqPlay::mutex);
    SeqPlay::Overrides["s"] = MakeSequence("s", {Incr("override")});
  }
  SeqPlay::Stop("s");
  std::lock_guard lock(SeqPlay::mutex);
  EXPECT_TRUE(SeqPlay::Overrides.empty());
}

TEST_F(RunControlTest, DelayCountdownIsLimitedPerThread) {
  // Static so that the lambdas, which capture nothing, can use them, and cleared because a repeat
  // of the test in the same process would find the old entries.
  static std::vector<std::string> posted;
  static std::mutex posted_mutex;
  posted.clear();
  g_sequence_services.post_json = [](const std::string& json) {
    std::lock_guard lock(posted_mutex);
    posted.push_back(json);
  };
  // Fresh threads, as runs are: the limit is per thread.
  std::thread([] {
    // Zero time left posts nothing and does not start the 200 ms limit either, as the 1500 right
    // after it gets through.
    SeqPlay::SignalDelayCountdown(0);
    SeqPlay::SignalDelayCountdown(1500);
    SeqPlay::SignalDelayCountdown(1500);  // within 200 ms on this thread
    // Another thread has its own limit, so 700 is posted although the clock has not moved.
    std::thread([] { SeqPlay::SignalDelayCountdown(700); }).join();
    // Exactly 200 ms are enough for the outer thread to post again, which makes 20 the third and
    // last message.
    platform::fake::AdvanceNanos(200'000'000);
    SeqPlay::SignalDelayCountdown(20);
  }).join();
  std::lock_guard lock(posted_mutex);
  ASSERT_EQ(posted.size(), 3u);
  EXPECT_EQ(posted[0], "{\"type\":\"seqSignal\",\"toasts\":[\"__delay_countdown__:1500\"]}");
  EXPECT_NE(posted[1].find("__delay_countdown__:700"), std::string::npos);
  EXPECT_NE(posted[2].find("__delay_countdown__:20"), std::string::npos);
}

TEST_F(RunControlTest, TwoRunsAtOnceLogTheDiagnostic) {
  AddToLibrary(Endless("a"));
  AddToLibrary(Endless("b"));
  SeqPlay::Start("a");
  // The first run must be executing before the second starts, so that the two really overlap and
  // the count reaches 2.
  ASSERT_TRUE(WaitFor([] { return SeqPlay::thread_count.load() == 1; }));
  SeqPlay::Start("b");
  EXPECT_TRUE(WaitFor([] { return LogHas("DIAGNOSTIC: 2 sequence threads executing simultaneously"); }));
}

}  // namespace
