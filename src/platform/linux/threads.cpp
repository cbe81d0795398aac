#include "platform/threads.h"

#include <dirent.h>
#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/linux/processor_set.h"

namespace platform {
namespace {

struct Level {
  int realtime;  // SCHED_FIFO priority
  int nice;      // the fallback
};

// Threads and processes that a raised thread starts begin at the ordinary policy and nice value.
// GLib, WebKit and the graphics library start threads of their own from the UI thread while it is
// raised, and those would otherwise take its policy: threads the program never meant to raise
// would run ahead of the display server the clicks wait on, and one spinning on a lock held by an
// ordinary thread would keep that thread off the processor it needs to let go.
constexpr int kResetOnFork = SCHED_RESET_ON_FORK;

// The policy without the reset flag, as sched_getscheduler reports it with the flag set.
int PolicyOf(int reported) { return reported & ~kResetOnFork; }

Level LevelOf(ThreadPriority p) {
  switch (p) {
    case ThreadPriority::AboveNormal: return {2, -5};
    case ThreadPriority::Highest: return {10, -10};
    case ThreadPriority::TimeCritical: return {50, -20};
    case ThreadPriority::BelowNormal: return {0, 5};
    case ThreadPriority::Normal: break;
  }
  return {0, 0};
}

// The threads of this process, by thread id.
std::vector<pid_t> ProcessThreads() {
  std::vector<pid_t> tids;
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return tids;
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] != '.') tids.push_back(static_cast<pid_t>(std::atoi(entry->d_name)));
  }
  closedir(tasks);
  return tids;
}

// GLib delivers every message of the process's bus connections on one thread of its own, named
// "gdbus", and hands the tray menu's choices from there to the UI thread's main loop. 0 while
// there is none.
pid_t BusThread() {
  for (const pid_t tid : ProcessThreads()) {
    std::ifstream comm("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string name;
    if (std::getline(comm, name) && name == "gdbus") return tid;
  }
  return 0;
}

// The threads the program raised to a real-time policy itself. KeepThreadsAsStarted holds the lock
// for its whole pass, and a thread is listed before it is raised, so no pass can catch a thread
// between the two and take it for one the program never meant to raise.
struct RaisedThreads {
  std::mutex mutex;
  std::vector<pid_t> tids;
};

RaisedThreads& Raised() {
  static RaisedThreads raised;
  return raised;
}

void ListRaised(pid_t tid, bool listed) {
  RaisedThreads& r = Raised();
  std::lock_guard lock(r.mutex);
  std::erase(r.tids, tid);
  if (listed) r.tids.push_back(tid);
}

// Raises `tid` (0: the caller) to SCHED_FIFO at `priority`, listed as raised on purpose.
bool RaiseToRealtime(pid_t tid, int priority) {
  const pid_t listed = tid == 0 ? gettid() : tid;
  ListRaised(listed, true);
  sched_param param{};
  param.sched_priority = priority;
  if (sched_setscheduler(tid, SCHED_FIFO | kResetOnFork, &param) == 0) return true;
  ListRaised(listed, false);
  return false;
}

std::vector<int> ListOf(const cpu_set_t& set) {
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  return cpus;
}

bool PinCurrentThread(const PriorityChange& raised, int from_last) {
  const std::vector<int> cpus =
      TimingThreadProcessors(raised.kind == PriorityChange::Realtime, ListOf(StartProcessors()), from_last);
  if (cpus.empty()) return false;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (const int cpu : cpus) CPU_SET(cpu, &set);
  return sched_setaffinity(0, sizeof set, &set) == 0 && cpus.size() == 1;
}

bool IsRealtime(int reported) { return PolicyOf(reported) == SCHED_FIFO || PolicyOf(reported) == SCHED_RR; }

// The kernel's sched_attr as of its first size; the C library here has no wrapper for it.
struct SchedAttr {
  uint32_t size = sizeof(SchedAttr);
  uint32_t policy = SCHED_OTHER;
  uint64_t flags = 0;
  int32_t nice = 0;
  uint32_t priority = 0;
  uint64_t runtime = 0;  // for the ordinary policy: the slice the thread asks for (0: the default)
  uint64_t deadline = 0;
  uint64_t period = 0;
};
constexpr uint64_t kSchedFlagResetOnFork = 0x01;

// The slice a timing thread that could not be raised asks for: the shortest the scheduler takes.
// An ordinary thread that wakes while other work runs on its processor may wait until that work
// has run out its slice, about 3 ms by default, and at 1000 clicks a second a wait of more than a
// millisecond costs the engine a click; the scheduler lets a thread with a shorter slice in
// sooner, though not always: beside busy loops on both of the program's processors it still
// waits 2-4 ms at times. There an ordinary user's engine and sender delivered 0.95 x the plain
// loop with it against 0.91 x without. What the thread gives
// up: it runs no longer than that at a stretch while others wait, and these threads run a few
// microseconds a wake-up.
constexpr uint64_t kTimingSliceNs = 100'000;

// Sets the calling thread's slice at the ordinary policy, keeping its nice value; 0 restores the
// default.
bool SetOrdinarySlice(uint64_t slice_ns) {
  SchedAttr attr;
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  if (errno != 0) return false;
  attr.nice = nice;
  attr.flags = kSchedFlagResetOnFork;
  attr.runtime = slice_ns;
  return syscall(SYS_sched_setattr, 0, &attr, 0) == 0;
}

}  // namespace

