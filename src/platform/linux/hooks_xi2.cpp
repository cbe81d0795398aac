// Low-level hooks on X11: an XInput2 raw-event listener per hook thread, on the thread's own
// connection, and synchronous passive grabs on the physical devices for what may be swallowed.
//
// Why grabs on the physical slave devices rather than on the master devices: the server keeps
// one button state per master, fed by every slave. A physical press that reaches the master
// marks the button down there, and while it is down the master drops further presses of that
// button from any slave and holds back their releases; the engine's own clicks of the held
// button would never arrive. A grab on the physical slave takes the press before the master
// sees it (the slave floats while grabbed), so the master stays clean for XTest's device. Our
// own XTest events never meet these grabs at all.
//
// Keys: the grab is ended at once after the press has been decided, so the user's other keys
// and our injected keys keep reaching the focused window; the master never saw the press, so it
// also drops the key's release and repeats. Buttons: the slave stays grabbed (floating) until
// its buttons are released, so that the master's button stays up; meanwhile its motion is
// applied to the master pointer and its other buttons and wheel are passed on through XTest.
// A press that the procedure lets through is passed on through XTest as well, with its release.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include "platform/device_key_view.h"
#include "platform/hooks.h"
#include "platform/linux/scan_evdev_table.h"
#include "platform/linux/x11_display.h"

namespace platform {

struct HookLoop;

struct HookRegistration {
  HookLoop* loop = nullptr;
  bool keyboard = false;
};

namespace {

// The loop sleeps until an event or a SwallowSetsChanged, whose wake pipe keeps every wake-up
// until it is read: an idle hook thread wakes for nothing. Only a loop that got no pipe looks at
// its sets on a timer.
constexpr int kPollMs = 10000;
constexpr size_t kPendingKept = 32;

// A physical press already handed to a procedure from its raw event; the grab's copy of the
// same event (same device, detail and server time) takes this decision instead of asking again.
struct Pending {
  int source = 0;
  int detail = 0;
  Time time = 0;
  bool swallow = false;
};

}  // namespace

struct HookLoop {
  Display* display = nullptr;
  Window root = 0;
  int xi_opcode = 0;
  int wake[2] = {-1, -1};
  std::atomic<bool> quit{false};
  uint32_t thread_id = 0;  // HookThreadId of the thread that owns the loop
  // The last SwallowSetsChanged whose sets this loop has put in force (grabs and selection).
  std::atomic<uint64_t> applied{0};

  HookRegistration keyboard_reg{this, true}, mouse_reg{this, false};
  KeyboardHookProc keyboard = nullptr;
  SwallowSetFn keyboard_swallow = nullptr;
  MouseHookProc mouse = nullptr;
  SwallowSetFn mouse_swallow = nullptr;
  bool mouse_moves = false;  // the mouse procedure also takes the pointer's moves
  // Whether each procedure reads injected events now, as its swallow set last said: the XTest
  // devices' raw events are selected only for a procedure that does.
  bool keyboard_injected = true, mouse_injected = true;

  std::set<int> xtest_devices;
  std::vector<int> physical_keyboards, physical_pointers;
  std::vector<int> floating_devices;  // physical slaves attached to no master: selected, never grabbed
  int master_pointer = 0;

