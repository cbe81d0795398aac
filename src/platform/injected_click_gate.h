#pragma once
// Which injected input reaches the program's windows, decided in the order the display server
// delivers it to them.
//
// The program's own outputs and sequences must never work its page: a click where the pointer
// rests would press whatever control is there (Stop, a Delete, an Import), keys typed while the
// window has the focus would type into its fields, scroll it and press its shortcuts. So while the
// pointer is on the program's windows their presses are held back at the source (OwnInputHold,
// input.h), and while the windows have the keyboard focus their key presses are; only the click
// test pad, while it has the focus, takes them (clicks where the pointer is on it). Whoever watches
// the pointer and the focus is never quite in time, and input sent before a hold began is still on
// its way: so each hold begins a new epoch, the senders are fenced (everything they sent before
// has reached the display server) and the fence's answer comes back in the same stream as the
// input. Injected input is taken only while a hold is in force and its answer has arrived: then
// it cannot be the program's own, and is another program's (a remote desktop, a dwell-click
// helper) that works the page as a person's does. Anything else that reaches the windows is
// dropped: the program's own on its way, or input that came while the watch was behind.
//
// Another program's presses are thinned out besides: one clicking a thousand times a second over
// the window would hand every press and release to the toolkit and the page, which take them one
// at a time, and the user's own click, on Stop above all, would wait behind seconds of them. The
// clicks of a person working through injection are far slower than the spacing.
#include <cstdint>

#include "platform/input.h"

namespace platform {

// Injected presses closer than this (server time) to the last one let through are dropped.
inline constexpr uint32_t kInjectedPressSpacingMs = 30;
// No injected press goes through this long after the user's own hand moved the pointer over the
// window or used a button there: longer than the toolkit's double-click time, within which it
// counts the user's press as one more of the injected ones and the page is told of another
// button than the one pressed.
inline constexpr uint32_t kUserQuietMs = 500;

// What the watch of the pointer and the focus publishes.
struct OwnInputState {
  OwnInputHold hold;         // what the senders hold back now
  bool pad_focused = false;  // the click test pad has the focus: it takes the program's input
  // The program has sent no input for a while: once this epoch is fenced, nothing of its own is
  // on its way. The first send after it clears it (and nothing is then taken until a hold is).
  bool quiet = true;
  uint32_t epoch = 0;  // changes with each hold begun and each quiet
  bool operator==(const OwnInputState&) const = default;
};

// Where the watch saw the pointer and the keyboard focus.
struct OwnInputSeen {
  bool pointer_on_own = false;  // the pointer is on one of the program's windows
  bool pointer_on_pad = false;  // ... on the click test pad
  bool focus_on_own = false;    // the program's windows have the keyboard focus
  bool pad_focused = false;     // the click test pad has the focus
};
// The state after the watch saw `seen`: a hold that begins takes a new epoch, which the watch then
// fences.
OwnInputState Watched(const OwnInputState& now, const OwnInputSeen& seen);
// The program has sent nothing for a while: nothing is held back, and a new epoch is fenced.
OwnInputState Quieted(const OwnInputState& now);
// A send begins (not quiet any more).
OwnInputState Woken(const OwnInputState& now);
// The state as one word, for an atomic, and back.
uint64_t Packed(const OwnInputState& state);
OwnInputState Unpacked(uint64_t word);

class InjectedClickGate {
 public:
  // The answer of the fence of `epoch` arrived: the senders' input from before it is all in.
  void NoteFenced(uint32_t epoch);

  // Whether an injected press or release of `button` at server time `time_ms` goes through, with
  // the watch's state `now` and whether the press lies on the click test pad. A release goes
  // through exactly when its press did, so the toolkit never sees a button come up that it never
  // saw go down. A press goes through only where it cannot be the program's own (above); then,
  // on the pad while it has the focus every press goes through, else presses are spaced, and none
  // go through while the user holds a button of their own or within kUserQuietMs of their last
  // motion or button: the page would take the two sources' presses and releases as one mouse's
  // and lose the user's click.
  bool Pass(uint32_t button, bool press, uint32_t time_ms, const OwnInputState& now, bool on_pad);
  // Whether an injected key press or release goes through: a press only where it cannot be the
  // program's own, or while the pad has the focus; a release only when its press went through.
  bool PassKey(uint32_t keycode, bool press, const OwnInputState& now);
  // The user's own (not injected) motion over the window, or press or release there. For a
  // release, returns true when it ends a click whose press the window never got: the user pressed
  // while an injected press that the gate dropped held the same button down, so the display
  // server merged the two presses into that one and only the user's release comes through. The
  // caller gives the window the user's whole click at the release.
  void NoteUserMotion(uint32_t time_ms);
  bool NoteUserButton(uint32_t button, bool press, uint32_t time_ms);

 private:
  // Epochs are compared as a signed distance: they wrap after four billion holds. Epoch 0 is the
  // start, before the program sent anything.
  bool Fenced(uint32_t epoch) const { return epoch == 0 || static_cast<int32_t>(fenced_ - epoch) >= 0; }

  uint32_t fenced_ = 0;        // the last epoch whose fence has answered
  uint32_t passed_down_ = 0;   // bit b: the press of button b went through and its release has not
  uint32_t dropped_down_ = 0;  // bit b: the last press of button b was dropped and no release came
  uint32_t user_down_ = 0;     // bit b: the user holds button b
  bool pressed_once_ = false, user_seen_ = false;
  uint32_t last_press_ms_ = 0;  // server time of the last press let through
  uint32_t last_user_ms_ = 0;   // server time of the user's last motion or button
  // Key codes 8-255 whose press went through and whose release has not (bit per code).
  uint64_t keys_passed_[4] = {};
};

}  // namespace platform
