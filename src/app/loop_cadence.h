#pragma once
// The main loop's timing decisions, as pure functions of one pass's state.
#include <cstdint>
#include <optional>

namespace LoopCadence {

struct PassState {
  bool running = false;      // the clicker is switched on
  bool clicking = false;     // running, and an output clicks (a toggle is on, or a key held)
  bool seq_running = false;  // some sequence run has not been asked to stop
  bool in_front = false;     // the main window is the foreground window
  bool focused = false;      // in front, shown, not minimised, not in the tray
  bool page_hidden = false;  // the web view stopped drawing: nobody can see the page
  bool cps_display = false;  // the clicks-per-second display is switched on
  bool capturing = false;    // the page waits for a key to bind
};

// How long a pass waits for events: 16 ms while clicking with the window in front, 30 while
// sequences run, 50 while a key is being captured, 100 or 200 while clicking elsewhere (100 with
// the clicks-per-second display on), 50 while the clicker is on with the window in front, 250
// while the window is in front, else 200.
int WaitMs(const PassState& s);

// Out of sight with nothing in a pass due sooner, the loop may wait this long: every key that a
// hotkey reads then wakes it when it goes down or up, by whatever hand or program, and the
// timed auto-save, the schedules and the stale-key sweep stay within it.
inline constexpr int kRestMs = 1000;

// Whether the pass state lets the loop wait kRestMs: the page out of sight, nothing clicking or
// playing, no key capture and no clicks-per-second display (which follows the clicker's state).
bool MayRest(const PassState& s);

// The page's repaint period from the profile's UI frame rate (none: no Store yet).
int64_t UiPeriodMs(std::optional<int32_t> ui_fps);

// Whether the state message is due after `elapsed_ms` since the last one.
bool StateMessageDue(const PassState& s, int64_t elapsed_ms, int64_t ui_period_ms);

// Whether the clicks-per-second display is due.
bool CpsDisplayDue(const PassState& s, int64_t elapsed_ms);

// Whether the hotkey tick is due, `elapsed_ns` after the last one: every 16 ms, but every 48 ms
// while clicking with the window in front, where passes come every 16 ms for the page.
bool HotkeyTickDue(const PassState& s, int64_t elapsed_ns);

// Whether the UI thread runs above the normal priority: while the window is focused, for the
// page, and while the clicker is on or a sequence runs, whatever the window does: a stop chosen in
// the tray menu or the page, and the hotkey tick's keys, reach the clicker and the runs through
// the UI thread, and must not wait behind other programs' work.
bool UiRaised(const PassState& s);

// The timed auto-save interval in milliseconds: the setting in seconds, clamped to 5..3600.
uint64_t AutoSaveIntervalMs(int32_t interval_seconds);

}  // namespace LoopCadence
