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
