// The picks on the real desktop: the region-pick overlay dragged with the pointer, and the click
// pick through the real mouse hook, which swallows the user's press and leaves a running
// sequence's clicks alone. "Physical" input comes from the Xvfb mouse device.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/region_pick.h"
#include "engine/click_engine.h"
#include "engine/engine_services.h"
#include "engine/key_state.h"
#include "platform/hooks.h"
#include "platform/input.h"
#include "platform/window.h"
#include "sequence/click_pick.h"
#include "sequence/sequence_services.h"
#include "ui/shell_services.h"
#include "ui/ui_queue.h"
#include "ui/webview2_bridge.h"
#include "ui_session.h"

// Last: the X headers define names such as None and Bool as macros.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using testing_support::PumpFor;
using testing_support::PumpUntil;
using testing_support::UiSession;
using Strings = std::vector<std::string>;

Strings& Posted() {
  static Strings texts;
  return texts;
}

class PickX11Test : public testing::Test {
 protected:
  void SetUp() override {
    UiSession::Get();
    x_ = XOpenDisplay(UiSession::Get().display().c_str());
    ASSERT_NE(x_, nullptr);
    int count = 0;
    XIDeviceInfo* info = XIQueryDevice(x_, XIAllDevices, &count);
    for (int i = 0; i < count; ++i) {
      if (std::string(info[i].name) == "Xvfb mouse") pointer_ = XOpenDevice(x_, info[i].deviceid);
    }
    XIFreeDeviceInfo(info);
    ASSERT_NE(pointer_, nullptr);
    Posted().clear();
    WebView2Bridge::ui_thread = std::this_thread::get_id();
    WebView2Bridge::web_view = [](const std::string& json) { Posted().push_back(json); };
    WebView2Bridge::ready = true;
    g_sequence_services.post_json = &WebView2Bridge::PostJson;
    g_engine_services.mouse_filter = &ClickPick::MouseProcThunk;  // as start-up fills it
    g_shell_services.region_pick = &RegionPick::Start;
  }
  void TearDown() override {
    RegionPick::Reset();
    ClickPick::Reset();
    StopMouseHook();
    g_shell_services.region_pick = nullptr;
    g_sequence_services = SequenceServices{};
    g_engine_services.mouse_filter = nullptr;
    WebView2Bridge::ready = false;
    WebView2Bridge::web_view = nullptr;
    for (const Window w : windows_) XDestroyWindow(x_, w);
    if (pointer_) XCloseDevice(x_, pointer_);
    if (x_) XCloseDisplay(x_);
    PumpFor(50);
  }

  void StartMouseHook() {
    platform::ResetHookLoops();
    KeyState::Reset();
    hook_thread_ = std::thread(&KeyState::MouseHookThread);
    ASSERT_TRUE(PumpUntil([] { return KeyState::mouse_hook.load() != nullptr; }, 3000));
  }
  void StopMouseHook() {
    if (!hook_thread_.joinable()) return;
    platform::QuitHookLoops();
    hook_thread_.join();
    platform::ResetHookLoops();
    KeyState::Reset();
  }

  // The user's mouse.
  void MoveTo(int x, int y) {
    int axes[2] = {x, y};
    XTestFakeDeviceMotionEvent(x_, pointer_, False, 0, axes, 2, 0);
    XSync(x_, False);
    PumpFor(60);
  }
  void Button(unsigned button, bool down) {
    XTestFakeDeviceButtonEvent(x_, pointer_, button, down ? True : False, nullptr, 0, 0);
    XSync(x_, False);
    PumpFor(100);
  }