  std::bitset<256> grabbed_keycodes;  // as applied to every physical keyboard
  uint32_t grabbed_buttons = 0;       // X buttons, bit b for button b
  std::deque<Pending> pending;
  std::set<std::pair<int, int>> passed_keys;  // (device, key code) passed on through XTest
  // (device, key code) of the presses swallowed and not yet released: their repeats are swallowed
  // with them without asking the procedure again.
  std::set<std::pair<int, int>> swallowed_keys;
  // The physical keys (by key code) and buttons the procedures were last told are down.
  DeviceKeyView key_view, button_view;
  // Set when the layer cannot trust its events (an error on its connection, devices that came
  // or went): the loop then reads what the devices report and tells the procedures the rest.
  bool doubt = false;
};

namespace {

thread_local HookLoop* t_loop = nullptr;
thread_local int t_x_error = 0;
std::atomic<uint32_t> s_next_thread_id{1};
// How many times SwallowSetsChanged was called.
std::atomic<uint64_t> s_set_changes{0};

struct Registry {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<HookLoop*> loops;
  bool quitting = false;
  std::set<uint32_t> quit_threads;  // told to quit by QuitHookLoop, until their loop returns
  XErrorHandler previous_handler = nullptr;
  bool handler_installed = false;
};

Registry& R() {
  static Registry* registry = new Registry;  // hook threads may outlive static destruction
  return *registry;
}

// Errors on a hook connection (a key another client already grabs, a device that went away)
// are recorded for the thread and otherwise ignored; Xlib's default handler would end the
// process. Errors of other connections go to the handler that was installed before.
int HookErrorHandler(Display* connection, XErrorEvent* error) {
  if (t_loop && t_loop->display == connection) {
    t_x_error = error->error_code;
    return 0;
  }
  XErrorHandler previous = R().previous_handler;
  return previous ? previous(connection, error) : 0;
}

void InstallErrorHandler() {
  std::lock_guard lock(R().mutex);
  if (R().handler_installed) return;
  R().previous_handler = XSetErrorHandler(&HookErrorHandler);
  R().handler_installed = true;
}

XIGrabModifiers AllModifiers() { return XIGrabModifiers{static_cast<int>(XIAnyModifier), 0}; }

void ApplyKeyGrab(HookLoop& loop, int device, int keycode, bool grab) {
  XIGrabModifiers mods = AllModifiers();
  if (!grab) {
    XIUngrabKeycode(loop.display, device, keycode, loop.root, 1, &mods);
    return;
  }
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_KeyPress);
  XISetMask(bits, XI_KeyRelease);
  XIEventMask mask{device, static_cast<int>(sizeof bits), bits};
  XIGrabKeycode(loop.display, device, keycode, loop.root, XIGrabModeSync, XIGrabModeAsync, False, &mask, 1, &mods);
}

void ApplyButtonGrab(HookLoop& loop, int device, int button, bool grab) {
  XIGrabModifiers mods = AllModifiers();
  if (!grab) {
    XIUngrabButton(loop.display, device, button, loop.root, 1, &mods);
    return;
  }
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_ButtonPress);
  XISetMask(bits, XI_ButtonRelease);
  XISetMask(bits, XI_Motion);
  XIEventMask mask{device, static_cast<int>(sizeof bits), bits};
  XIGrabButton(loop.display, device, button, loop.root, None, XIGrabModeSync, XIGrabModeAsync, False, &mask, 1, &mods);
}

void ReleaseAllGrabs(HookLoop& loop) {
  for (int keycode = 0; keycode < 256; ++keycode) {
    if (!loop.grabbed_keycodes[keycode]) continue;
    for (int device : loop.physical_keyboards) ApplyKeyGrab(loop, device, keycode, false);
  }
  for (int button = 0; button < 32; ++button) {
    if (!(loop.grabbed_buttons >> button & 1u)) continue;
    for (int device : loop.physical_pointers) ApplyButtonGrab(loop, device, button, false);
  }
  loop.grabbed_keycodes.reset();
  loop.grabbed_buttons = 0;
}

// Puts the grabs applied so far on the physical devices that came and takes them off those that
// left the lists but still exist. The devices that stay keep theirs all along: a press of theirs
// must not find a moment without its grab.
void MoveGrabs(HookLoop& loop, const std::vector<int>& old_keyboards, const std::vector<int>& old_pointers,
               const std::set<int>& present) {
  const auto listed = [](const std::vector<int>& devices, int id) {
    return std::find(devices.begin(), devices.end(), id) != devices.end();
  };
  const auto move = [&](const std::vector<int>& before, const std::vector<int>& now, auto&& apply) {
    for (int device : before) {
      if (!listed(now, device) && present.contains(device)) apply(device, false);
    }
    for (int device : now) {
      if (!listed(before, device)) apply(device, true);
    }
  };
  move(old_keyboards, loop.physical_keyboards, [&](int device, bool grab) {
    for (int keycode = 0; keycode < 256; ++keycode) {
      if (loop.grabbed_keycodes[keycode]) ApplyKeyGrab(loop, device, keycode, grab);
    }
  });
  move(old_pointers, loop.physical_pointers, [&](int device, bool grab) {
    for (int button = 1; button < 32; ++button) {
      if (loop.grabbed_buttons >> button & 1u) ApplyButtonGrab(loop, device, button, grab);
    }
  });
}

