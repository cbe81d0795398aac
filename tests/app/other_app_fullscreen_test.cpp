// The full-screen test of the window in front, and the page that stops drawing behind a
// full-screen program, on the fake desktop.
#include <gtest/gtest.h>

#include "app/main_loop.h"
#include "app/main_window.h"
#include "app/osd.h"
#include "engine/input_sender.h"
#include "platform/fake/fake_platform.h"
#include "platform/webview.h"
#include "platform/window.h"

namespace {

using platform::Rect;

class OtherAppFullscreen : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::fake::Reset();
    MainLoop::Reset();
    // Two monitors side by side; the right one is smaller.
    platform::fake::SetMonitors({{"DP-1", 0, 0, 1920, 1080, true}, {"DP-2", 1920, 0, 3200, 1024, false}});
    InputSender::SetOwnWindow(77);
  }
  void TearDown() override { MainWindow::Reset(); }

  // Another program's window in front.
  void Front(Rect rect, uint32_t pid = 4321, bool desktop = false) {
    platform::fake::FakeOtherWindow w;
    w.id = ++next_id_;
    w.pid = pid;
    platform::fake::AddWindow(w);
    platform::fake::SetWindowRect(w.id, rect);
    platform::fake::SetDesktopWindow(w.id, desktop);
    platform::fake::SetForegroundWindow(w.id);
  }

  platform::WindowId next_id_ = 500;
};

TEST_F(OtherAppFullscreen, AWindowOfAnotherProgramCoveringItsMonitor) {
  struct Case {
    Rect rect;
    bool expected;
  };
  const Case kCases[] = {
      {{0, 0, 1920, 1080}, true},     // exactly the first monitor
      {{-8, -8, 1928, 1088}, true},   // larger than it
      {{1920, 0, 3200, 1024}, true},  // exactly the second
      {{0, 0, 1920, 1040}, false},    // a maximised window above a panel
      {{1, 0, 1920, 1080}, false},   {{100, 100, 900, 700}, false},
      {{0, 0, 3200, 1080}, true},     // spanning both covers the one it overlaps most
      {{1920, 0, 3200, 1080}, true},  // the second monitor and below it
  };
  for (const Case& c : kCases) {
    Front(c.rect);
    EXPECT_EQ(Osd::IsOtherAppFullscreen(), c.expected)
        << c.rect.left << "," << c.rect.top << " " << c.rect.right << "," << c.rect.bottom;
  }
}

TEST_F(OtherAppFullscreen, NeverOurOwnWindowsTheDesktopOrNothing) {
  const Rect whole{0, 0, 1920, 1080};
  platform::fake::SetForegroundWindow(0);
  EXPECT_FALSE(Osd::IsOtherAppFullscreen());
  platform::fake::SetForegroundWindow(InputSender::OwnWindow());
  EXPECT_FALSE(Osd::IsOtherAppFullscreen());
  Front(whole, 1000);  // a window of this process (the fake's own id)
  EXPECT_FALSE(Osd::IsOtherAppFullscreen());
  Front(whole, 4321, true);
  EXPECT_FALSE(Osd::IsOtherAppFullscreen());
  platform::fake::FakeOtherWindow unreadable;
  unreadable.id = 900;
  unreadable.pid = 4321;
  platform::fake::AddWindow(unreadable);
  platform::fake::SetForegroundWindow(900);
  EXPECT_FALSE(Osd::IsOtherAppFullscreen());
  platform::fake::SetMonitors({});
  Front(whole);
  EXPECT_FALSE(Osd::IsOtherAppFullscreen());
}

TEST_F(OtherAppFullscreen, ThePageStopsDrawingBehindAFullScreenProgram) {
  ASSERT_TRUE(platform::InitUi());
  platform::MainWindowOptions o;
  o.title = "Tavrin";
  const platform::WindowId window = platform::CreateMainWindow(o);
  ASSERT_NE(window, 0u);
  platform::ShowWindow(window, platform::ShowCommand::kShow);
  ASSERT_TRUE(platform::CreateWebView(window, {}));
  InputSender::SetOwnWindow(window);

  // A window that does not fill its monitor leaves the page drawing.
  Front({100, 100, 900, 700});
  MainLoop::HideWebViewOutOfSight(false, 1000);
  MainLoop::HideWebViewOutOfSight(false, 5000);
  EXPECT_TRUE(platform::fake::WebViewVisible());

  Front({0, 0, 1920, 1080});
  MainLoop::HideWebViewOutOfSight(false, 10000);
  MainLoop::HideWebViewOutOfSight(false, 11499);
  EXPECT_TRUE(platform::fake::WebViewVisible());
  MainLoop::HideWebViewOutOfSight(false, 11500);
  EXPECT_FALSE(platform::fake::WebViewVisible());

  // Our window in front again: the page draws at once.
  platform::fake::SetForegroundWindow(window);
  MainLoop::HideWebViewOutOfSight(true, 11600);
  EXPECT_TRUE(platform::fake::WebViewVisible());

  platform::DestroyWebView();
  platform::DestroyWindow(window);
}

}  // namespace
