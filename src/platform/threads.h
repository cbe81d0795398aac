#pragma once
// Scheduling of the calling thread: priority, processor and priority boost.
#include <cstdint>

namespace platform {

enum class ThreadPriority { Normal, AboveNormal, Highest, TimeCritical };

// What a priority change did, so that it can be undone.
struct PriorityChange {
  enum Kind { Unchanged, Realtime, Nice } kind = Unchanged;
  int previous_policy = 0;
  int previous_priority = 0;  // the real-time priority or the nice value before the change
};

// Raises the calling thread: real-time scheduling where the process may use it, else a lower
// nice value, else nothing (kind Unchanged). Normal asks for nothing.
PriorityChange SetCurrentThreadPriority(ThreadPriority priority);
void UndoThreadPriority(const PriorityChange& change);

// Pins the calling thread to the highest-numbered processor it may run on; false (and left
// unpinned) when the mask cannot be read.
bool PinCurrentThreadToLastCpu();

// Pins the calling thread to the second-highest-numbered processor it may run on (the only one
// when there is one), leaving the highest to the input sender; false when the mask cannot be read.
bool PinCurrentThreadToSecondLastCpu();

// The dynamic priority boost; Linux has none, so this does nothing.
void DisableCurrentThreadPriorityBoost();

}  // namespace platform