  // A window of one colour at (x, y), mapped, that records the button presses it receives.
  Window PaintedWindow(int x, int y, int w, int h, unsigned long rgb) {
    XSetWindowAttributes a{};
    a.background_pixel = rgb;
    a.override_redirect = True;
    a.event_mask = ButtonPressMask | ExposureMask;
    const Window win =
        XCreateWindow(x_, DefaultRootWindow(x_), x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), 0,
                      CopyFromParent, InputOutput, nullptr, CWBackPixel | CWOverrideRedirect | CWEventMask, &a);
    XMapRaised(x_, win);
    XSync(x_, False);
    windows_.push_back(win);
    PumpFor(200);
    return win;
  }
  int PressesReceived() {
    int presses = 0;
    XSync(x_, False);
    while (XPending(x_) > 0) {
      XEvent e;
      XNextEvent(x_, &e);
      if (e.type == ButtonPress) ++presses;
    }
    return presses;
  }
  unsigned long RootPixel(int x, int y) {
    XImage* image = XGetImage(x_, DefaultRootWindow(x_), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return 0;
    const unsigned long pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return pixel;
  }

  Display* x_ = nullptr;
  XDevice* pointer_ = nullptr;
  std::vector<Window> windows_;
  std::thread hook_thread_;
};

TEST_F(PickX11Test, ADragOnTheOverlayReportsTheRectangle) {
  PaintedWindow(600, 500, 100, 100, 0xFFFFFF);
  MoveTo(700, 150);
  WebView2Bridge::HandleRawMessage(R"({"action":"startRegionPick"})");
  PumpFor(300);
  // Without a compositor the overlay draws the screen it covers beneath its veil: the white
  // window shows through, darkened.
  const unsigned long veiled = RootPixel(650, 550);
  EXPECT_GT(veiled >> 16 & 0xFF, 130u);
  EXPECT_LT(veiled >> 16 & 0xFF, 170u);

  Button(1, true);
  MoveTo(400, 300);
  MoveTo(200, 120);
  EXPECT_TRUE(Posted().empty());
  Button(1, false);
  ASSERT_TRUE(PumpUntil([] { return !Posted().empty(); }, 3000));
  EXPECT_EQ(Posted(), Strings{R"({"type":"pickRegionCommit","x":200,"y":120,"w":500,"h":30})"});
  PumpFor(100);
  EXPECT_EQ(RootPixel(650, 550) & 0xFFFFFF, 0xFFFFFFu) << "the overlay is gone";
}

// The region pick says, over its veil, what to do and how to leave, as the other picks do.
TEST_F(PickX11Test, TheRegionPickSaysWhatToDo) {
  PaintedWindow(0, 0, 1280, 120, 0x000000);
  MoveTo(600, 400);
  const auto light_pixels = [this] {
    XImage* image = XGetImage(x_, DefaultRootWindow(x_), 0, 0, 1280, 80, AllPlanes, ZPixmap);
    if (!image) return -1;
    int light = 0;
    for (int y = 0; y < 80; ++y) {
      for (int x = 0; x < 1280; ++x) {
        const unsigned long p = XGetPixel(image, x, y);
        if ((p >> 16 & 0xFF) > 200 && (p >> 8 & 0xFF) > 200 && (p & 0xFF) > 200) ++light;
      }
    }
    XDestroyImage(image);
    return light;
  };
  ASSERT_EQ(light_pixels(), 0);
  WebView2Bridge::HandleRawMessage(R"({"action":"startRegionPick"})");
  PumpFor(300);
  // Light text over the dark veil near the top of the screen.
  EXPECT_GT(light_pixels(), 100);
  const KeyCode escape = XKeysymToKeycode(x_, XK_Escape);
  XTestFakeKeyEvent(x_, escape, True, CurrentTime);
  XTestFakeKeyEvent(x_, escape, False, CurrentTime);
  XSync(x_, False);
  ASSERT_TRUE(PumpUntil([] { return g_region_pick.done; }, 3000));
  PumpFor(100);
  EXPECT_EQ(light_pixels(), 0) << "the words go with the overlay";
}

