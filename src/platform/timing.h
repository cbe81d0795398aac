#pragma once
// Clocks, the local calendar time, sleeps and the requests for finer timing.
#include <chrono>
#include <cstdint>

namespace platform {

struct LocalTime {
  int year = 1970, month = 1, day = 1;   // month 1..12, day 1..31
  int hour = 0, minute = 0, second = 0;  // 0..23, 0..59, 0..60
  int millisecond = 0;
  int weekday = 4;  // 0 = Sunday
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

// Sleeps of the calling thread. SleepMs is the ordinary system sleep; SleepFor resumes after a
// signal until the whole time has passed. (SleepUntilSteady, timed_wait.h, sleeps to a deadline.)
void SleepMs(uint32_t ms);
void SleepFor(std::chrono::nanoseconds duration);

// Millisecond timers: while asked for, the system's timers tick at least once a millisecond.
// Requests nest: each on is matched by one off. True when the system took the call or has
// nothing to change.
bool MillisecondTimers(bool on);

// Fine timers: while a request of the calling thread stands, its sleeps and timers wake within
// about the granted resolution of their due times instead of on the system's coarse tick.
// Requests nest per thread; each one granted is released by a call with on = false and the
// resolution it asked for, and releasing the last restores the thread's own timing. On Linux a
// request sets the thread's timer slack to 1 us and grants 0.1 ms.
struct FineTimerResult {
  bool ok = false;                      // the system granted the request, or took the release
  std::chrono::nanoseconds granted{0};  // the resolution in force afterwards; 0 when not said
};
using FineTimersFn = FineTimerResult (*)(bool on, std::chrono::nanoseconds resolution);

// The system timer's resolutions: the coarsest it runs at, the finest it grants and the one in
// force. False when the system cannot say.
struct TimerResolutions {
  std::chrono::nanoseconds coarsest{0}, finest{0}, current{0};
};
using TimerResolutionsFn = bool (*)(TimerResolutions* out);

// A sleep of the system's own that keeps to the fine-timer resolution in force, where the
// ordinary sleep would not.
using FineSleepFn = void (*)(std::chrono::nanoseconds duration);

// What the system offers for fine timing. A null entry is a facility the system lacks; the
// caller then does without it.
struct FineTimerCalls {
  FineTimersFn fine_timers = nullptr;
  TimerResolutionsFn resolutions = nullptr;
  FineSleepFn fine_sleep = nullptr;  // null on Linux: SleepFor already keeps to the slack
};
FineTimerCalls LookupFineTimerCalls();

// How late a sleep to a deadline wakes a thread whose fine timers are on, as measured once on
// this machine (the first call sleeps a few milliseconds to find out): what a wait that must
// end on time leaves to spinning. 0 when the system does not say; the caller keeps its own
// margins then.
std::chrono::nanoseconds FineWakeLateness();

// Whether other work fills every processor this program may run on: over the last quarter
// second they were hardly ever idle, and not because of this program alone. A wait that spins
// then takes a processor from that work (the game the user clicks in, the display server), so
// waits sleep instead; on an idle processor a sleep costs a slow wake-up and a spin takes nothing
// from anyone. The rest of the machine does not count: its load is no reason to sleep. A thread
// of its own takes the figures every 250 ms (the first call starts it, the process's exit stops
// it); a call only loads the last verdict, so a wait before a click may ask it every time.
bool ProcessorsBusy();

// Power plans and the multimedia class scheduler. Linux has neither: both report false.
bool SwitchToHighPerformancePlan(uint64_t* saved_plan_token);
bool RestorePowerPlan(uint64_t saved_plan_token);
bool RegisterGamesTask(uint64_t* handle);
bool RevertGamesTask(uint64_t handle);

}  // namespace platform
