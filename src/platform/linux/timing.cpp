#include "platform/timing.h"

#include <time.h>

namespace platform {

LocalTime Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // The time zone's rules are applied once a minute: the hotkey tick asks for the schedules'
  // minute five times a second. Within one minute of the wall clock only the seconds move, where
  // the zone's offset is whole minutes (a conversion whose seconds differ is never kept).
  struct Converted {
    time_t minute = -1;
    tm t{};
  };
  thread_local Converted converted;
  const time_t minute = ts.tv_sec / 60;
  tm t{};
  if (minute == converted.minute) {
    t = converted.t;
    t.tm_sec = static_cast<int>(ts.tv_sec % 60);
  } else {
    localtime_r(&ts.tv_sec, &t);
    converted.minute = t.tm_sec == ts.tv_sec % 60 ? minute : -1;
    converted.t = t;
  }
  LocalTime out;
  out.year = t.tm_year + 1900;
  out.month = t.tm_mon + 1;
  out.day = t.tm_mday;
  out.hour = t.tm_hour;
  out.minute = t.tm_min;
  out.second = t.tm_sec;
  out.millisecond = static_cast<int>(ts.tv_nsec / 1000000);
  out.weekday = t.tm_wday;
  return out;
}

int64_t WallClockSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec;
}

int64_t SteadyNanos() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

uint64_t TickCountMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

}  // namespace platform
