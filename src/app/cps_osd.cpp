/*
 * Keeps a small window on screen with the current click rate, the hotkey and a bar showing the
 * rate as a share of its peak. Update drives it: each call either hides the window or places it,
 * creating it on first need, and then paints it. The shared state ties the steps together, since
 * the painted size feeds the anchoring and the last key lets Paint skip a picture that would look
 * the same.
 */
#include "app/cps_osd.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "app/osd.h"
#include "engine/click_engine.h"
#include "engine/click_stats.h"
#include "model/global_config.h"
#include "model/utf8_cut.h"
#include "platform/display_window.h"
#include "platform/timing.h"

namespace CpsOsd {

State state;

namespace {

constexpr int64_t kTopmostRefreshNs = 1'000'000'000;
constexpr uint32_t kLabelGrey = 0x787878, kHotkeyGrey = 0x969696, kTrackGrey = 0x282828, kIdleFillGrey = 0x5A5A5A;

// Until a painted size is recorded, 110 by 32 stands in for it, so an anchored position can shift
// once the real size is known.
platform::Point Position(int32_t x, int32_t y) {
  const std::optional<MonitorInfo::Rect> monitor = Osd::PickMonitor(g_global_config.cps_osd_monitor_target);
  if (!monitor) return {20, 20};
  const int32_t width = state.painted_width ? state.painted_width : 110;
  const int32_t height = state.painted_height ? state.painted_height : 32;
  return Osd::AnchorPoint(*monitor, x, y, width, height, Osd::OtherNegative::kNearEdge);
}

void Place(platform::Point point) {
  const int64_t now = platform::SteadyNanos();
  if (state.window == 0) {
    state.window = platform::CreateDisplayWindow({point.x, point.y, point.x + 120, point.y + 30});
    if (state.window == 0) return;
    platform::SetDisplayWindowAlpha(state.window, Osd::cps_colors.alpha);
    platform::ShowDisplayWindow(state.window);
    platform::RaiseDisplayWindow(state.window);
    // A new window has no picture yet; zero sizes make Paint draw even if its key is unchanged.
    state.painted_width = state.painted_height = 0;
    return;
  }
  // A window hidden earlier also takes this branch, so it is put back on top even at an unchanged
  // position.
  if (point.x != state.last_position.x || point.y != state.last_position.y ||
      !platform::IsDisplayWindowVisible(state.window)) {
    platform::MoveDisplayWindowTopmost(state.window, point);
    state.last_position = point;
    state.topmost_ns = now;
  } else if (now - state.topmost_ns >= kTopmostRefreshNs) {
    platform::RaiseDisplayWindow(state.window);
    state.topmost_ns = now;
  }
  platform::ShowDisplayWindow(state.window);
}

void Hide() {
  if (state.window != 0) platform::HideDisplayWindow(state.window);
}

}  // namespace

void Update(bool enabled, bool show_always, bool clicker_running, int32_t x, int32_t y) {
  // show_always overrides only the check for the program's own window in front; a pick under way
  // still hides the display.
  if (!enabled || (!show_always && Osd::OwnWindowInFront()) || Osd::PickUnderWay()) return Hide();
  // A full-screen game hides the display while nothing clicks.
  if (!clicker_running && Osd::IsOtherAppFullscreen()) return Hide();
  Place(Position(x, y));
  if (state.window != 0 && platform::IsDisplayWindowVisible(state.window)) Paint(state.window);
}

void Paint(platform::WindowId window) {
  const float cps = g_click_stats.CurrentCps();
  const bool running = ClickEngine::running;
  state.peak = std::max(state.peak, cps);

  char value[48];
  std::snprintf(value, sizeof value, "%.1f", static_cast<double>(cps));
  const std::string hotkey(Utf8::Prefix(Osd::hotkey_text, 31));
  const OsdColors& colors = Osd::cps_colors;
  char key[256];
  std::snprintf(key, sizeof key, "%s|%d|%s|%u|%08lX|%08lX|%08lX", value, running ? 1 : 0, hotkey.c_str(),
                static_cast<unsigned>(colors.alpha), static_cast<unsigned long>(colors.bg),
                static_cast<unsigned long>(colors.accent), static_cast<unsigned long>(colors.text));
  const std::string change_key(Utf8::Prefix(key, 127));
  // Rates are compared as shown: 12.31 and 12.34 both read 12.3 and cause no repaint.
  if ((state.painted_width != 0 || state.painted_height != 0) && change_key == state.last_key) return;
  state.last_key = change_key;

  platform::TextExtent value_size, cps_size, hotkey_size{0, 0};
  if (!platform::MeasureText(Osd::fonts.cps_value, value, &value_size) ||
      !platform::MeasureText(Osd::fonts.cps_small, "cps", &cps_size) ||
      (!hotkey.empty() && !platform::MeasureText(Osd::fonts.cps_small, hotkey, &hotkey_size))) {
    return;
  }

  // 5 and 14 are the gaps before "cps" and before the hotkey. With widths 40, 20 and 50, w is 129:
  // the value spans 14 to 54, "cps" 59 to 79, and the hotkey 93 to 143.
  int32_t w = value_size.width + cps_size.width + 5;
  if (!hotkey.empty()) w += hotkey_size.width + 14;
  w = std::max(w, 96);
  const int32_t h = std::max(value_size.height, hotkey_size.height);
  const int32_t width = w + 28, height = h + 29;
  platform::DisplayPicture picture =
      Osd::BeginPicture(window, width, height, 12, colors, state.painted_width, state.painted_height);
  picture.ops.push_back(Osd::TextOp(14, (h - value_size.height) / 2 + 10, Osd::fonts.cps_value,
                                    running ? colors.accent : colors.text, value));
  picture.ops.push_back(
      Osd::TextOp(value_size.width + 19, (h - cps_size.height) / 2 + 10, Osd::fonts.cps_small, kLabelGrey, "cps"));
  if (!hotkey.empty()) {
    picture.ops.push_back(Osd::TextOp(w + 14 - hotkey_size.width, (h - hotkey_size.height) / 2 + 10,
                                      Osd::fonts.cps_small, kHotkeyGrey, hotkey));
  }
  picture.ops.push_back(Osd::FillOp({14, h + 16, w + 14, h + 19}, kTrackGrey));
  // The threshold keeps the division away from a zero peak. At 6 cps with a peak of 12 and w 96,
  // the fill is 48 pixels long.
  if (state.peak > 0.01f) {
    const float fill = std::clamp(cps / state.peak, 0.0f, 1.0f);
    const auto length = static_cast<int32_t>(fill * static_cast<float>(w));
    if (length > 0)
      picture.ops.push_back(Osd::FillOp({14, h + 16, 14 + length, h + 19}, running ? colors.accent : kIdleFillGrey));
  }
  platform::PaintDisplayWindow(window, picture);
}

void Destroy() {
  if (state.window != 0) platform::DestroyDisplayWindow(state.window);
  state.window = 0;
}

// This drops the window id without closing the window, so Destroy has to come first.
void Reset() { state = State{}; }

}  // namespace CpsOsd
