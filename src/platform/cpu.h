#pragma once
// The processor's time-stamp counter and CPUID, and the system's performance counter.
#include <cstdint>

namespace platform {

struct CpuidRegs {
  uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

// CPUID of a leaf (sub-leaf 0). All zero where the processor has no such instruction.
CpuidRegs Cpuid(uint32_t leaf);

// The time-stamp counter: a plain read, and a read that waits for every earlier instruction
// followed by a load fence (for measuring).
uint64_t ReadTsc();
uint64_t ReadTscSerialised();

// The performance counter and its ticks per second (CLOCK_MONOTONIC at 1 GHz on Linux).
// The frequency is 0 when the system cannot report one.
int64_t PerformanceCounter();
int64_t PerformanceFrequency();

// The time-stamp counter's rate in ticks per second as the operating system knows it, or as a
// short measurement against its finest clock finds it; 0 when neither can say. Takes at most a
// few tens of milliseconds.
int64_t SystemTscRate();

// One pause instruction: the polite way to spin.
void CpuPause();

}  // namespace platform
