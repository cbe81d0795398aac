#include "app/loop_cadence.h"

#include <algorithm>

namespace LoopCadence {

int WaitMs(const PassState& s) {
  // The short wait serves the page's frame rate in front; behind other windows nothing in a pass
  // is due more often than the 16 ms hotkey tick, and a message from the page ends any wait.
  // Out of sight, a pass while clicking has only the clicks-per-second display to serve: a
  // hotkey's press wakes the loop by itself, and each pass asks the display server for the keys.
  if (s.clicking && !s.page_hidden) return s.in_front ? 8 : 16;
  if (s.seq_running) return 30;
  if (s.clicking) return s.cps_display ? 100 : 200;
  // Armed with the page out of sight, nothing in a pass is due sooner than with the clicker off.
  if (s.in_front || (s.running && !s.page_hidden)) return 50;
  return 200;
}

int64_t UiPeriodMs(std::optional<int32_t> ui_fps) {
  if (!ui_fps) return 1000 / 60;
  if (*ui_fps >= 360) return 1000 / 360;
  if (*ui_fps <= 10) return 100;
  return 1000 / *ui_fps;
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

bool HotkeyTickDue(int64_t elapsed_ns) { return elapsed_ns >= 16'000'000; }

uint64_t AutoSaveIntervalMs(int32_t interval_seconds) {
  return static_cast<uint64_t>(std::clamp(interval_seconds, 5, 3600)) * 1000;
}

}  // namespace LoopCadence
