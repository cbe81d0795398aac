#pragma once
// The memory this process uses, and another process's memory handed back to the system.
#include <cstdint>
#include <string>

namespace platform {

// The process's resident memory (its working set) in bytes; -1 when it cannot be read.
int64_t WorkingSetBytes();

// Asks the system to page out the memory of process pid (its working set emptied as far as the
// system can: pages that need swap stay where there is none). False, with why in a few words,
// when the system refused or has no such call (not our process to touch, no such process, a
// kernel without it).
bool TrimProcessMemory(uint32_t pid, std::string* why);

}  // namespace platform