// Looks at the devices again, after `change` of the hierarchy or on our own. A slave that one of
// our grabs holds floats for as long as the grab lasts and the server says nothing of it, so a
// physical slave that now reports floating stays physical unless the change detached it.
void RefreshDevices(HookLoop& loop, const XIHierarchyEvent* change = nullptr) {
  std::vector<int> old_keyboards = std::move(loop.physical_keyboards);
  std::vector<int> old_pointers = std::move(loop.physical_pointers);
  std::set<int> floated;
  for (int i = 0; change && i < change->num_info; ++i) {
    const XIHierarchyInfo& d = change->info[i];
    // The server gives a new device the id of one that went: it has none of our grabs yet.
    if (d.flags & XISlaveAdded) {
      std::erase(old_keyboards, d.deviceid);
      std::erase(old_pointers, d.deviceid);
    }
    if ((d.flags & XISlaveDetached) && d.use == XIFloatingSlave) floated.insert(d.deviceid);
  }
  loop.xtest_devices.clear();
  loop.physical_keyboards.clear();
  loop.physical_pointers.clear();
  loop.floating_devices.clear();
  std::set<int> present;
  int count = 0;
  XIDeviceInfo* info = XIQueryDevice(loop.display, XIAllDevices, &count);
  for (int i = 0; i < count; ++i) {
    const XIDeviceInfo& d = info[i];
    present.insert(d.deviceid);
    if (d.use == XIMasterPointer && loop.master_pointer == 0) loop.master_pointer = d.deviceid;
    if (d.use != XISlaveKeyboard && d.use != XISlavePointer && d.use != XIFloatingSlave) continue;
    const auto was = [&](const std::vector<int>& devices) {
      return !floated.contains(d.deviceid) && std::find(devices.begin(), devices.end(), d.deviceid) != devices.end();
    };
    // Our own XTest events come back through XInput2; only the source device tells them apart.
    if (x11::IsXtestDevice(loop.display, d.deviceid)) {
      loop.xtest_devices.insert(d.deviceid);
    } else if (d.use == XISlaveKeyboard || (d.use == XIFloatingSlave && was(old_keyboards))) {
      loop.physical_keyboards.push_back(d.deviceid);
    } else if (d.use == XISlavePointer || (d.use == XIFloatingSlave && was(old_pointers))) {
      loop.physical_pointers.push_back(d.deviceid);
    } else {
      loop.floating_devices.push_back(d.deviceid);
    }
  }
  if (info) XIFreeDeviceInfo(info);
  MoveGrabs(loop, old_keyboards, old_pointers, present);
}

using MaskBits = std::array<unsigned char, XIMaskLen(XI_LASTEVENT)>;

// The raw events this loop's procedures take from one device, physical or XTest.
MaskBits RawMask(const HookLoop& loop, bool xtest) {
  MaskBits bits{};
  if (loop.keyboard && (!xtest || loop.keyboard_injected)) {
    XISetMask(bits.data(), XI_RawKeyPress);
    XISetMask(bits.data(), XI_RawKeyRelease);
  }
  if (loop.mouse && (!xtest || loop.mouse_injected)) {
    XISetMask(bits.data(), XI_RawButtonPress);
    XISetMask(bits.data(), XI_RawButtonRelease);
    if (loop.mouse_moves) XISetMask(bits.data(), XI_RawMotion);
  }
  return bits;
}

// Asks for `masks` (device and bits) in one request; true when the server took them. An error
// of an earlier request stays recorded for the loop (it casts doubt on what the devices did).
bool Select(HookLoop& loop, std::vector<std::pair<int, MaskBits>>& masks) {
  std::vector<XIEventMask> list;
  list.reserve(masks.size());
  for (auto& [device, bits] : masks) list.push_back({device, static_cast<int>(bits.size()), bits.data()});
  XSync(loop.display, False);
  const int earlier = t_x_error;
  t_x_error = 0;
  XISelectEvents(loop.display, loop.root, list.data(), static_cast<int>(list.size()));
  XSync(loop.display, False);
  const bool taken = t_x_error == 0;
  t_x_error = earlier;
  return taken;
}

// Raw events of each slave device, physical or XTest, and not of the masters: a grabbed slave
// floats, and what it reports while floating (a release that comes before the grab is
// answered, for one) never reaches a master. A selection on every device would bring each
// event a second time as the copy of the master it is attached to, which the server writes to
// our connection on its own, one more write per injected press or release. The XTest devices
// only while a procedure reads injected events: the engine's clicks would otherwise each cost
// the server a delivery and a write to this connection, and wake this thread, for nothing.
bool SelectOnSlaves(HookLoop& loop) {
  const MaskBits raw = RawMask(loop, false), injected = RawMask(loop, true);
  std::vector<std::pair<int, MaskBits>> masks;
  MaskBits all{};
  XISetMask(all.data(), XI_HierarchyChanged);
  masks.push_back({XIAllDevices, all});
  for (const std::vector<int>* devices : {&loop.physical_keyboards, &loop.physical_pointers, &loop.floating_devices}) {
    for (int device : *devices) masks.push_back({device, raw});
  }
  for (int device : loop.xtest_devices) masks.push_back({device, injected});
  return Select(loop, masks);
}

bool SelectEvents(HookLoop& loop) {
  if (SelectOnSlaves(loop)) return true;
  // A device went away between the look at the devices and the selection: look again.
  RefreshDevices(loop);
  if (SelectOnSlaves(loop)) return true;
  // Every device then, injected input and the masters' copies with them (Dispatch leaves the
  // copies out, the procedures what they do not read).
  MaskBits all = RawMask(loop, false);
  XISetMask(all.data(), XI_HierarchyChanged);
  std::vector<std::pair<int, MaskBits>> masks{{XIAllDevices, all}};
  return Select(loop, masks);
}

