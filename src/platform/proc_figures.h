#pragma once
// What the system reports about its processes, its memory and its processors. Every reader takes
// the folder that stands for /proc, so that tests can point it at a fixture folder; the program
// passes kProcRoot.
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

inline constexpr const char* kProcRoot = "/proc";

// The machine's memory in bytes (meminfo's MemTotal, MemAvailable and Committed_AS); ok is false
// when the file or its MemTotal cannot be read. A missing line reads as 0.
struct MachineMemory {
  bool ok = false;
  uint64_t total = 0, available = 0, committed = 0;
};
MachineMemory ReadMachineMemory(const std::string& proc_root);

// One process's memory in bytes from its status file: the working set is VmRSS, the commit
// RssAnon + VmSwap. ok is false when the status file cannot be read.
struct ProcessMemory {
  bool ok = false;
  uint64_t working_set = 0, commit = 0;
};
ProcessMemory ReadProcessMemory(const std::string& proc_root, uint32_t pid);

// The user plus system CPU time of one process (its threads included, its children not), in
// units of 100 ns. False when the process is gone or its stat file cannot be read.
bool ReadProcessCpuTime(const std::string& proc_root, uint32_t pid, uint64_t* time_100ns);

// Every process with the id of its parent, in the order the folder lists them.
struct ProcessParent {
  uint32_t pid = 0, parent = 0;
};
std::vector<ProcessParent> ListProcessParents(const std::string& proc_root);
// The direct children of one process, from its threads' own lists, without reading every
// process. Nothing when the system keeps no such lists (then ListProcessParents answers).
std::optional<std::vector<uint32_t>> ListChildren(const std::string& proc_root, uint32_t pid);

// The time all processors spent busy since the system started (stat's first line without its
// idle and iowait columns), in units of 100 ns. False when it cannot be read.
bool ReadSystemBusyTime(const std::string& proc_root, uint64_t* time_100ns);

// The number of open file descriptors of a process (the entries of its fd folder); 0 when they
// cannot be listed.
uint32_t CountOpenHandles(const std::string& proc_root, uint32_t pid);

// The file name of the executable that a process runs (its exe link without the folder); empty
// when it cannot be read.
std::string ProcessExeBaseName(const std::string& proc_root, uint32_t pid);

// The time a set of processors spent, summed over the per-processor lines ("cpu0 ...") of the
// text of /proc/stat, in the file's own units (clock ticks). Busy is user, nice, system, irq and
// softirq time (guest time is inside user); idle is idle and iowait. Steal, the time a virtual
// machine's host kept a processor from it, is neither: it says nothing of this system's work.
// Only lines of processors in the set count, and only whole lines (a text cut short ends at its
// last newline). False when no line of the set was found.
inline constexpr size_t kMaxProcessors = 1024;
using ProcessorSet = std::bitset<kMaxProcessors>;
struct ProcessorTimes {
  uint64_t busy = 0, idle = 0;
  uint32_t processors = 0;  // the lines summed
};
bool SumProcessorTimes(std::string_view stat_text, const ProcessorSet& set, ProcessorTimes* times);

// Whether other work fills the processors a program may run on, from two readings of their
// times (`before`, `after`, the same set) and the program's own busy time between them, all in
// the same units: the processors were hardly ever idle, and a fair part of their time went to
// work other than the program's. Such work would run whenever the program does not: a wait the
// program spins takes a processor from it. A program that keeps its processors busy by itself
// does not make them busy; an idle processor, whatever the rest of the machine does, is not.
bool OtherWorkFills(const ProcessorTimes& before, const ProcessorTimes& after, uint64_t own_busy);

// The number of processors online; 1 when the system reports none.
uint32_t ProcessorCount();

}  // namespace platform
