// SendInput through XTest on the calling thread's own connection: one flush per call, never a
// round trip per event (a round trip per click caps the rate at a few thousand per second). The
// requests go through XCB's own queue rather than Xlib's, so that a question asked behind them
// leaves in the same write: Xlib hands its queue to the socket at once whenever XCB is used,
// and its flush also looks for events, a read of the socket per call.
#include <linux/input-event-codes.h>

#include <array>
#include <cstdlib>
#include <utility>
#include <vector>

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include "platform/input.h"
#include "platform/linux/own_input_x11.h"
#include "platform/linux/scan_evdev_table.h"
#include "platform/linux/typing_keys_x11.h"
#include "platform/linux/x11_display.h"
#include "platform/screen.h"
#include "platform/vk_scan_table.h"

namespace platform {
namespace {

unsigned XKeycodeOf(const KeybdInput& ki) {
  uint32_t scan = 0;
  bool extended = (ki.flags & KEYEVENTF_EXTENDEDKEY) != 0;
  if (ki.flags & KEYEVENTF_SCANCODE) {
    scan = ki.scan;
    if ((scan & 0xFF00) == 0xE000) {
      extended = true;
      scan &= 0xFF;
    }
  } else {
    const uint32_t ex = vk_scan::Map(ki.vk, MAPVK_VK_TO_VSC_EX);
    scan = ex & 0xFF;
    extended = extended || (ex & 0xFF00) == 0xE000;
  }
  if (scan >= 128) return 0;
  const uint16_t evdev = extended ? scan_evdev::kExtendedScanToEvdev[scan] : scan_evdev::kScanToEvdev[scan];
  return evdev ? evdev + 8u : 0u;
}

// XTest's major opcode on the calling thread's connection, and whether the server has XTest at
// all (looked up once per connection).
struct XtestInfo {
  Display* display = nullptr;
  bool present = false;
  uint8_t major = 0;
};

const XtestInfo& XtestOf(Display* display) {
  thread_local XtestInfo info;
  if (info.display != display) {
    int major = 0, event_base = 0, error_base = 0;
    info.present = XQueryExtension(display, "XTEST", &major, &event_base, &error_base);
    info.major = static_cast<uint8_t>(major);
    info.display = display;
  }
  return info;
}

// XTest's FakeInput request as the protocol lays it out (36 bytes, the length in 4-byte units).
struct FakeInputRequest {
  uint8_t major = 0;
  uint8_t minor = 2;  // FakeInput
  uint16_t length = 9;
  uint8_t type = 0;
  uint8_t detail = 0;
  uint16_t unused0 = 0;
  uint32_t time = CurrentTime;
  uint32_t root = None;
  uint32_t unused1[2] = {};
  int16_t x = 0, y = 0;
  uint8_t unused2[7] = {};
  uint8_t device = 0;
};
static_assert(sizeof(FakeInputRequest) == 36);

// Queues one fake event (a core event type, the time left as the server's current time) on the
// connection's XCB queue; it leaves with the next flush.
void Fake(Display* display, uint8_t type, uint8_t detail, Window root = None, int x = 0, int y = 0) {
  FakeInputRequest request;
  request.type = type;
  request.detail = detail;
  request.root = static_cast<uint32_t>(root);
  request.x = static_cast<int16_t>(x);
  request.y = static_cast<int16_t>(y);
  iovec parts[3];  // XCB may use the two before the request for its own
  parts[2].iov_base = &request;
  parts[2].iov_len = sizeof request;
  // With no extension named, XCB writes the opcode given as the major one and leaves the minor
  // one set above.
  xcb_protocol_request_t protocol = {1, nullptr, XtestOf(display).major, 1};
  xcb_send_request(XGetXCBConnection(display), 0, &parts[2], &protocol);
}

// Presses queued on this thread since the count was last taken (NotePressesSent).
thread_local uint32_t t_presses = 0;

void Button(Display* display, unsigned button, bool press) {
  Fake(display, press ? ButtonPress : ButtonRelease, static_cast<uint8_t>(button));
  t_presses += press ? 1 : 0;
}

void Key(Display* display, unsigned keycode, bool press) {
  // The XTest device may still hold a shift key that typing pressed again for the user: it takes
  // no second press of it, so it lets go first.
  if (x11::TakePressedAgain(keycode) && press) Fake(display, KeyRelease, static_cast<uint8_t>(keycode));
  Fake(display, press ? KeyPress : KeyRelease, static_cast<uint8_t>(keycode));
}

void Click(Display* display, unsigned button) {
  Button(display, button, true);
  Button(display, button, false);
}

// Wheel data below one notch carries over to the next record of the same axis and thread.
void Wheel(Display* display, int32_t amount, int64_t& carry, unsigned positive, unsigned negative) {
  carry += amount;
  while (carry >= WHEEL_DELTA) {
    Click(display, positive);
    carry -= WHEEL_DELTA;
  }
  while (carry <= -WHEEL_DELTA) {
    Click(display, negative);
    carry += WHEEL_DELTA;
  }
}

void SendMouse(Display* display, const MouseInput& mi) {
  thread_local int64_t vertical_carry = 0, horizontal_carry = 0;
  if (mi.flags & MOUSEEVENTF_MOVE) {
    if (mi.flags & MOUSEEVENTF_ABSOLUTE) {
      const VirtualScreen screen = CurrentVirtualScreen();
      const Rect& area = (mi.flags & MOUSEEVENTF_VIRTUALDESK) ? screen.bounds : screen.primary;
      Fake(display, MotionNotify, False, None, PixelOfAbsolute(mi.dx, area.left, area.right),
           PixelOfAbsolute(mi.dy, area.top, area.bottom));
    } else if (mi.dx || mi.dy) {
      Fake(display, MotionNotify, True, None, mi.dx, mi.dy);
    }
  }
  const unsigned xbutton = mi.mouse_data == XBUTTON2 ? 9 : 8;
  const struct {
    uint32_t flag;
    unsigned button;
    bool press;
  } kButtons[] = {
      {MOUSEEVENTF_LEFTDOWN, 1, true},    {MOUSEEVENTF_LEFTUP, 1, false},    {MOUSEEVENTF_RIGHTDOWN, 3, true},
      {MOUSEEVENTF_RIGHTUP, 3, false},    {MOUSEEVENTF_MIDDLEDOWN, 2, true}, {MOUSEEVENTF_MIDDLEUP, 2, false},
      {MOUSEEVENTF_XDOWN, xbutton, true}, {MOUSEEVENTF_XUP, xbutton, false},
  };
  for (const auto& b : kButtons) {
    if (mi.flags & b.flag) Button(display, b.button, b.press);
  }
  const int32_t amount = static_cast<int32_t>(mi.mouse_data);
  if (mi.flags & MOUSEEVENTF_WHEEL) Wheel(display, amount, vertical_carry, 4, 5);
  if (mi.flags & MOUSEEVENTF_HWHEEL) Wheel(display, amount, horizontal_carry, 7, 6);
}

// Typing a character by its code (typing_keys_x11.h): the key that gives it on the keyboard map,
// with the shifts its level needs held around it and the user's shifts it must not have let go
// around it, or a spare key code bound to it.
struct UnicodeTyping {
  char16_t high_surrogate = 0;       // the first half of a pair, waiting for its second
  x11::Keystroke pressed;            // what the last down record pressed, until its up
  bool pressed_users_again = false;  // this call pressed a key of the user's again
};
thread_local UnicodeTyping t_typing;

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

uint32_t CodePoint(char16_t high, char16_t low) {
  return 0x10000 + ((static_cast<uint32_t>(high) - 0xD800) << 10) + (static_cast<uint32_t>(low) - 0xDC00);
}

// The characters that the down records of a call type, surrogate pairs joined.
std::vector<uint32_t> CharactersTyped(uint32_t count, const Input* inputs) {
  std::vector<uint32_t> characters;
  char16_t high = t_typing.high_surrogate;
  for (uint32_t i = 0; i < count; ++i) {
    const KeybdInput& ki = inputs[i].ki;
    if (inputs[i].type != INPUT_KEYBOARD || !(ki.flags & KEYEVENTF_UNICODE) || (ki.flags & KEYEVENTF_KEYUP)) continue;
    const auto unit = static_cast<char16_t>(ki.scan);
    if (IsHighSurrogate(unit)) {
      high = unit;
      continue;
    }
    if (IsLowSurrogate(unit)) {
      if (high != 0) characters.push_back(CodePoint(high, unit));
    } else {
      characters.push_back(unit);
    }
    high = 0;
  }
  return characters;
}

void ReleaseStroke(Display* display, x11::Keystroke& stroke) {
  if (stroke.keycode == 0) return;
  Key(display, stroke.keycode, false);
  for (int i = stroke.modifier_count; i-- > 0;) Key(display, stroke.modifiers[i], false);
  // Held before: down again as they were.
  for (int i = 0; i < stroke.released_count; ++i) {
    Fake(display, KeyPress, static_cast<uint8_t>(stroke.released[i]));
    if (!(stroke.users & (1u << i))) continue;
    x11::NotePressedAgain(stroke.released[i]);
    t_typing.pressed_users_again = true;
  }
  stroke = {};
}

bool SendUnicode(Display* display, const KeybdInput& ki) {
  UnicodeTyping& typing = t_typing;
  const bool up = (ki.flags & KEYEVENTF_KEYUP) != 0;
  const auto unit = static_cast<char16_t>(ki.scan);
  if (IsHighSurrogate(unit)) {  // the first half of a pair: wait for the second
    if (!up) typing.high_surrogate = unit;
    return true;
  }
  if (up) {
    if (typing.pressed.keycode == 0) return IsLowSurrogate(unit);
    ReleaseStroke(display, typing.pressed);
    return true;
  }
  uint32_t code_point = unit;
  if (IsLowSurrogate(unit)) {
    if (typing.high_surrogate == 0) return false;
    code_point = CodePoint(typing.high_surrogate, unit);
  }
  typing.high_surrogate = 0;
  // A down without its up: that key goes up first, so nothing stays held.
  ReleaseStroke(display, typing.pressed);
  const x11::Keystroke stroke = x11::StrokeOf(code_point);
  if (stroke.keycode == 0) return false;
  for (int i = 0; i < stroke.released_count; ++i) Key(display, stroke.released[i], false);
  for (int i = 0; i < stroke.modifier_count; ++i) Key(display, stroke.modifiers[i], true);
  Key(display, stroke.keycode, true);
  typing.pressed = stroke;
  return true;
}

bool SendKey(Display* display, const KeybdInput& ki) {
  if (ki.flags & KEYEVENTF_UNICODE) return SendUnicode(display, ki);
  const unsigned keycode = XKeycodeOf(ki);
  if (keycode == 0) return false;
  Key(display, keycode, (ki.flags & KEYEVENTF_KEYUP) == 0);
  return true;
}

// Queues the requests of the records that can be sent and returns how many those are.
uint32_t QueueRecords(Display* display, uint32_t count, const Input* inputs) {
  if (const std::vector<uint32_t> characters = CharactersTyped(count, inputs); !characters.empty()) {
    x11::ReadyToType(display, characters);
  }
  uint32_t inserted = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const Input& in = inputs[i];
    if (in.type == INPUT_MOUSE) {
      SendMouse(display, in.mi);
      ++inserted;
    } else if (in.type == INPUT_KEYBOARD && SendKey(display, in.ki)) {
      ++inserted;
    }
  }
  return inserted;
}

// A key of the user's that this call let go and pressed again may have been let go by the user
// meanwhile: it would stay down. Asked once the call's input is on its way.
void LetGoOfShiftsTheUserReleased(Display* display) {
  if (!std::exchange(t_typing.pressed_users_again, false)) return;
  x11::LetGoOfShiftsTheUserReleased(display);
}

// The same, keeping to what the program's own input is held back from; a record held back
// counts as sent.
uint32_t QueueInput(Display* display, uint32_t count, const Input* inputs, OwnInputHold hold) {
  if (!XtestOf(display).present) return 0;
  if (!hold.buttons && !hold.keys) return QueueRecords(display, count, inputs);
  std::vector<Input> going;
  going.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    Input record = inputs[i];
    if (HoldPresses(record, hold) != Holding::kHeld) going.push_back(record);
  }
  const auto held = static_cast<uint32_t>(count - going.size());
  return QueueRecords(display, static_cast<uint32_t>(going.size()), going.data()) + held;
}

