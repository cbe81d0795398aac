#pragma once
// The click engine thread: its passes, its waits, the clicker-off reset and the shutdown.
#include <array>
#include <cstdint>
#include <thread>

#include "engine/engine_state.h"

namespace ClickEngine {

// What the engine thread keeps besides the EngineState.
struct EngineThread {
  EngineState state;
  bool perf_active = false;
  // Linux sleeps to absolute deadlines with fine resolution: always the high-resolution path.
  bool timer_high_res = true;
  // wake_word as the pass began: a wait of the pass ends as soon as it differs.
  uint32_t wake_seen = 0;
  // How late the last kWakesKept sleeps before a click woke, in microseconds (slot: count of
  // such sleeps modulo kWakesKept): the margin those sleeps leave to spinning follows them.
  static constexpr uint32_t kWakesKept = 16;
  std::array<uint32_t, kWakesKept> wake_late_us{};
  uint64_t wakes_seen = 0;
  // The clicker-off reset ran since a pass last saw the clicker on: the next pass with the
  // clicker off sleeps until it comes back on.
  bool off_reset_done = false;
};

// Seeds the generators from the system's random device.
void SeedGenerators(EngineState& state);

// One pass of the engine. Returns false after the shutdown has run (the thread must end).
bool EnginePass(EngineThread& engine);

// Pieces of a pass, in pass order (tests drive them one by one).
void ClickerOffReset(EngineThread& engine);
void Shutdown(EngineThread& engine);
// Tests the foreground window at most every 50 ms while a target filter or window rules exist.
void PollForeground(EngineState& state, uint64_t now);
// The limit of the first matching enabled window rule (0 for none).
int32_t WindowRuleLimit(const std::vector<WindowCpsRule>& rules, const std::string& process);
// Whether the safety limit or the window rule holds all clicks back now.
bool Throttled(EngineState& state, uint64_t now);
void UpdateIdle(EngineState& state);
void FirstPass(EngineState& state, uint64_t now);
void PollToggleKeys(EngineState& state, uint64_t now);
// Takes every key press made so far as seen: presses while the engine did not look at toggle
// keys (clicker off, gated, capturing a key) never switch an output later.
void ForgetKeyPresses(EngineState& state);
bool AnyOutputActive(EngineState& state);
// How long the armed engine with no output active sleeps before it looks again; the hooks end
// the sleep sooner on every change of the user's keys, and every configuration apply ends it too.
// The longest sleep, for outputs that only keys the hooks report can start, is kIdleBackstopUs
// (a backstop: nothing that can start an output waits for it); anything else keeps a 2 ms poll.
inline constexpr int64_t kIdleBackstopUs = 1'000'000;
int64_t IdleWaitMicros(const EngineState& state);
// The none-active path: every hold ends (queue dropped, buttons up), the clip is released.
void EndAllHolds(EngineThread& engine);
// What one look of the engine's wait for its next click does: Pacing::PlanWait's step, in the
// engine's ticks.
struct EngineWaitPlan {
  enum Kind {
    kDone,              // the target is reached: the next pass runs
    kSpin,              // `pauses` processor pauses, then look again
    kSleep,             // sleep `micros` (the keys, a configuration change or a switch end it)
    kSleepBeforeClick,  // the same, a margin before the click; how late it woke sets the margin
  };
  Kind kind = kDone;
  uint64_t micros = 0;
  int pauses = 0;
};
struct EngineWaitInputs {
  uint64_t remaining = 0;  // ticks to the target; 0 once it is reached
  uint64_t rate = 0;       // ticks a second; 0 before the first refresh
  uint64_t ticks_200us = 0, ticks_2ms = 0;
  bool high_res = true;    // the sleeps end within a few microseconds of their deadline
  uint64_t margin_us = 0;  // how early a sleep before a click ends, to spin the rest
  bool unsent = false;     // queued input the sender has not yet handed to the display server
  bool behind = false;     // the sender holds a backlog (InputSender::Behind)
  bool busy = false;       // other work fills this program's processors (platform::ProcessorsBusy)
};
EngineWaitPlan PlanEngineWait(const EngineWaitInputs& in);

// Waits until `target` ticks unless quit, a configuration change or a change of the user's keys
// comes first (see PlanEngineWait). Returns false when the thread must end.
bool WaitUntil(EngineThread& engine, uint64_t target);

// The thread body: start-up, then passes until quit.
void ThreadMain();
// The engine's thread, running ThreadMain, with quit cleared first.
std::thread StartThread();

}  // namespace ClickEngine
