// The real hooks under Xvfb. "Physical" input comes from the Xvfb keyboard and mouse devices
// (XTest's device-specific requests), injected input from XTest's own devices.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <set>
#include <thread>
#include <vector>

// After GoogleTest: Xlib defines macros (None, Bool) that clash with its names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include "engine/click_engine.h"
#include "engine/key_state.h"
#include "platform/hooks.h"
#include "platform/input.h"
#include "platform/linux/scan_evdev_table.h"
#include "platform/linux/x11_display.h"
#include "sequence/phys_key_hook.h"
#include "xtest_devices.h"
#include "xvfb_session.h"

namespace {

using namespace std::chrono_literals;
using platform::scan_evdev::VkToKeycode;

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 3000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

struct WindowEvent {
  int type;
  unsigned detail;  // key code or button
};

class HooksX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    KeyState::Reset();
    ClickEngine::Reset();
    platform::ResetHookLoops();

    window_display_ = XOpenDisplay(x_.display().c_str());
    input_display_ = XOpenDisplay(x_.display().c_str());
    ASSERT_TRUE(window_display_ && input_display_);
    OpenPhysicalDevices();
    ASSERT_TRUE(keyboard_ && pointer_);
    MakeFocusedWindow();

    threads_.emplace_back(&SeqPlay::PhysHookThread);
    threads_.emplace_back(&KeyState::MouseHookThread);
    threads_.emplace_back(&KeyState::KeyHookThread);
    ASSERT_TRUE(WaitFor(
        [] { return SeqPlay::phys_hook.load() && KeyState::mouse_hook.load() && KeyState::keyboard_hook.load(); }));
  }

  void TearDown() override {
    platform::QuitHookLoops();
    for (auto& t : threads_) t.join();
    platform::ResetHookLoops();
    ClickEngine::Reset();
    if (keyboard_) XCloseDevice(input_display_, keyboard_);
    if (pointer_) XCloseDevice(input_display_, pointer_);
    if (input_display_) XCloseDisplay(input_display_);
    if (window_display_) XCloseDisplay(window_display_);
    KeyState::Reset();
  }

  void OpenPhysicalDevices() {
    int count = 0;
    XIDeviceInfo* info = XIQueryDevice(input_display_, XIAllDevices, &count);
    for (int i = 0; i < count; ++i) {
      const std::string name = info[i].name;
      if (name == "Xvfb keyboard") keyboard_ = XOpenDevice(input_display_, info[i].deviceid);
      if (name == "Xvfb mouse") pointer_ = XOpenDevice(input_display_, info[i].deviceid);
    }
    XIFreeDeviceInfo(info);
  }

  void MakeFocusedWindow() {
    Display* d = window_display_;
    window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 400, 400, 0, 0, 0);
    XSelectInput(d, window_, KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask);
    XMapWindow(d, window_);
    XEvent e;
    do XNextEvent(d, &e);
    while (e.type != MapNotify);
    XSetInputFocus(d, window_, RevertToPointerRoot, CurrentTime);
    XWarpPointer(d, 0, window_, 0, 0, 0, 0, 100, 100);
    XSync(d, False);
  }

  // Physical input.
  void Key(uint32_t vk, bool down) {
    XTestFakeDeviceKeyEvent(input_display_, keyboard_, VkToKeycode(vk), down, nullptr, 0, 0);
    XSync(input_display_, False);
  }
  void Button(unsigned button, bool down) {
    XTestFakeDeviceButtonEvent(input_display_, pointer_, button, down, nullptr, 0, 0);
    XSync(input_display_, False);
  }
  void MoveTo(int x, int y) {
    int axes[2] = {x, y};
    XTestFakeDeviceMotionEvent(input_display_, pointer_, False, 0, axes, 2, 0);
    XSync(input_display_, False);
  }
  // Injected input, through the program's own sender. A thread of its own each time: a
  // thread's connection outlives this test's server.
  static void Inject(std::vector<platform::Input> records) {
    uint32_t sent = 0;
    std::thread([&] {
      sent = platform::SendInput(static_cast<uint32_t>(records.size()), records.data(), platform::kInputSize);
    }).join();
    ASSERT_EQ(sent, records.size());
  }
  static platform::Input KeyRecord(uint16_t vk, bool down) {
    platform::Input in;
    in.type = platform::INPUT_KEYBOARD;
    in.ki.vk = vk;
    in.ki.flags = down ? 0 : platform::KEYEVENTF_KEYUP;
    return in;
  }
  static platform::Input MouseRecord(uint32_t flags, uint32_t data = 0) {
    platform::Input in;
    in.type = platform::INPUT_MOUSE;
    in.mi.flags = flags;
    in.mi.mouse_data = data;
    return in;
  }

  // The key and button events the focused window has received, once `count` have arrived or
  // after a quiet spell.
  std::vector<WindowEvent> WindowEvents(size_t count) {
    std::vector<WindowEvent> events;
    WaitFor(
        [&] {
          while (XPending(window_display_) > 0) {
            XEvent e;
            XNextEvent(window_display_, &e);
            if (e.type == KeyPress || e.type == KeyRelease) events.push_back({e.type, e.xkey.keycode});
            if (e.type == ButtonPress || e.type == ButtonRelease) events.push_back({e.type, e.xbutton.button});
          }
          return events.size() >= count;
        },
        1000ms);
    return events;
  }

  // The hook threads keep their grabs in step within a few milliseconds of being told.
  static void LetGrabsSettle() {
    platform::SwallowSetsChanged();
    std::this_thread::sleep_for(100ms);
  }

  testing_support::XvfbSession x_;
  Display* window_display_ = nullptr;
  Display* input_display_ = nullptr;
  XDevice* keyboard_ = nullptr;
  XDevice* pointer_ = nullptr;
  Window window_ = 0;
  std::vector<std::thread> threads_;
};