TEST_F(PickX11Test, EscapeAbandonsTheRegionPick) {
  MoveTo(300, 300);
  WebView2Bridge::HandleRawMessage(R"({"action":"startRegionPick"})");
  PumpFor(300);
  Button(1, true);
  MoveTo(350, 380);
  // Whoever had the focus, the overlay holds the keyboard.
  const KeyCode escape = XKeysymToKeycode(x_, XK_Escape);
  XTestFakeKeyEvent(x_, escape, True, CurrentTime);
  XTestFakeKeyEvent(x_, escape, False, CurrentTime);
  XSync(x_, False);
  ASSERT_TRUE(PumpUntil([] { return g_region_pick.done; }, 3000));
  EXPECT_TRUE(g_region_pick.cancelled);
  Button(1, false);
  PumpFor(100);
  EXPECT_TRUE(Posted().empty());
}

TEST_F(PickX11Test, ClickPickReportsThePressAndItsColourAndSwallowsIt) {
  StartMouseHook();
  PaintedWindow(300, 300, 200, 100, 0x1234AB);
  PressesReceived();
  MoveTo(350, 340);
  // An output clicks: its input must not go to the pick's hint, which then leaves the pointer be.
  ClickEngine::running = true;
  ClickEngine::toggle_mask = 1;
  WebView2Bridge::HandleRawMessage(R"({"action":"startClickPick","kind":"color"})");
  ASSERT_NE(ClickPick::request, nullptr);
  PumpFor(100);  // the hook takes up its grab

  // A running sequence's click: it reaches the window and the pick stays pending.
  std::thread([] {
    platform::Input click;
    click.type = platform::INPUT_MOUSE;
    click.mi.flags = platform::MOUSEEVENTF_LEFTDOWN | platform::MOUSEEVENTF_LEFTUP;
    platform::SendInput(1, &click, platform::kInputSize);
  }).join();
  PumpFor(200);
  EXPECT_TRUE(Posted().empty());
  EXPECT_NE(ClickPick::request, nullptr);
  EXPECT_EQ(PressesReceived(), 1);

  // The user's press completes it and never reaches the window.
  Button(1, true);
  Button(1, false);
  ASSERT_TRUE(PumpUntil([] { return !Posted().empty(); }, 3000));
  EXPECT_EQ(Posted(), Strings{R"({"type":"pickColorCommit","x":350,"y":340,"hex":"#1234AB","r":18,"g":52,"b":171})"});
  EXPECT_EQ(ClickPick::request, nullptr);
  EXPECT_EQ(PressesReceived(), 0);

  // Picked, the button is the user's again.
  Button(1, true);
  Button(1, false);
  EXPECT_EQ(PressesReceived(), 1);
  ClickEngine::toggle_mask = 0;
  ClickEngine::running = false;
}

// With nothing of the program sending input, the pick takes the pointer: the user's right press
// leaves it and reaches nothing, and so does the left press that a later pick takes.
TEST_F(PickX11Test, AClickPickHoldsThePointerAndARightPressLeavesIt) {
  StartMouseHook();
  PaintedWindow(300, 300, 200, 100, 0x1234AB);
  PressesReceived();
  MoveTo(350, 340);
  WebView2Bridge::HandleRawMessage(R"({"action":"startClickPick","kind":"pos"})");
  ASSERT_NE(ClickPick::request, nullptr);
  PumpFor(200);
  Button(3, true);
  Button(3, false);
  ASSERT_TRUE(PumpUntil([] { return ClickPick::request == nullptr; }, 3000)) << "the right press did not cancel";
  EXPECT_TRUE(Posted().empty());
  EXPECT_EQ(PressesReceived(), 0) << "the right press reached the window under the pointer";

  WebView2Bridge::HandleRawMessage(R"({"action":"startClickPick","kind":"pos"})");
  PumpFor(200);
  Button(1, true);
  Button(1, false);
  ASSERT_TRUE(PumpUntil([] { return !Posted().empty(); }, 3000));
  EXPECT_EQ(Posted(), Strings{R"({"type":"pickPosCommit","x":350,"y":340,"hex":"#1234AB","r":18,"g":52,"b":171})"});
  EXPECT_EQ(PressesReceived(), 0);
}

}  // namespace