// Ends every selection of this connection, which outlives the loop: on every device and on each
// device by itself (a device gone meanwhile makes the server refuse the request: look again).
void SelectNothing(HookLoop& loop) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::vector<std::pair<int, MaskBits>> masks{{XIAllDevices, MaskBits{}}};
    for (const std::vector<int>* devices :
         {&loop.physical_keyboards, &loop.physical_pointers, &loop.floating_devices}) {
      for (int device : *devices) masks.push_back({device, MaskBits{}});
    }
    for (int device : loop.xtest_devices) masks.push_back({device, MaskBits{}});
    if (Select(loop, masks)) return;
    RefreshDevices(loop);
  }
}

// What the procedures' swallow sets answer now; a procedure without one reads injected events.
struct LoopSets {
  SwallowSet keyboard, mouse;
};
LoopSets AskSets(const HookLoop& loop) {
  LoopSets sets;
  if (loop.keyboard && loop.keyboard_swallow) sets.keyboard = loop.keyboard_swallow();
  if (loop.mouse && loop.mouse_swallow) sets.mouse = loop.mouse_swallow();
  return sets;
}

// Whether the procedures' reading of injected events changed; the flags then follow the sets.
bool TakeInjectedWish(HookLoop& loop, const LoopSets& sets) {
  const bool changed = loop.keyboard_injected != sets.keyboard.injected || loop.mouse_injected != sets.mouse.injected;
  loop.keyboard_injected = sets.keyboard.injected;
  loop.mouse_injected = sets.mouse.injected;
  return changed;
}

void SyncGrabs(HookLoop& loop) {
  const LoopSets sets = AskSets(loop);
  if (TakeInjectedWish(loop, sets)) SelectEvents(loop);
  std::bitset<256> keycodes;
  if (loop.keyboard && loop.keyboard_swallow) {
    const SwallowSet& set = sets.keyboard;
    for (uint32_t vk = 1; vk < 256; ++vk) {
      if (!set.keys[vk]) continue;
      if (const uint32_t keycode = scan_evdev::VkToKeycode(vk); keycode > 0 && keycode < 256) keycodes.set(keycode);
    }
  }
  uint32_t buttons = 0;
  if (loop.mouse && loop.mouse_swallow) {
    const SwallowSet& set = sets.mouse;
    for (int code = 1; code <= 6; ++code) {
      if (set.buttons >> code & 1u) buttons |= 1u << scan_evdev::XButtonOf(static_cast<uint32_t>(code));
    }
    buttons &= ~1u;
  }
  if (keycodes == loop.grabbed_keycodes && buttons == loop.grabbed_buttons) return;
  for (int keycode = 0; keycode < 256; ++keycode) {
    if (keycodes[keycode] == loop.grabbed_keycodes[keycode]) continue;
    for (int device : loop.physical_keyboards) ApplyKeyGrab(loop, device, keycode, keycodes[keycode]);
  }
  for (int button = 1; button < 32; ++button) {
    const bool want = buttons >> button & 1u;
    if (want == static_cast<bool>(loop.grabbed_buttons >> button & 1u)) continue;
    for (int device : loop.physical_pointers) ApplyButtonGrab(loop, device, button, want);
  }
  loop.grabbed_keycodes = keycodes;
  loop.grabbed_buttons = buttons;
}

void Remember(HookLoop& loop, int source, int detail, Time time, bool swallow) {
  loop.pending.push_back({source, detail, time, swallow});
  if (loop.pending.size() > kPendingKept) loop.pending.pop_front();
}

bool TakePending(HookLoop& loop, int source, int detail, Time time, bool* swallow) {
  for (auto it = loop.pending.begin(); it != loop.pending.end(); ++it) {
    if (it->source == source && it->detail == detail && it->time == time) {
      *swallow = it->swallow;
      loop.pending.erase(it);
      return true;
    }
  }
  return false;
}

// Keyboard ---------------------------------------------------------------------------------

// Runs the keyboard procedure for one event; true when it swallows.
bool CallKeyboard(HookLoop& loop, int keycode, bool down, bool injected, Time time) {
  uint32_t scan = 0;
  const uint32_t vk = scan_evdev::KeycodeToVk(static_cast<uint32_t>(keycode), &scan);
  if (vk == 0 || !loop.keyboard) return false;
  KeyHookEvent event;
  event.vk = vk;
  event.scan = scan & 0xFF;
  event.extended = (scan & 0xFF00) == 0xE000;
  event.down = down;
  event.injected = injected;
  event.time = static_cast<uint32_t>(time);
  return loop.keyboard(event);
}

void OnRawKey(HookLoop& loop, const XIRawEvent& raw) {
  const bool injected = loop.xtest_devices.contains(raw.sourceid);
  const bool down = raw.evtype == XI_RawKeyPress;
  if (!injected && !loop.key_view.Note(raw.detail, down)) return;
  const bool swallow = CallKeyboard(loop, raw.detail, down, injected, raw.time);
  if (injected) return;
  if (down) {
    Remember(loop, raw.sourceid, raw.detail, raw.time, swallow);
    return;
  }
  loop.swallowed_keys.erase({raw.sourceid, raw.detail});
  if (loop.passed_keys.erase({raw.sourceid, raw.detail}) > 0) {
    // The press went on through XTest; its device must see the release too, or it would keep
    // the key down and drop our next press of it.
    XTestFakeKeyEvent(loop.display, static_cast<unsigned>(raw.detail), False, CurrentTime);
  }
}

