/*
 * Decides which injected button and key events go through. Watched, Quieted and Woken derive a new
 * state from the old without changing it, and Packed and Unpacked carry that state through one
 * 64-bit word. The gate judges a new press against the state, and one that relies on a hold or on
 * quiet also needs the state's epoch to count as fenced. A release shares the fate of its press,
 * so the gate has to be told of both.
 */
#include "platform/injected_click_gate.h"

namespace platform {

namespace {
// No mouse has buttons past 31; nothing floods through them.
uint32_t Bit(uint32_t button) { return button < 32 ? 1u << button : 0; }

uint32_t NextEpoch(uint32_t epoch) { return epoch + 1 == 0 ? 1 : epoch + 1; }  // 0 stays "none"
}  // namespace

OwnInputState Watched(const OwnInputState& now, const OwnInputSeen& seen) {
  OwnInputState next = now;
  next.pad_focused = seen.pad_focused;
  next.hold.buttons = !now.quiet && seen.pointer_on_own && !(seen.pad_focused && seen.pointer_on_pad);
  next.hold.keys = !now.quiet && seen.focus_on_own && !seen.pad_focused;
  // Only a hold that turns on takes a new epoch: off to on moves 7 to 8, while staying on or
  // turning off keeps 8.
  if ((next.hold.buttons && !now.hold.buttons) || (next.hold.keys && !now.hold.keys)) next.epoch = NextEpoch(now.epoch);
  return next;
}

OwnInputState Quieted(const OwnInputState& now) {
  if (now.quiet) return now;
  return {{}, now.pad_focused, true, NextEpoch(now.epoch)};
}

// The holds stay off, as Quieted left them, until Watched turns them on under a new epoch.
OwnInputState Woken(const OwnInputState& now) {
  OwnInputState next = now;
  next.quiet = false;
  return next;
}

uint64_t Packed(const OwnInputState& state) {
  // Flags fill bits 0 to 3 and the epoch the upper half: buttons held, quiet and epoch 5 give
  // 0x500000009.
  return (state.hold.buttons ? 1u : 0u) | (state.hold.keys ? 2u : 0u) | (state.pad_focused ? 4u : 0u) |
         (state.quiet ? 8u : 0u) | (static_cast<uint64_t>(state.epoch) << 32);
}

OwnInputState Unpacked(uint64_t word) {
  return {{(word & 1) != 0, (word & 2) != 0}, (word & 4) != 0, (word & 8) != 0, static_cast<uint32_t>(word >> 32)};
}

void InjectedClickGate::NoteFenced(uint32_t epoch) {
  // An answer can come after the answer to a later fence; it fences nothing more.
  if (epoch != 0 && (fenced_ == 0 || static_cast<int32_t>(epoch - fenced_) > 0)) fenced_ = epoch;
}

bool InjectedClickGate::Pass(uint32_t button, bool press, uint32_t time_ms, const OwnInputState& now, bool on_pad) {
  const uint32_t bit = Bit(button);
  if (bit == 0) return true;
  if (!press) {
    const bool passed = (passed_down_ & bit) != 0;
    passed_down_ &= ~bit;
    dropped_down_ &= ~bit;
    return passed;
  }
  if ((passed_down_ & bit) == 0) {
    // A focused pad waives the fence and the spacing, but not the checks on the user's own input.
    const bool pad_takes = on_pad && now.pad_focused;
    // Server time wraps after 49 days: distances are taken modulo 2^32.
    const bool pass = (pad_takes || ((now.quiet || now.hold.buttons) && Fenced(now.epoch))) && user_down_ == 0 &&
                      !(user_seen_ && time_ms - last_user_ms_ < kUserQuietMs) &&
                      (pad_takes || !pressed_once_ || time_ms - last_press_ms_ >= kInjectedPressSpacingMs);
    if (!pass) {
      dropped_down_ |= bit;
      return false;
    }
  }
  passed_down_ |= bit;
  pressed_once_ = true;
  last_press_ms_ = time_ms;
  return true;
}

bool InjectedClickGate::PassKey(uint32_t keycode, bool press, const OwnInputState& now) {
  // The range also keeps the index below within 0 to 3.
  if (keycode < 8 || keycode > 255) return true;
  uint64_t& word = keys_passed_[keycode / 64];
  const uint64_t bit = uint64_t{1} << (keycode % 64);
  if (!press) {
    const bool passed = (word & bit) != 0;
    word &= ~bit;
    return passed;
  }
  // A repeat of a key whose first press went through goes on going through.
  if ((word & bit) == 0 && !now.pad_focused && !((now.quiet || now.hold.keys) && Fenced(now.epoch))) return false;
  word |= bit;
  return true;
}

void InjectedClickGate::NoteUserMotion(uint32_t time_ms) {
  user_seen_ = true;
  last_user_ms_ = time_ms;
}

bool InjectedClickGate::NoteUserButton(uint32_t button, bool press, uint32_t time_ms) {
  NoteUserMotion(time_ms);
  const uint32_t bit = Bit(button);
  if (press) {
    user_down_ |= bit;
    dropped_down_ &= ~bit;
    return false;
  }
  // True for a release with no user press noted, while a dropped injected press of that button is
  // pending.
  const bool merged = bit != 0 && (user_down_ & bit) == 0 && (dropped_down_ & bit) != 0;
  user_down_ &= ~bit;
  dropped_down_ &= ~bit;
  return merged;
}

}  // namespace platform
