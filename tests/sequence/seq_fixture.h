/*
 * Sequence tests share global state such as the library, the log and the key state, so SeqTest
 * waits for playback to end before it resets them, and checks after each test that playback ends
 * again. A test builds steps, wraps them in a Sequence and either plays it on its own thread
 * through RunHere or watches runs on other threads with WaitFor and Entry. Results are read from
 * the run's variables, the inputs sent to the fake desktop and the activity log.
 */
#pragma once
// A clean sequence engine on the fake desktop, with helpers to build sequences and run them.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "engine/input_sender.h"
#include "engine/key_state.h"
#include "model/activity_log.h"
#include "model/global_config.h"
#include "model/toast_queue.h"
#include "platform/cursor.h"
#include "platform/fake/fake_platform.h"
#include "platform/fake/fake_screen.h"
#include "sequence/detect.h"
#include "sequence/screen_capture.h"
#include "sequence/seq_internal.h"
#include "sequence/seq_play.h"
#include "sequence/seq_play_testing.h"
#include "sequence/sequence_services.h"
#include "store/seq_library.h"

namespace testing_support {

inline SeqAction Step(SeqActionType type) {
  SeqAction a;
  a.type = type;
  return a;
}

inline SeqAction Incr(const std::string& name, int64_t by = 1) {
  SeqAction a = Step(SeqActionType::IncrVar);
  a.var_name = name;
  a.var_value = by;
  return a;
}

inline Sequence MakeSequence(const std::string& id, std::vector<SeqAction> steps, uint8_t loop_mode = 0) {
  Sequence s;
  s.id = id;
  s.name = id;
  s.loop_mode = loop_mode;
  s.actions = std::move(steps);
  return s;
}

// Waits in real time for a condition that another thread brings about.
inline bool WaitFor(const std::function<bool()>& condition, int timeout_ms = 5000) {
  // Measured on the real steady clock, as the fake one moves only when told to. The condition is
  // tested before the deadline, so it runs at least once, and it must do its own locking.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

inline bool LogHas(const std::string& text) { return g_activity_log.ToJson().find(text) != std::string::npos; }

class SeqTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come first: a run still going could write into the state being reset below. If it
    // fails, the assertion leaves SetUp and the test body is skipped.
    ASSERT_TRUE(SeqPlay::QuiesceForTesting());
    platform::fake::Reset();
    InputSender::Reset();
    KeyState::Reset();
    g_seq_library.Reset();
    GlobalConfig::Reset();
    g_activity_log.Clear();
    g_toast_manager.Clear();
    ScreenCapture::Reset();
    Detect::ResetThreadCaches();
    g_sequence_services = SequenceServices{};
  }
  void TearDown() override { EXPECT_TRUE(SeqPlay::QuiesceForTesting()); }

  static void AddToLibrary(const Sequence& s) { g_seq_library.Append(s); }

  // Plays the sequence's run body on this thread, as its run thread would.
  static SeqPlay::PbRef RunHere(const Sequence& s) {
    // ThreadFnImpl receives only the id, so the sequence has to be in the library before the call.
    // The call returns when the run body ends.
    AddToLibrary(s);
    auto pb = std::make_shared<SeqPlay::Pb>();
    SeqPlay::ThreadFnImpl(s.id, pb);
    return pb;
  }

  // A variable that was never set reads as 0, the same as one set to 0. No lock is taken, so this
  // suits a run that has finished.
  static int64_t Var(const SeqPlay::PbRef& pb, const std::string& name) {
    auto it = pb->vars.find(name);
    return it == pb->vars.end() ? 0 : it->second;
  }

  static std::vector<platform::Input> Sent() { return platform::fake::SentInputs(); }

  static SeqPlay::PbRef Entry(const SeqPlay::RunTable& table, const std::string& id) {
    // Held for the lookup only; the caller gets its own PbRef, or null when the id has no entry.
    std::lock_guard lock(SeqPlay::mutex);
    auto it = table.find(id);
    return it == table.end() ? nullptr : it->second;
  }
};

}  // namespace testing_support