TEST_F(HooksX11Test, TablesFollowPhysicalInputAndIgnoreInjected) {
  Key(65, true);   // A
  Key(160, true);  // left Shift
  ASSERT_TRUE(WaitFor([] { return KeyState::Activation[65] && KeyState::Phys(65) == 0x80; }));
  ASSERT_TRUE(WaitFor([] { return KeyState::Activation[16] && KeyState::Phys(160) == 0x80; }));
  EXPECT_TRUE(SeqPlay::IsPhysKeyDown(16));

  Inject({KeyRecord(66, true), MouseRecord(platform::MOUSEEVENTF_RIGHTDOWN)});
  Key(67, true);    // a physical marker after the injected ones
  Button(2, true);  // middle (the Xvfb mouse has no X buttons)
  ASSERT_TRUE(
      WaitFor([] { return KeyState::Activation[67] && KeyState::Phys(67) && KeyState::MouseDown(KeyState::kMiddle); }));
  EXPECT_EQ(KeyState::Activation[66].load(), 0);
  EXPECT_EQ(KeyState::Phys(66), 0);
  EXPECT_FALSE(KeyState::MouseDown(KeyState::kRight));
  EXPECT_EQ(KeyState::Activation[4].load(), 1);
  EXPECT_EQ(KeyState::release_tick[4].load(), 0u);

  Button(2, false);
  Key(65, false);
  Key(160, false);
  ASSERT_TRUE(WaitFor(
      [] { return !KeyState::MouseDown(KeyState::kMiddle) && !KeyState::Activation[16] && !KeyState::Phys(65); }));
  EXPECT_GT(KeyState::release_tick[4].load(), 0u);

  // Wheel latches are set by injected notches too (the Xvfb mouse has no wheel buttons), while
  // someone reads them.
  KeyState::WatchWheel(KeyState::kWheelBySequences, true);
  LetGrabsSettle();
  Inject({MouseRecord(platform::MOUSEEVENTF_WHEEL, 120),
          MouseRecord(platform::MOUSEEVENTF_WHEEL, static_cast<uint32_t>(-120))});
  EXPECT_TRUE(WaitFor([] { return KeyState::wheel_up.load() && KeyState::wheel_down.load(); }));
  Inject({KeyRecord(66, false), MouseRecord(platform::MOUSEEVENTF_RIGHTUP)});
  Key(67, false);
}