// Whether a record presses a button or turns the wheel.
bool Presses(uint32_t count, const Input* inputs) {
  constexpr uint32_t kPresses = MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_RIGHTDOWN | MOUSEEVENTF_MIDDLEDOWN |
                                MOUSEEVENTF_XDOWN | MOUSEEVENTF_WHEEL | MOUSEEVENTF_HWHEEL;
  for (uint32_t i = 0; i < count; ++i) {
    if (inputs[i].type == INPUT_MOUSE && (inputs[i].mi.flags & kPresses) != 0) return true;
  }
  return false;
}

// A send on the calling thread's connection, marked as under way for the fence of the program's
// own input (x11_display.h), with what it holds back.
class Sending {
 public:
  // Without records nothing is sent: the program stays quiet if it was.
  // Presses wait until the server has handed on those sent before (WaitForDelivery).
  Sending(uint32_t count, const Input* inputs) : connection_(x11::ThreadInputConnection()) {
    if (!connection_ || count == 0) return;
    if (Presses(count, inputs)) x11::WaitForDelivery();
    connection_->sending.store(true);
    hold_ = x11::BeginOwnSend().hold;
    t_presses = 0;
  }
  ~Sending() {
    if (connection_) connection_->sending.store(false, std::memory_order_release);
  }
  // The presses just queued, counted before they leave, so that the server's count of them never
  // runs ahead of ours.
  static void Count() { x11::NotePressesSent(std::exchange(t_presses, 0)); }
  Sending(const Sending&) = delete;
  Sending& operator=(const Sending&) = delete;
  Display* display() const { return connection_ ? connection_->display : nullptr; }
  OwnInputHold hold() const { return hold_; }