// A key event of a physical keyboard under our grab: the press that started it, or events
// that arrived while its device was frozen. True when a procedure was asked.
bool OnGrabbedKey(HookLoop& loop, const XIDeviceEvent& ev) {
  const bool down = ev.evtype == XI_KeyPress;
  const std::pair<int, int> key{ev.sourceid, ev.detail};
  // The server repeats a held key 25 times a second or so, and each repeat of a key we swallow
  // starts our grab again. Ending that grab is all a repeat needs: the procedure decided on the
  // press, and the key's state has not changed.
  if (down && (ev.flags & XIKeyRepeat) && loop.swallowed_keys.contains(key)) {
    XIUngrabDevice(loop.display, ev.deviceid, CurrentTime);
    return false;
  }
  bool swallow = false;
  if (!TakePending(loop, ev.sourceid, ev.detail, ev.time, &swallow)) {
    swallow = CallKeyboard(loop, ev.detail, down, false, ev.time);
  }
  // End the grab at once: while it lasts every key of the keyboard would come to us.
  XIUngrabDevice(loop.display, ev.deviceid, CurrentTime);
  if (down && swallow) {
    loop.swallowed_keys.insert(key);
  } else if (!down) {
    loop.swallowed_keys.erase(key);
  }
  if (swallow) return true;
  XTestFakeKeyEvent(loop.display, static_cast<unsigned>(ev.detail), down ? True : False, CurrentTime);
  if (down) {
    loop.passed_keys.insert(key);
  } else {
    loop.passed_keys.erase(key);
  }
  return true;
}

// Mouse ------------------------------------------------------------------------------------

// The event of an X button's press or release; none for buttons past 9 and for the release of a
// wheel notch: one notch is one press and release, and the press stands for it.
std::optional<MouseHookEvent> MouseEventOf(int button, bool down) {
  using Kind = MouseHookEvent::Kind;
  const auto edge = [down](MouseButton b) {
    return MouseHookEvent{.kind = down ? Kind::kButtonDown : Kind::kButtonUp, .button = b};
  };
  const auto notch = [down](Kind wheel, int32_t delta) {
    return down ? std::optional(MouseHookEvent{.kind = wheel, .wheel = delta}) : std::nullopt;
  };
  switch (button) {
    case 1: return edge(MouseButton::kLeft);
    case 2: return edge(MouseButton::kMiddle);
    case 3: return edge(MouseButton::kRight);
    case 8: return edge(MouseButton::kX1);
    case 9: return edge(MouseButton::kX2);
    case 4: return notch(Kind::kWheel, 120);
    case 5: return notch(Kind::kWheel, -120);
    case 6: return notch(Kind::kHorizontalWheel, -120);
    case 7: return notch(Kind::kHorizontalWheel, 120);
    default: return std::nullopt;
  }
}

bool CallMouse(HookLoop& loop, int button, bool down, bool injected, Time time, double x, double y) {
  std::optional<MouseHookEvent> event = MouseEventOf(button, down);
  if (!event || !loop.mouse) return false;
  event->x = static_cast<int32_t>(x);
  event->y = static_cast<int32_t>(y);
  event->injected = injected;
  event->time = static_cast<uint32_t>(time);
  return loop.mouse(*event);
}

// Raw events carry no position: the pointer's root position is asked for, on this thread's own
// connection.
void QueryPointer(HookLoop& loop, double* x, double* y) {
  if (loop.master_pointer == 0) return;
  Window root_return = 0, child = 0;
  double wx = 0, wy = 0;
  XIButtonState buttons{};
  XIModifierState mods{};
  XIGroupState group{};
  if (XIQueryPointer(loop.display, loop.master_pointer, loop.root, &root_return, &child, x, y, &wx, &wy, &buttons,
                     &mods, &group)) {
    if (buttons.mask) XFree(buttons.mask);
  }
}

void OnRawButton(HookLoop& loop, const XIRawEvent& raw) {
  const bool injected = loop.xtest_devices.contains(raw.sourceid);
  const bool down = raw.evtype == XI_RawButtonPress;
  double x = 0, y = 0;
  // Physical presses are few enough to ask for their position.
  if (!injected) QueryPointer(loop, &x, &y);
  if (!injected && !loop.button_view.Note(raw.detail, down)) return;
  const bool swallow = CallMouse(loop, raw.detail, down, injected, raw.time, x, y);
  if (!injected && down) Remember(loop, raw.sourceid, raw.detail, raw.time, swallow);
}

