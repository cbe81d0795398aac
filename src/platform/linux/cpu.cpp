#include "platform/cpu.h"

#include <cpuid.h>
#include <time.h>
#include <x86intrin.h>

namespace platform {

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

int64_t PerformanceCounter() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

int64_t PerformanceFrequency() { return 1'000'000'000; }

void CpuPause() { _mm_pause(); }

}  // namespace platform
