// Sleeps, fine timers, power plans and the multimedia scheduler on Linux. The closest
// counterpart of a finer system timer is the thread's timer slack: how late the kernel may
// wake a sleeping thread to batch wake-ups.
#include <errno.h>
#include <sys/prctl.h>
#include <time.h>

#include "platform/timing.h"

namespace platform {
namespace {

using std::chrono::nanoseconds;

constexpr nanoseconds kGranted = std::chrono::microseconds(100);  // what a request reports as granted
constexpr unsigned long kRequestedSlackNs = 1000;

struct SlackRequests {
  int count = 0;
  unsigned long saved_slack_ns = 0;
};
thread_local SlackRequests t_requests;

FineTimerResult FineTimersImpl(bool on, nanoseconds /*resolution*/) {
  SlackRequests& r = t_requests;
  if (on) {
    if (r.count == 0) {
      const int previous = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
      if (previous < 0) return {};
      r.saved_slack_ns = static_cast<unsigned long>(previous);
      if (prctl(PR_SET_TIMERSLACK, kRequestedSlackNs, 0, 0, 0) != 0) return {};
    }
    ++r.count;
  } else if (r.count > 0 && --r.count == 0) {
    prctl(PR_SET_TIMERSLACK, r.saved_slack_ns, 0, 0, 0);
  }
  const nanoseconds granted = r.count > 0 ? kGranted : nanoseconds(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0));
  return {true, granted};
}

bool ResolutionsImpl(TimerResolutions* out) {
  const int slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
  if (slack < 0) return false;
  out->coarsest = nanoseconds(slack);
  out->finest = kGranted;
  out->current = t_requests.count > 0 ? kGranted : nanoseconds(slack);
  return true;
}

}  // namespace

void SleepMs(uint32_t ms) { SleepFor(std::chrono::milliseconds(ms)); }

void SleepFor(nanoseconds duration) {
  if (duration <= nanoseconds::zero()) return;
  const auto ns = duration.count();
  timespec left{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
  }
}

bool MillisecondTimers(bool) { return true; }

FineTimerCalls LookupFineTimerCalls() {
  FineTimerCalls calls;
  calls.fine_timers = &FineTimersImpl;
  calls.resolutions = &ResolutionsImpl;
  calls.fine_sleep = nullptr;  // waits take the nanosleep path
  return calls;
}

bool SwitchToHighPerformancePlan(uint64_t*) { return false; }
bool RestorePowerPlan(uint64_t) { return false; }
bool RegisterGamesTask(uint64_t*) { return false; }
bool RevertGamesTask(uint64_t) { return false; }

}  // namespace platform
