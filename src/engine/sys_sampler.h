#pragma once
// The system figures that the page's System card shows: the CPU load of this process and every
// process it started (the web view's processes among them), the machine's memory, this
// process's working set and the processor and graphics temperatures. One background thread
// measures them every 2 s (5 s while the main window is not in front) and reads temperatures
// every fifth (fifteenth) round; the state message reads the figures without a lock. While the
// page is hidden nobody reads them, and the thread sleeps until the page is shown again.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace SysSampler {

// Written by the sampler thread only, read whole by any thread.
struct Results {
  std::atomic<float> cpuPct{0.0f};      // the process tree's share of all processors, 0 to 100
  std::atomic<float> ramUsedMB{0.0f};   // physical memory in use (total minus available), MiB
  std::atomic<float> ramTotalMB{0.0f};  // physical memory in total, MiB
  std::atomic<float> procMemMB{0.0f};   // this process's working set, MiB
  std::atomic<float> cpuTempC{-1000.0f};
  std::atomic<float> gpuTempC{-1000.0f};  // -1000 = not available, for both temperatures
};
extern Results results;

// The UI thread stops the sampler at shutdown and tells it whether the main window is in front
// (it samples less often behind) and whether the page is hidden (it does not sample then, and
// takes a round as soon as the page is shown again); the sampler thread sets busy for the length
// of a temperature round, which shutdown waits out.
void Stop();
void SetFocused(bool in_front);
void SetPageHidden(bool hidden);
extern std::atomic<bool> busy;

// Starts the sampler thread, detached. Meant for a once-only call: every call starts a thread.
void StartOnce();
void ThreadMain();

// The sampler thread's wait before its next round: `period` of real time, or while the page is
// hidden until it is shown again. False when the sampler is stopped meanwhile.
bool WaitForRound(std::chrono::milliseconds period);

// CPU times in 100 ns units: this process's own, its descendants' together, and the steady
// clock's reading when they were taken.
struct CpuTimes {
  uint64_t own = 0, tree = 0, now = 0;
};

// The user and system time of every descendant of the process (not of the process itself); 0
// when the processes cannot be listed.
uint64_t ProcessTreeCpuTime(const std::string& proc_root, uint32_t pid);

// One round's figures from the files under proc_root: the CPU load against previous (which then
// holds the new times) and the memory figures. False, with no figure changed, when this
// process's own CPU time cannot be read.
bool SampleFigures(const std::string& proc_root, uint32_t pid, uint32_t processors, CpuTimes& previous);

// The temperature round: both temperatures, with busy set while it runs.
void TemperatureRound(const std::string& sys_root);

// The rounds between two temperature rounds: every 5th round in front, every 15th otherwise.
// Advances the counter and says whether this round reads temperatures.
bool TemperatureRoundDue(int32_t& round, bool in_front);

// Back to the start values (for tests; the thread must not run).
void Reset();

}  // namespace SysSampler
