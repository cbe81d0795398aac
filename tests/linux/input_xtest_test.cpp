// SendInput on the real X server: what an XInput2 listener sees of each record.
#include <sys/prctl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

// After GoogleTest: Xlib defines macros (None, Bool) that clash with its names.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include "platform/desktop.h"
#include "platform/input.h"
#include "platform/timing.h"
#include "platform/user_input.h"
#include "raw_listener.h"
#include "xvfb_session.h"

namespace {

using namespace platform;
using testing_support::RawEvent;

Input Mouse(uint32_t flags, uint32_t data = 0, int32_t dx = 0, int32_t dy = 0) {
  Input in;
  in.type = INPUT_MOUSE;
  in.mi.flags = flags;
  in.mi.mouse_data = data;
  in.mi.dx = dx;
  in.mi.dy = dy;
  return in;
}

Input Key(uint16_t vk, uint16_t scan, uint32_t flags) {
  Input in;
  in.type = INPUT_KEYBOARD;
  in.ki.vk = vk;
  in.ki.scan = scan;
  in.ki.flags = flags;
  return in;
}

// Sends on a thread of its own, whose connection closes with it before the server goes.
uint32_t SendOnThread(const std::vector<Input>& records) {
  uint32_t inserted = 0;
  std::thread([&] { inserted = SendInput(static_cast<uint32_t>(records.size()), records.data(), kInputSize); }).join();
  return inserted;
}

std::vector<int> Details(const std::vector<RawEvent>& events, int type) {
  std::vector<int> out;
  for (const RawEvent& e : events) {
    if (e.type == type) out.push_back(e.detail);
  }
  return out;
}

bool AllFromXtest(const std::vector<RawEvent>& events) {
  for (const RawEvent& e : events) {
    if (!e.from_xtest) return false;
  }
  return !events.empty();
}

class XTestInput : public testing::Test {
 protected:
  testing_support::XvfbSession x_{"1920x1080x24"};
  testing_support::RawListener listener_{x_.display()};
};

TEST_F(XTestInput, ButtonsMapToXButtons) {
  ASSERT_TRUE(listener_.ok());
  const std::vector<Input> records = {
      Mouse(MOUSEEVENTF_LEFTDOWN),        Mouse(MOUSEEVENTF_LEFTUP),        Mouse(MOUSEEVENTF_RIGHTDOWN),
      Mouse(MOUSEEVENTF_RIGHTUP),         Mouse(MOUSEEVENTF_MIDDLEDOWN),    Mouse(MOUSEEVENTF_MIDDLEUP),
      Mouse(MOUSEEVENTF_XDOWN, XBUTTON1), Mouse(MOUSEEVENTF_XUP, XBUTTON1), Mouse(MOUSEEVENTF_XDOWN, XBUTTON2),
      Mouse(MOUSEEVENTF_XUP, XBUTTON2),
  };
  EXPECT_EQ(SendOnThread(records), records.size());
  const auto events = listener_.Collect();
  EXPECT_EQ(Details(events, XI_RawButtonPress), (std::vector<int>{1, 3, 2, 8, 9}));
  EXPECT_EQ(Details(events, XI_RawButtonRelease), (std::vector<int>{1, 3, 2, 8, 9}));
  EXPECT_TRUE(AllFromXtest(events));
}

TEST_F(XTestInput, WheelStepsPerNotchWithTheRemainderCarried) {
  ASSERT_TRUE(listener_.ok());
  const std::vector<Input> records = {
      Mouse(MOUSEEVENTF_WHEEL, 240),                          // two notches up
      Mouse(MOUSEEVENTF_WHEEL, static_cast<uint32_t>(-120)),  // one down
      Mouse(MOUSEEVENTF_WHEEL, 60),
      Mouse(MOUSEEVENTF_WHEEL, 60),                            // half and half: one up
      Mouse(MOUSEEVENTF_HWHEEL, 120),                          // right
      Mouse(MOUSEEVENTF_HWHEEL, static_cast<uint32_t>(-120)),  // left
  };
  EXPECT_EQ(SendOnThread(records), records.size());
  const auto events = listener_.Collect();
  EXPECT_EQ(Details(events, XI_RawButtonPress), (std::vector<int>{4, 4, 5, 4, 7, 6}));
  EXPECT_TRUE(AllFromXtest(events));
}

TEST_F(XTestInput, KeysByScanCodeAndByVirtualKey) {
  ASSERT_TRUE(listener_.ok());
  const std::vector<Input> records = {
      Key(0, 0x1E, KEYEVENTF_SCANCODE),  // A
      Key(0, 0x1E, KEYEVENTF_SCANCODE | KEYEVENTF_KEYUP),
      Key(0, 0x4B, KEYEVENTF_SCANCODE | KEYEVENTF_EXTENDEDKEY),  // left arrow
      Key(0, 0x4B, KEYEVENTF_SCANCODE | KEYEVENTF_EXTENDEDKEY | KEYEVENTF_KEYUP),
      Key(0, 0x4B, KEYEVENTF_SCANCODE),  // numeric 4
      Key(0, 0x4B, KEYEVENTF_SCANCODE | KEYEVENTF_KEYUP),
      Key(0x42, 0, 0),  // B by virtual key
      Key(0x42, 0, KEYEVENTF_KEYUP),
      Key(0xA3, 0, 0),  // right control
      Key(0xA3, 0, KEYEVENTF_KEYUP),
  };
  EXPECT_EQ(SendOnThread(records), records.size());
  const auto events = listener_.Collect();
  // X key codes are the evdev codes plus 8: A 30, left 105, KP4 75, B 48, right control 97.
  const std::vector<int> expected = {38, 113, 83, 56, 105};
  EXPECT_EQ(Details(events, XI_RawKeyPress), expected);
  EXPECT_EQ(Details(events, XI_RawKeyRelease), expected);
  EXPECT_TRUE(AllFromXtest(events));

  // Keys without a mapping are not inserted; unicode records type their character.
  EXPECT_EQ(SendOnThread({Key(0x07, 0, 0)}), 0u);
  EXPECT_EQ(SendOnThread({Key(0, 'x', KEYEVENTF_UNICODE), Key(0, 'x', KEYEVENTF_UNICODE | KEYEVENTF_KEYUP)}), 2u);
}

TEST_F(XTestInput, AbsoluteAndRelativeMoves) {
  ASSERT_TRUE(listener_.ok());
  auto pointer = [&] {
    Window root = 0, child = 0;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(listener_.display(), DefaultRootWindow(listener_.display()), &root, &child, &x, &y, &wx, &wy, &mask);
    return std::pair{x, y};
  };
  EXPECT_EQ(SendOnThread({Mouse(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, 0, 32768, 32768)}), 1u);
  EXPECT_EQ(pointer(), (std::pair{960, 540}));
  EXPECT_EQ(SendOnThread({Mouse(MOUSEEVENTF_MOVE, 0, 10, -5)}), 1u);
  EXPECT_EQ(pointer(), (std::pair{970, 535}));
  EXPECT_EQ(SendOnThread({Mouse(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK, 0, 65535, 0)}), 1u);
  EXPECT_EQ(pointer(), (std::pair{1919, 0}));
  const auto events = listener_.Collect();
  size_t motions = 0;
  for (const RawEvent& e : events) motions += e.type == XI_RawMotion;
  EXPECT_GE(motions, 3u);
  EXPECT_TRUE(AllFromXtest(events));
}

// The cursor read without waiting answers one call late; a thread that stopped reading for a
// while must not be handed where the pointer was before its pause.
TEST_F(XTestInput, TheLatestCursorAfterAPauseIsWhereThePointerIsNow) {
  Display* d = listener_.display();
  const auto warp = [&](int x, int y) {
    XWarpPointer(d, 0, DefaultRootWindow(d), 0, 0, 0, 0, x, y);
    XSync(d, False);
  };
  warp(100, 100);
  Point first{}, later{};
  std::thread([&] {
    EXPECT_TRUE(LatestCursorPos(&first));
    // The question this call left behind is answered while the pointer is still here.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    warp(300, 200);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(LatestCursorPos(&later));
  }).join();
  EXPECT_EQ((std::pair{first.x, first.y}), (std::pair{100, 100}));
  EXPECT_EQ((std::pair{later.x, later.y}), (std::pair{300, 200}));
}

TEST_F(XTestInput, ForegroundWithoutAWindowManagerIsTheInputFocus) {
  Display* d = listener_.display();
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 100, 100, 0, 0, 0);
  XMapWindow(d, w);
  XSync(d, False);
  XSetInputFocus(d, w, RevertToParent, CurrentTime);
  XSync(d, False);
  WindowId front = 0;
  std::thread([&] { front = ForegroundWindow(); }).join();
  EXPECT_EQ(front, static_cast<WindowId>(w));
}

