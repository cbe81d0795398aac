#pragma once
// Scheduling of the calling thread: priority, processor and priority boost; and the program's
// threads kept to the policy and processors it gives them.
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
// with a higher nice value. Threads and processes that a raised thread starts begin at the
// ordinary policy and nice value, whatever it runs at.
PriorityChange SetCurrentThreadPriority(ThreadPriority priority);
// Undoes a change on the thread it was made to: the caller's own, or, for a change made to
// another thread, that one.
void UndoThreadPriority(const PriorityChange& change);

// The thread that hands the desktop bus's messages to the UI thread, where the platform has one
// of its own (the tray menu's choices come that way): raised as SetCurrentThreadPriority raises
// the caller. Unchanged where there is none, or none yet. UI thread.
PriorityChange SetUiBusThreadPriority(ThreadPriority priority);

// Pins the calling thread to the highest-numbered processor the program was started with; false
// (and left unpinned) when that set cannot be read.
bool PinCurrentThreadToLastCpu();

// The same on the second-highest-numbered processor (the only one when there is one), leaving the
// highest to the input sender.
bool PinCurrentThreadToSecondLastCpu();

// Puts back every thread of the program that runs at a real-time policy although the program
// did not raise it (the web engine raises some threads of its own, and one of them spinning on a
// lock that an ordinary thread holds keeps that thread off its processor), or that may run on a
// processor the program was not started with (the graphics library's shader-cache thread asks
// for every processor). New threads come at any time, so the UI thread calls this now and then.
void KeepThreadsAsStarted();

// The dynamic priority boost; Linux has none, so this does nothing.
void DisableCurrentThreadPriorityBoost();

}  // namespace platform
