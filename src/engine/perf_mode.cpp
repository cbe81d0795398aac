#include "engine/perf_mode.h"

#include <mutex>

#include "engine/latency_options.h"

constinit TimerResolution g_timer_res;

namespace TimerRes {

constinit std::atomic<platform::DelayExecutionFn> nt_delay_execution{nullptr};
constinit std::atomic<bool> apis_resolved{false};

namespace {
constinit std::mutex s_resolve_mutex;
}

void ResolveApis() {
  // Under a lock, so that a second caller never sees the flag before the entries.
  std::lock_guard lock(s_resolve_mutex);
  if (apis_resolved.load()) return;
  const platform::TimerApis apis = platform::LookupTimerApis();
  g_timer_res.rtl_set_timer_resolution = apis.set_timer_resolution;
  nt_delay_execution = apis.delay_execution;
  apis_resolved = true;
}

}  // namespace TimerRes

namespace PerfMode {

constinit State state;
constinit std::atomic<uint32_t> saved_timer_res{0};

namespace {

constexpr uint32_t kFine100ns = 1000;    // 0.1 ms
constexpr uint32_t kCoarse100ns = 5000;  // 0.5 ms

// The first of the requests that the system grants; 0 when none.
uint32_t RequestFirst(platform::SetTimerResolutionFn set, std::initializer_list<uint32_t> requests) {
  for (uint32_t desired : requests) {
    uint32_t actual = 0;
    if (set(desired, true, &actual) == 0) return actual ? actual : desired;
  }
  return 0;
}

void RaisePrecisionForWaits() {
  const platform::SetTimerResolutionFn set = g_timer_res.rtl_set_timer_resolution;
  if (!set) return;
  if (const uint32_t granted = RequestFirst(set, {kFine100ns}); granted) {
    g_timer_res.resolution_100ns = granted;
    g_timer_res.resolution_set = true;
  } else if (const uint32_t coarse = RequestFirst(set, {kCoarse100ns}); coarse) {
    g_timer_res.resolution_100ns = coarse;
    g_timer_res.resolution_set = true;
  }
}

void OptimiseLatency() {
  if (!state.rtl_set_timer_resolution.load()) {
    const platform::TimerApis apis = platform::LookupTimerApis();
    state.rtl_set_timer_resolution = apis.set_timer_resolution;
    state.nt_query_timer_resolution = apis.query_timer_resolution;
  }
  const platform::QueryTimerResolutionFn query = state.nt_query_timer_resolution;
  uint32_t coarsest = 0, finest = 0, current = 0;
  const bool queried = query && query(&coarsest, &finest, &current) == 0;
  if (queried && !state.resolution_raised) saved_timer_res = current;

  bool granted = false;
  if (const platform::SetTimerResolutionFn set = state.rtl_set_timer_resolution) {
    uint32_t actual = 0;
    if (set(kFine100ns, true, &actual) == 0 || set(kCoarse100ns, true, &actual) == 0 ||
        (queried && set(coarsest, true, &actual) == 0)) {
      granted = true;
      state.resolution_us = static_cast<float>(actual) / 10.0f;
      if (platform::TimeBeginPeriod(1)) state.time_period_raised = true;
      state.resolution_raised = true;
    }
  }
  if (!granted) {
    if (platform::TimeBeginPeriod(1)) {
      state.time_period_raised = true;
      state.resolution_us = 1000.0f;
      state.resolution_raised = true;
    } else {
      state.resolution_raised = state.time_period_raised.load();
    }
  }

  uint64_t previous_plan = 0;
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
    platform::TimeEndPeriod(1);
    state.time_period_raised = false;
  }
  if (const platform::SetTimerResolutionFn set = state.rtl_set_timer_resolution; set && state.resolution_raised) {
    uint32_t actual = 0;
    set(saved_timer_res, false, &actual);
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
    state.nt_set_timer_resolution = platform::LookupTimerApis().set_timer_resolution_nt;
  }
}

void Enter(bool& perf_active) {
  if (perf_active) return;
  platform::TimeBeginPeriod(1);
  TimerRes::ResolveApis();
  RaisePrecisionForWaits();
  if (const platform::SetTimerResolutionFn nt_set = state.nt_set_timer_resolution) {
    uint32_t actual = 0;
    nt_set(kCoarse100ns, true, &actual);
  }
  perf_active = true;
  if (!LatencyOptimisationWanted()) return;
  OptimiseLatency();
}

void Leave(bool& perf_active) {
  if (!perf_active) return;
  if (const platform::SetTimerResolutionFn set = g_timer_res.rtl_set_timer_resolution;
      set && g_timer_res.resolution_set) {
    uint32_t actual = 0;
    set(g_timer_res.resolution_100ns, false, &actual);
    g_timer_res.resolution_set = false;
  }
  if (const platform::SetTimerResolutionFn nt_set = state.nt_set_timer_resolution) {
    uint32_t actual = 0;
    nt_set(kCoarse100ns, false, &actual);
  }
  platform::TimeEndPeriod(1);
  perf_active = false;
  UndoLatencyOptimisation();
}

void UndoAtExit() { UndoLatencyOptimisation(); }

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
