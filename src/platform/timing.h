#pragma once
// Clocks and the local calendar time.
#include <cstdint>

namespace platform {

struct LocalTime {
  int year = 1970, month = 1, day = 1;       // month 1..12, day 1..31
  int hour = 0, minute = 0, second = 0;      // 0..23, 0..59, 0..60
  int millisecond = 0;
  int weekday = 4;                           // 0 = Sunday
};

// The current local date and time.
LocalTime Now();

// Seconds since the Unix epoch (wall clock).
int64_t WallClockSeconds();

// The local calendar time of a wall-clock second.
LocalTime ToLocalTime(int64_t epoch_seconds);

// A steady clock in nanoseconds (never goes back; unrelated to the wall clock).
int64_t SteadyNanos();

// Milliseconds since the system started, as the system tick count.
uint64_t TickCountMs();

}  // namespace platform

namespace platform {

// Sleeps of the calling thread. SleepMs is the ordinary system sleep; SleepMicros resumes
// after a signal until the whole time has passed.
void SleepMs(uint32_t ms);
void SleepMicros(uint64_t us);

// The multimedia timer period. Succeeds (returns true) where the system has nothing to change.
bool TimeBeginPeriod(uint32_t ms);
bool TimeEndPeriod(uint32_t ms);

// The system timer resolution in 100-ns units, as the engine's performance mode asks for it.
// Status 0 is success. On Linux a request sets the calling thread's timer slack to 1 us and
// grants 1000 (0.1 ms); releasing the last request of the thread restores the slack it had.
using SetTimerResolutionFn = int32_t (*)(uint32_t desired_100ns, bool set, uint32_t* actual_100ns);
using QueryTimerResolutionFn = int32_t (*)(uint32_t* coarsest_100ns, uint32_t* finest_100ns,
                                           uint32_t* current_100ns);
// A relative delay of the calling thread in 100-ns units (negative = relative).
using DelayExecutionFn = int32_t (*)(bool alertable, const int64_t* interval_100ns);

// The timer calls that exist on this system; a null entry is a call the system lacks.
struct TimerApis {
  SetTimerResolutionFn set_timer_resolution = nullptr;    // the general one
  SetTimerResolutionFn set_timer_resolution_nt = nullptr; // the kernel's own entry
  QueryTimerResolutionFn query_timer_resolution = nullptr;
  DelayExecutionFn delay_execution = nullptr;
};
TimerApis LookupTimerApis();

// Power plans and the multimedia class scheduler. Linux has neither: both report false.
bool SwitchToHighPerformancePlan(uint64_t* saved_plan_token);
bool RestorePowerPlan(uint64_t saved_plan_token);
bool RegisterGamesTask(uint64_t* handle);
bool RevertGamesTask(uint64_t handle);

}  // namespace platform
