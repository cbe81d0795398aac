// The fake UI: it behaves as the real layer does where callers depend on it.
#include <gtest/gtest.h>

#include <thread>

#include "platform/fake/fake_platform.h"

namespace {

namespace fake = platform::fake;

class FakeUi : public ::testing::Test {
 protected:
  // The fake's state is reached through free functions and is shared by the tests, so it is reset
  // before the UI starts. A failed assertion here keeps the test body from running.
  void SetUp() override {
    fake::Reset();
    ASSERT_TRUE(platform::InitUi());
  }
};

TEST_F(FakeUi, PostedWorkRunsAtThePumpAndQuitIsReportedOnce) {
  std::vector<int> ran;
  std::thread([&] {
    EXPECT_FALSE(platform::IsUiThread());
    platform::PostToUi([&] { ran.push_back(1); });
    platform::PostToUi([&] { ran.push_back(2); });
    platform::PostQuit();
  }).join();
  // The thread has been joined, so both tasks are queued by now, yet neither may run before the
  // pump.
  EXPECT_TRUE(ran.empty());
  EXPECT_TRUE(platform::WaitAndPump(50));
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  // The quit was posted before the first pump, but that pump ran the work and still returned true;
  // the next one reports it.
  EXPECT_FALSE(platform::WaitAndPump(200));
  EXPECT_EQ(fake::PumpTimeouts(), (std::vector<int>{50, 200}));
}

TEST_F(FakeUi, NoDisplayMeansNoUiAndMessageBoxesFail) {
  fake::Reset();
  fake::SetDisplayAvailable(false);
  int error = 0;
  EXPECT_FALSE(platform::InitUi(&error));
  EXPECT_EQ(error, platform::kErrUiNoDisplay);
  EXPECT_FALSE(platform::PostToUi([] {}));
  EXPECT_EQ(platform::ShowMessageBox(0, "Error", "Tavrin is already running!", platform::MessageBoxButtons::kOk,
                                     platform::MessageBoxIcon::kWarning),
            platform::MessageBoxResult::kFailed);
  // A box that could not be shown is still recorded, so its text can be checked without a display.
  ASSERT_EQ(fake::MessageBoxes().size(), 1u);
  EXPECT_EQ(fake::MessageBoxes()[0].text, "Tavrin is already running!");
}

TEST_F(FakeUi, WindowRecordsAndWorkAreaOfTheNearestMonitor) {
  platform::MainWindowOptions o;
  o.title = "Tavrin";
  o.x = 10;
  o.y = 20;
  o.width = 900;
  o.height = 500;
  const platform::WindowId id = platform::CreateMainWindow(o);
  ASSERT_NE(id, 0u);
  platform::SetAlwaysOnTop(id, true);
  platform::ShowWindow(id, platform::ShowCommand::kMinimize);
  EXPECT_TRUE(platform::GetWindowState(id).minimized);
  EXPECT_TRUE(fake::GetFakeWindow(id)->on_top);
  // The first number is the window's id, 1 for the first window after a reset. Reading the
  // window's state adds no entry.
  EXPECT_EQ(fake::UiCalls(),
            (std::vector<std::string>{"CreateMainWindow Tavrin", "SetAlwaysOnTop 1 1", "ShowWindow 1 minimize"}));

  fake::SetMonitors({{"L", 0, 0, 1920, 1080, true}, {"R", 1920, 0, 3840, 1080, false}});
  fake::SetWorkAreas({{0, 0, 1920, 1040}, {1920, 0, 3840, 1080}});
  platform::Rect work;
  // 120 of the 800 columns lie on the left monitor and 680 on the right one, whose work area is
  // the answer.
  ASSERT_TRUE(platform::WorkAreaNearest({1800, 100, 2600, 500}, &work));  // mostly on the right
  EXPECT_EQ(work, (platform::Rect{1920, 0, 3840, 1080}));
  ASSERT_TRUE(platform::WorkAreaNearest({-5000, 200, -4000, 600}, &work));  // off to the left
  EXPECT_EQ(work, (platform::Rect{0, 0, 1920, 1040}));

  int swallowed = 0;
  platform::SetPointerHook(id, [&](const platform::PointerEvent& e) {
    // The increment comes before the value is used, so the first press already gives 1, which is
    // true. A postfix increment would give 0 and let that press through.
    return e.kind == platform::PointerEvent::Kind::kPress && ++swallowed;
  });
  EXPECT_TRUE(fake::DeliverPointer(id, {platform::PointerEvent::Kind::kPress, 1, 5, 5, 5, 5, 0}));
  EXPECT_FALSE(fake::DeliverPointer(id, {}));
  platform::DestroyWindow(id);
  // The same press was swallowed above; with its window destroyed it no longer is.
  EXPECT_FALSE(fake::DeliverPointer(id, {platform::PointerEvent::Kind::kPress, 1, 5, 5, 5, 5, 0}));
}

TEST_F(FakeUi, WebViewChannelChecksTextsLikeTheRealOne) {
  const platform::WindowId id = platform::CreateMainWindow({});
  std::vector<std::string> inbound;
  platform::WebViewOptions w;
  w.on_message = [&](std::string text) { inbound.push_back(std::move(text)); };
  w.scheme_handler = [](const std::string& path) -> std::optional<platform::SchemeResponse> {
    if (path == "/bg") return platform::SchemeResponse{"image/png", "PNG"};
    return std::nullopt;
  };
  EXPECT_FALSE(platform::PostWebMessageJson("{}"));  // no web view yet
  ASSERT_TRUE(platform::CreateWebView(id, w));
  int error = 0;
  EXPECT_FALSE(platform::CreateWebView(id, w, &error));
  EXPECT_EQ(error, platform::kErrWebViewExists);
  EXPECT_TRUE(platform::PostWebMessageJson(R"({"type":"state"})"));
  EXPECT_FALSE(platform::PostWebMessageJson("{\"t\":\"\xFF\"}", &error));
  EXPECT_EQ(error, platform::kErrMessageNotUtf8);
  // The same text from another thread is refused although the web view exists.
  std::thread([&] { EXPECT_FALSE(platform::PostWebMessageJson("{}")); }).join();
  // Refused texts leave no record, only the accepted one does.
  EXPECT_EQ(fake::PostedToPage(), (std::vector<std::string>{R"({"type":"state"})"}));

  EXPECT_TRUE(fake::DeliverPageMessage(R"({"action":"pageReady"})"));
  EXPECT_EQ(inbound, (std::vector<std::string>{R"({"action":"pageReady"})"}));
  // The handler compares the whole path with "/bg", so the query must be cut off before it is
  // called.
  EXPECT_EQ(fake::RequestScheme("tavrin://app/bg?v=3")->body, "PNG");
  EXPECT_FALSE(fake::RequestScheme("tavrin://app/other"));
  // The path is one the handler knows, so the refusal comes from the host part.
  EXPECT_FALSE(fake::RequestScheme("tavrin://elsewhere/bg"));
  platform::DestroyWebView();
  EXPECT_FALSE(fake::DeliverPageMessage("{}"));
}

TEST_F(FakeUi, TrayNeedsAHost) {
  platform::TrayIconOptions t;
  int chosen = 0;
  t.menu = {{1001, "&Restore", false, false, {}}};
  t.on_choose = [&](int id) { chosen = id; };
  fake::SetTrayHost(false);
  int error = 0;
  EXPECT_FALSE(platform::ShowTrayIcon(t, &error));
  EXPECT_EQ(error, platform::kErrNoTrayHost);
  // The icon was never shown, so its menu offers nothing to choose.
  EXPECT_FALSE(fake::ChooseTrayItem(1001));
  fake::SetTrayHost(true);
  ASSERT_TRUE(platform::ShowTrayIcon(t));
  EXPECT_TRUE(fake::ChooseTrayItem(1001));
  EXPECT_EQ(chosen, 1001);
  platform::HideTrayIcon();
  EXPECT_FALSE(platform::TrayIconShown());
}

}  // namespace
