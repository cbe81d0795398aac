#pragma once
// Sequence playback: the table of runs, the playback record each run shares with the rest of
// the program, and the operations that start, restart, pause and stop runs. Every run is one
// detached thread executing ThreadFn on one Pb.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/input_trace.h"
#include "model/sequence_store.h"
#include "platform/timed_wait.h"

namespace SeqPlay {

// The playback state of one run. Shared by the table entry, the run thread, its input watcher
// and restart waiters; gone with the last of them.
struct Pb {
  // Flags read without a lock by the run, its waits, its watcher and the table's readers.
  std::atomic<uint8_t> stop{0};  // never cleared once set
  std::atomic<uint8_t> paused{0};
  std::atomic<uint8_t> finished{0};  // the run thread has left the run body
  // Raised after every change of stop or paused made from outside the run, so that the run's
  // waits end on it at once instead of at their next look.
  std::atomic<uint32_t> signal{0};
  void RequestStop() {
    stop.exchange(1);
    InputTrace::Note(InputTrace::Kind::kRunStop);
    Signal();
  }
  void SetPaused(bool on) {
    paused.store(on ? 1 : 0);
    InputTrace::Note(InputTrace::Kind::kRunPause, on ? 1 : 0);
    Signal();
  }
  void Signal() {
    signal.fetch_add(1);
    platform::WakeWordWaiters(signal);
  }
  // Written by the run thread during set-up, before any step reads them.
  float scale_x = 1.0f, scale_y = 1.0f;
  int32_t offset_x = 0, offset_y = 0;
  std::atomic<uint8_t> stopped_by_request{0};  // no on-finish sequence
  std::atomic<int64_t> start_ms{0};            // steady milliseconds when the passes began
  // Loop mode 4's reference cursor; the run refreshes it after steps, the watcher compares.
  std::atomic<int32_t> ref_cursor_x{-1}, ref_cursor_y{-1};
  // Loop mode 5: key and button state (0x80 = down) at the watcher's last look.
  std::array<std::atomic<uint8_t>, 256> key_snapshot{};
  // Run thread only: what steps left held down (1 = held), by virtual-key code and by button
  // (left, right, middle, X1, X2).
  std::array<uint8_t, 256> held_keys{};
  std::array<uint8_t, 5> held_buttons{};
  std::unordered_map<std::string, int64_t> vars;
  struct Point {
    int32_t x = 0, y = 0;
  };
  std::array<Point, 2> saved_cursor{};
  // Run thread only: the last answer of a text skip test, which a second look at the same step
  // of this run within 500 ms reuses.
  struct TextSkipAnswer {
    const void* step = nullptr;
    uint64_t tick = 0;
    bool found = false;
  };
  TextSkipAnswer text_skip;
};

using PbRef = std::shared_ptr<Pb>;
using RunTable = std::unordered_map<std::string, PbRef>;

// A run of the table that has not been asked to stop, as other parts of the program see it.
struct RunView {
  std::string id;
  bool paused = false;
};
// The runs not asked to stop, in the table's order (under the table's lock, let go on return).
std::vector<RunView> ActiveRuns();
// The table's run of the id, null when there is none (asked to stop or not).
PbRef FindRun(const std::string& id);
// Run threads inside the run body.
extern std::atomic<int32_t> thread_count;
// The step the most recently stepping run is executing; -1 when no run is inside the body.
extern std::atomic<int32_t> current_step;

void Start(const std::string& id);
// Start for keys that were read after `halts_seen` halts of the emergency key
// (KeyState::Halts): nothing starts once another halt has come, which stops every run.
void Start(const std::string& id, uint32_t halts_seen);
void StartWith(Sequence sequence);
void Launch(const std::string& id);
// Stops the run of the id and takes back a restart of it that is still waiting.
void Stop(const std::string& id);
// Stops every run and takes back every restart that is still waiting.
void StopAll();
// StopAll for the end of the program: from now on no run starts, by any road (a restart, an
// on-finish sequence, a step, a hotkey).
void StopAllForExit();
// Waits (real time) until no run thread and no restart waiter is left; false after timeout_ms.
bool WaitForRunsToEnd(int64_t timeout_ms);
void Pause(const std::string& id);
bool IsRunning(const std::string& id);
bool AnyRunning();
void ReapFinished();

// Held by the run body from its first line: its end marks the run finished, whichever way the
// body is left.
class RunGuard {
 public:
  explicit RunGuard(PbRef pb) : pb_(std::move(pb)) {}
  ~RunGuard();
  RunGuard(const RunGuard&) = delete;
  RunGuard& operator=(const RunGuard&) = delete;

 private:
  PbRef pb_;
};

// Tells the page that a delay of ms starts (at most one signal per 200 ms per thread).
void SignalDelayCountdown(int32_t ms);

// The run thread's entry and the run body.
void ThreadFn(std::string id, PbRef pb);
void ThreadFnImpl(const std::string& id, const PbRef& pb);

// The 1 ms timer resolution that runs hold while at least one is active.
extern std::mutex timer_mutex;
extern int32_t TimerRefs;  // guarded by timer_mutex
void AcquireTimerResolution();
void ReleaseTimerResolution();

// The wait of every sequence step. It ends early when the run is stopped: the run given, else the
// run the calling thread carries out (a wait of 50 ms or less only after it has passed).
void PreciseSleep(int32_t ms, const Pb* pb = nullptr);

// Carries out one step that the run loop does not carry out itself. True asks the run to end.
bool DoAction(const SeqAction& step, Pb* pb);

// The primary monitor's size (the first monitor's when none is marked primary) and the monitor
// count; all zero when the display cannot be reached. A sequence's base resolution is recorded
// from it.
struct ScreenSize {
  int32_t width = 0, height = 0, monitors = 0;
};
ScreenSize PrimaryScreenSize();

// The virtual desktop and the shared input routines of the steps.
void VirtualScreen(int32_t& left, int32_t& top, int32_t& width, int32_t& height);
void SmoothMove(int32_t x, int32_t y, int32_t duration_ms, const Pb* pb);
void MouseButton(const SeqAction& step, bool down, Pb* pb);
void ClickAt(int32_t x, int32_t y, int32_t kind);

// Webhook posts.
std::string WebhookBody(const std::string& text);
void SpawnWebhookThread(std::u16string url, std::string body);
extern std::atomic<int32_t> webhook_count;

}  // namespace SeqPlay
