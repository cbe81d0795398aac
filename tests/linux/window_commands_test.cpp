// The page's window commands on the real main window, under a private X server with a window
// manager: snapping out of the maximised and minimised states, and the page's drag and resize
// handles handing a held press to the window manager.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "engine/input_sender.h"
#include "platform/window.h"
#include "ui/command_dispatch.h"
#include "ui/webview2_bridge.h"
#include "ui/window_app_commands.h"
#include "ui_session.h"

// Last: the X headers define names such as None and Bool as macros.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

using testing_support::PumpFor;
using testing_support::PumpUntil;
using testing_support::UiSession;

std::string Text(const platform::Rect& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.Width()) + "x" +
         std::to_string(r.Height());
}

class LinuxWindowCommands : public testing::Test {
 protected:
  void SetUp() override {
    session_ = &UiSession::Get();
    SetCommandHandler(CommandFamily::kWindowApp, &HandleWindowAppCommand);
    x_ = XOpenDisplay(session_->display().c_str());
    ASSERT_NE(x_, nullptr);
  }
  void TearDown() override {
    if (x_) {
      XTestFakeButtonEvent(x_, 1, False, CurrentTime);
      XCloseDisplay(x_);
    }
    InputSender::SetOwnWindow(0);
    if (window_) platform::DestroyWindow(window_);
    PumpFor(50);
  }

  // A shown window at rect, once the window manager has placed it there.
  void Open(const std::string& title, const platform::Rect& rect) {
    platform::MainWindowOptions o;
    o.title = title;
    o.x = rect.left;
    o.y = rect.top;
    o.width = rect.Width();
    o.height = rect.Height();
    o.min_width = 200;
    o.min_height = 150;
    window_ = platform::CreateMainWindow(o);
    ASSERT_NE(window_, 0u);
    platform::ShowWindow(window_, platform::ShowCommand::kShow);
    platform::Rect now;
    ASSERT_TRUE(PumpUntil([&] { return platform::GetWindowRect(window_, &now) && now == rect; }, 5000)) << Text(now);
    InputSender::SetOwnWindow(window_);
    PumpFor(200);
  }

  bool ReachesRect(const platform::Rect& want, platform::Rect* now) {
    return PumpUntil(
        [&] {
          const platform::WindowState s = platform::GetWindowState(window_);
          return !s.minimized && !s.maximized && platform::GetWindowRect(window_, now) && *now == want;
        },
        5000);
  }

  void Pointer(int x, int y) {
    XTestFakeMotionEvent(x_, -1, x, y, CurrentTime);
    XFlush(x_);
    PumpFor(60);
  }
  void Button(bool down) {
    XTestFakeButtonEvent(x_, 1, down ? True : False, CurrentTime);
    XFlush(x_);
    PumpFor(150);
  }

  // Presses at (x, y), sends the page's command while the button is held, moves the pointer
  // four steps of (dx, dy) and lets go.
  void Drag(const char* command, int x, int y, int dx, int dy) {
    Pointer(x, y);
    Button(true);
    WebView2Bridge::HandleRawMessage(command);
    PumpFor(150);
    for (int step = 1; step <= 4; ++step) Pointer(x + dx * step, y + dy * step);
    Button(false);
  }

  UiSession* session_ = nullptr;
  Display* x_ = nullptr;
  platform::WindowId window_ = 0;
};

TEST_F(LinuxWindowCommands, SnapLeavesTheMaximisedAndMinimisedStates) {
  Open("Tavrin snap test", {100, 100, 700, 500});
  platform::Rect work, now;
  ASSERT_TRUE(platform::WorkAreaNearest({100, 100, 700, 500}, &work));
  const int w = work.Width(), h = work.Height();

  platform::ShowWindow(window_, platform::ShowCommand::kMaximize);
  ASSERT_TRUE(PumpUntil([&] { return platform::GetWindowState(window_).maximized; }, 3000));
  WebView2Bridge::HandleRawMessage(R"({"action":"snapWindow","layout":"left-half"})");
  EXPECT_TRUE(ReachesRect({work.left, work.top, work.left + w / 2, work.bottom}, &now)) << Text(now);

  platform::ShowWindow(window_, platform::ShowCommand::kMinimize);
  ASSERT_TRUE(PumpUntil([&] { return platform::GetWindowState(window_).minimized; }, 3000));
  WebView2Bridge::HandleRawMessage(R"({"action":"snapWindow","layout":"bot-right"})");
  EXPECT_TRUE(ReachesRect({work.left + w / 2, work.top + h / 2, work.right, work.bottom}, &now)) << Text(now);
}

TEST_F(LinuxWindowCommands, DragAndResizeHandlesHandTheHeldPressToTheWindowManager) {
  Open("Tavrin drag test", {100, 100, 600, 400});
  platform::Rect now;

  // The page's title bar: pressed, then startDrag; the window follows the pointer until release.
  Drag(R"({"action":"startDrag"})", 300, 120, 25, 15);
  EXPECT_TRUE(ReachesRect({200, 160, 700, 460}, &now)) << Text(now);

  // The bottom-right handle (dir 8): the top-left corner stays, the size follows the pointer.
  Drag(R"({"action":"startResize","dir":"8"})", 690, 450, 20, 10);
  EXPECT_TRUE(ReachesRect({200, 160, 780, 500}, &now)) << Text(now);

  // The left handle (dir 1): the right edge stays.
  Drag(R"({"action":"startResize","dir":"1"})", 205, 300, 10, 0);
  EXPECT_TRUE(ReachesRect({240, 160, 780, 500}, &now)) << Text(now);
}

}  // namespace