 private:
  x11::InputConnection* connection_;
  OwnInputHold hold_;
};

// The calling thread's unanswered question, if any: the server answers requests in order, so
// its answer comes once it has taken every input request sent before it.
struct TakenQuestion {
  bool pending = false;
  xcb_get_input_focus_cookie_t cookie{};
};
thread_local TakenQuestion t_question;

// Queues the question behind whatever is queued, after the answer to an earlier one.
void QueueQuestion(xcb_connection_t* connection) {
  if (t_question.pending) InputTaken(true);  // one question at a time
  t_question.cookie = xcb_get_input_focus(connection);
  t_question.pending = true;
}

}  // namespace

uint32_t SendInput(uint32_t count, const Input* inputs, int size) {
  if (size != kInputSize || !inputs || count == 0) return 0;
  const Sending sending(count, inputs);
  Display* display = sending.display();
  if (!display) return 0;
  const uint32_t inserted = QueueInput(display, count, inputs, sending.hold());
  Sending::Count();
  xcb_flush(XGetXCBConnection(display));
  LetGoOfShiftsTheUserReleased(display);
  return inserted;
}

uint32_t SendInputAsking(uint32_t count, const Input* inputs, int size) {
  const bool valid = size == kInputSize && inputs && count != 0;
  const Sending sending(valid ? count : 0, inputs);
  Display* display = sending.display();
  if (!display) return 0;
  const uint32_t inserted = valid ? QueueInput(display, count, inputs, sending.hold()) : 0;
  Sending::Count();
  xcb_connection_t* connection = XGetXCBConnection(display);
  QueueQuestion(connection);
  xcb_flush(connection);
  LetGoOfShiftsTheUserReleased(display);
  return inserted;
}

