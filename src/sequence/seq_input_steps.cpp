// The steps that produce mouse and keyboard input, and the input routines that other steps
// share: the smooth cursor move, the button press by key code and the click at a point.
#include "sequence/seq_input_steps.h"

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string_view>

#include "engine/input_sender.h"
#include "model/key_names.h"
#include "model/shared_helpers.h"
#include "platform/clipboard.h"
#include "platform/input.h"
#include "platform/timing.h"
#include "sequence/input_mutex.h"
#include "sequence/seq_internal.h"
#include "sequence/sequence_services.h"

namespace SeqPlay {

namespace {

using platform::Input;
using namespace detail;

// The press and release flags of one button, kept together so that a step can't press one button
// and release another. The X buttons have no pair here: they also need mouse data, which
// MouseButton adds.
struct ButtonFlags {
  uint32_t down, up;
};
constexpr ButtonFlags kLeft{platform::MOUSEEVENTF_LEFTDOWN, platform::MOUSEEVENTF_LEFTUP};
constexpr ButtonFlags kRight{platform::MOUSEEVENTF_RIGHTDOWN, platform::MOUSEEVENTF_RIGHTUP};
constexpr ButtonFlags kMiddle{platform::MOUSEEVENTF_MIDDLEDOWN, platform::MOUSEEVENTF_MIDDLEUP};

// Both ends are included, and lo must not be greater than hi.
int32_t RandomIn(std::mt19937& rng, int32_t lo, int32_t hi) {
  return std::uniform_int_distribution<int32_t>(lo, hi)(rng);
}

// The step point, added to the cursor when the step is relative.
Pb::Point StepTarget(const SeqAction& step, const Pb* pb) {
  // Scale and run offset are applied to a relative step as well, before the cursor is added: x =
  // 10 at scale 2 with offset 0 and the cursor at 100 gives 120.
  int32_t x = step.x, y = step.y;
  ScalePoint(x, y, pb);
  if (!step.absolute_pos) {
    const Pb::Point cursor = CursorPos();
    // The sum is made in 64 bits, so a large step near the edge of the 32-bit range saturates
    // instead of overflowing.
    x = Saturate(static_cast<int64_t>(x) + cursor.x);
    y = Saturate(static_cast<int64_t>(y) + cursor.y);
  }
  return {x, y};
}

// Where a click or button step presses: at its point (after an optional glide) or, without
// "click_use_pos", wherever the cursor is.
struct PressPoint {
  // While this is false, the point is only its default (0, 0), which is also a real screen
  // position, so callers must test the flag first.
  bool positioned = false;
  Pb::Point at;
};

// The target is worked out once, before the glide. For a relative step, working it out again
// afterwards would add the distance a second time, because the cursor has moved by then.
PressPoint PreparePress(const SeqAction& step, const Pb* pb) {
  if (!step.click_use_pos) return {};
  const PressPoint press{true, StepTarget(step, pb)};
  if (step.smooth && step.smooth_ms > 0) {
    SmoothMove(press.at.x, press.at.y, step.smooth_ms, pb);
    if (step.smooth_click_delay_ms > 0) PreciseSleep(step.smooth_click_delay_ms);
  }
  return press;
}

// Move and button change travel in one record, so no other input can slip between them. ButtonUp
// passes its release flag through here too.
Input DownEvent(const PressPoint& press, uint32_t down_flag) {
  return press.positioned ? AbsoluteMove(press.at.x, press.at.y, down_flag) : MouseRecord(down_flag);
}

// The release carries no position, so it happens wherever the cursor is 20 ms after the press. The
// held-button entries stay untouched because the step releases what it pressed.
void Click(const SeqAction& step, const Pb* pb, ButtonFlags button) {
  const PressPoint press = PreparePress(step, pb);
  SendTaggedOne(DownEvent(press, button.down));
  PreciseSleep(20);
  SendTaggedOne(MouseRecord(button.up));
}

// Only the first press carries the point; the second relies on the cursor still being there.
void DoubleClick(const SeqAction& step, const Pb* pb) {
  const PressPoint press = PreparePress(step, pb);
  SendTaggedOne(DownEvent(press, kLeft.down));
  PreciseSleep(20);
  SendTaggedOne(MouseRecord(kLeft.up));
  PreciseSleep(30);
  SendTaggedOne(MouseRecord(kLeft.down));
  PreciseSleep(20);
  SendTaggedOne(MouseRecord(kLeft.up));
}

// The slot must be the one that belongs to the button, since the held state is looked up and
// stored by slot alone.
void ButtonDown(const SeqAction& step, Pb* pb, ButtonFlags button, int slot) {
  const PressPoint press = PreparePress(step, pb);
  // A button that this run already holds gets no second press, but a positioned step still moves
  // the cursor, which carries a drag on.
  if (pb && pb->held_buttons[slot]) {
    if (press.positioned) SendTaggedOne(AbsoluteMove(press.at.x, press.at.y));
    return;
  }
  SendTaggedOne(DownEvent(press, button.down));
  // Remembered so that ReleaseHeld can let the button go if the sequence never does.
  if (pb) pb->held_buttons[slot] = 1;
}

// With a point, the release happens at that point, which ends a drag there. It is sent even when
// the slot says the button is not held.
void ButtonUp(const SeqAction& step, Pb* pb, ButtonFlags button, int slot) {
  const PressPoint press = PreparePress(step, pb);
  SendTaggedOne(DownEvent(press, button.up));
  if (pb) pb->held_buttons[slot] = 0;
}

void MouseMoveStep(const SeqAction& step, const Pb* pb) {
  const Pb::Point target = StepTarget(step, pb);
  if (step.smooth && step.smooth_ms > 0) SmoothMove(target.x, target.y, step.smooth_ms, pb);
  else SendTaggedOne(AbsoluteMove(target.x, target.y));
}

void Scroll(const SeqAction& step) {
  // An amount of 0 or less still scrolls one notch, and 100 is cut to 64.
  const int32_t n = std::clamp(step.scroll_amount, 1, 64);
  std::vector<Input> notches;
  for (int32_t i = 0; i < n; ++i) {
    // The cast keeps the bits of a negative delta, so -120 travels as 0xFFFFFF88 and the system
    // reads it as signed again.
    Input in = MouseRecord(platform::MOUSEEVENTF_WHEEL, static_cast<uint32_t>(step.scroll_delta));
    // SendLocked passes records on as they are, so each notch needs its tag here.
    in.mi.extra_info = InputSender::ExtraInfo();
    notches.push_back(in);
  }
  SendLocked(notches);
}

// Holds a key for ms: cut short by stop, frozen while paused.
void HoldFor(int32_t ms, const Pb* pb) {
  int32_t remaining = ms;
  while (remaining > 0) {
    if (pb && pb->stop.load()) return;
    if (pb && pb->paused.load()) {
      WaitWhilePaused(*pb);
      continue;
    }
    // Slices of at most 50 ms let the loop look at the flags between them: 120 ms runs as 50, 50
    // and 20. Paused time is not taken off the remainder.
    const int32_t slice = std::min(remaining, 50);
    PreciseSleep(slice);
    remaining -= slice;
  }
}

// Mouse button codes go to MouseButton; other codes become one key-down and one key-up record, of
// which the step type picks what to send.
void KeyStep(const SeqAction& step, Pb* pb) {
  const uint32_t vk = step.vk;
  if (vk == 0) return;
  if (KeyNames::IsMouseButton(vk)) {
    if (step.type == SeqActionType::KeyPress) {
      MouseButton(step, true, pb);
      PreciseSleep(20);
      MouseButton(step, false, pb);
    } else {
      MouseButton(step, step.type == SeqActionType::KeyDown, pb);
    }
    return;
  }
  uint32_t scan = platform::MapVirtualKey(vk, platform::MAPVK_VK_TO_VSC_EX);
  // Scan code 0 means that the mapping found none, so the plainer mapping is tried next. If that
  // fails too, the record goes out by key code alone, without the scan-code flag.
  if (scan == 0) scan = platform::MapVirtualKey(vk, platform::MAPVK_VK_TO_VSC);
  uint32_t flags = InputSender::IsExtendedKey(vk) ? platform::KEYEVENTF_EXTENDEDKEY : 0;
  if (scan != 0) flags |= platform::KEYEVENTF_SCANCODE;
  const uint64_t tag = InputSender::ExtraInfo();
  Input down = KeyRecord(static_cast<uint16_t>(vk), static_cast<uint16_t>(scan), flags);
  Input up = KeyRecord(static_cast<uint16_t>(vk), static_cast<uint16_t>(scan), flags | platform::KEYEVENTF_KEYUP);
  down.ki.extra_info = up.ki.extra_info = tag;
  auto send = [](const Input& record) { SendRun(&record, 1, Route::kLocked); };
  // Codes from a file may be anything; only 1 to 255 have a held-key entry.
  const bool tracked = pb && vk < 256;
  switch (step.type) {
    case SeqActionType::KeyPress:
      send(down);
      PreciseSleep(20);
      send(up);
      break;
    case SeqActionType::KeyDown:
      // Without a delay the key stays down after the step and is entered in held_keys. With a
      // delay the step releases the key itself, even when a stop cuts the hold short, so no entry
      // is made.
      if (step.delay_ms < 1) {
        // A key this run already holds is not pressed again.
        if (tracked && pb->held_keys[vk]) return;
        send(down);
        if (tracked) pb->held_keys[vk] = 1;
      } else {
        send(down);
        HoldFor(step.delay_ms, pb);
        send(up);
      }
      break;
    default:
      // RunInputStep passes only three types here, so this branch is KeyUp. The release goes out
      // whether or not the key was recorded as held.
      send(up);
      if (tracked) pb->held_keys[vk] = 0;
      break;
  }
}

bool SetClipboardText(const std::string& text) {
  // Only text that is valid UTF-8 and not empty goes on the clipboard.
  const std::u16string units = Utf8ToWide(text);
  // False here means that the clipboard was left as it was.
  if (units.empty()) return false;
  return platform::SetClipboardText(WideToUtf8(units));
}

void PasteClipboard() {
  // Both presses go out in one call and both releases in another, so other input sent under the
  // mutex can't fall between the two presses.
  const std::vector<Input> downs = {KeyRecord(17, 0, 0), KeyRecord(86, 0, 0)};
  const std::vector<Input> ups = {KeyRecord(17, 0, platform::KEYEVENTF_KEYUP),
                                  KeyRecord(86, 0, platform::KEYEVENTF_KEYUP)};
  SendLocked(downs);
  PreciseSleep(20);
  SendLocked(ups);
}

// Text typed at once goes out in slices of this many UTF-16 units, one right after the other: a
// stop, a pause or the emergency key then cuts the typing after the slice that the system is
// taking in, a few milliseconds, rather than after the whole text.
constexpr size_t kTypingSlice = 8;

// The first half of a UTF-16 surrogate pair, which stands for a character only together with the
// unit after it.
bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

// For Unicode input the scan field carries the UTF-16 unit and the key code must be 0. Each unit
// gives a press and a release, so 8 units make 16 records.
std::vector<Input> UnicodePairs(std::u16string_view units) {
  std::vector<Input> records;
  records.reserve(units.size() * 2);
  for (char16_t unit : units) {
    records.push_back(KeyRecord(0, unit, platform::KEYEVENTF_UNICODE));
    records.push_back(KeyRecord(0, unit, platform::KEYEVENTF_UNICODE | platform::KEYEVENTF_KEYUP));
  }
  return records;
}

void TypeText(const SeqAction& step, const Pb* pb) {
  if (step.text_to_type.empty()) return;
  if (step.type_via_clipboard) {
    SetClipboardText(step.text_to_type);
    PreciseSleep(20);
    PasteClipboard();
    return;
  }
  const std::u16string units = Utf8ToWide(step.text_to_type);
  if (units.empty()) return;
  // Characters the keyboard lacks get their keys for the whole text at once. Each piece is made
  // ready again before the input lock is taken: a piece whose characters lost their keys (more
  // of them than the keyboard has spare keys) waits for keys outside the lock, and other runs'
  // input goes on meanwhile.
  platform::PrepareTyping(units.data(), units.size());
  const std::u16string_view text = units;
  auto send = [](std::u16string_view piece) {
    platform::PrepareTyping(piece.data(), piece.size());
    SendLocked(UnicodePairs(piece));
  };
  if (step.type_char_delay_ms < 1) {
    for (size_t at = 0; at < text.size();) {
      // 20 units go out as 8, 8 and 4. If the eighth is a high surrogate, the first slice takes 9.
      size_t end = std::min(at + kTypingSlice, text.size());
      if (end < text.size() && IsHighSurrogate(text[end - 1])) ++end;  // a pair stays together
      send(text.substr(at, end - at));
      if (pb && pb->stop.load()) return;
      at = end;
    }
    return;
  }
  // Seeded once per thread, so runs on different threads share no generator state and need no
  // lock.
  thread_local std::mt19937 rng{std::random_device{}()};
  for (char16_t unit : units) {
    if (pb && pb->stop.load()) return;
    send(std::u16string_view(&unit, 1));
    // 64 bits keep delay plus jitter from overflowing. A delay of 50 with a jitter of 80 gives -30
    // to 130, and a result of 0 or less means no wait.
    int64_t pause = step.type_char_delay_ms;
    if (step.type_char_jitter_ms > 0) pause += RandomIn(rng, -step.type_char_jitter_ms, step.type_char_jitter_ms);
    if (pause > 0) PreciseSleep(Saturate(pause));
  }
}

// Presses all keys in list order in one call, holds them, then releases them in the same order.
// Nothing is entered in held_keys, because the releases always follow the hold.
void Combo(const SeqAction& step, const Pb* pb) {
  if (step.combo_vks.empty()) return;
  const uint64_t tag = InputSender::ExtraInfo();
  std::vector<Input> downs, ups;
  for (uint32_t vk : step.combo_vks) {
    // Skipped in both lists, so presses and releases stay matched.
    if (vk == 0) continue;
    const uint32_t scan = platform::MapVirtualKey(vk, platform::MAPVK_VK_TO_VSC);
    const uint32_t extended = InputSender::IsExtendedKey(vk) ? platform::KEYEVENTF_EXTENDEDKEY : 0;
    const uint32_t down = scan ? platform::KEYEVENTF_SCANCODE | extended : 0;
    const uint32_t up =
        scan ? platform::KEYEVENTF_SCANCODE | platform::KEYEVENTF_KEYUP | extended : platform::KEYEVENTF_KEYUP;
    downs.push_back(KeyRecord(static_cast<uint16_t>(vk), static_cast<uint16_t>(scan), down));
    ups.push_back(KeyRecord(static_cast<uint16_t>(vk), static_cast<uint16_t>(scan), up));
    downs.back().ki.extra_info = ups.back().ki.extra_info = tag;
  }
  SendLocked(downs);
  // A stop can shorten this wait but does not skip the releases after it.
  PreciseSleep(std::max(1, step.combo_hold_ms), pb);
  SendLocked(ups);
}

void Jitter(const SeqAction& step) {
  thread_local std::mt19937 rng{std::random_device{}()};
  // A radius below 1 counts as 1. The offsets fill a square: radius 3 allows -3 to 3 on each axis,
  // including no movement at all. Each jitter starts from the current cursor, so repeated ones can
  // wander off.
  const int32_t r = std::max(1, step.jitter_radius);
  const int32_t dx = RandomIn(rng, -r, r);
  const int32_t dy = RandomIn(rng, -r, r);
  const Pb::Point cursor = CursorPos();
  SendTaggedOne(
      AbsoluteMove(Saturate(static_cast<int64_t>(cursor.x) + dx), Saturate(static_cast<int64_t>(cursor.y) + dy)));
}

}  // namespace

// Glides from the current cursor in n moves, the first sent at once and the last one interval
// before the full time: 160 ms gives 10 moves, the last due at 144 ms. It then waits briefly for
// the cursor to arrive, so that a following press finds it there.
void SmoothMove(int32_t x, int32_t y, int32_t duration_ms, const Pb* pb) {
  const Pb::Point start = CursorPos();
  const int64_t began_ms = NowMs();
  // About one move per 16 ms, and at least two: 47 ms gives 2, 48 ms gives 3.
  const int32_t n = duration_ms < 48 ? 2 : duration_ms / 16;
  for (int32_t i = 1; i <= n; ++i) {
    if (pb && pb->stop.load()) {
      SendTaggedOne(AbsoluteMove(x, y));
      break;
    }
    // The last move uses the exact target, so float rounding on the way can't leave the cursor
    // short.
    Pb::Point p{x, y};
    if (i < n) {
      const float s = static_cast<float>(i) / static_cast<float>(n);
      // Eases in and out: a quarter of the way through, s = 0.25 gives h = 0.15625, so a
      // 1000-pixel glide has covered 156 pixels.
      const float h = s * s * (3.0f - 2.0f * s);
      p.x = Saturate(start.x + static_cast<int64_t>((static_cast<float>(x) - static_cast<float>(start.x)) * h));
      p.y = Saturate(start.y + static_cast<int64_t>((static_cast<float>(y) - static_cast<float>(start.y)) * h));
    }
    SendTaggedOne(AbsoluteMove(p.x, p.y));
    if (i < n) {
      // Each deadline counts from the start of the glide, not from the previous move, so delays
      // don't add up. A late move skips its wait and the glide catches up.
      const int64_t due = began_ms + static_cast<int64_t>(duration_ms) * i / n;
      const int64_t remaining = due - NowMs();
      if (remaining >= 1) PreciseSleep(Saturate(remaining));
    }
  }
  // Up to four looks, 8 ms apart, until the cursor is within 2 pixels of the target on both axes.
  // After that the glide returns anyway.
  for (int look = 0; look < 4; ++look) {
    if (pb && pb->stop.load()) return;
    const Pb::Point now = CursorPos();
    if (std::abs(static_cast<int64_t>(now.x) - x) <= 2 && std::abs(static_cast<int64_t>(now.y) - y) <= 2) return;
    PreciseSleep(8);
  }
}

// Chooses the button by the step's key code and ignores its point. Codes not listed send nothing
// and change no entry.
void MouseButton(const SeqAction& step, bool down, Pb* pb) {
  Input in;
  int slot = 0;
  switch (step.vk) {
    case 1:
      in = MouseRecord(down ? kLeft.down : kLeft.up);
      slot = 0;
      break;
    case 2:
      in = MouseRecord(down ? kRight.down : kRight.up);
      slot = 1;
      break;
    case 4:
      in = MouseRecord(down ? kMiddle.down : kMiddle.up);
      slot = 2;
      break;
    // Both X buttons share the same event flags; only the mouse data tells them apart.
    case 5:
      in = MouseRecord(down ? platform::MOUSEEVENTF_XDOWN : platform::MOUSEEVENTF_XUP, platform::XBUTTON1);
      slot = 3;
      break;
    case 6:
      in = MouseRecord(down ? platform::MOUSEEVENTF_XDOWN : platform::MOUSEEVENTF_XUP, platform::XBUTTON2);
      slot = 4;
      break;
    default: return;
  }
  SendTaggedOne(in);
  // The same slots as in ButtonDown and ButtonUp, so a button pressed by a key step can be
  // released by a mouse step.
  if (pb) pb->held_buttons[slot] = down ? 1 : 0;
}

void ClickAt(int32_t x, int32_t y, int32_t kind) {
  // Straight to the system, untagged: the detection steps click as a user would.
  const Input move = AbsoluteMove(x, y);
  detail::SendRun(&move, 1, detail::Route::kStraight);
  platform::SleepMs(30);
  // Kind 3 is a right click and kind 2 a left double click; any other value is a single left
  // click.
  const ButtonFlags button = kind == 3 ? kRight : kLeft;
  const Input pair[2] = {MouseRecord(button.down), MouseRecord(button.up)};
  detail::SendRun(pair, 2, detail::Route::kStraight);
  if (kind == 2) {
    platform::SleepMs(80);
    detail::SendRun(pair, 2, detail::Route::kStraight);
  }
}

// True says that the type belongs here, not that input was sent: a key step with code 0 or an
// empty text also returns true.
bool RunInputStep(const SeqAction& step, Pb* pb) {
  switch (step.type) {
    case SeqActionType::MouseMove: MouseMoveStep(step, pb); return true;
    case SeqActionType::MouseLeftClick: Click(step, pb, kLeft); return true;
    case SeqActionType::MouseRightClick: Click(step, pb, kRight); return true;
    case SeqActionType::MouseMiddleClick: Click(step, pb, kMiddle); return true;
    // The slot numbers here must match those in MouseButton and the order of ButtonUpRecord, or
    // the wrong button would be released at the end of a run.
    case SeqActionType::MouseLeftDown: ButtonDown(step, pb, kLeft, 0); return true;
    case SeqActionType::MouseLeftUp: ButtonUp(step, pb, kLeft, 0); return true;
    case SeqActionType::MouseRightDown: ButtonDown(step, pb, kRight, 1); return true;
    case SeqActionType::MouseRightUp: ButtonUp(step, pb, kRight, 1); return true;
    case SeqActionType::MouseScroll: Scroll(step); return true;
    case SeqActionType::KeyPress:
    case SeqActionType::KeyDown:
    case SeqActionType::KeyUp: KeyStep(step, pb); return true;
    case SeqActionType::TypeText: TypeText(step, pb); return true;
    case SeqActionType::MouseDoubleClick: DoubleClick(step, pb); return true;
    case SeqActionType::MultiKeyCombo: Combo(step, pb); return true;
    case SeqActionType::MouseJitter: Jitter(step); return true;
    case SeqActionType::SetClipboard: SetClipboardText(step.text_to_type); return true;
    case SeqActionType::PasteClipboard: PasteClipboard(); return true;
    default: return false;
  }
}

}  // namespace SeqPlay
