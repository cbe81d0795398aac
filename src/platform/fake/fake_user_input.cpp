#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/fake/fake_internal.h"
#include "platform/fake/fake_platform.h"
#include "platform/process.h"
#include "platform/timed_wait.h"
#include "platform/timing.h"
#include "platform/user_input.h"

namespace platform::fake {
namespace {

// What ProcessorsBusy says.
std::atomic<bool> s_processors_busy{false};
// How late the simulated clock wakes a sleeper past its deadline.
std::atomic<int64_t> s_wake_lateness{0};
// What FineWakeLateness reports.
std::atomic<int64_t> s_fine_wake_lateness{0};

struct UserInput {
  std::mutex mutex;
  Point cursor;
  bool clipped = false;
  Rect clip;
  int clip_calls = 0;
  uint32_t last_input = 0;
  bool last_input_ok = true;
  std::map<WindowId, uint32_t> window_pids;
  std::map<uint32_t, std::string> images;
  int image_calls = 0;
  std::vector<int64_t> deadlines;
  uint64_t generation = 1;  // raised by every reset: LatestCursorPos starts afresh
  int latest_calls = 0;
};

UserInput& U() {
  static UserInput* state = new UserInput;  // outlives threads still running at exit
  return *state;
}

}  // namespace

void ResetUserInput() {
  UserInput& u = U();
  std::lock_guard lock(u.mutex);
  u.cursor = {};
  u.clipped = false;
  u.clip = {};
  u.clip_calls = 0;
  u.last_input = 0;
  u.last_input_ok = true;
  u.window_pids.clear();
  u.images.clear();
  u.image_calls = 0;
  u.deadlines.clear();
  s_processors_busy.store(false);
  s_wake_lateness.store(0);
  s_fine_wake_lateness.store(0);
  ++u.generation;
  u.latest_calls = 0;
}

void SetCursor(Point point) {
  std::lock_guard lock(U().mutex);
  U().cursor = point;
}

bool CursorClipped(Rect* rect) {
  std::lock_guard lock(U().mutex);
  if (rect) *rect = U().clip;
  return U().clipped;
}

int ClipCursorCalls() {
  std::lock_guard lock(U().mutex);
  return U().clip_calls;
}

int LatestCursorCalls() {
  std::lock_guard lock(U().mutex);
  return U().latest_calls;
}

void SetLastInputTick(uint32_t tick, bool ok) {
  std::lock_guard lock(U().mutex);
  U().last_input = tick;
  U().last_input_ok = ok;
}

void SetWindowProcess(WindowId window, uint32_t pid) {
  std::lock_guard lock(U().mutex);
  U().window_pids[window] = pid;
}

void SetProcessImage(uint32_t pid, std::string name) {
  std::lock_guard lock(U().mutex);
  U().images[pid] = std::move(name);
}

int ProcessImageCalls() {
  std::lock_guard lock(U().mutex);
  return U().image_calls;
}

std::vector<int64_t> SleepDeadlines() {
  std::lock_guard lock(U().mutex);
  return U().deadlines;
}

}  // namespace platform::fake

namespace platform {

using fake::U;

bool GetCursorPos(Point* point) {
  if (!point) return false;
  std::lock_guard lock(U().mutex);
  *point = U().cursor;
  return true;
}

// As the real one: the position as of the calling thread's previous call (its first call waits).
bool LatestCursorPos(Point* point) {
  if (!point) return false;
  thread_local uint64_t asked_in = 0;
  thread_local Point answer;
  std::lock_guard lock(U().mutex);
  ++U().latest_calls;
  *point = asked_in == U().generation ? answer : U().cursor;
  answer = U().cursor;
  asked_in = U().generation;
  return true;
}

bool ClipCursor(const Rect* rect) {
  std::lock_guard lock(U().mutex);
  ++U().clip_calls;
  U().clipped = rect != nullptr;
  U().clip = rect ? *rect : Rect{};
  return true;
}

bool GetLastInputTick(uint32_t* tick) {
  std::lock_guard lock(U().mutex);
  if (!U().last_input_ok || !tick) return false;
  *tick = U().last_input;
  return true;
}

std::optional<uint32_t> fake::UserInputWindowPid(WindowId window) {
  std::lock_guard lock(U().mutex);
  const auto it = U().window_pids.find(window);
  if (it == U().window_pids.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> fake::UserInputImage(uint32_t pid) {
  std::lock_guard lock(U().mutex);
  ++U().image_calls;
  const auto it = U().images.find(pid);
  if (it == U().images.end()) return std::nullopt;
  return it->second;
}

// The simulated clock wakes sleepers on time, and says nothing of a real machine's lateness.
std::chrono::nanoseconds FineWakeLateness() { return std::chrono::nanoseconds(fake::s_fine_wake_lateness.load()); }

void fake::SetFineWakeLateness(int64_t nanos) { fake::s_fine_wake_lateness.store(nanos); }

void fake::SetProcessorsBusy(bool busy) { fake::s_processors_busy.store(busy); }

bool ProcessorsBusy() { return fake::s_processors_busy.load(); }

void fake::SetWakeLateness(int64_t nanos) { fake::s_wake_lateness.store(nanos); }

void SleepUntilSteady(int64_t deadline) {
  {
    std::lock_guard lock(U().mutex);
    U().deadlines.push_back(deadline);
  }
  const int64_t now = SteadyNanos();
  if (deadline > now) fake::AdvanceNanos(deadline - now + fake::s_wake_lateness.load());
  fake::NotifySleep(std::max<int64_t>(deadline - now, 0));
}

// The fake clock moves only when told: a waiter whose word stays put sleeps to its deadline at
// once, as SleepUntilSteady does; with real-time sleeps (threaded tests) it sleeps at most a
// millisecond of real time and reports what the word did meanwhile.
bool WaitOnWord(const std::atomic<uint32_t>& word, uint32_t seen, int64_t deadline) {
  if (word.load(std::memory_order_acquire) != seen) return true;
  if (fake::SleepsAdvanceClock()) {
    SleepUntilSteady(deadline);
    std::this_thread::yield();  // a waiting thread must let the thread that wakes it run
  } else {
    const int64_t left = deadline - SteadyNanos();
    std::this_thread::sleep_for(std::chrono::nanoseconds(std::clamp<int64_t>(left, 0, 1'000'000)));
  }
  return word.load(std::memory_order_acquire) != seen;
}

void WakeWordWaiters(const std::atomic<uint32_t>&) {}

}  // namespace platform