TEST_F(HooksX11Test, SwallowedKeyNeverReachesTheFocusedWindowWhileOthersDo) {
  std::bitset<256> mask;
  mask.set(70);  // F
  ClickEngine::ActivationMask.Store(mask);
  ClickEngine::running = true;
  LetGrabsSettle();

  const unsigned f = VkToKeycode(70), g = VkToKeycode(71), h = VkToKeycode(72);
  Key(70, true);
  ASSERT_TRUE(WaitFor([] { return KeyState::Activation[70] == 1; }));
  // While F is held: an injected H and the user's G reach the window.
  Inject({KeyRecord(72, true), KeyRecord(72, false)});
  Key(71, true);
  Key(71, false);
  Key(70, false);
  const std::vector<WindowEvent> got = WindowEvents(4);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_TRUE(got[0].type == KeyPress && got[0].detail == h);
  EXPECT_TRUE(got[1].type == KeyRelease && got[1].detail == h);
  EXPECT_TRUE(got[2].type == KeyPress && got[2].detail == g);
  EXPECT_TRUE(got[3].type == KeyRelease && got[3].detail == g);
  EXPECT_TRUE(WaitFor([] { return KeyState::Activation[70] == 0; }));
  EXPECT_TRUE(WindowEvents(1).empty()) << "the release of F was swallowed with its press";

  // With the clicker off F passes, press and release.
  ClickEngine::running = false;
  LetGrabsSettle();
  Key(70, true);
  Key(70, false);
  const std::vector<WindowEvent> passed = WindowEvents(2);
  ASSERT_EQ(passed.size(), 2u);
  EXPECT_TRUE(passed[0].type == KeyPress && passed[0].detail == f);
  EXPECT_TRUE(passed[1].type == KeyRelease && passed[1].detail == f);
}

// The server repeats a held key; every repeat of a swallowed key is kept from the focused window
// with its press, also after the clicker stops while the key is held, and the key stays down for
// the procedure until its release. A key that passes brings its repeats along.
TEST_F(HooksX11Test, RepeatsOfAHeldKeyGoWhereItsPressWent) {
  std::bitset<256> mask;
  mask.set(70);  // F
  ClickEngine::ActivationMask.Store(mask);
  ClickEngine::running = true;
  LetGrabsSettle();
  const unsigned f = VkToKeycode(70);

  Key(70, true);
  ASSERT_TRUE(WaitFor([] { return KeyState::Activation[70] == 1; }));
  std::this_thread::sleep_for(1200ms);  // past the repeat delay, a dozen repeats or more
  ClickEngine::running = false;
  LetGrabsSettle();
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(KeyState::Activation[70].load(), 1);
  Key(70, false);
  EXPECT_TRUE(WaitFor([] { return KeyState::Activation[70] == 0; }));
  const std::vector<WindowEvent> swallowed = WindowEvents(1);
  EXPECT_TRUE(swallowed.empty()) << swallowed.size() << " events of the swallowed key reached the window";
  EXPECT_EQ(KeyState::presses[70].load(), 1u);

  // The clicker off: the same hold reaches the window, repeats and all (a core client sees each
  // repeat as a release and a press).
  Key(70, true);
  std::this_thread::sleep_for(1200ms);
  Key(70, false);
  const std::vector<WindowEvent> passed = WindowEvents(1000);  // all of them, after a quiet spell
  ASSERT_GE(passed.size(), 6u) << "the server did not repeat the held key";
  for (size_t i = 0; i < passed.size(); ++i) {
    EXPECT_EQ(passed[i].detail, f) << i;
    EXPECT_EQ(passed[i].type, i % 2 == 0 ? KeyPress : KeyRelease) << i;
  }
  EXPECT_EQ(passed.size() % 2, 0u) << "the hold ends with the key's release";
  EXPECT_EQ(KeyState::presses[70].load(), 2u);
}

TEST_F(HooksX11Test, KeyPressedBeforeTheClickerStartedKeepsItsRelease) {
  std::bitset<256> mask;
  mask.set(70);
  ClickEngine::ActivationMask.Store(mask);
  Key(70, true);
  ASSERT_TRUE(WaitFor([] { return KeyState::Activation[70] == 1; }));
  ClickEngine::running = true;
  LetGrabsSettle();
  Key(70, false);
  const std::vector<WindowEvent> got = WindowEvents(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].type, KeyPress);
  EXPECT_EQ(got[1].type, KeyRelease);
}

