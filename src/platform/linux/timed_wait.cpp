#include <errno.h>
#include <time.h>

#include "platform/timed_wait.h"

namespace platform {

void SleepUntilSteady(int64_t deadline) {
  if (deadline <= 0) return;
  timespec ts{static_cast<time_t>(deadline / 1'000'000'000), static_cast<long>(deadline % 1'000'000'000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

}  // namespace platform
