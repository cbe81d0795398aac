#pragma once
// Finer system timing while the clicker runs, and its undo. The names follow the system calls
// that a Windows build looks up (NtSetTimerResolution, RtlSetTimerResolution, NtDelayExecution);
// behind each is the platform's fine-timer call of that purpose, null where the system lacks it.
// Resolutions here are kept in 100-ns units, as the precise wait's margin takes them; the
// platform's durations are converted where they are read and written, in perf_mode.cpp.
#include <atomic>
#include <cstdint>

#include "platform/timing.h"

// The timer resolution that precise waits can count on.
struct TimerResolution {
  std::atomic<bool> resolution_set{false};
  std::atomic<uint32_t> resolution_100ns{0};
  std::atomic<platform::FineTimersFn> rtl_set_timer_resolution{nullptr};
};
extern TimerResolution g_timer_res;

namespace TimerRes {

// The system's own fine sleep; null where it has none (waits then use the ordinary sleep).
extern std::atomic<platform::FineSleepFn> nt_delay_execution;
// Both calls above have been looked up (by performance mode or the first sequence run).
extern std::atomic<bool> apis_resolved;

// Looks the two calls up once per process; later calls do nothing.
void ResolveApis();

}  // namespace TimerRes

namespace PerfMode {

// Written on the engine thread; the state message reads the flags and resolution_us.
struct State {
  std::atomic<platform::FineTimersFn> nt_set_timer_resolution{nullptr};
  std::atomic<uint64_t> mmcss_handle{0};
  std::atomic<bool> scheme_switched{false};
  std::atomic<uint64_t> saved_scheme{0};
  std::atomic<platform::TimerResolutionsFn> nt_query_timer_resolution{nullptr};
  std::atomic<platform::FineTimersFn> rtl_set_timer_resolution{nullptr};
  std::atomic<bool> time_period_raised{false};
  std::atomic<bool> resolution_raised{false};
  std::atomic<float> resolution_us{0.0f};
};
extern State state;
// The system's resolution before the latency optimisation first changed it (100-ns units).
extern std::atomic<uint32_t> saved_timer_res;

// The engine thread looks up its own fine-timer call when it starts.
void ResolveOnEngineStart();

// Switch performance mode on or off; `perf_active` (the engine thread's own flag) keeps the
// two balanced.
void Enter(bool& perf_active);
void Leave(bool& perf_active);

// At exit, after the engine thread has been joined: undo whatever is still in force.
void UndoAtExit();

// Back to the start state (tests).
void Reset();

}  // namespace PerfMode