// Without a window manager nothing announces the window in front: the watch never claims to
// know it, so that the sender asks instead.
TEST_F(XTestInput, TheForegroundWatchKnowsNothingWithoutAWindowManager) {
  std::optional<WindowId> watched = WindowId{1};
  std::thread([&] {
    StartForegroundWatch();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    watched = WatchedForegroundWindow();
    StopForegroundWatch();
  }).join();
  EXPECT_EQ(watched, std::nullopt);
}

TEST(LinuxTimerResolution, RequestsSetTheThreadsSlackAndTheLastReleaseRestoresIt) {
  std::thread([] {
    prctl(PR_SET_TIMERSLACK, 50'000, 0, 0, 0);
    using std::chrono::microseconds;
    const FineTimerCalls calls = LookupFineTimerCalls();
    ASSERT_NE(calls.fine_timers, nullptr);
    EXPECT_EQ(calls.fine_sleep, nullptr);
    const FineTimerResult granted = calls.fine_timers(true, microseconds(100));
    EXPECT_TRUE(granted.ok);
    EXPECT_EQ(granted.granted, microseconds(100));
    EXPECT_EQ(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0), 1000);
    EXPECT_TRUE(calls.fine_timers(true, microseconds(500)).ok);
    EXPECT_TRUE(calls.fine_timers(false, microseconds(100)).ok);
    EXPECT_EQ(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0), 1000);  // one request still stands
    EXPECT_TRUE(calls.fine_timers(false, microseconds(500)).ok);
    EXPECT_EQ(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0), 50'000);
  }).join();
}

}  // namespace