TEST_F(HooksX11Test, InjectedClicksReachTheWindowWhileASwallowedButtonIsHeld) {
  ClickEngine::activation_buttons = 1u << 1;  // left
  ClickEngine::running = true;
  LetGrabsSettle();

  Button(1, true);
  ASSERT_TRUE(WaitFor([] { return KeyState::MouseDown(KeyState::kLeft); }));
  for (int i = 0; i < 3; ++i) {
    Inject({MouseRecord(platform::MOUSEEVENTF_LEFTDOWN), MouseRecord(platform::MOUSEEVENTF_LEFTUP)});
  }
  // The user's hand keeps moving the pointer and pressing other buttons meanwhile.
  MoveTo(200, 150);
  Button(3, true);
  Button(3, false);
  const std::vector<WindowEvent> got = WindowEvents(8);
  Button(1, false);
  ASSERT_TRUE(WaitFor([] { return !KeyState::MouseDown(KeyState::kLeft); }));
  ASSERT_EQ(got.size(), 8u);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(got[i].type, i % 2 == 0 ? ButtonPress : ButtonRelease) << i;
    EXPECT_EQ(got[i].detail, 1u) << i;
  }
  EXPECT_TRUE(got[6].type == ButtonPress && got[6].detail == 3);
  EXPECT_TRUE(got[7].type == ButtonRelease && got[7].detail == 3);
  EXPECT_TRUE(KeyState::MouseDown(KeyState::kLeft) == false);
  EXPECT_TRUE(WindowEvents(1).empty()) << "the physical left release was swallowed";

  Window root = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  XQueryPointer(window_display_, DefaultRootWindow(window_display_), &root, &child, &rx, &ry, &wx, &wy, &mask);
  EXPECT_EQ(rx, 200);
  EXPECT_EQ(ry, 150);

  // Afterwards the button is free again: a physical click passes once the clicker stops.
  ClickEngine::running = false;
  LetGrabsSettle();
  Button(1, true);
  Button(1, false);
  EXPECT_EQ(WindowEvents(2).size(), 2u);
}

// A release that comes while the key's press is still under our synchronous grab reaches the
// X server only on the key's own (floating) device: the hooks must see it there. Taps shorter
// than the grab's answer, many times over.
TEST_F(HooksX11Test, EveryReleaseOfAGrabbedKeyIsSeen) {
  std::bitset<256> mask;
  mask.set(119);  // F8
  ClickEngine::ActivationMask.Store(mask);
  ClickEngine::running = true;
  LetGrabsSettle();
  std::mt19937 rng(7);
  int missed = 0;
  for (int i = 0; i < 300; ++i) {
    Key(119, true);
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 1500));
    Key(119, false);
    if (!WaitFor([] { return KeyState::Activation[119] == 0; }, 200ms)) ++missed;
  }
  EXPECT_EQ(missed, 0) << "releases never seen, of 300 taps";
  EXPECT_EQ(KeyState::presses[119].load(), 300u);
}

// When the devices change, the hooks read what the devices hold and tell the procedures what
// their events did not: here a key that was already down before the hooks started.
TEST_F(HooksX11Test, DevicesAreReadAgainWhenTheyChange) {
  platform::QuitHookLoops();
  for (auto& t : threads_) t.join();
  threads_.clear();
  platform::ResetHookLoops();
  KeyState::Reset();
  Key(65, true);  // A, down while no hook runs
  threads_.emplace_back(&KeyState::KeyHookThread);
  ASSERT_TRUE(WaitFor([] { return KeyState::keyboard_hook.load() != nullptr; }));
  LetGrabsSettle();
  EXPECT_EQ(KeyState::Activation[65].load(), 0);

  XIAddMasterInfo add{};
  add.type = XIAddMaster;
  add.name = const_cast<char*>("hooks test");
  add.send_core = True;
  add.enable = True;
  XIChangeHierarchy(input_display_, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&add), 1);
  XSync(input_display_, False);
  EXPECT_TRUE(WaitFor([] { return KeyState::Activation[65] == 1; })) << "the held key was not read";
  Key(65, false);
  EXPECT_TRUE(WaitFor([] { return KeyState::Activation[65] == 0; }));
}

