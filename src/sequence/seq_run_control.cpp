// The table of runs and the operations that start, restart, pause and stop them.
#include <thread>
#include <vector>

#include "engine/key_state.h"
#include "model/activity_log.h"
#include "platform/timing.h"
#include "sequence/seq_internal.h"
#include "sequence/seq_play.h"
#include "sequence/seq_play_testing.h"
#include "sequence/sequence_services.h"
#include "store/seq_library.h"

namespace SeqPlay {

std::mutex mutex;
RunTable running;
RunTable Stopping;
std::unordered_map<std::string, Sequence> Overrides;
std::atomic<int32_t> thread_count{0};
std::atomic<int32_t> current_step{-1};

namespace {

constexpr int64_t kRestartLimitNs = 3'000'000'000;
constexpr uint32_t kRestartPollMs = 5;
constexpr const char* kRestartSkipped = "Sequence restart skipped: the previous run has not stopped yet";

// Restart waiters still alive, so that tests can wait for them.
std::atomic<int32_t> s_waiters{0};

// Restarts waiting for the previous run of their id to finish: the ticket of the latest start of
// each id. A stop of the id, StopAll and the shutdown take the tickets back, so that a run the
// user stopped is never started again by a restart that was still waiting; a later start of the
// same id replaces the ticket, so that only the latest of two waiting restarts launches. Guarded
// by mutex.
std::unordered_map<std::string, uint64_t> s_relaunches;
uint64_t s_last_ticket = 0;
// The program is ending: no run starts any more. Guarded by mutex.
bool s_closed = false;

// Caller holds mutex.
void StartRunLocked(const std::string& id) {
  InputTrace::Note(InputTrace::Kind::kRunStart);
  KeyState::WatchWheel(KeyState::kWheelBySequences, true);
  auto pb = std::make_shared<Pb>();
  std::thread(ThreadFn, id, pb).detach();
  running[id] = std::move(pb);
}

// Takes the current or winding-down run of the id out of the way; caller holds mutex.
PbRef TakePreviousLocked(const std::string& id) {
  if (auto it = running.find(id); it != running.end()) {
    PbRef previous = it->second;
    previous->RequestStop();
    running.erase(it);
    Stopping[id] = previous;
    return previous;
  }
  if (auto it = Stopping.find(id); it != Stopping.end()) return it->second;
  return nullptr;
}

// Caller holds mutex.
uint64_t TakeTicketLocked(const std::string& id) {
  const uint64_t ticket = ++s_last_ticket;
  s_relaunches[id] = ticket;
  return ticket;
}

// Whether the restart holding the ticket may still launch. Caller holds mutex.
bool TicketValidLocked(const std::string& id, uint64_t ticket) {
  const auto it = s_relaunches.find(id);
  return it != s_relaunches.end() && it->second == ticket;
}

// Gives the ticket back, when it is still the id's. Caller holds mutex.
void ReturnTicketLocked(const std::string& id, uint64_t ticket) {
  if (TicketValidLocked(id, ticket)) s_relaunches.erase(id);
}

bool TicketValid(const std::string& id, uint64_t ticket) {
  std::lock_guard lock(mutex);
  return TicketValidLocked(id, ticket);
}

// Polls until the previous run has finished: true then, false when the restart was taken back
// meanwhile, or (with the log line) after 3 s.
bool WaitFinished(const Pb& previous, const std::string& id, uint64_t ticket) {
  const int64_t began = platform::SteadyNanos();
  for (;;) {
    if (!TicketValid(id, ticket)) return false;
    if (previous.finished.load()) return true;
    if (platform::SteadyNanos() - began >= kRestartLimitNs) {
      LogSession(kRestartSkipped);
      return false;
    }
    platform::SleepMs(kRestartPollMs);
  }
}

// Launch with the library's sequence; caller holds mutex.
void LaunchLocked(const std::string& id) {
  if (s_closed || running.count(id)) return;
  Stopping.erase(id);
  if (!g_seq_library.HasSteps(id)) return;  // the library's mutex inside ours
  StartRunLocked(id);
}

void MarkStoppedLocked(const std::string& id, const PbRef& pb) {
  pb->stopped_by_request.store(1);
  pb->RequestStop();
  Stopping[id] = pb;
}

}  // namespace

void Launch(const std::string& id) {
  std::lock_guard lock(mutex);
  LaunchLocked(id);
}

void Start(const std::string& id) { Start(id, KeyState::Halts()); }

void Start(const std::string& id, uint32_t halts_seen) {
  PbRef previous;
  uint64_t ticket = 0;
  {
    std::lock_guard lock(mutex);
    // A halt counts itself before it stops the runs under this lock: one counted since the keys
    // were read either is seen here or stops what starts here.
    if (s_closed || KeyState::Halts() != halts_seen) return;
    previous = TakePreviousLocked(id);
    if (!previous) {
      LaunchLocked(id);
      return;
    }
    ticket = TakeTicketLocked(id);
  }
  ++s_waiters;
  std::thread([id, previous, ticket] {
    const bool finished = WaitFinished(*previous, id, ticket);
    {
      std::lock_guard lock(mutex);
      if (finished && TicketValidLocked(id, ticket)) LaunchLocked(id);
      ReturnTicketLocked(id, ticket);
    }
    --s_waiters;
  }).detach();
}

void StartWith(Sequence sequence) {
  const std::string id = sequence.id;
  PbRef previous;
  uint64_t ticket = 0;
  {
    std::lock_guard lock(mutex);
    if (s_closed) return;
    previous = TakePreviousLocked(id);
    if (previous) ticket = TakeTicketLocked(id);
  }
  const bool finished = !previous || WaitFinished(*previous, id, ticket);
  std::lock_guard lock(mutex);
  const bool valid = !previous || TicketValidLocked(id, ticket);
  if (previous) ReturnTicketLocked(id, ticket);
  if (!finished || !valid || s_closed || running.count(id)) return;
  Stopping.erase(id);
  if (sequence.actions.empty()) return;
  Overrides[id] = std::move(sequence);
  StartRunLocked(id);
}

void Stop(const std::string& id) {
  std::lock_guard lock(mutex);
  Overrides.erase(id);
  s_relaunches.erase(id);
  if (auto it = running.find(id); it != running.end()) {
    MarkStoppedLocked(id, it->second);
    running.erase(it);
  }
}

void StopAll() {
  std::lock_guard lock(mutex);
  Overrides.clear();
  s_relaunches.clear();
  for (auto& [id, pb] : running) MarkStoppedLocked(id, pb);
  running.clear();
}

void StopAllForExit() {
  {
    std::lock_guard lock(mutex);
    s_closed = true;
  }
  StopAll();
}

bool WaitForRunsToEnd(int64_t timeout_ms) {
  const int64_t until = platform::SteadyNanos() + timeout_ms * 1'000'000;
  for (;;) {
    if (thread_count.load() == 0 && s_waiters.load() == 0) return true;
    if (platform::SteadyNanos() >= until) return false;
    platform::SleepMs(10);
  }
}

void Pause(const std::string& id) {
  std::lock_guard lock(mutex);
  auto it = running.find(id);
  if (it == running.end()) return;
  Pb& pb = *it->second;
  if (!pb.stop.load() && !pb.paused.load()) pb.SetPaused(true);
}

bool IsRunning(const std::string& id) {
  std::lock_guard lock(mutex);
  auto it = running.find(id);
  return it != running.end() && !it->second->stop.load();
}

std::vector<RunView> ActiveRuns() {
  std::vector<RunView> runs;
  std::lock_guard lock(mutex);
  for (const auto& [id, pb] : running) {
    if (pb && pb->stop.load() == 0) runs.push_back(RunView{id, pb->paused.load() != 0});
  }
  return runs;
}

PbRef FindRun(const std::string& id) {
  std::lock_guard lock(mutex);
  const auto it = running.find(id);
  return it == running.end() ? nullptr : it->second;
}

namespace testing {

void PutRun(const std::string& id, PbRef pb) {
  std::lock_guard lock(mutex);
  running[id] = std::move(pb);
}

void ClearRuns() {
  std::lock_guard lock(mutex);
  running.clear();
}

}  // namespace testing

bool AnyRunning() {
  std::lock_guard lock(mutex);
  for (const auto& entry : running) {
    if (!entry.second->stop.load()) return true;
  }
  return false;
}

void ReapFinished() {
  std::lock_guard lock(mutex);
  std::vector<std::string> ended;
  for (const auto& [id, pb] : running) {
    if (pb->stop.load()) ended.push_back(id);
  }
  for (const std::string& id : ended) {
    Stopping[id] = running[id];
    running.erase(id);
  }
}

RunGuard::~RunGuard() {
  if (thread_count.load() < 2) current_step.store(-1);
  --thread_count;
  pb_->finished.store(1);
  pb_.reset();
}

void SignalDelayCountdown(int32_t ms) {
  if (ms <= 0) return;
  thread_local int64_t last_signal = 0;
  const int64_t now = platform::SteadyNanos();
  if (now - last_signal <= 199'999'999) return;
  last_signal = now;
  if (g_sequence_services.post_json) {
    g_sequence_services.post_json("{\"type\":\"seqSignal\",\"toasts\":[\"__delay_countdown__:" + std::to_string(ms) +
                                  "\"]}");
  }
}

bool QuiesceForTesting(int timeout_ms) {
  StopAll();
  for (int waited = 0;; waited += 2) {
    if (thread_count.load() == 0 && s_waiters.load() == 0 && webhook_count.load() == 0) {
      // A run thread that has left the body may still hold the last reference for a moment.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      break;
    }
    if (waited >= timeout_ms) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::lock_guard lock(mutex);
  running.clear();
  Stopping.clear();
  Overrides.clear();
  s_relaunches.clear();
  s_closed = false;
  current_step.store(-1);
  detail::g_last_overrun_report_ms.store(0);
  detail::g_last_loop_report_ms.store(0);
  return true;
}

}  // namespace SeqPlay
