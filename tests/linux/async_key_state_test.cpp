// The asynchronous key state on the real X server, and key capture reading it.
#include "platform/async_key_state.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "engine/key_capture.h"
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
