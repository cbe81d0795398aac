#pragma once
// How a thread that times clicks waits for its deadline: the one rule that the engine's wait for
// its next click, the sender's spacing wait and the precise wait all ask, so that a busy machine
// or a lagging display server makes each of them do the same thing.
#include <cstdint>

namespace Pacing {

// What a wait knows when it looks.
struct WaitLook {
  int64_t remaining_ns = 0;  // to the deadline; 0 or less once it is reached
  // How early a sleep before the deadline ends, to spin the rest: how late such sleeps wake.
  int64_t margin_ns = 0;
  // Other work fills this program's processors (platform::ProcessorsBusy).
  bool processors_busy = false;
  // The display server has not yet been handed, or has not yet taken, what went before.
  bool server_behind = false;
};

// What the wait does next; after a sleep or a spin it looks again.
struct WaitStep {
  enum Kind {
    kDone,           // go now
    kSpin,           // a few processor pauses
    kSleepThenSpin,  // sleep `sleep_ns`, a margin before the deadline, then spin the rest
    kSleep,          // sleep `sleep_ns`, to the deadline
  };
  Kind kind = kDone;
  int64_t sleep_ns = 0;
};

// A sleep shorter than this past the margin is not worth the wake-up: the wait spins instead.
inline constexpr int64_t kLeastSleepNs = 100'000;

// Whether a wait may spin at all. A spin at the raised priorities of the timing threads takes a
// processor from the work that fills them (the game the user clicks in, the display server), and
// while the server has not taken the last click the next one leaves behind it whatever the wait
// does, so spinning would only keep the server from the processor it needs to catch up.
bool MaySpin(bool processors_busy, bool server_behind);

// Clicks closer together than this are grouped: a wake-up of the engine for every click would
// cost more than the clicks themselves (a sleep and a wake-up take tens of microseconds of a
// processor in a virtual machine), and a sleep of such an interval wakes later than the next
// click is due, which restarts the schedule and loses the click. Over 4,000 clicks a second.
inline constexpr int64_t kGroupBelowNs = 250'000;
// How far ahead of its time a click of a group may leave: on each wake-up the engine fires every
// click due within this span, and the sender hands them on in one write. Half the millisecond in
// which the display server stamps its events, so no program that reads them can tell. The engine
// wakes half a span before the next click is due, so each wake-up sends the clicks of at least
// half a span (at least one click: the grouped intervals are shorter than that).
inline constexpr int64_t kGroupSpanNs = 500'000;
static_assert(kGroupBelowNs <= kGroupSpanNs / 2);

// How far ahead of its time a click `interval_ns` after the last may leave: kGroupSpanNs for a
// grouped interval, 0 for one that a wait keeps (or none known).
int64_t GroupAheadNs(int64_t interval_ns);

// The next step of a wait. One that may spin sleeps until a margin before its deadline and spins
// the rest. One that may not sleeps to its deadline, however little is left: the deadline stays
// where it was, so a late wake-up is not carried on, and nothing leaves before its time. (Going
// at once instead would not do for the engine, whose click is not due before its time: its next
// look would find the click not due and go at once again, a spin at its raised priority.)
WaitStep PlanWait(const WaitLook& look);

}  // namespace Pacing
