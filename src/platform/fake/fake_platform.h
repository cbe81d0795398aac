#pragma once
// The simulated desktop that unit tests drive and inspect in place of the real system.
// Every setter takes effect at once for every thread; Reset() returns to the start state.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/screen.h"
#include "platform/timing.h"

namespace platform::fake {

// Back to the start state: one 1920x1080 primary monitor "DP-1", the clocks at their start
// values, the folders under the test's data folder.
void Reset();

// Folders. The data folder starts as TAVRIN_DATA_DIR (or a fresh temporary folder when unset);
// the others start as subfolders of it ("tmp", "config", "runtime", "state", "share").
struct Folders {
  std::string data, local_data_root, temp, config, runtime, state;
};
Folders& FolderPaths();

// Monitors reported by ListMonitors, and the error code it reports (0 for none).
void SetMonitors(std::vector<Monitor> monitors, int error = 0);

// Clocks. Local time and the wall clock are set together; the steady clock and the tick count
// only move when a test advances them.
void SetLocalTime(const LocalTime& time, int64_t epoch_seconds);
void AdvanceNanos(int64_t nanos);

}  // namespace platform::fake
