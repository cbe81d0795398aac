#pragma once
// Scheduling of the calling thread: priority, processor and priority boost; and the program's
// threads kept to the policy and processors it gives them.
#include <cstdint>
#include <vector>

namespace platform {

enum class ThreadPriority { BelowNormal, Normal, AboveNormal, Highest, TimeCritical };

// What a priority change did, so that it can be undone.
struct PriorityChange {
  // ShortSlice: the ordinary policy still, asking for a shorter slice (a timing thread that could
  // be neither raised nor given a lower nice value).
  enum Kind { Unchanged, Realtime, Nice, ShortSlice } kind = Unchanged;
  int previous_policy = 0;
  int previous_priority = 0;  // the real-time priority or the nice value before the change
  int64_t thread = 0;         // the thread changed, where it was not the caller's own; 0: the caller
};

// Raises the calling thread: real-time scheduling where the process may use it, else a lower
// nice value, else, for the timing threads (Highest and TimeCritical), the shortest slice at the
// ordinary policy (kind ShortSlice), else nothing (kind Unchanged). Normal asks for nothing.
// BelowNormal lowers it with a higher nice value. Threads and processes that a raised thread
// starts begin at the ordinary policy and nice value, whatever it runs at.
PriorityChange SetCurrentThreadPriority(ThreadPriority priority);
// Undoes a change on the thread it was made to: the caller's own, or, for a change made to
// another thread, that one.
void UndoThreadPriority(const PriorityChange& change);

// The thread that hands the desktop bus's messages to the UI thread, where the platform has one
// of its own (the tray menu's choices come that way): raised as SetCurrentThreadPriority raises
// the caller. Unchanged where there is none, or none yet. UI thread.
PriorityChange SetUiBusThreadPriority(ThreadPriority priority);

// The processors a timing thread (the click engine, the input sender) runs on. `start`: the
// processors the program was started with, ascending; `from_last`: 0 for the highest of them, 1
// for the one below it (the only one where there is one). A thread that `realtime` put at a
// real-time policy gets that one processor, where nothing of the ordinary policy can run ahead of
// it. A thread that could not be raised so keeps the whole start set, busy or not: pinned, it
// could only wait behind whatever else runs on its processor for as long as that runs, where
// unpinned the kernel takes it to whichever processor of the set is free at each wake. Empty when
// `start` is: the caller leaves the thread as it is.
std::vector<int> TimingThreadProcessors(bool realtime, const std::vector<int>& start, int from_last);

// Pins the calling thread to the highest-numbered processor the program was started with, when
// `raised` put it at a real-time policy (TimingThreadProcessors); true when it is pinned.
bool PinCurrentThreadToLastCpu(const PriorityChange& raised);

// The same on the second-highest-numbered processor (the only one when there is one), leaving the
// highest to the input sender.
bool PinCurrentThreadToSecondLastCpu(const PriorityChange& raised);

// Puts back every thread of the program that runs at a real-time policy although the program
// did not raise it (the web engine raises some threads of its own, and one of them spinning on a
// lock that an ordinary thread holds keeps that thread off its processor), or that may run on a
// processor the program was not started with (the graphics library's shader-cache thread asks
// for every processor). New threads come at any time, so the UI thread calls this now and then.
void KeepThreadsAsStarted();

// Names the calling thread where the system shows thread names (at most 15 characters), so that
// the program's threads can be told apart in the process's figures.
void NameCurrentThread(const char* name);

// The dynamic priority boost; Linux has none, so this does nothing.
void DisableCurrentThreadPriorityBoost();

}  // namespace platform
