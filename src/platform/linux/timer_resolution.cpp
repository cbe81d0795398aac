// Timer resolution, periods, power plans and the multimedia scheduler on Linux. The closest
// counterpart of a finer system timer is the thread's timer slack: how late the kernel may
// wake a sleeping thread to batch wake-ups.
#include <errno.h>
#include <sys/prctl.h>
#include <time.h>

#include "platform/timing.h"

namespace platform {
namespace {

constexpr uint32_t kGranted100ns = 1000;  // 0.1 ms, what a request reports as granted
constexpr unsigned long kRequestedSlackNs = 1000;

struct SlackRequests {
  int count = 0;
  unsigned long saved_slack_ns = 0;
};
thread_local SlackRequests t_requests;

uint32_t SlackIn100ns(unsigned long ns) {
  const unsigned long units = (ns + 99) / 100;
  return units == 0 ? 1u : static_cast<uint32_t>(units);
}

int32_t SetTimerResolutionImpl(uint32_t /*desired_100ns*/, bool set, uint32_t* actual_100ns) {
  SlackRequests& r = t_requests;
  if (set) {
    if (r.count == 0) {
      const int previous = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
      if (previous < 0) return -errno;
      r.saved_slack_ns = static_cast<unsigned long>(previous);
      if (prctl(PR_SET_TIMERSLACK, kRequestedSlackNs, 0, 0, 0) != 0) return -errno;
    }
    ++r.count;
  } else if (r.count > 0 && --r.count == 0) {
    prctl(PR_SET_TIMERSLACK, r.saved_slack_ns, 0, 0, 0);
  }
  if (actual_100ns) {
    *actual_100ns = r.count > 0 ? kGranted100ns
                                : SlackIn100ns(static_cast<unsigned long>(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0)));
  }
  return 0;
}

int32_t QueryTimerResolutionImpl(uint32_t* coarsest, uint32_t* finest, uint32_t* current) {
  const int slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
  if (slack < 0) return -errno;
  if (coarsest) *coarsest = SlackIn100ns(static_cast<unsigned long>(slack));
  if (finest) *finest = kGranted100ns;
  if (current) *current = t_requests.count > 0 ? kGranted100ns : SlackIn100ns(static_cast<unsigned long>(slack));
  return 0;
}

}  // namespace

void SleepMs(uint32_t ms) { SleepMicros(static_cast<uint64_t>(ms) * 1000); }

void SleepMicros(uint64_t us) {
  timespec left{static_cast<time_t>(us / 1'000'000), static_cast<long>(us % 1'000'000) * 1000};
  while (clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
  }
}

bool TimeBeginPeriod(uint32_t) { return true; }
bool TimeEndPeriod(uint32_t) { return true; }

TimerApis LookupTimerApis() {
  TimerApis apis;
  apis.set_timer_resolution = &SetTimerResolutionImpl;
  apis.set_timer_resolution_nt = &SetTimerResolutionImpl;
  apis.query_timer_resolution = &QueryTimerResolutionImpl;
  apis.delay_execution = nullptr;  // waits take the nanosleep path
  return apis;
}

bool SwitchToHighPerformancePlan(uint64_t*) { return false; }
bool RestorePowerPlan(uint64_t) { return false; }
bool RegisterGamesTask(uint64_t*) { return false; }
bool RevertGamesTask(uint64_t) { return false; }

}  // namespace platform