void AskInputTaken() {
  Display* display = x11::ThreadDisplay();
  if (!display) return;
  xcb_connection_t* connection = XGetXCBConnection(display);
  QueueQuestion(connection);
  xcb_flush(connection);
}

bool InputTaken(bool wait) {
  if (!t_question.pending) return true;
  Display* display = x11::ThreadDisplay();
  if (!display) return true;
  xcb_connection_t* connection = XGetXCBConnection(display);
  void* reply = nullptr;
  xcb_generic_error_t* error = nullptr;
  if (wait) {
    reply = xcb_wait_for_reply(connection, t_question.cookie.sequence, &error);
  } else if (xcb_poll_for_reply(connection, t_question.cookie.sequence, &reply, &error) == 0) {
    return false;
  }
  free(reply);
  free(error);
  t_question.pending = false;
  return true;
}

void PrepareTyping(const char16_t* units, size_t count) {
  Display* display = x11::ThreadDisplay();
  if (!display || !units || count == 0) return;
  std::vector<Input> downs(count);
  for (size_t i = 0; i < count; ++i) {
    downs[i].type = INPUT_KEYBOARD;
    downs[i].ki = KeybdInput{};
    downs[i].ki.scan = units[i];
    downs[i].ki.flags = KEYEVENTF_UNICODE;
  }
  const std::vector<uint32_t> characters = CharactersTyped(static_cast<uint32_t>(count), downs.data());
  if (!characters.empty()) x11::ReadyToType(display, characters);
}

void ReleaseTypingKeys() {
  // A connection of its own, for this once: the program's start, or its end after its threads
  // have typed.
  Display* display = XOpenDisplay(nullptr);
  if (!display) return;
  x11::ReleaseTypingKeys(display);
  XCloseDisplay(display);
}

uint32_t MapVirtualKey(uint32_t code, uint32_t map_type) { return vk_scan::Map(code, map_type); }

}  // namespace platform
