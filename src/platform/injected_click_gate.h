#pragma once
// Which button presses made by input injection reach the program's windows. An output clicking a
// thousand times a second over the window would otherwise hand every press and release to the
// toolkit and the page, which take them one at a time: the user's own click, on the Stop button
// above all, waits behind seconds of them. The clicks of a person working through injection (a
// remote desktop, a dwell-click helper, another program's occasional click) are far slower than
// the spacing and all go through.
#include <cstdint>

namespace platform {

// Injected presses closer than this (server time) to the last one let through are dropped.
inline constexpr uint32_t kInjectedPressSpacingMs = 30;
// No injected press goes through this long after the user's own hand moved the pointer over the
// window or used a button there: longer than the toolkit's double-click time, within which it
// counts the user's press as one more of the injected ones and the page is told of another
// button than the one pressed.
inline constexpr uint32_t kUserQuietMs = 500;

class InjectedClickGate {
 public:
  // Whether an injected press or release of `button` at server time `time_ms` goes through.
  // A release goes through exactly when its press did, so the toolkit never sees a button come
  // up that it never saw go down. No injected press goes through while the user holds a button
  // of their own or within kUserQuietMs of their last motion or button: the page would take the
  // two sources' presses and releases as one mouse's and lose the user's click. Otherwise, with
  // `all_wanted`, every press goes through (the page's click test pad counts them).
  bool Pass(uint32_t button, bool press, uint32_t time_ms, bool all_wanted);
  // The user's own (not injected) motion over the window, or press or release there.
  void NoteUserMotion(uint32_t time_ms);
  void NoteUserButton(uint32_t button, bool press, uint32_t time_ms);

 private:
  uint32_t passed_down_ = 0;  // bit b: the press of button b went through and its release has not
  uint32_t user_down_ = 0;    // bit b: the user holds button b
  bool pressed_once_ = false, user_seen_ = false;
  uint32_t last_press_ms_ = 0;  // server time of the last press let through
  uint32_t last_user_ms_ = 0;   // server time of the user's last motion or button
};

}  // namespace platform
