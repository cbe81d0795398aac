#include "app/loop_cadence.h"

#include <algorithm>

#include "model/setting_limits.h"

namespace LoopCadence {

int WaitMs(const PassState& s) {
  // Clicking with the window in front, a pass is due for the state message at the page's frame
  // rate (at most one per 16 ms), and nothing sooner. A message from the page, posted work and
  // the window's own events (its coming to the front among them) end any wait.
  // Behind other windows or out of sight, a pass while clicking has only the clicks-per-second
  // display to serve (the page's message is due every 500 ms): a hotkey's press wakes the loop by
  // itself, and each pass asks the display server for the keys.
  const bool shown_in_front = s.focused && !s.page_hidden;
  if (s.clicking && shown_in_front) return 16;
  if (s.seq_running) return 30;
  // A key capture reads the keys on each pass: a short tap must not fall between two.
  if (s.capturing) return 50;
  if (s.clicking) return s.cps_display ? 100 : 200;
  // Armed in front, the state message is due every 33 ms or at the page's frame rate; armed
  // anywhere else, nothing in a pass is due sooner than with the clicker off.
  if (s.running && shown_in_front) return 50;
  // Idle in front, nothing in a pass is due sooner than the 250 ms block; the state message (due
  // every 200 ms, and posted only when it changed) goes with it. A key that a hotkey uses wakes
  // the loop when the user presses it; one that another program holds is seen within the wait,
  // as behind other windows.
  if (s.in_front) return 250;
  return 200;
}

bool MayRest(const PassState& s) {
  return s.page_hidden && !s.clicking && !s.seq_running && !s.capturing && !s.cps_display;
}

int64_t UiPeriodMs(std::optional<int32_t> ui_fps) {
  if (!ui_fps) return 1000 / 60;
  constexpr const SettingLimits::Range& frame_rates = SettingLimits::Setting("ui_fps").reader;
  return 1000 / SettingLimits::Clamp(*ui_fps, frame_rates);
}

bool StateMessageDue(const PassState& s, int64_t elapsed_ms, int64_t ui_period_ms) {
  if (!s.focused) return elapsed_ms >= 500;
  if (s.clicking) return elapsed_ms >= std::max<int64_t>(16, ui_period_ms);
  if (s.seq_running) return elapsed_ms >= std::max<int64_t>(30, ui_period_ms);
  if (s.running) return elapsed_ms >= std::max<int64_t>(33, ui_period_ms);
  return elapsed_ms >= 200;
}

bool CpsDisplayDue(const PassState& s, int64_t elapsed_ms) {
  return elapsed_ms >= (s.clicking || s.seq_running ? 100 : 500);
}

bool HotkeyTickDue(const PassState& s, int64_t elapsed_ns) {
  // Each tick asks the display server for the keys, which only a key held by another program
  // needs: the hooks latch every press the user makes and wake the loop for a hotkey's key. While
  // clicking with the window in front a pass comes every 16 ms for the state message; the tick
  // goes with every third of them. A key capture and a running sequence (whose hotkeys may stop it
  // on release) keep the 16 ms.
  const bool page_pace = s.clicking && s.focused && !s.page_hidden && !s.capturing && !s.seq_running;
  return elapsed_ns >= (page_pace ? 48'000'000 : 16'000'000);
}

bool UiRaised(const PassState& s) { return s.focused || s.running || s.seq_running; }

uint64_t AutoSaveIntervalMs(int32_t interval_seconds) {
  constexpr const SettingLimits::Range& intervals = SettingLimits::Setting("auto_save_interval").reader;
  return static_cast<uint64_t>(SettingLimits::Clamp(interval_seconds, intervals)) * 1000;
}

}  // namespace LoopCadence
