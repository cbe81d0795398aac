#pragma once
// The watch of where the pointer and the keyboard focus are while the program sends input, and
// the fence of its senders (injected_click_gate.h). Linux layer only.
#include "platform/injected_click_gate.h"
#include "platform/user_input.h"

namespace platform::x11 {

// What the watch published last. Any thread.
OwnInputState OwnInputNow();

// A send is about to read what is held back: the program is not quiet any more, and the watch
// wakes if it slept. Returns the state to keep to. The caller has marked its connection as
// sending (x11_display.h) before. Before the program has a window (SetOwnInputWindows) nothing
// is watched or held back.
OwnInputState BeginOwnSend();

// The window whose owner is told each fence's answer (the UI thread's connection reads it in the
// same stream as the input that lands on the program's windows), and the click test pad: whether
// it has the focus and where it lies in root pixels. UI thread.
void SetOwnInputWindows(unsigned long answer_window, bool pad_focused, const Rect& pad);

// Presses (of buttons and wheel notches) that the program's sends queued: counted after they
// are written, by the sending thread.
void NotePressesSent(uint32_t count);
// Waits (at most a fifth of a second) while presses we sent more than kDeliveryBehindNs ago have
// not yet been handed on by the server's pointer. A window manager that grabs every press
// synchronously holds each one until it answers; a sender faster than its answers piles up
// presses the server takes in at once but delivers later, and the user's own motion and press
// wait behind them: the pointer seems to stay where it was, and the user's press lands amid ours.
void WaitForDelivery();
inline constexpr int64_t kDeliveryBehindNs = 20'000'000;

// The message type of a fence's answer, a client message whose first long is the epoch fenced.
inline constexpr const char* kFenceAnswerAtom = "_TAVRIN_INPUT_FENCE";

}  // namespace platform::x11
