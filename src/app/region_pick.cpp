/*
 * Runs one rectangle pick at a time on an overlay window. Start clears the shared state, shows the
 * overlay with WndProc as its input handler and keeps the caller's callback. WndProc turns input
 * into changes of g_region_pick and redraws through SceneOf until the pick is done; Finish then
 * closes the overlay and reports the outcome.
 */
#include "app/region_pick.h"

#include <algorithm>
#include <utility>

RegionPickState g_region_pick;

namespace RegionPick {
namespace {

platform::WindowId s_overlay = 0;
std::function<void(const WebView2Bridge::RegionPickOutcome&)> s_done;

constexpr uint32_t kEscape = 27;

// The outcome is copied, the handle cleared and the callback moved out before the callback runs,
// so it may call Start for another pick at once without losing anything.
void Finish() {
  platform::CloseOverlay(s_overlay);
  s_overlay = 0;
  const WebView2Bridge::RegionPickOutcome outcome{g_region_pick.start_x, g_region_pick.start_y, g_region_pick.end_x,
                                                  g_region_pick.end_y, g_region_pick.cancelled};
  if (auto done = std::exchange(s_done, nullptr)) done(outcome);
}

}  // namespace

platform::OverlayScene SceneOf(const RegionPickState& state) {
  platform::OverlayScene scene;
  scene.veil_rgb = kVeilRgb;
  scene.alpha = kAlpha;
  scene.fill_rgb = kFillRgb;
  scene.outline_rgb = kOutlineRgb;
  scene.outline_width = kOutlineWidth;
  scene.guidance = kGuidance;
  if (state.dragging || state.done) {
    scene.has_selection = true;
    // A drag may go up or left: from 300,200 to 100,250 gives left 100, top 200, right 300, bottom
    // 250.
    scene.selection = {std::min(state.start_x, state.end_x), std::min(state.start_y, state.end_y),
                       std::max(state.start_x, state.end_x), std::max(state.start_y, state.end_y)};
  }
  return scene;
}

void WndProc(const platform::OverlayEvent& event) {
  using Kind = platform::OverlayEvent::Kind;
  RegionPickState& s = g_region_pick;
  // An event that arrives after the end must not run Finish a second time.
  if (s.done) return;
  switch (event.kind) {
    case Kind::kPress:
      if (event.button == 1) {
        s.start_x = s.end_x = event.x;
        s.start_y = s.end_y = event.y;
        s.dragging = true;
      } else if (event.button == 3) {
        s.done = s.cancelled = true;
      }
      break;
    case Kind::kMotion:
      if (!s.dragging) return;
      s.end_x = event.x;
      s.end_y = event.y;
      break;
    case Kind::kRelease:
      if (event.button != 1 || !s.dragging) return;
      s.dragging = false;
      s.done = true;
      s.end_x = event.x;
      s.end_y = event.y;
      break;
    case Kind::kKeyPress:
      if (event.vk != kEscape) return;
      s.done = s.cancelled = true;
      break;
  }
  if (s.done) {
    Finish();
  } else {
    platform::SetOverlayScene(s_overlay, SceneOf(s));
  }
}

bool IsOpen() { return s_overlay != 0; }

bool Start(const platform::Rect& area, std::function<void(const WebView2Bridge::RegionPickOutcome&)> done) {
  if (s_overlay != 0) return false;
  g_region_pick = RegionPickState{};
  s_overlay = platform::ShowOverlay(area, SceneOf(g_region_pick), &WndProc);
  if (s_overlay == 0) return false;
  // Kept only once the overlay is up, so a failed Start leaves no callback behind.
  s_done = std::move(done);
  return true;
}

void Reset() {
  if (s_overlay != 0) platform::CloseOverlay(s_overlay);
  s_overlay = 0;
  s_done = nullptr;
  g_region_pick = RegionPickState{};
}

}  // namespace RegionPick
