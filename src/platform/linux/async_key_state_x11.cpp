// The asynchronous key state from the X server: keys from the keymap (every keyboard, physical or
// XTEST), buttons from the master pointer's button mask.
#include <array>
#include <cstdlib>
#include <cstring>

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include "platform/async_key_state.h"
#include "platform/linux/scan_evdev_table.h"
#include "platform/linux/x11_display.h"
#include "platform/linux/x11_error_trap.h"
#include "platform/timing.h"

namespace platform {
namespace {

// A caller asks code after code (key capture scans 254 of them every tick); one round trip per
// code would cost tens of milliseconds, so each thread answers from a snapshot that is at most
// this old. The keymap and the buttons are read apart, each when a code of its kind is asked: the
// hotkey tick asks keys only (unless a hotkey is a button), and the engine buttons only, so each
// pays one round trip, not three.
constexpr int64_t kSnapshotNanos = 1'000'000;

struct Snapshot {
  Display* display = nullptr;
  bool xi2 = false;  // XInput 2 announced on this connection
  // The master pointer the server gives this connection, learned once: it changes only when that
  // device goes away, which the next query's failure shows.
  int pointer = 0;
  int64_t keys_at = 0;
  int64_t buttons_at = 0;
  char keys[32] = {};
  std::array<bool, 10> buttons{};  // by X button number
};

bool AnnounceXi2(Display* d) {
  int opcode = 0, event = 0, error = 0;
  if (!XQueryExtension(d, "XInputExtension", &opcode, &event, &error)) return false;
  int major = 2, minor = 2;
  return XIQueryVersion(d, &major, &minor) == Success;
}

bool QueryButtons(Display* d, int pointer, std::array<bool, 10>& buttons) {
  Window root = 0, child = 0;
  double root_x = 0, root_y = 0, win_x = 0, win_y = 0;
  XIButtonState state{};
  XIModifierState mods{};
  XIGroupState group{};
  // A pointer that went away is a BadDevice error, which must not reach the process's handler.
  x11::ErrorTrap trap(d);
  const bool answered = XIQueryPointer(d, pointer, DefaultRootWindow(d), &root, &child, &root_x, &root_y, &win_x,
                                       &win_y, &state, &mods, &group) != False;
  if (answered) {
    for (int b = 1; b < static_cast<int>(buttons.size()); ++b) {
      buttons[b] = b < state.mask_len * 8 && XIMaskIsSet(state.mask, b);
    }
  }
  XFree(state.mask);
  return answered && !trap.Failed();
}

// The keymap through XCB: Xlib's XQueryKeymap reads the socket twice more after its answer has
// come, two of the six system calls of each look (the hotkey tick looks five times a second
// while nobody sees the window). A connection that failed answers that no key is down.
void ReadKeymap(Snapshot& s) {
  xcb_connection_t* connection = XGetXCBConnection(s.display);
  xcb_generic_error_t* error = nullptr;
  xcb_query_keymap_reply_t* reply = xcb_query_keymap_reply(connection, xcb_query_keymap(connection), &error);
  static_assert(sizeof(reply->keys) == sizeof(s.keys));
  if (reply) {
    std::memcpy(s.keys, reply->keys, sizeof(s.keys));
  } else {
    std::memset(s.keys, 0, sizeof(s.keys));
  }
  free(reply);
  free(error);
}

// The connection's client pointer. The server picks one only at the first request that needs a
// pointer without naming it; until then it answers that none is set, so a connection whose first
// question is a button makes it pick with a keymap read (kept, it is a fresh snapshot of the keys).
int LearnPointer(Snapshot& s, int64_t now) {
  int pointer = 0;
  if (XIGetClientPointer(s.display, None, &pointer) && pointer != 0) return pointer;
  ReadKeymap(s);
  s.keys_at = now;
  pointer = 0;
  return XIGetClientPointer(s.display, None, &pointer) ? pointer : 0;
}

void ReadButtons(Snapshot& s, int64_t now) {
  if (s.pointer != 0 && QueryButtons(s.display, s.pointer, s.buttons)) return;
  // Learned anew: the first time, and after the pointer went away.
  s.pointer = LearnPointer(s, now);
  if (s.pointer != 0 && QueryButtons(s.display, s.pointer, s.buttons)) return;
  s.pointer = 0;
  s.buttons.fill(false);
}

// The calling thread's snapshot, on its current connection; null without a display.
Snapshot* ThreadSnapshot() {
  thread_local Snapshot snapshot;
  Display* d = x11::ThreadDisplay();
  if (!d) return nullptr;
  if (snapshot.display != d) {
    snapshot = Snapshot{};
    snapshot.display = d;
    snapshot.xi2 = AnnounceXi2(d);
  }
  return &snapshot;
}

bool Stale(int64_t taken_at, int64_t now) { return taken_at == 0 || now - taken_at >= kSnapshotNanos; }

const char* Keys(Snapshot& s) {
  const int64_t now = SteadyNanos();
  if (Stale(s.keys_at, now)) {
    ReadKeymap(s);
    s.keys_at = now;
  }
  return s.keys;
}

const std::array<bool, 10>& Buttons(Snapshot& s) {
  const int64_t now = SteadyNanos();
  if (Stale(s.buttons_at, now)) {
    if (s.xi2) ReadButtons(s, now);
    s.buttons_at = now;
  }
  return s.buttons;
}

bool KeyDown(const char* keys, uint32_t vk) {
  const uint32_t keycode = scan_evdev::VkToKeycode(vk);
  return keycode != 0 && keycode < 256 && (keys[keycode / 8] >> (keycode % 8) & 1);
}

}  // namespace

int16_t GetAsyncKeyState(int32_t code) {
  if (code < 1 || code > 254) return 0;
  Snapshot* s = ThreadSnapshot();
  if (!s) return 0;
  const auto vk = static_cast<uint32_t>(code);
  bool down = false;
  if (const int button = scan_evdev::XButtonOf(vk)) {
    down = Buttons(*s)[static_cast<size_t>(button)];
  } else if (vk >= 16 && vk <= 18) {
    const uint32_t left = 160 + 2 * (vk - 16);  // 160 / 162 / 164, the right side one above
    const char* keys = Keys(*s);
    down = KeyDown(keys, left) || KeyDown(keys, left + 1);
  } else {
    down = KeyDown(Keys(*s), vk);
  }
  return down ? static_cast<int16_t>(0x8000) : 0;
}

}  // namespace platform