PriorityChange SetCurrentThreadPriority(ThreadPriority priority) {
  PriorityChange change;
  if (priority == ThreadPriority::Normal) return change;
  const Level level = LevelOf(priority);
  const id_t tid = static_cast<id_t>(gettid());
  if (priority == ThreadPriority::BelowNormal) {
    errno = 0;
    const int old_nice = getpriority(PRIO_PROCESS, tid);
    if (errno == 0 && old_nice < level.nice && setpriority(PRIO_PROCESS, tid, level.nice) == 0) {
      change.kind = PriorityChange::Nice;
      change.previous_priority = old_nice;
    }
    return change;
  }
  sched_param old_param{};
  const int old_policy = PolicyOf(sched_getscheduler(0));
  sched_getparam(0, &old_param);
  if (old_policy >= 0 && RaiseToRealtime(0, level.realtime)) {
    change.kind = PriorityChange::Realtime;
    change.previous_policy = old_policy;
    change.previous_priority = old_param.sched_priority;
    return change;
  }
  // Without the right to real-time scheduling, a lower nice value of this thread alone, which
  // its new threads do not keep either.
  errno = 0;
  const int old_nice = getpriority(PRIO_PROCESS, tid);
  if (errno == 0 && old_nice > level.nice && setpriority(PRIO_PROCESS, tid, level.nice) == 0) {
    change.kind = PriorityChange::Nice;
    change.previous_priority = old_nice;
    if (old_policy == SCHED_OTHER) {
      const sched_param ordinary{};
      sched_setscheduler(0, SCHED_OTHER | kResetOnFork, &ordinary);
    }
    return change;
  }
  // Neither: a timing thread at the ordinary policy still asks to be let in sooner when it wakes.
  if (old_policy == SCHED_OTHER && level.realtime >= LevelOf(ThreadPriority::Highest).realtime &&
      SetOrdinarySlice(kTimingSliceNs)) {
    change.kind = PriorityChange::ShortSlice;
  }
  return change;
}

PriorityChange SetUiBusThreadPriority(ThreadPriority priority) {
  PriorityChange change;
  const pid_t bus = BusThread();
  if (priority == ThreadPriority::Normal || priority == ThreadPriority::BelowNormal || bus == 0) return change;
  const Level level = LevelOf(priority);
  const int old_policy = PolicyOf(sched_getscheduler(bus));
  sched_param old_param{};
  if (old_policy < 0 || sched_getparam(bus, &old_param) != 0) return change;
  change.thread = bus;
  if (old_policy == SCHED_OTHER && RaiseToRealtime(bus, level.realtime)) {
    change.kind = PriorityChange::Realtime;
    change.previous_policy = old_policy;
    change.previous_priority = old_param.sched_priority;
    return change;
  }
  errno = 0;
  const int old_nice = getpriority(PRIO_PROCESS, static_cast<id_t>(bus));
  if (old_policy == SCHED_OTHER && errno == 0 && old_nice > level.nice &&
      setpriority(PRIO_PROCESS, static_cast<id_t>(bus), level.nice) == 0) {
    change.kind = PriorityChange::Nice;
    change.previous_priority = old_nice;
  }
  return change;
}

void UndoThreadPriority(const PriorityChange& change) {
  if (change.thread != 0) {
    const auto tid = static_cast<pid_t>(change.thread);
    if (change.kind == PriorityChange::Realtime) {
      sched_param param{};
      param.sched_priority = change.previous_priority;
      // The flag stays: without the right to raise, a thread may not clear it.
      sched_setscheduler(tid, change.previous_policy | kResetOnFork, &param);
      ListRaised(tid, IsRealtime(change.previous_policy));
    } else if (change.kind == PriorityChange::Nice) {
      setpriority(PRIO_PROCESS, static_cast<id_t>(tid), change.previous_priority);
    }
    return;
  }
  if (change.kind == PriorityChange::ShortSlice) SetOrdinarySlice(0);
  if (change.kind == PriorityChange::Realtime) {
    sched_param param{};
    param.sched_priority = change.previous_priority;
    sched_setscheduler(0, change.previous_policy | kResetOnFork, &param);
    ListRaised(gettid(), IsRealtime(change.previous_policy));
  } else if (change.kind == PriorityChange::Nice) {
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), change.previous_priority);
  }
}

bool PinCurrentThreadToLastCpu(const PriorityChange& raised) { return PinCurrentThread(raised, 0); }

bool PinCurrentThreadToSecondLastCpu(const PriorityChange& raised) { return PinCurrentThread(raised, 1); }

void KeepThreadsAsStarted() {
  RaisedThreads& r = Raised();
  std::lock_guard lock(r.mutex);
  const std::vector<pid_t> running = ProcessThreads();
  for (const pid_t tid : running) {
    const int policy = sched_getscheduler(tid);
    if (policy >= 0 && IsRealtime(policy) && std::find(r.tids.begin(), r.tids.end(), tid) == r.tids.end()) {
      const sched_param ordinary{};
      sched_setscheduler(tid, SCHED_OTHER | kResetOnFork, &ordinary);
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(tid, sizeof set, &set) != 0) continue;
    const cpu_set_t within = WithinStartProcessors(set);
    if (!CPU_EQUAL(&within, &set)) sched_setaffinity(tid, sizeof within, &within);
  }
  // A thread that ended raised leaves its number to a later thread, which must not pass for it.
  std::erase_if(r.tids, [&](pid_t tid) { return std::find(running.begin(), running.end(), tid) == running.end(); });
}

void NameCurrentThread(const char* name) { pthread_setname_np(pthread_self(), name); }

void DisableCurrentThreadPriorityBoost() {}

}  // namespace platform