// A move of any pointer device, for a procedure that takes moves. Injected moves carry no
// position: nobody that asks for moves looks at theirs.
void OnRawMotion(HookLoop& loop, const XIRawEvent& raw) {
  if (!loop.mouse || !loop.mouse_moves) return;
  const bool injected = loop.xtest_devices.contains(raw.sourceid);
  double x = 0, y = 0;
  if (!injected) QueryPointer(loop, &x, &y);
  MouseHookEvent event;
  event.kind = MouseHookEvent::Kind::kMove;
  event.x = static_cast<int32_t>(x);
  event.y = static_cast<int32_t>(y);
  event.injected = injected;
  event.time = static_cast<uint32_t>(raw.time);
  loop.mouse(event);
}

void OnGrabbedPointer(HookLoop& loop, const XIDeviceEvent& ev) {
  if (ev.evtype == XI_Motion) {
    // The grabbed device floats; carry its movement over to the pointer everyone sees.
    XIWarpPointer(loop.display, loop.master_pointer, None, loop.root, 0, 0, 0, 0, ev.root_x, ev.root_y);
    return;
  }
  const bool down = ev.evtype == XI_ButtonPress;
  bool swallow = false;
  if (!TakePending(loop, ev.sourceid, ev.detail, ev.time, &swallow)) {
    swallow = CallMouse(loop, ev.detail, down, false, ev.time, ev.root_x, ev.root_y);
  }
  if (swallow) return;
  const bool wheel = ev.detail >= 4 && ev.detail <= 7;
  if (wheel && !down) return;
  XTestFakeButtonEvent(loop.display, static_cast<unsigned>(ev.detail), down ? True : False, CurrentTime);
  if (wheel) XTestFakeButtonEvent(loop.display, static_cast<unsigned>(ev.detail), False, CurrentTime);
}

// Doubt -------------------------------------------------------------------------------------

// The keys and buttons that the physical devices report down now (the core keymap misses what a
// grab kept from the master).
void ReadDevices(HookLoop& loop, std::bitset<256>* keys, std::bitset<256>* buttons) {
  if (keys)
    for (int id : loop.physical_keyboards) x11::AddDeviceDown(loop.display, id, keys, nullptr);
  if (buttons)
    for (int id : loop.physical_pointers) x11::AddDeviceDown(loop.display, id, nullptr, buttons);
}

// Tells the procedures whatever the devices report otherwise than the events did.
void Reconcile(HookLoop& loop) {
  loop.doubt = false;
  std::bitset<256> keys, buttons;
  ReadDevices(loop, loop.keyboard ? &keys : nullptr, loop.mouse ? &buttons : nullptr);
  if (loop.keyboard) {
    for (const auto& [keycode, down] : loop.key_view.Reconcile(keys)) {
      CallKeyboard(loop, keycode, down, false, CurrentTime);
      if (down) continue;
      std::erase_if(loop.swallowed_keys, [keycode](const auto& key) { return key.second == keycode; });
      // A key passed on through XTest is let go there too.
      for (auto it = loop.passed_keys.begin(); it != loop.passed_keys.end();) {
        if (it->second != keycode) {
          ++it;
          continue;
        }
        XTestFakeKeyEvent(loop.display, static_cast<unsigned>(keycode), False, CurrentTime);
        it = loop.passed_keys.erase(it);
      }
    }
  }
  if (loop.mouse) {
    buttons &= ~std::bitset<256>(0xF0);  // a wheel step has no lasting state
    for (const auto& [button, down] : loop.button_view.Reconcile(buttons)) {
      CallMouse(loop, button, down, false, CurrentTime, 0, 0);
    }
  }
}

// A raw event as its own device reported it, not the copy of the master it is attached to.
bool FromSlave(const XGenericEventCookie& cookie) {
  const auto* raw = static_cast<const XIRawEvent*>(cookie.data);
  return raw->deviceid == raw->sourceid;
}

// Handles one event; false when no procedure was asked (its swallow set cannot have changed).
bool Dispatch(HookLoop& loop, XEvent& event) {
  XGenericEventCookie& cookie = event.xcookie;
  if (cookie.type != GenericEvent || cookie.extension != loop.xi_opcode) return false;
  if (!XGetEventData(loop.display, &cookie)) return false;
  bool asked = true;
  switch (cookie.evtype) {
    case XI_RawKeyPress:
    case XI_RawKeyRelease:
      if (FromSlave(cookie)) OnRawKey(loop, *static_cast<XIRawEvent*>(cookie.data));
      break;
    case XI_RawButtonPress:
    case XI_RawButtonRelease:
      if (FromSlave(cookie)) OnRawButton(loop, *static_cast<XIRawEvent*>(cookie.data));
      break;
    case XI_RawMotion:
      if (FromSlave(cookie)) OnRawMotion(loop, *static_cast<XIRawEvent*>(cookie.data));
      break;
    case XI_KeyPress:
    case XI_KeyRelease: asked = OnGrabbedKey(loop, *static_cast<XIDeviceEvent*>(cookie.data)); break;
    case XI_ButtonPress:
    case XI_ButtonRelease:
    case XI_Motion: OnGrabbedPointer(loop, *static_cast<XIDeviceEvent*>(cookie.data)); break;
    case XI_HierarchyChanged: {
      // Devices come and go, and slaves move between masters or float; our own grabs float and
      // attach their devices without a word from the server.
      const auto* h = static_cast<XIHierarchyEvent*>(cookie.data);
      constexpr int kChanges = XIMasterAdded | XIMasterRemoved | XISlaveAdded | XISlaveRemoved | XISlaveAttached |
                               XISlaveDetached | XIDeviceEnabled | XIDeviceDisabled;
      if (h->flags & kChanges) {
        RefreshDevices(loop, h);
        SelectEvents(loop);  // a new device's events too
        loop.doubt = true;
      }
      break;
    }
    default: break;
  }
  XFreeEventData(loop.display, &cookie);
  return asked;
}

