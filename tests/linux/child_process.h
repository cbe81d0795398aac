#pragma once
// Processes that an integration test starts (the program, a window manager) and ends.
#include <sys/types.h>

#include <string>
#include <vector>

namespace testing_support {

// Starts argv[0] from PATH with the test's environment; the child dies with the test.
pid_t Spawn(const std::vector<std::string>& argv);
// The exit status (128 + the signal for a killed one), or -1 when the process has not ended
// within timeout_ms (it is then killed).
int WaitExit(pid_t pid, int timeout_ms);
// SIGTERM, then SIGKILL when it has not ended within 5 s; nothing for pid <= 0.
void StopProcess(pid_t pid);

}  // namespace testing_support
