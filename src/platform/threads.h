#pragma once
// Scheduling of the calling thread: priority, processor and priority boost.
#include <cstdint>

namespace platform {

enum class ThreadPriority { BelowNormal, Normal, AboveNormal, Highest, TimeCritical };

// What a priority change did, so that it can be undone.
struct PriorityChange {
  enum Kind { Unchanged, Realtime, Nice } kind = Unchanged;
  int previous_policy = 0;
  int previous_priority = 0;  // the real-time priority or the nice value before the change
  int64_t thread = 0;         // the thread changed, where it was not the caller's own; 0: the caller
};

// Raises the calling thread: real-time scheduling where the process may use it, else a lower
// nice value, else nothing (kind Unchanged). Normal asks for nothing. BelowNormal lowers it
// with a higher nice value.
PriorityChange SetCurrentThreadPriority(ThreadPriority priority);
// Undoes a change on the thread it was made to: the caller's own, or, for a change made to
// another thread, that one.
void UndoThreadPriority(const PriorityChange& change);

// The thread that hands the desktop bus's messages to the UI thread, where the platform has one
// of its own (the tray menu's choices come that way): raised as SetCurrentThreadPriority raises
// the caller. Unchanged where there is none, or none yet. UI thread.
PriorityChange SetUiBusThreadPriority(ThreadPriority priority);

// Pins the calling thread to the highest-numbered processor it may run on; false (and left
// unpinned) when the mask cannot be read.
bool PinCurrentThreadToLastCpu();

// Pins the calling thread to the second-highest-numbered processor it may run on (the only one
// when there is one), leaving the highest to the input sender; false when the mask cannot be read.
bool PinCurrentThreadToSecondLastCpu();

// The dynamic priority boost; Linux has none, so this does nothing.
void DisableCurrentThreadPriorityBoost();

}  // namespace platform