// The wake pipe is non-blocking on both ends: a full pipe already holds a wake-up.
void WakeLoop(HookLoop& loop) {
  if (loop.wake[1] < 0) return;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = write(loop.wake[1], &byte, 1);
}

void DrainWake(HookLoop& loop) {
  char bytes[64];
  while (read(loop.wake[0], bytes, sizeof bytes) > 0) {
  }
}

HookLoop* LoopForThread(int* error) {
  if (t_loop) return t_loop;
  Display* display = x11::ThreadDisplay();
  if (!display) {
    *error = kHookErrorNoDisplay;
    return nullptr;
  }
  int opcode = 0, first_event = 0, first_error = 0;
  int major = 2, minor = 2;
  if (!XQueryExtension(display, "XInputExtension", &opcode, &first_event, &first_error) ||
      XIQueryVersion(display, &major, &minor) != Success || major < 2 || (major == 2 && minor < 2)) {
    *error = kHookErrorNoXInput2;
    return nullptr;
  }
  InstallErrorHandler();
  auto* loop = new HookLoop;
  loop->display = display;
  loop->root = DefaultRootWindow(display);
  loop->xi_opcode = opcode;
  if (pipe2(loop->wake, O_CLOEXEC | O_NONBLOCK) != 0) loop->wake[0] = loop->wake[1] = -1;
  loop->thread_id = HookThreadId();
  {
    std::lock_guard lock(R().mutex);
    if (R().quitting || R().quit_threads.contains(loop->thread_id)) loop->quit = true;
    R().loops.push_back(loop);
  }
  t_loop = loop;
  RefreshDevices(*loop);
  return loop;
}

void DestroyLoop(HookLoop* loop) {
  ReleaseAllGrabs(*loop);
  SelectNothing(*loop);
  {
    std::lock_guard lock(R().mutex);
    std::erase(R().loops, loop);
  }
  if (loop->wake[0] >= 0) close(loop->wake[0]);
  if (loop->wake[1] >= 0) close(loop->wake[1]);
  t_loop = nullptr;
  delete loop;
}

HookHandle Install(bool keyboard, void* proc, SwallowSetFn swallow, bool moves, int* error) {
  int unused = 0;
  if (!error) error = &unused;
  HookLoop* loop = LoopForThread(error);
  if (!loop) return nullptr;
  if (keyboard ? loop->keyboard != nullptr : loop->mouse != nullptr) {
    *error = kHookErrorAlreadyHooked;
    return nullptr;
  }
  if (keyboard) {
    loop->keyboard = reinterpret_cast<KeyboardHookProc>(proc);
    loop->keyboard_swallow = swallow;
  } else {
    loop->mouse = reinterpret_cast<MouseHookProc>(proc);
    loop->mouse_swallow = swallow;
    loop->mouse_moves = moves;
  }
  TakeInjectedWish(*loop, AskSets(*loop));
  if (!SelectEvents(*loop)) {
    Unhook(keyboard ? &loop->keyboard_reg : &loop->mouse_reg);
    *error = kHookErrorSelectFailed;
    return nullptr;
  }
  return keyboard ? &loop->keyboard_reg : &loop->mouse_reg;
}

}  // namespace

HookHandle InstallKeyboardHook(KeyboardHookProc proc, SwallowSetFn swallow, int* error) {
  return Install(true, reinterpret_cast<void*>(proc), swallow, false, error);
}

HookHandle InstallMouseHook(MouseHookProc proc, SwallowSetFn swallow, int* error) {
  return Install(false, reinterpret_cast<void*>(proc), swallow, false, error);
}

HookHandle InstallMouseMoveHook(MouseHookProc proc, SwallowSetFn swallow, int* error) {
  return Install(false, reinterpret_cast<void*>(proc), swallow, true, error);
}

