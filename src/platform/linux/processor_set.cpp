#include "platform/linux/processor_set.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

const cpu_set_t& StartProcessors() {
  static const cpu_set_t start = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The process's first thread, whichever thread asks: the others may have been pinned.
    if (syscall(SYS_sched_getaffinity, getpid(), sizeof set, &set) <= 0) {
      for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) CPU_SET(cpu, &set);
    }
    return set;
  }();
  return start;
}

cpu_set_t WithinStartProcessors(const cpu_set_t& wanted) {
  cpu_set_t within;
  CPU_AND(&within, &wanted, &StartProcessors());
  if (CPU_COUNT(&within) == 0) within = StartProcessors();
  return within;
}

}  // namespace platform
