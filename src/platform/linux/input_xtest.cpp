// SendInput through XTest on the calling thread's own connection: one flush per call, never a
// round trip per event (a round trip per click caps the rate at a few thousand per second). The
// requests go through XCB's own queue rather than Xlib's, so that a question asked behind them
// leaves in the same write: Xlib hands its queue to the socket at once whenever XCB is used,
// and its flush also looks for events, a read of the socket per call.
#include <linux/input-event-codes.h>

#include <array>
#include <cstdlib>

#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include "platform/input.h"
#include "platform/linux/scan_evdev_table.h"
#include "platform/linux/x11_display.h"
#include "platform/screen.h"
#include "platform/timing.h"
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

void Button(Display* display, unsigned button, bool press) {
  Fake(display, press ? ButtonPress : ButtonRelease, static_cast<uint8_t>(button));
}

void Key(Display* display, unsigned keycode, bool press) {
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

// Typing a character by its code: X has no such event, so the character's keysym is found on
// the keyboard map (pressed without modifiers only where it sits at the plain level) or bound
// to a spare key code for the press and unbound after the release.
struct UnicodeTyping {
  char16_t high_surrogate = 0;  // the first half of a pair, waiting for its second
  unsigned pressed_keycode = 0;
  bool spare_bound = false;
};

KeySym KeysymOf(uint32_t code_point) {
  switch (code_point) {
    case '\n':
    case '\r': return XK_Return;
    case '\t': return XK_Tab;
    case '\b': return XK_BackSpace;
    default: break;
  }
  if ((code_point >= 0x20 && code_point <= 0x7E) || (code_point >= 0xA0 && code_point <= 0xFF)) return code_point;
  return 0x01000000 | code_point;
}

// A key code that the map leaves without keysyms, searched from the top.
unsigned SpareKeycode(Display* display) {
  int low = 0, high = 0;
  XDisplayKeycodes(display, &low, &high);
  int per_code = 0;
  KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(low), high - low + 1, &per_code);
  if (!map) return 0;
  unsigned spare = 0;
  for (int code = high; code >= low && spare == 0; --code) {
    bool empty = true;
    for (int i = 0; i < per_code; ++i) empty = empty && map[(code - low) * per_code + i] == NoSymbol;
    if (empty) spare = static_cast<unsigned>(code);
  }
  XFree(map);
  return spare;
}

void BindSpare(Display* display, unsigned keycode, KeySym keysym) {
  KeySym syms[2] = {keysym, keysym};
  XChangeKeyboardMapping(display, static_cast<int>(keycode), 2, syms, 1);
  XSync(display, False);
}

bool SendUnicode(Display* display, const KeybdInput& ki) {
  thread_local UnicodeTyping typing;
  const bool up = (ki.flags & KEYEVENTF_KEYUP) != 0;
  const char16_t unit = static_cast<char16_t>(ki.scan);
  if (unit >= 0xD800 && unit <= 0xDBFF) {  // the first half of a pair: wait for the second
    if (!up) typing.high_surrogate = unit;
    return true;
  }
  if (up) {
    if (typing.pressed_keycode == 0) return unit >= 0xDC00 && unit <= 0xDFFF;
    Key(display, typing.pressed_keycode, false);
    if (typing.spare_bound) {
      // Give clients time to read the event with the binding in place before it goes.
      XSync(display, False);
      SleepFor(std::chrono::milliseconds(20));
      KeySym none = NoSymbol;
      XChangeKeyboardMapping(display, static_cast<int>(typing.pressed_keycode), 1, &none, 1);
      XSync(display, False);
    }
    typing = {};
    return true;
  }
  uint32_t code_point = unit;
  if (unit >= 0xDC00 && unit <= 0xDFFF) {
    if (typing.high_surrogate == 0) return false;
    code_point = 0x10000 + ((static_cast<uint32_t>(typing.high_surrogate) - 0xD800) << 10) + (unit - 0xDC00);
  }
  typing.high_surrogate = 0;
  const KeySym keysym = KeysymOf(code_point);
  unsigned keycode = XKeysymToKeycode(display, keysym);
  bool spare = false;
  if (keycode == 0 || XkbKeycodeToKeysym(display, static_cast<KeyCode>(keycode), 0, 0) != keysym) {
    keycode = SpareKeycode(display);
    if (keycode == 0) return false;
    BindSpare(display, keycode, keysym);
    spare = true;
  }
  Key(display, keycode, true);
  typing.pressed_keycode = keycode;
  typing.spare_bound = spare;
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
uint32_t QueueInput(Display* display, uint32_t count, const Input* inputs) {
  if (!XtestOf(display).present) return 0;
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
  Display* display = x11::ThreadDisplay();
  if (!display) return 0;
  const uint32_t inserted = QueueInput(display, count, inputs);
  xcb_flush(XGetXCBConnection(display));
  return inserted;
}

uint32_t SendInputAsking(uint32_t count, const Input* inputs, int size) {
  Display* display = x11::ThreadDisplay();
  if (!display) return 0;
  const bool valid = size == kInputSize && inputs && count != 0;
  const uint32_t inserted = valid ? QueueInput(display, count, inputs) : 0;
  xcb_connection_t* connection = XGetXCBConnection(display);
  QueueQuestion(connection);
  xcb_flush(connection);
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

uint32_t MapVirtualKey(uint32_t code, uint32_t map_type) { return vk_scan::Map(code, map_type); }

}  // namespace platform