// Changes of the input devices that a person makes while the clicker runs: devices that come (a
// new master brings slaves of its own, as a keyboard plugged in would), a keyboard switched off
// and on, moved to another master, floated and taken back. Right after each change the swallowed
// key of Xvfb's keyboard stays swallowed, pressed afterwards or held through it, and the
// procedure sees it go down and come up. The same for a swallowed button of Xvfb's mouse, held
// through the change (its device then floats under our grab) and clicked again afterwards.
TEST_F(HooksX11Test, SwallowedKeyStaysSwallowedAcrossChangesOfTheDevices) {
  const int keyboard = static_cast<int>(keyboard_->device_id);
  const auto change = [this](auto info) {
    XIChangeHierarchy(input_display_, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&info), 1);
    XSync(input_display_, False);
  };
  const auto device_named = [this](const std::string& name) {
    int count = 0, id = 0;
    XIDeviceInfo* info = XIQueryDevice(input_display_, XIAllDevices, &count);
    for (int i = 0; i < count; ++i) {
      if (info[i].name == name) id = info[i].deviceid;
    }
    XIFreeDeviceInfo(info);
    return id;
  };
  const auto add_master = [&] { change(XIAddMasterInfo{XIAddMaster, const_cast<char*>("hooks test"), True, True}); };
  const auto remove_master = [&] {
    if (const int master = device_named("hooks test pointer")) {
      change(XIRemoveMasterInfo{XIRemoveMaster, master, XIAttachToMaster, 2, 3});
    }
  };
  const auto attach_to = [&](int master) { change(XIAttachSlaveInfo{XIAttachSlave, keyboard, master}); };
  const auto float_keyboard = [&] { change(XIDetachSlaveInfo{XIDetachSlave, keyboard}); };
  const auto set_enabled = [&](bool on) {
    const Atom enabled = XInternAtom(input_display_, "Device Enabled", False);
    unsigned char value = on ? 1 : 0;
    XIChangeProperty(input_display_, keyboard, enabled, XA_INTEGER, 8, PropModeReplace, &value, 1);
    XSync(input_display_, False);
  };
  constexpr int kVirtualCoreKeyboard = 3;
  struct Case {
    const char* name;
    std::function<void()> make, undo;
  };
  const Case cases[] = {
      {"a master added", add_master, remove_master},
      {"switched off and on",
       [&] {
         set_enabled(false);
         set_enabled(true);
       },
       [] {}},
      {"moved to a new master",
       [&] {
         add_master();
         attach_to(device_named("hooks test keyboard"));
       },
       remove_master},
      {"floated and taken back",
       [&] {
         float_keyboard();
         attach_to(kVirtualCoreKeyboard);
       },
       [] {}},
      {"floated while a master came, taken back",
       [&] {
         float_keyboard();
         add_master();
         attach_to(kVirtualCoreKeyboard);
       },
       remove_master},
  };

  std::bitset<256> mask;
  mask.set(70);  // F
  ClickEngine::ActivationMask.Store(mask);
  ClickEngine::activation_buttons = 1u << 1;  // left
  ClickEngine::running = true;
  LetGrabsSettle();
  uint32_t presses = 0;
  for (const Case& c : cases) {
    for (const bool held : {false, true}) {
      const std::string name = std::string(c.name) + (held ? ", key and button held through it" : "");
      if (held) {
        Key(70, true);
        ++presses;
        Button(1, true);  // its device floats under our grab until the release
        ASSERT_TRUE(WaitFor([] { return KeyState::Activation[70] == 1 && KeyState::MouseDown(KeyState::kLeft); }))
            << name;
      }
      c.make();
      // Nothing but the change itself tells the hooks: any later wake of theirs would bring the
      // grabs back in step. Time for them to take the change in, and nothing else meanwhile.
      std::this_thread::sleep_for(300ms);
      if (!held) {
        Key(70, true);
        ++presses;
        EXPECT_TRUE(WaitFor([] { return KeyState::Activation[70] == 1; })) << name;
      }
      Key(70, false);
      EXPECT_TRUE(WaitFor([] { return KeyState::Activation[70] == 0; })) << name << ": the release was lost";
      EXPECT_EQ(KeyState::presses[70].load(), presses) << name;
      for (int click = held ? 0 : 1; click < 2; ++click) {
        if (click > 0) Button(1, true);
        EXPECT_TRUE(WaitFor([] { return KeyState::MouseDown(KeyState::kLeft); })) << name;
        Button(1, false);
        EXPECT_TRUE(WaitFor([] { return !KeyState::MouseDown(KeyState::kLeft); })) << name;
      }
      const std::vector<WindowEvent> got = WindowEvents(1);
      EXPECT_TRUE(got.empty()) << name << ": " << got.size() << " swallowed events reached the window, the first "
                               << (got.empty() ? 0 : got[0].type) << " of " << (got.empty() ? 0 : got[0].detail);
      c.undo();
      LetGrabsSettle();
    }
  }
}

// The devices each raw event is selected on, on the calling thread's own connection.
struct RawSelection {
  std::set<int> keys, buttons;
  bool hierarchy = false;  // on every device
};