void Unhook(HookHandle hook) {
  if (!hook || !hook->loop || hook->loop != t_loop) return;
  HookLoop* loop = hook->loop;
  if (hook->keyboard) {
    loop->keyboard = nullptr;
    loop->keyboard_swallow = nullptr;
  } else {
    loop->mouse = nullptr;
    loop->mouse_swallow = nullptr;
    loop->mouse_moves = false;
  }
  if (!loop->keyboard && !loop->mouse) {
    DestroyLoop(loop);
    return;
  }
  SyncGrabs(*loop);
  SelectEvents(*loop);
}

// A quit aimed at this thread is used up by the loop it ends.
void TakeThreadQuit(HookLoop* loop) {
  std::lock_guard lock(R().mutex);
  R().quit_threads.erase(HookThreadId());
  if (!loop) return;
  loop->quit = R().quitting;
  char drained[16];
  while (loop->wake[0] >= 0 && read(loop->wake[0], drained, sizeof drained) > 0) {
  }
}

int RunHookLoop() {
  HookLoop* loop = t_loop;
  if (!loop) {
    const uint32_t self = HookThreadId();
    std::unique_lock lock(R().mutex);
    R().cv.wait(lock, [self] { return R().quitting || R().quit_threads.contains(self); });
    R().quit_threads.erase(self);
    return 0;
  }
  Display* display = loop->display;
  const int fd = ConnectionNumber(display);
  struct TakeQuitOnReturn {
    HookLoop* loop;
    ~TakeQuitOnReturn() { TakeThreadQuit(loop); }
  } take_quit{loop};
  // The sets are asked again after a wake and after events that a procedure saw; a held key's
  // repeats, which no procedure sees, leave them as they were.
  bool ask = true;
  while (!loop->quit.load()) {
    if (ask) {
      // Read before the sets are asked: a change made after this look is not yet in force.
      const uint64_t change = s_set_changes.load();
      SyncGrabs(*loop);
      loop->applied.store(change);
    }
    ask = false;
    // Each look at the socket flushes our requests and is a system call or two, so everything
    // one read brought (a device's event and its master's copy, a press and its release) is
    // handled before the next look.
    while (XEventsQueued(display, QueuedAfterFlush) > 0) {
      do {
        XEvent event;
        XNextEvent(display, &event);
        ask |= Dispatch(*loop, event);
      } while (XEventsQueued(display, QueuedAlready) > 0);
    }
    // An error on this connection (a grab or device request the server refused) leaves what the
    // devices did uncertain.
    if (t_x_error != 0) {
      t_x_error = 0;
      loop->doubt = true;
    }
    if (loop->doubt) {
      ask = true;
      Reconcile(*loop);
      // Its round trips may have read events off the socket into Xlib's queue, where poll would
      // not see them.
      if (XEventsQueued(display, QueuedAfterFlush) > 0) continue;
    }
    pollfd fds[2] = {{fd, POLLIN, 0}, {loop->wake[0], POLLIN, 0}};
    const bool piped = loop->wake[0] >= 0;
    const int ready = poll(fds, piped ? 2 : 1, piped ? -1 : kPollMs);
    if (ready < 0 && errno != EINTR) return -1;
    if (fds[0].revents & (POLLERR | POLLHUP)) return -1;
    // Woken, timed out or interrupted: ask again.
    if (ready <= 0 || (fds[1].revents & POLLIN)) ask = true;
    if (fds[1].revents & POLLIN) DrainWake(*loop);
  }
  return 0;
}

void QuitHookLoops() {
  std::lock_guard lock(R().mutex);
  R().quitting = true;
  for (HookLoop* loop : R().loops) {
    loop->quit = true;
    WakeLoop(*loop);
  }
  R().cv.notify_all();
}

uint64_t SwallowSetsChanged() {
  std::lock_guard lock(R().mutex);
  const uint64_t change = s_set_changes.fetch_add(1) + 1;
  for (HookLoop* loop : R().loops) WakeLoop(*loop);
  return change;
}

bool SwallowSetsApplied(uint64_t change) {
  std::lock_guard lock(R().mutex);
  return std::all_of(R().loops.begin(), R().loops.end(), [change](const HookLoop* loop) {
    return loop->applied.load() >= change;
  });
}

void ResetHookLoops() {
  std::lock_guard lock(R().mutex);
  R().quitting = false;
}

uint32_t HookThreadId() {
  thread_local const uint32_t id = s_next_thread_id.fetch_add(1, std::memory_order_relaxed);
  return id;
}

void QuitHookLoop(uint32_t thread_id) {
  std::lock_guard lock(R().mutex);
  R().quit_threads.insert(thread_id);
  for (HookLoop* loop : R().loops) {
    if (loop->thread_id != thread_id) continue;
    loop->quit = true;
    if (loop->wake[1] >= 0) {
      const char byte = 1;
      [[maybe_unused]] const ssize_t n = write(loop->wake[1], &byte, 1);
    }
  }
  R().cv.notify_all();
}

}  // namespace platform
