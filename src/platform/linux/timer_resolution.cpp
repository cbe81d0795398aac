// Sleeps, fine timers, power plans and the multimedia scheduler on Linux. The closest
// counterpart of a finer system timer is the thread's timer slack: how late the kernel may
// wake a sleeping thread to batch wake-ups.
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <string_view>

#include "platform/linux/processor_set.h"
#include "platform/periodic_sampler.h"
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

// One reading of the processors this program may run on, with the program's own time then.
struct ProcessorReading {
  ProcessorSet set;
  ProcessorTimes times;
  uint64_t own_busy = 0;  // in the file's clock ticks
};

// The processors this program may run on: the set it was started with, not a thread's (the
// engine and the sender pin themselves to one each).
bool AllowedProcessors(ProcessorSet* set) {
  const cpu_set_t& allowed = StartProcessors();
  set->reset();
  for (size_t cpu = 0; cpu < set->size() && cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) set->set(cpu);
  }
  return set->any();
}

// /proc/stat is kept open and read with one pread from its start: the kernel answers each with
// the figures of that moment. Its per-processor lines come before the long interrupt lines; what
// the buffer cuts off of those is not needed.
bool ReadProcessors(ProcessorReading& reading) {
  static int fd = -1;  // the sampler's thread only
  static char text[64 * 1024];
  if (!AllowedProcessors(&reading.set)) return false;
  if (fd < 0) fd = open("/proc/stat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t n = pread(fd, text, sizeof text, 0);
  if (n <= 0 || !SumProcessorTimes(std::string_view(text, static_cast<size_t>(n)), reading.set, &reading.times)) {
    return false;
  }
  static const long ticks_per_second = std::max(1L, sysconf(_SC_CLK_TCK));
  timespec own{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &own);
  reading.own_busy = (static_cast<uint64_t>(own.tv_sec) * 1'000'000'000 + static_cast<uint64_t>(own.tv_nsec)) *
                     static_cast<uint64_t>(ticks_per_second) / 1'000'000'000;
  return true;
}

}  // namespace

namespace {

// The sampler's thread starts from whichever thread asks first, most often the engine or the
// sender: raised to a real-time policy or a lower nice value and pinned to one processor, all of
// which it inherits. Reading a file four times a second needs none of that, and at a raised
// priority on a timing thread's processor it would delay that thread's clicks: it takes the
// ordinary policy, the process's nice value and the processors the program started with, under a
// name of its own.
void RunAsOrdinaryThread() {
  prctl(PR_SET_NAME, "tavrin:busy", 0, 0, 0);
  sched_param ordinary{};
  sched_setscheduler(0, SCHED_OTHER, &ordinary);
  errno = 0;
  const int process_nice = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
  if (errno == 0) setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), process_nice);
  sched_setaffinity(0, sizeof(cpu_set_t), &StartProcessors());
}

// One verdict, on the sampler's thread: the processors' figures against the last reading's.
bool SampleProcessorsBusy() {
  static ProcessorReading previous;  // the sampler's thread only
  static bool have_previous = false;
  static const bool ordinary = (RunAsOrdinaryThread(), true);
  (void)ordinary;
  ProcessorReading reading;
  if (!ReadProcessors(reading)) {
    have_previous = false;
    return false;
  }
  // A changed set, or the first reading, has nothing to compare with yet.
  const bool comparable = have_previous && reading.set == previous.set;
  const bool busy = comparable && reading.own_busy >= previous.own_busy &&
                    OtherWorkFills(previous.times, reading.times, reading.own_busy - previous.own_busy);
  previous = reading;
  have_previous = true;
  return busy;
}

// The sampler lives until the process ends (a thread still timing clicks at exit may read it);
// its thread is stopped and joined as the process exits.
struct BusySamplerHolder {
  PeriodicSampler& sampler = *new PeriodicSampler(&SampleProcessorsBusy, std::chrono::milliseconds(250));
  ~BusySamplerHolder() { sampler.Stop(); }
};

}  // namespace

bool ProcessorsBusy() {
  static BusySamplerHolder holder;
  return holder.sampler.Read();
}

bool SwitchToHighPerformancePlan(uint64_t*) { return false; }
bool RestorePowerPlan(uint64_t) { return false; }
bool RegisterGamesTask(uint64_t*) { return false; }
bool RevertGamesTask(uint64_t) { return false; }

}  // namespace platform
