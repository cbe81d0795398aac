#pragma once
// What the system reports about its processes, its memory and its processors. Every reader takes
// the folder that stands for /proc, so that tests can point it at a fixture folder; the program
// passes kProcRoot.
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

// The one-minute load average and the tasks ready to run (the reader among them), from the text
// of /proc/loadavg: "<1 min> <5 min> <15 min> <ready>/<all> <last pid>". False when the text
// does not start that way.
struct LoadFigures {
  double one_minute = 0;
  uint32_t ready = 0;
};
bool ParseLoadAverage(std::string_view text, LoadFigures* figures);

// The number of processors online; 1 when the system reports none.
uint32_t ProcessorCount();

}  // namespace platform
