#include "platform/cpu.h"

#include <cpuid.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/perf_event.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#include <x86intrin.h>

namespace platform {
namespace {

__extension__ typedef unsigned __int128 Wide;

int64_t Nanos(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// The kernel converts counter ticks to nanoseconds for its own clock and publishes the factors
// in the first page of a perf event's mapping, when the counter is what its clock runs on.
int64_t KernelTscRate() {
  perf_event_attr attr{};
  attr.size = sizeof attr;
  attr.type = PERF_TYPE_SOFTWARE;
  attr.config = PERF_COUNT_SW_DUMMY;
  attr.disabled = 1;
  attr.exclude_kernel = 1;
  attr.exclude_hv = 1;
  const int fd = static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, PERF_FLAG_FD_CLOEXEC));
  if (fd < 0) return 0;
  const long page_size = sysconf(_SC_PAGESIZE);
  void* map = mmap(nullptr, static_cast<size_t>(page_size), PROT_READ, MAP_SHARED, fd, 0);
  close(fd);
  if (map == MAP_FAILED) return 0;
  const auto* page = static_cast<const perf_event_mmap_page*>(map);
  int64_t rate = 0;
  if (page->cap_user_time && page->time_mult != 0 && page->time_shift < 64) {
    // ns = ticks * mult >> shift, so ticks per second = 10^9 << shift / mult.
    rate = static_cast<int64_t>((static_cast<Wide>(1'000'000'000) << page->time_shift) / page->time_mult);
  }
  munmap(map, static_cast<size_t>(page_size));
  return rate;
}

// Whether the kernel's clock runs on the time-stamp counter. Only then does a perf event's page
// carry the counter's rate; on another clock source (a virtual machine's paravirtual clock, say)
// opening the event costs milliseconds on a busy machine to learn nothing.
bool ClockRunsOnTsc() {
  const int fd = open("/sys/devices/system/clocksource/clocksource0/current_clocksource", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;  // cannot tell: ask the perf event
  char text[32] = {};
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  return n < 3 || (text[0] == 't' && text[1] == 's' && text[2] == 'c' && (n == 3 || text[3] == '\n'));
}

// One reading of the raw monotonic clock with the counter read just before and after it; the
// narrowest of a few tries places the clock's reading best on the counter.
struct Pair {
  uint64_t tsc;
  int64_t ns;
};

Pair ReadPair() {
  Pair best{0, 0};
  uint64_t best_width = UINT64_MAX;
  for (int i = 0; i < 5; ++i) {
    unsigned aux = 0;
    const uint64_t before = __rdtscp(&aux);
    const int64_t ns = Nanos(CLOCK_MONOTONIC_RAW);
    const uint64_t after = __rdtscp(&aux);
    if (after - before < best_width) {
      best_width = after - before;
      best = {before + (after - before) / 2, ns};
    }
  }
  return best;
}

// The raw clock counts nanoseconds without the time service's corrections, so 20 ms of it place
// the rate within a few parts per million.
int64_t MeasuredTscRate() {
  const Pair start = ReadPair();
  timespec wait{0, 20'000'000};
  while (clock_nanosleep(CLOCK_MONOTONIC, 0, &wait, &wait) == EINTR) {
  }
  const Pair end = ReadPair();
  if (end.ns <= start.ns || end.tsc <= start.tsc) return 0;
  return static_cast<int64_t>(static_cast<Wide>(end.tsc - start.tsc) * 1'000'000'000 /
                              static_cast<uint64_t>(end.ns - start.ns));
}

}  // namespace

CpuidRegs Cpuid(uint32_t leaf) {
  CpuidRegs r;
  __cpuid_count(leaf, 0, r.eax, r.ebx, r.ecx, r.edx);
  return r;
}

uint64_t ReadTsc() { return __rdtsc(); }

uint64_t ReadTscSerialised() {
  unsigned aux = 0;
  const uint64_t t = __rdtscp(&aux);
  _mm_lfence();
  return t;
}

int64_t PerformanceCounter() { return Nanos(CLOCK_MONOTONIC); }

int64_t PerformanceFrequency() { return 1'000'000'000; }

int64_t SystemTscRate() {
  if (ClockRunsOnTsc()) {
    if (const int64_t rate = KernelTscRate(); rate > 0) return rate;
  }
  return MeasuredTscRate();
}

void CpuPause() { _mm_pause(); }

}  // namespace platform
