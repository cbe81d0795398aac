#pragma once
// A record of what the program decided about the user's keys and its own input, in the order it
// decided it: the physical edges the hooks saw, the passes of the engine, each click it queued,
// each toggle it switched, each hold it ended, each stop. Off unless the environment variable
// TAVRIN_TRACE names a file, which gets the record when the program ends. Tests judge the
// program's own order from it, apart from what a busy machine or display server delays.
//
// Every entry takes a number from one counter with acquire-release ordering. A thread that
// writes shared state and then notes it, and another that takes a mark and then reads that
// state, are thereby ordered: a mark later than the note sees the write.
#include <cstdint>
#include <string>

namespace InputTrace {

enum class Kind : uint8_t {
  kKeyEdge,   // a: key or button code, b: 1 down / 0 up, c: a mark taken before the hook changed
              // the key's state. A pass whose mark is later than this one sees the change; one
              // that began earlier may too, if it reads the key after c (its readings only
              // follow its mark): of its clicks, only those noted before c were surely decided
              // without it
  kPass,      // an engine pass began; its mark is the one its key readings follow
  kClick,     // a: output index, c: the mark of the pass that decided it
  kToggle,    // a: output index, b: 1 on / 0 off, c: the mark of the pass
  kHoldEnd,   // a: output index: its hold key was seen up and its queued clicks dropped
  kHalt,      // a: the key code: the emergency key stopped the clicker from the hook thread
  kOffReset,  // the engine found the clicker off and released what it held
  kRunInput,  // a sequence run sent input; a: 1 when it pressed or moved, b: records, c: the mark
              // taken before it read its pause and stop flags (0 for releases)
  kRunPause,  // a run was paused (a: 1) or resumed (a: 0) from outside
  kRunStop,   // a run was asked to stop from outside
  kRunStart,  // a run was launched
  kSend,      // the click engine's input was handed to the system (the sender thread, or the engine
              // thread on the direct path); a: button presses among it, b: records, c: the steady
              // nanoseconds at which the system call began
  kSwitch,    // the clicker was switched; a: who (ClickEngine::RunSource), b: 1 on / 0 off
  kSlept,     // the engine or the sender slept in a wait; a: the microseconds it meant to, b: the
              // wait (0 the engine's to its deadline, 1 the engine's before a click, to spin the
              // rest, 2 the sender's spacing, 3 the sender's idle wait); c: the steady nanoseconds
              // at which it began (the entry's own time is when it woke)
  kWaited,    // the sender held its next batch until the system said it took the last; a: the
              // microseconds it waited, c: the steady nanoseconds at which the wait began
};

// Switched on when path is not empty; the record is written there by Finish. Call before the
// threads that note start; a later Start (after Finish) begins a new record.
void Start(const std::string& path);
bool On();

// A number later than every note made before it.
uint64_t Mark();
void Note(Kind kind, uint32_t a = 0, uint32_t b = 0, uint64_t c = 0);

// The engine thread's current pass: BeginPass notes it, and the clicks and toggles noted after
// carry its mark.
void BeginPass();
uint64_t PassMark();

// Writes the record ("mark nanoseconds kind a b c" per line, kinds by name) and switches off.
void Finish();

}  // namespace InputTrace
