#pragma once
// Other programs' processes: listing, their executable names, waiting for their end, ending them.
// A process is named by its id together with its start time, so that an id the system has
// handed to a new process since it was listed is never mistaken for the one that was meant.
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The ids of the running processes, in ascending order; empty when they cannot be listed.
std::vector<uint32_t> ListProcessIds();

// The base name of the process's executable file as the system gives it ("firefox-esr");
// empty when the process is gone or may not be inspected.
std::string ProcessImageName(uint32_t pid);

// When the process started, in the system's own units (0 when the process is gone). Two
// processes that had the same id at different times have different start times.
uint64_t ProcessStartTime(uint32_t pid);

// Ends the process at once; it cannot catch or refuse it. Does nothing and returns false when
// pid no longer belongs to the process that started at start_time.
bool KillProcess(uint32_t pid, uint64_t start_time);

// Waits at most ms for the process to end. True when it has ended (or the id now names
// another process); false when it still runs after ms or cannot be watched.
bool WaitForProcessExit(uint32_t pid, uint64_t start_time, uint32_t ms);

}  // namespace platform
