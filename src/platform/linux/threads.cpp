#include "platform/threads.h"

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace platform {
namespace {

struct Level {
  int realtime;  // SCHED_FIFO priority
  int nice;      // the fallback
};

Level LevelOf(ThreadPriority p) {
  switch (p) {
    case ThreadPriority::AboveNormal: return {2, -5};
    case ThreadPriority::Highest: return {10, -10};
    case ThreadPriority::TimeCritical: return {50, -20};
    case ThreadPriority::Normal: break;
  }
  return {0, 0};
}

}  // namespace

PriorityChange SetCurrentThreadPriority(ThreadPriority priority) {
  PriorityChange change;
  if (priority == ThreadPriority::Normal) return change;
  const Level level = LevelOf(priority);
  sched_param old_param{};
  int old_policy = SCHED_OTHER;
  pthread_getschedparam(pthread_self(), &old_policy, &old_param);
  sched_param param{};
  param.sched_priority = level.realtime;
  if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0) {
    change.kind = PriorityChange::Realtime;
    change.previous_policy = old_policy;
    change.previous_priority = old_param.sched_priority;
    return change;
  }
  // Without the right to real-time scheduling, a lower nice value of this thread alone.
  const id_t tid = static_cast<id_t>(gettid());
  errno = 0;
  const int old_nice = getpriority(PRIO_PROCESS, tid);
  if (errno == 0 && old_nice > level.nice && setpriority(PRIO_PROCESS, tid, level.nice) == 0) {
    change.kind = PriorityChange::Nice;
    change.previous_priority = old_nice;
  }
  return change;
}

void UndoThreadPriority(const PriorityChange& change) {
  if (change.kind == PriorityChange::Realtime) {
    sched_param param{};
    param.sched_priority = change.previous_priority;
    pthread_setschedparam(pthread_self(), change.previous_policy, &param);
  } else if (change.kind == PriorityChange::Nice) {
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), change.previous_priority);
  }
}

bool PinCurrentThreadToLastCpu() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
  for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    return sched_setaffinity(0, sizeof one, &one) == 0;
  }
  return false;
}

bool PinCurrentThreadToSecondLastCpu() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
  int chosen = -1, seen = 0;
  for (int cpu = CPU_SETSIZE - 1; cpu >= 0 && seen < 2; --cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    chosen = cpu;
    ++seen;
  }
  if (chosen < 0) return false;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(chosen, &one);
  return sched_setaffinity(0, sizeof one, &one) == 0;
}

void DisableCurrentThreadPriorityBoost() {}

}  // namespace platform
