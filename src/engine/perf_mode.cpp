/*
 * Raises the system's timing precision when performance mode goes on and takes it back when it
 * goes off. Enter makes the basic timer requests and, if the option asks for it, adds the latency
 * optimisation: finer timers, a power plan and a games task. What each step achieved is recorded
 * in g_timer_res and state, and the undo goes by those records, not by the option.
 * ResolveOnEngineStart has to run before the first Enter, or the engine thread's own timer request
 * is skipped.
 */
#include "engine/perf_mode.h"

#include <algorithm>
#include <cstdint>
#include <mutex>

#include "engine/latency_options.h"

constinit TimerResolution g_timer_res;

namespace {

using std::chrono::nanoseconds;

// Resolutions are kept in 100-ns units (rounded up); the platform speaks in durations.
uint32_t Units100ns(nanoseconds d) {
  // Adding 99 before dividing rounds up: 500,001 ns gives 5,001 units, so a resolution is never
  // recorded as finer than it is.
  const int64_t units = (d.count() + 99) / 100;
  return static_cast<uint32_t>(std::clamp<int64_t>(units, 0, UINT32_MAX));
}
// Widened before the multiplication, since a large 32-bit count times 100 would overflow.
nanoseconds Duration(uint32_t units_100ns) { return nanoseconds(int64_t{units_100ns} * 100); }

}  // namespace

namespace TimerRes {

constinit std::atomic<platform::FineSleepFn> nt_delay_execution{nullptr};
constinit std::atomic<bool> apis_resolved{false};

namespace {
constinit std::mutex s_resolve_mutex;
}

void ResolveApis() {
  // Under a lock, so that a second caller never sees the flag before the entries.
  std::lock_guard lock(s_resolve_mutex);
  if (apis_resolved.load()) return;
  const platform::FineTimerCalls calls = platform::LookupFineTimerCalls();
  g_timer_res.rtl_set_timer_resolution = calls.fine_timers;
  nt_delay_execution = calls.fine_sleep;
  // Set last, so code that reads the flag without the lock finds both entries in place. Entries
  // that came back null count as resolved too and are not looked up again.
  apis_resolved = true;
}

}  // namespace TimerRes

