#pragma once
// Other programs' processes: listing, their executable names, waiting for their end, ending them.
// A process is named by its id together with its start time, so that an id the system has
// handed to a new process since it was listed is never mistaken for the one that was meant.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/desktop.h"

namespace platform {

// The ids of the running processes, in ascending order; empty when they cannot be listed.
std::vector<uint32_t> ListProcessIds();

// The file name of a process's executable (no folder), as the system spells it; empty when the
// process is gone or may not be inspected. For a Windows-compatibility loader it is the program
// the loader runs (see ImageNameFromProc).
std::string ProcessImageName(uint32_t pid);

// The executable name from what the system reports of a process: the base name of its image
// path, except that for a Windows-compatibility loader (wine, wine64, wine-preloader,
// wine64-preloader) it is the base name, after the last \ or /, of the first argument, which
// names the program the loader runs. `cmdline` is the NUL-separated argument list.
std::string ImageNameFromProc(const std::string& exe_path, const std::string& cmdline);

// When the process started, in the system's own units (0 when the process is gone). Two
// processes that had the same id at different times have different start times.
uint64_t ProcessStartTime(uint32_t pid);

// Ends the process at once; it cannot catch or refuse it. Does nothing and returns false when
// pid no longer belongs to the process that started at start_time.
bool KillProcess(uint32_t pid, uint64_t start_time);

// Waits at most ms for the process to end. True when it has ended (or the id now names
// another process); false when it still runs after ms. A process that cannot be waited on is
// looked at every few milliseconds instead: the call never returns false before ms have passed.
bool WaitForProcessExit(uint32_t pid, uint64_t start_time, uint32_t ms);

}  // namespace platform
