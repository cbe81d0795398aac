/*
 * Fills the HotkeyHooks slots with small lambdas that forward to playback, to the physical-key
 * table and to the screen reader. Apart from the pause toggle, which sets the runs' flags itself,
 * they only pass the call on.
 */
#include "sequence/hotkey_hooks.h"

#include <mutex>

#include "engine/hotkeys.h"
#include "sequence/phys_key_hook.h"
#include "sequence/screen_capture.h"
#include "sequence/seq_play.h"

namespace SeqPlay {

bool PauseOrResumeAll() {
  bool any_paused = false;
  {
    std::lock_guard lock(mutex);
    for (const auto& [id, pb] : running) any_paused = any_paused || (pb->stop == 0 && pb->paused != 0);
  }
  std::lock_guard lock(mutex);
  for (const auto& [id, pb] : running) {
    // A mixed set ends up uniform: with one run paused and two playing, this call lets all three
    // play, and the next call pauses all three.
    if (pb->stop == 0) pb->paused = any_paused ? 0 : 1;
  }
  return any_paused;
}

void InstallHotkeyHooks() {
  HotkeyHooks::seq_start = [](const std::string& id) { Start(id); };
  HotkeyHooks::seq_stop = [](const std::string& id) { Stop(id); };
  HotkeyHooks::seq_is_running = [](const std::string& id) { return IsRunning(id); };
  HotkeyHooks::seq_stop_all = [] { StopAll(); };
  HotkeyHooks::seq_toggle_pause_all = [] { return PauseOrResumeAll(); };
  HotkeyHooks::is_phys_key_down = [](uint32_t vk) { return IsPhysKeyDown(vk); };
  // A screen that cannot be read reports black.
  HotkeyHooks::read_pixel = [](int32_t x, int32_t y) -> uint32_t {
    const ScreenCapture::ColorRef color = ScreenCapture::ReadPixel(x, y);
    return color == ScreenCapture::kClrInvalid ? 0 : color;
  };
}

}  // namespace SeqPlay
