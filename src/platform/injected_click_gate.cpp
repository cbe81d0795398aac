#include "platform/injected_click_gate.h"

namespace platform {

namespace {
// No mouse has buttons past 31; nothing floods through them.
uint32_t Bit(uint32_t button) { return button < 32 ? 1u << button : 0; }
}  // namespace

bool InjectedClickGate::Pass(uint32_t button, bool press, uint32_t time_ms, bool all_wanted) {
  const uint32_t bit = Bit(button);
  if (bit == 0) return true;
  if (!press) {
    const bool passed = (passed_down_ & bit) != 0;
    passed_down_ &= ~bit;
    return passed;
  }
  if ((passed_down_ & bit) == 0) {
    // Server time wraps after 49 days: distances are taken modulo 2^32.
    if (user_down_ != 0 || (user_seen_ && time_ms - last_user_ms_ < kUserQuietMs)) return false;
    const bool spaced = !pressed_once_ || time_ms - last_press_ms_ >= kInjectedPressSpacingMs;
    if (!all_wanted && !spaced) return false;
  }
  passed_down_ |= bit;
  pressed_once_ = true;
  last_press_ms_ = time_ms;
  return true;
}

void InjectedClickGate::NoteUserMotion(uint32_t time_ms) {
  user_seen_ = true;
  last_user_ms_ = time_ms;
}

void InjectedClickGate::NoteUserButton(uint32_t button, bool press, uint32_t time_ms) {
  NoteUserMotion(time_ms);
  const uint32_t bit = Bit(button);
  if (press) {
    user_down_ |= bit;
  } else {
    user_down_ &= ~bit;
  }
}

}  // namespace platform
