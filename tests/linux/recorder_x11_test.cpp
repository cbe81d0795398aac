// The recorder on the real hooks under Xvfb. The user's input comes from the Xvfb keyboard and
// mouse devices (XTest's device-specific requests); a running sequence's input comes through the
// program's own sender, from XTest's devices, and must be left out.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/live_cfg.h"
#include "platform/hooks.h"
#include "platform/input.h"
#include "platform/linux/scan_evdev_table.h"
#include "sequence/seq_record.h"
#include "xvfb_session.h"

namespace {

using Strings = std::vector<std::string>;

std::string Describe(const SeqAction& s) {
  std::string text = SeqActionTypeName(s.type);
  switch (s.type) {
    case SeqActionType::KeyPress:
    case SeqActionType::KeyDown:
    case SeqActionType::KeyUp: return text + " " + s.vk_name;
    default: return text + " " + std::to_string(s.x) + "," + std::to_string(s.y);
  }
}

// The waits between the steps depend on the machine; the steps themselves do not.
Strings WithoutDelays(const std::vector<SeqAction>& steps) {
  Strings out;
  for (const SeqAction& s : steps) {
    if (s.type != SeqActionType::Delay) out.push_back(Describe(s));
  }
  return out;
}

}  // namespace

// After GoogleTest and the step names: Xlib defines macros (None, Bool, KeyPress) that clash with
// them.
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

namespace {

using namespace std::chrono_literals;
using platform::scan_evdev::VkToKeycode;

constexpr uint32_t kA = 0x41, kB = 0x42, kF9 = 0x78, kF10 = 0x79, kLShift = 160, kLCtrl = 162;

class RecorderX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ResetHookLoops();
    SeqRecord::Reset();
    input_ = XOpenDisplay(x_.display().c_str());
    ASSERT_NE(input_, nullptr);
    int count = 0;
    XIDeviceInfo* info = XIQueryDevice(input_, XIAllDevices, &count);
    for (int i = 0; i < count; ++i) {
      const std::string name = info[i].name;
      if (name == "Xvfb keyboard") keyboard_ = XOpenDevice(input_, info[i].deviceid);
      if (name == "Xvfb mouse") pointer_ = XOpenDevice(input_, info[i].deviceid);
    }
    XIFreeDeviceInfo(info);
    ASSERT_TRUE(keyboard_ && pointer_);
  }
  void TearDown() override {
    SeqRecord::Reset();
    LiveCfg::seq_record_hotkey = 0;
    LiveCfg::emergency_stop_key = 0;
    if (keyboard_) XCloseDevice(input_, keyboard_);
    if (pointer_) XCloseDevice(input_, pointer_);
    if (input_) XCloseDisplay(input_);
  }

  // The user's hands, each followed by a pause so that the recorder's events keep their order.
  void MoveTo(int x, int y) {
    int axes[2] = {x, y};
    XTestFakeDeviceMotionEvent(input_, pointer_, False, 0, axes, 2, 0);
    Settle();
  }
  void Button(unsigned button, bool down) {
    XTestFakeDeviceButtonEvent(input_, pointer_, button, down, nullptr, 0, 0);
    Settle();
  }
  void Key(uint32_t vk, bool down) {
    XTestFakeDeviceKeyEvent(input_, keyboard_, VkToKeycode(vk), down, nullptr, 0, 0);
    Settle();
  }
  void Settle() {
    XSync(input_, False);
    std::this_thread::sleep_for(40ms);
  }
  // A sequence's input, through the program's sender on a thread of its own (its connection must
  // not outlive this test's server).
  static void Inject(std::vector<platform::Input> records) {
    std::thread([&] {
      platform::SendInput(static_cast<uint32_t>(records.size()), records.data(), platform::kInputSize);
    }).join();
    std::this_thread::sleep_for(40ms);
  }

  testing_support::XvfbSession x_;
  Display* input_ = nullptr;
  XDevice* keyboard_ = nullptr;
  XDevice* pointer_ = nullptr;
};

TEST_F(RecorderX11Test, ShortRecordingBecomesStepsWithoutInjectedInput) {
  LiveCfg::seq_record_hotkey = kF9;
  MoveTo(10, 10);
  SeqRecord::Start("s", true, true, true, true, 1);
  ASSERT_TRUE(SeqRecord::active);
  ASSERT_TRUE(SeqRecord::hooks_ready);

  MoveTo(100, 120);
  MoveTo(400, 300);
  Button(1, true);
  Button(1, false);
  Button(3, true);
  std::this_thread::sleep_for(200ms);
  Button(3, false);

  platform::Input key, click, move;
  key.type = platform::INPUT_KEYBOARD;
  key.ki.vk = kB;
  platform::Input key_up = key;
  key_up.ki.flags = platform::KEYEVENTF_KEYUP;
  click.type = platform::INPUT_MOUSE;
  click.mi.flags = platform::MOUSEEVENTF_LEFTDOWN | platform::MOUSEEVENTF_LEFTUP;
  move.type = platform::INPUT_MOUSE;
  move.mi.flags = platform::MOUSEEVENTF_MOVE;
  move.mi.dx = 50;
  move.mi.dy = 50;
  Inject({key, key_up, click, move});

  Key(kA, true);
  Key(kA, false);
  Key(kF9, true);  // the record key
  Key(kF9, false);

  EXPECT_EQ(WithoutDelays(SeqRecord::Stop()),
            (Strings{"MouseMove 100,120", "MouseMove 400,300", "MouseLeftClick 400,300", "MouseRightDown 400,300",
                     "MouseRightUp 400,300", "KeyPress A"}));
  EXPECT_FALSE(SeqRecord::active);
}

// The program's hotkeys with the modifiers as the real hooks report them, by their side: the
// emergency key with Shift held for it leaves nothing, nor does the record key that ends the
// recording; Ctrl held over an ordinary key stays with it.
TEST_F(RecorderX11Test, TheProgramsHotkeysAndTheShiftHeldForThemAreLeftOut) {
  LiveCfg::emergency_stop_key = kF9;
  LiveCfg::seq_record_hotkey = kF10;
  SeqRecord::Start("s", false, true, true, false, 1);
  ASSERT_TRUE(SeqRecord::hooks_ready);
  Key(kA, true);
  Key(kA, false);
  Key(kLShift, true);
  Key(kF9, true);
  Key(kF9, false);
  Key(kLShift, false);
  Key(kLCtrl, true);
  Key(kB, true);
  Key(kB, false);
  Key(kLCtrl, false);
  Key(kF10, true);
  EXPECT_EQ(WithoutDelays(SeqRecord::Stop()), (Strings{"KeyPress A", "KeyDown LCtrl", "KeyPress B", "KeyUp LCtrl"}));
  Key(kF10, false);
}

// Two recordings one after the other: each runs a hook thread of its own, which Stop ends.
TEST_F(RecorderX11Test, EachRecordingEndsItsHookThread) {
  for (const uint32_t vk : {kA, kB}) {
    SeqRecord::Start("s", false, true, true, false, 1);
    Key(vk, true);
    Key(vk, false);
    const std::vector<SeqAction> steps = SeqRecord::Stop();
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].vk, vk);
  }
}

}  // namespace
