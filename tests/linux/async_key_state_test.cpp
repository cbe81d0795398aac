// The asynchronous key state on the real X server, and key capture reading it.
#include "platform/async_key_state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include "engine/key_capture.h"
#include "platform/linux/x11_display.h"
#include "store/store.h"
#include "xvfb_session.h"

namespace {

// Each ask on a fresh thread: a fresh connection and snapshot.
std::map<int32_t, bool> DownOnThread(std::initializer_list<int32_t> codes) {
  std::map<int32_t, bool> down;
  std::thread([&] {
    for (int32_t code : codes) down[code] = (platform::GetAsyncKeyState(code) & 0x8000) != 0;
  }).join();
  return down;
}

// The sequence number of a request sent now, through XCB: it counts the requests that Xlib sent
// and those that went through XCB directly (Xlib's own count learns of the latter only when it
// next sends).
unsigned int NextSequence(Display* d) { return xcb_no_operation(XGetXCBConnection(d)).sequence; }

class AsyncKeyState : public testing::Test {
 protected:
  void SetUp() override { d_ = XOpenDisplay(x_.display().c_str()); }
  void TearDown() override { XCloseDisplay(d_); }
  // X key codes are evdev codes plus 8.
  void Key(unsigned keycode, bool down) {
    XTestFakeKeyEvent(d_, keycode, down, 0);
    XSync(d_, False);
  }
  void Button(unsigned button, bool down) {
    XTestFakeButtonEvent(d_, button, down, 0);
    XSync(d_, False);
  }

  testing_support::XvfbSession x_{"640x480x24"};
  Display* d_ = nullptr;
};

TEST_F(AsyncKeyState, KeysSidesAndButtonsFollowTheServer) {
  EXPECT_EQ(DownOnThread({65, 16, 161, 1}),
            (std::map<int32_t, bool>{{65, false}, {16, false}, {161, false}, {1, false}}));

  Key(38, true);    // A
  Key(62, true);    // right Shift
  Button(3, true);  // right button
  Button(8, true);  // X1
  // A connection whose first question is a button has no client pointer yet.
  EXPECT_EQ(DownOnThread({2}), (std::map<int32_t, bool>{{2, true}}));
  EXPECT_EQ(DownOnThread({5, 65}), (std::map<int32_t, bool>{{5, true}, {65, true}}));
  EXPECT_EQ(DownOnThread({65, 66, 16, 160, 161, 17, 1, 2, 4, 5, 6}), (std::map<int32_t, bool>{{65, true},
                                                                                              {66, false},
                                                                                              {16, true},
                                                                                              {160, false},
                                                                                              {161, true},
                                                                                              {17, false},
                                                                                              {1, false},
                                                                                              {2, true},
                                                                                              {4, false},
                                                                                              {5, true},
                                                                                              {6, false}}));
  Key(38, false);
  Key(62, false);
  Button(3, false);
  Button(8, false);
  EXPECT_EQ(DownOnThread({65, 16, 2, 5}), (std::map<int32_t, bool>{{65, false}, {16, false}, {2, false}, {5, false}}));
  EXPECT_EQ(DownOnThread({0, 255, 260}), (std::map<int32_t, bool>{{0, false}, {255, false}, {260, false}}));
}

// The hotkey tick asks for keys five times a second while nothing else happens, the engine for
// buttons while one is an activation key: each pays one request to the server (every one of them
// a round trip), not the keymap's and the pointer's both.
TEST_F(AsyncKeyState, AKeyOrAButtonCostsOneRequest) {
  struct Case {
    std::vector<int32_t> codes;
    unsigned int requests;
  };
  // No case asks twice for a kind: a second read of it could come after the snapshot expired.
  const Case cases[] = {{{65}, 1}, {{16}, 1}, {{1}, 1}, {{6}, 1}, {{65, 2}, 2}, {{4, 161}, 2}};
  std::thread([&] {
    platform::GetAsyncKeyState(65);  // the connection, and XInput announced on it
    platform::GetAsyncKeyState(1);   // the pointer learned
    Display* d = platform::x11::ThreadDisplay();
    for (const Case& c : cases) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the snapshot is older than it may be
      const unsigned int before = NextSequence(d);
      for (const int32_t code : c.codes) platform::GetAsyncKeyState(code);
      EXPECT_EQ(NextSequence(d) - before - 1, c.requests) << c.codes.front();
    }
  }).join();
}

// The pointer learned once may go away (a master device removed): the buttons then come from the
// pointer the server gives in its place, and the error never reaches the process's handler.
TEST_F(AsyncKeyState, ButtonsFollowTheNewPointerWhenTheLearnedOneGoes) {
  XIAddMasterInfo add{};
  add.type = XIAddMaster;
  add.name = const_cast<char*>("probe");
  add.send_core = True;
  add.enable = True;
  ASSERT_EQ(XIChangeHierarchy(d_, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&add), 1), Success);
  XSync(d_, False);
  int probe_pointer = 0, probe_keyboard = 0, devices = 0;
  XIDeviceInfo* info = XIQueryDevice(d_, XIAllMasterDevices, &devices);
  for (int i = 0; i < devices; ++i) {
    if (std::string(info[i].name) == "probe pointer") probe_pointer = info[i].deviceid;
    if (std::string(info[i].name) == "probe keyboard") probe_keyboard = info[i].deviceid;
  }
  XIFreeDeviceInfo(info);
  ASSERT_NE(probe_pointer, 0);
  ASSERT_NE(probe_keyboard, 0);

  std::thread([&] {
    Display* d = platform::x11::ThreadDisplay();
    ASSERT_EQ(XISetClientPointer(d, None, probe_pointer), Success);
    XSync(d, False);
    EXPECT_EQ(platform::GetAsyncKeyState(1), 0);  // learns the probe's pointer

    XIRemoveMasterInfo remove{};
    remove.type = XIRemoveMaster;
    remove.deviceid = probe_pointer;
    remove.return_mode = XIFloating;
    ASSERT_EQ(XIChangeHierarchy(d_, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&remove), 1), Success);
    XSync(d_, False);
    Button(3, true);  // XTest's pointer belongs to the first master
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_NE(platform::GetAsyncKeyState(2) & 0x8000, 0);
    Button(3, false);
  }).join();
}

TEST_F(AsyncKeyState, KeyCaptureTakesTheSideOfAModifierAndSkipsTheHeldButton) {
  Store store;
  Button(1, true);  // the click that started the capture
  std::thread([&] {
    KeyCapture::Begin(KeyCapture::kToggle, 0);
    KeyCapture::Complete(store);
  }).join();
  EXPECT_TRUE(g_key_capture.active.load());
  Key(62, true);
  std::thread([&] { KeyCapture::Complete(store); }).join();
  Key(62, false);
  Button(1, false);
  EXPECT_FALSE(g_key_capture.active.load());
  EXPECT_EQ(store.CopyCurrentProfile().cfg.toggle_hotkey, 161u);
  EXPECT_EQ(KeyCapture::TakeResultMessage(), R"({"type":"keyCaptured","vk":161,"name":"RShift"})");
}

}  // namespace