namespace PerfMode {

constinit State state;
constinit std::atomic<uint32_t> saved_timer_res{0};

namespace {

constexpr uint32_t kFine100ns = 1000;    // 0.1 ms
constexpr uint32_t kCoarse100ns = 5000;  // 0.5 ms

// Asks for fine timers at a resolution; the resolution granted (the one asked for when the
// system does not say), 0 when refused.
uint32_t Request(platform::FineTimersFn fine, nanoseconds resolution) {
  const platform::FineTimerResult result = fine(true, resolution);
  if (!result.ok) return 0;
  const uint32_t granted = Units100ns(result.granted);
  return granted != 0 ? granted : Units100ns(resolution);
}

void Release(platform::FineTimersFn fine, uint32_t resolution_100ns) { fine(false, Duration(resolution_100ns)); }

void RaisePrecisionForWaits() {
  const platform::FineTimersFn fine = g_timer_res.rtl_set_timer_resolution;
  if (!fine) return;
  uint32_t granted = Request(fine, Duration(kFine100ns));
  if (granted == 0) granted = Request(fine, Duration(kCoarse100ns));
  if (granted == 0) return;
  // Stored before the flag, so a reader that sees the flag set also finds the resolution; Leave
  // hands this same figure back.
  g_timer_res.resolution_100ns = granted;
  g_timer_res.resolution_set = true;
}

void OptimiseLatency() {
  if (!state.rtl_set_timer_resolution.load()) {
    const platform::FineTimerCalls calls = platform::LookupFineTimerCalls();
    state.rtl_set_timer_resolution = calls.fine_timers;
    state.nt_query_timer_resolution = calls.resolutions;
  }
  const platform::TimerResolutionsFn query = state.nt_query_timer_resolution;
  platform::TimerResolutions system;
  const bool queried = query && query(&system);
  // With a raise already recorded, the reading would show our own change, so the earlier one is
  // kept.
  if (queried && !state.resolution_raised) saved_timer_res = Units100ns(system.current);

  bool granted = false;
  if (const platform::FineTimersFn fine = state.rtl_set_timer_resolution) {
    platform::FineTimerResult result = fine(true, Duration(kFine100ns));
    if (!result.ok) result = fine(true, Duration(kCoarse100ns));
    // The last resort needs the query's answer: without it, `system` holds no coarsest resolution
    // to ask for.
    if (!result.ok && queried) result = fine(true, system.coarsest);
    if (result.ok) {
      granted = true;
      // Units of 100 ns to microseconds: 1,000 units become 100.0.
      state.resolution_us = static_cast<float>(Units100ns(result.granted)) / 10.0f;
      if (platform::MillisecondTimers(true)) state.time_period_raised = true;
      state.resolution_raised = true;
    }
  }
  // No fine resolution was granted, so the millisecond timers stand in, reported as 1,000
  // microseconds.
  if (!granted) {
    if (platform::MillisecondTimers(true)) {
      state.time_period_raised = true;
      state.resolution_us = 1000.0f;
      state.resolution_raised = true;
    } else {
      state.resolution_raised = state.time_period_raised.load();
    }
  }

  uint64_t previous_plan = 0;
  // A restore that failed leaves scheme_switched set. The plan in force may then be our own, so
  // the saved one must not be overwritten, or the user's plan would be lost.
  if (platform::SwitchToHighPerformancePlan(&previous_plan) && !state.scheme_switched) {
    state.saved_scheme = previous_plan;
    state.scheme_switched = true;
  }
  uint64_t handle = 0;
  if (platform::RegisterGamesTask(&handle)) state.mmcss_handle = handle;
}

// The latency optimisation's own changes; shared by Leave and the exit undo.
void UndoLatencyOptimisation() {
  if (state.time_period_raised) {
    platform::MillisecondTimers(false);
    state.time_period_raised = false;
  }
  if (const platform::FineTimersFn fine = state.rtl_set_timer_resolution; fine && state.resolution_raised) {
    Release(fine, saved_timer_res);
  }
  state.resolution_raised = false;
  state.resolution_us = 0.0f;
  if (state.scheme_switched && platform::RestorePowerPlan(state.saved_scheme)) state.scheme_switched = false;
  if (const uint64_t handle = state.mmcss_handle; handle && platform::RevertGamesTask(handle)) {
    state.mmcss_handle = 0;
  }
}

}  // namespace

void ResolveOnEngineStart() {
  if (!state.nt_set_timer_resolution.load()) {
    state.nt_set_timer_resolution = platform::LookupFineTimerCalls().fine_timers;
  }
}

void Enter(bool& perf_active) {
  if (perf_active) return;
  // This request is separate from the one OptimiseLatency may add; Leave drops this one itself and
  // leaves the other to time_period_raised.
  platform::MillisecondTimers(true);
  TimerRes::ResolveApis();
  RaisePrecisionForWaits();
  if (const platform::FineTimersFn nt_set = state.nt_set_timer_resolution) nt_set(true, Duration(kCoarse100ns));
  perf_active = true;
  // The option is read only on the way in: a change while the mode is on waits for the next Leave
  // and Enter.
  if (!LatencyOptimisationWanted()) return;
  OptimiseLatency();
}

void Leave(bool& perf_active) {
  if (!perf_active) return;
  if (const platform::FineTimersFn fine = g_timer_res.rtl_set_timer_resolution; fine && g_timer_res.resolution_set) {
    Release(fine, g_timer_res.resolution_100ns);
    g_timer_res.resolution_set = false;
  }
  // Gives back the same 0.5 ms that Enter asked for through this entry.
  if (const platform::FineTimersFn nt_set = state.nt_set_timer_resolution) Release(nt_set, kCoarse100ns);
  platform::MillisecondTimers(false);
  perf_active = false;
  UndoLatencyOptimisation();
}

// After a Leave whose steps all succeeded this finds nothing to do; otherwise it is another try at
// the plan or the task.
void UndoAtExit() { UndoLatencyOptimisation(); }

// Only forgets the records and releases nothing in the system, so call it when no change is in
// force.
void Reset() {
  state.nt_set_timer_resolution = nullptr;
  state.mmcss_handle = 0;
  state.scheme_switched = false;
  state.saved_scheme = 0;
  state.nt_query_timer_resolution = nullptr;
  state.rtl_set_timer_resolution = nullptr;
  state.time_period_raised = false;
  state.resolution_raised = false;
  state.resolution_us = 0.0f;
  saved_timer_res = 0;
  g_timer_res.resolution_set = false;
  g_timer_res.resolution_100ns = 0;
  g_timer_res.rtl_set_timer_resolution = nullptr;
  TimerRes::nt_delay_execution = nullptr;
  TimerRes::apis_resolved = false;
}

}  // namespace PerfMode
