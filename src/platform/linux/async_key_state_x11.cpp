// The asynchronous key state from the X server: keys from the keymap (every keyboard, physical or
// XTEST), buttons from the master pointer's button mask.
#include <array>
#include <cstring>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include "platform/async_key_state.h"
#include "platform/linux/scan_evdev_table.h"
#include "platform/linux/x11_display.h"
#include "platform/timing.h"

namespace platform {
namespace {

// A caller asks code after code (key capture scans 254 of them every tick); one round trip per
// code would cost tens of milliseconds, so each thread answers from a snapshot of the keymap and
// the buttons that is at most this old.
constexpr int64_t kSnapshotNanos = 1'000'000;

struct Snapshot {
  Display* display = nullptr;
  bool xi2 = false;  // XInput 2 announced on this connection
  int64_t taken_at = 0;
  char keys[32] = {};
  std::array<bool, 10> buttons{};  // by X button number
};

bool AnnounceXi2(Display* d) {
  int opcode = 0, event = 0, error = 0;
  if (!XQueryExtension(d, "XInputExtension", &opcode, &event, &error)) return false;
  int major = 2, minor = 2;
  return XIQueryVersion(d, &major, &minor) == Success;
}

void ReadButtons(Display* d, std::array<bool, 10>& buttons) {
  buttons.fill(false);
  int pointer = 0;
  if (!XIGetClientPointer(d, None, &pointer)) return;
  Window root = 0, child = 0;
  double root_x = 0, root_y = 0, win_x = 0, win_y = 0;
  XIButtonState state{};
  XIModifierState mods{};
  XIGroupState group{};
  if (XIQueryPointer(d, pointer, DefaultRootWindow(d), &root, &child, &root_x, &root_y, &win_x, &win_y, &state, &mods,
                     &group)) {
    for (int b = 1; b < static_cast<int>(buttons.size()); ++b) {
      buttons[b] = b < state.mask_len * 8 && XIMaskIsSet(state.mask, b);
    }
  }
  XFree(state.mask);
}

const Snapshot* Fresh() {
  thread_local Snapshot snapshot;
  Display* d = x11::ThreadDisplay();
  if (!d) return nullptr;
  const int64_t now = SteadyNanos();
  if (snapshot.display != d) {
    snapshot = Snapshot{};
    snapshot.display = d;
    snapshot.xi2 = AnnounceXi2(d);
  } else if (snapshot.taken_at != 0 && now - snapshot.taken_at < kSnapshotNanos) {
    return &snapshot;
  }
  XQueryKeymap(d, snapshot.keys);
  if (snapshot.xi2) ReadButtons(d, snapshot.buttons);
  snapshot.taken_at = now;
  return &snapshot;
}

bool KeyDown(const Snapshot& s, uint32_t vk) {
  const uint32_t keycode = scan_evdev::VkToKeycode(vk);
  return keycode != 0 && keycode < 256 && (s.keys[keycode / 8] >> (keycode % 8) & 1);
}

}  // namespace

int16_t GetAsyncKeyState(int32_t code) {
  if (code < 1 || code > 254) return 0;
  const Snapshot* s = Fresh();
  if (!s) return 0;
  const auto vk = static_cast<uint32_t>(code);
  bool down = false;
  if (const int button = scan_evdev::XButtonOf(vk)) {
    down = s->buttons[button];
  } else if (vk >= 16 && vk <= 18) {
    const uint32_t left = 160 + 2 * (vk - 16);  // 160 / 162 / 164, the right side one above
    down = KeyDown(*s, left) || KeyDown(*s, left + 1);
  } else {
    down = KeyDown(*s, vk);
  }
  return down ? static_cast<int16_t>(0x8000) : 0;
}

}  // namespace platform
