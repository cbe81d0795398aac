#include "platform/threads.h"

#include <dirent.h>
#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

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
    case ThreadPriority::BelowNormal: return {0, 5};
    case ThreadPriority::Normal: break;
  }
  return {0, 0};
}

// GLib delivers every message of the process's bus connections on one thread of its own, named
// "gdbus", and hands the tray menu's choices from there to the UI thread's main loop. 0 while
// there is none.
pid_t BusThread() {
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return 0;
  pid_t found = 0;
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string name;
    if (std::getline(comm, name) && name == "gdbus") {
      found = static_cast<pid_t>(std::atoi(entry->d_name));
      break;
    }
  }
  closedir(tasks);
  return found;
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
  errno = 0;
  const int old_nice = getpriority(PRIO_PROCESS, tid);
  if (errno == 0 && old_nice > level.nice && setpriority(PRIO_PROCESS, tid, level.nice) == 0) {
    change.kind = PriorityChange::Nice;
    change.previous_priority = old_nice;
  }
  return change;
}

PriorityChange SetUiBusThreadPriority(ThreadPriority priority) {
  PriorityChange change;
  const pid_t bus = BusThread();
  if (priority == ThreadPriority::Normal || priority == ThreadPriority::BelowNormal || bus == 0) return change;
  const Level level = LevelOf(priority);
  const int old_policy = sched_getscheduler(bus);
  sched_param old_param{};
  if (old_policy < 0 || sched_getparam(bus, &old_param) != 0) return change;
  change.thread = bus;
  sched_param param{};
  param.sched_priority = level.realtime;
  if (old_policy == SCHED_OTHER && sched_setscheduler(bus, SCHED_FIFO, &param) == 0) {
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
      sched_setscheduler(tid, change.previous_policy, &param);
    } else if (change.kind == PriorityChange::Nice) {
      setpriority(PRIO_PROCESS, static_cast<id_t>(tid), change.previous_priority);
    }
    return;
  }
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
