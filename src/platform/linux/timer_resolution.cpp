// Sleeps, fine timers, power plans and the multimedia scheduler on Linux. The closest
// counterpart of a finer system timer is the thread's timer slack: how late the kernel may
// wake a sleeping thread to batch wake-ups.
#include <errno.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <string_view>

#include "platform/proc_figures.h"
#include "platform/timed_wait.h"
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

namespace {

// Sixteen short sleeps to absolute deadlines with the slack a fine-timer request sets; the
// lateness that all but the two worst stayed within, plus a little for the spin to start in.
nanoseconds MeasureWakeLateness() {
  constexpr int kSleeps = 16;
  constexpr int64_t kSleepNs = 200'000, kHeadroomNs = 10'000;
  constexpr int64_t kLeast = 10'000, kMost = 2'500'000;
  const int previous = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
  if (previous < 0 || prctl(PR_SET_TIMERSLACK, kRequestedSlackNs, 0, 0, 0) != 0) return nanoseconds(0);
  std::array<int64_t, kSleeps> late{};
  for (int64_t& l : late) {
    const int64_t deadline = SteadyNanos() + kSleepNs;
    SleepUntilSteady(deadline);
    l = SteadyNanos() - deadline;
  }
  prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(previous), 0, 0, 0);
  std::sort(late.begin(), late.end());
  return nanoseconds(std::clamp(late[kSleeps - 3] + kHeadroomNs, kLeast, kMost));
}

}  // namespace

nanoseconds FineWakeLateness() {
  static const nanoseconds measured = MeasureWakeLateness();
  return measured;
}

namespace {

// From /proc/loadavg, kept open: each reading is one read of it from the start, which the
// kernel answers with the figures of that moment. Asked several times a second while clicking,
// an open, a read and a close each time would be three system calls where one does.
bool ReadLoad(LoadFigures& figures) {
  static std::atomic<int> kept{-1};
  int fd = kept.load(std::memory_order_acquire);
  if (fd < 0) {
    const int opened = open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    if (opened < 0) return false;
    if (kept.compare_exchange_strong(fd, opened, std::memory_order_acq_rel)) {
      fd = opened;
    } else {
      close(opened);  // another thread kept its own first
    }
  }
  char text[128];
  const ssize_t n = pread(fd, text, sizeof text, 0);
  return n > 0 && ParseLoadAverage(std::string_view(text, static_cast<size_t>(n)), &figures);
}

}  // namespace

bool ProcessorsBusy() {
  constexpr int64_t kRereadNs = 250'000'000;
  static std::atomic<int64_t> read_at{0};
  static std::atomic<bool> busy{false};
  const int64_t now = SteadyNanos();
  const int64_t last = read_at.load(std::memory_order_relaxed);
  if (last != 0 && now - last < kRereadNs) return busy.load(std::memory_order_relaxed);
  read_at.store(now, std::memory_order_relaxed);
  static const long processors = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
  LoadFigures load;
  const bool now_busy = ReadLoad(load) && (static_cast<long>(load.ready) - 1 >= processors ||
                                           load.one_minute >= static_cast<double>(processors));
  busy.store(now_busy, std::memory_order_relaxed);
  return now_busy;
}

bool SwitchToHighPerformancePlan(uint64_t*) { return false; }
bool RestorePowerPlan(uint64_t) { return false; }
bool RegisterGamesTask(uint64_t*) { return false; }
bool RevertGamesTask(uint64_t) { return false; }

}  // namespace platform