RawSelection SelectedHere() {
  Display* d = platform::x11::ThreadDisplay();
  RawSelection got;
  int count = 0;
  XIEventMask* masks = XIGetSelectedEvents(d, DefaultRootWindow(d), &count);
  for (int i = 0; i < count; ++i) {
    const auto set = [&](int event) { return masks[i].mask_len > event / 8 && XIMaskIsSet(masks[i].mask, event); };
    if (set(XI_RawKeyPress) && set(XI_RawKeyRelease)) got.keys.insert(masks[i].deviceid);
    if (set(XI_RawButtonPress) && set(XI_RawButtonRelease)) got.buttons.insert(masks[i].deviceid);
    if (masks[i].deviceid == XIAllDevices && set(XI_HierarchyChanged)) got.hierarchy = true;
  }
  if (masks) XFree(masks);
  return got;
}

std::atomic<bool> s_reads_injected{false};
bool IgnoreKey(const platform::KeyHookEvent&) { return false; }
bool IgnoreMouse(const platform::MouseHookEvent&) { return false; }
platform::SwallowSet ReadsInjected() {
  platform::SwallowSet set;
  set.injected = s_reads_injected.load();
  return set;
}

// Each injected press or release costs the X server a write to every connection that selected
// it: the hooks take raw events from each slave device (never a master's copy as well), and
// from the XTest devices only while their procedure reads injected events.
TEST_F(HooksX11Test, RawEventsAreSelectedOnSlavesAndOnXtestOnlyWhileRead) {
  const std::set<int> xtest = testing_support::XtestDeviceIds(input_display_);
  ASSERT_EQ(xtest.size(), 2u);
  const int keyboard = static_cast<int>(keyboard_->device_id), pointer = static_cast<int>(pointer_->device_id);
  struct Case {
    const char* name;
    bool keyboard_hook;
    platform::SwallowSetFn set;
    bool reads_injected;
  };
  const Case cases[] = {
      {"mouse, no set", false, nullptr, true},
      {"mouse, reads injected", false, &ReadsInjected, true},
      {"mouse, reads none", false, &ReadsInjected, false},
      {"keyboard, no set", true, nullptr, true},
      {"keyboard, reads none", true, &ReadsInjected, false},
  };
  for (const Case& c : cases) {
    s_reads_injected = c.reads_injected;
    std::thread([&] {
      int error = 0;
      platform::HookHandle hook = c.keyboard_hook ? platform::InstallKeyboardHook(&IgnoreKey, c.set, &error)
                                                  : platform::InstallMouseHook(&IgnoreMouse, c.set, &error);
      ASSERT_NE(hook, nullptr) << c.name;
      const RawSelection got = SelectedHere();
      const std::set<int>& raw = c.keyboard_hook ? got.keys : got.buttons;
      EXPECT_TRUE(got.hierarchy) << c.name;
      EXPECT_TRUE(raw.contains(keyboard) && raw.contains(pointer)) << c.name;
      EXPECT_FALSE(raw.contains(XIAllDevices) || raw.contains(XIAllMasterDevices)) << c.name;
      for (int id : xtest) EXPECT_EQ(raw.contains(id), c.reads_injected) << c.name << " device " << id;
      for (int id : raw) EXPECT_TRUE(id == keyboard || id == pointer || xtest.contains(id)) << c.name << " " << id;
      platform::Unhook(hook);
      const RawSelection after = SelectedHere();
      EXPECT_TRUE(after.keys.empty() && after.buttons.empty() && !after.hierarchy) << c.name;
    }).join();
  }
}

// The program's own hooks: the keyboard hooks never read injected keys, the mouse hook reads
// injected events (for the wheel) only while someone reads the wheel latches.
TEST_F(HooksX11Test, InjectedClicksReachTheMouseHookOnlyWhileTheWheelIsRead) {
  const auto wheel_latched = [this] {
    KeyState::wheel_up = false;
    Inject({MouseRecord(platform::MOUSEEVENTF_WHEEL, 120)});
    Button(2, true);  // a physical marker after the notch
    Button(2, false);
    EXPECT_TRUE(WaitFor([] { return KeyState::release_tick[4].load() != 0; }));
    KeyState::release_tick[4] = 0;
    return KeyState::wheel_up.load();
  };
  EXPECT_FALSE(wheel_latched()) << "nobody reads the wheel: the notch need not come";
  KeyState::WatchWheel(KeyState::kWheelByEngine, true);
  LetGrabsSettle();
  EXPECT_TRUE(wheel_latched());
  KeyState::WatchWheel(KeyState::kWheelByEngine, false);
  LetGrabsSettle();
  EXPECT_FALSE(wheel_latched());
}

}  // namespace
