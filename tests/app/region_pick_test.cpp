// The region-pick overlay behind the page's command, on the fake desktop: the drag, what the
// overlay shows meanwhile, and the ways a pick is abandoned.
#include "app/region_pick.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/fake/fake_platform.h"
#include "platform/window.h"
#include "ui/shell_services.h"
#include "ui/ui_queue.h"
#include "ui/webview2_bridge.h"

namespace {

namespace fake = platform::fake;
using Kind = platform::OverlayEvent::Kind;
using Strings = std::vector<std::string>;

// Collects each JSON text the bridge sends to the page. The list is static and outlives a test, so
// SetUp empties it; a test that picks twice must clear it in between, or the second comparison
// sees both texts.
Strings& Posted() {
  static Strings texts;
  return texts;
}

class RegionPickTest : public testing::Test {
 protected:
  void SetUp() override {
    fake::Reset();
    RegionPick::Reset();
    ASSERT_TRUE(platform::InitUi());
    Posted().clear();
    // The bridge is wired by hand: this thread counts as its UI thread and the lambda stands for
    // the page. Answers land in Posted() during the call that causes them, so the tests read it
    // without waiting.
    WebView2Bridge::ui_thread = std::this_thread::get_id();
    WebView2Bridge::web_view = [](const std::string& json) { Posted().push_back(json); };
    WebView2Bridge::ready = true;
    g_shell_services.region_pick = &RegionPick::Start;
  }
  void TearDown() override {
    g_shell_services.region_pick = nullptr;
    RegionPick::Reset();
    WebView2Bridge::Reset();
  }

  // Goes through the page's message and the g_shell_services pointer instead of calling
  // RegionPick::Start directly. The result is the open overlay's id, or 0 when none is open.
  static platform::WindowId Start() {
    WebView2Bridge::HandleRawMessage(R"({"action":"startRegionPick"})");
    return fake::OpenOverlay();
  }
  // The ASSERT here leaves only this helper; the test that called it runs on after a failed
  // delivery.
  static void Input(platform::WindowId overlay, Kind kind, int button, int32_t x, int32_t y, uint32_t vk = 0) {
    ASSERT_TRUE(fake::DeliverOverlayEvent(overlay, {kind, button, x, y, vk}));
  }
};

TEST_F(RegionPickTest, ADragReportsItsRectangleWhicheverWayItGoes) {
  // The second monitor lies left of the first, so the overlay starts at desktop x -1280. Events
  // and the drawn selection count from the overlay's corner, the committed rectangle from the
  // desktop's origin.
  fake::SetMonitors({{"DP-1", 0, 0, 1920, 1080, true}, {"DP-2", -1280, 0, 0, 1024, false}});
  const platform::WindowId overlay = Start();
  ASSERT_NE(overlay, 0u);
  const fake::FakeOverlay shown = *fake::GetOverlay(overlay);
  EXPECT_EQ(shown.area, (platform::Rect{-1280, 0, 1920, 1080}));
  EXPECT_EQ(shown.scene.veil_rgb, 0x0F1116u);
  EXPECT_EQ(shown.scene.alpha, 110);
  EXPECT_FALSE(shown.scene.has_selection);
  EXPECT_EQ(shown.scene.guidance, "Drag a rectangle to pick  \xC2\xB7  Esc or right click cancels");
  EXPECT_EQ(Start(), overlay) << "one overlay at a time";

  Input(overlay, Kind::kMotion, 0, 10, 10);  // no drag yet
  EXPECT_FALSE(fake::GetOverlay(overlay)->scene.has_selection);
  // The drag runs up and to the left, so the selection has to swap its corners: 300,250 to 100,50
  // becomes left 100, top 50, right 300, bottom 250.
  Input(overlay, Kind::kPress, 1, 300, 250);
  Input(overlay, Kind::kMotion, 0, 100, 50);
  const platform::OverlayScene dragging = fake::GetOverlay(overlay)->scene;
  EXPECT_TRUE(dragging.has_selection);
  EXPECT_EQ(dragging.selection, (platform::Rect{100, 50, 300, 250}));
  EXPECT_EQ(dragging.fill_rgb, 0x4678C8u);
  EXPECT_EQ(dragging.outline_rgb, 0x96C8FFu);
  EXPECT_EQ(dragging.outline_width, 2);
  EXPECT_EQ(dragging.guidance, shown.scene.guidance) << "the words stay while dragging";
  Input(overlay, Kind::kKeyPress, 0, 0, 0, 0x41);  // keys other than Esc do nothing
  EXPECT_TRUE(Posted().empty());

  // The release point ends the rectangle, not the last motion at 100,50. x is -1280 + 90 = -1190,
  // and both sides are 210: 300 - 90 and 250 - 40.
  Input(overlay, Kind::kRelease, 1, 90, 40);
  EXPECT_FALSE(fake::GetOverlay(overlay)->open);
  EXPECT_EQ(Posted(), Strings{R"({"type":"pickRegionCommit","x":-1190,"y":40,"w":210,"h":210})"});

  // The next pick starts from a clean state; a click without a drag is one pixel.
  Posted().clear();
  const platform::WindowId next = Start();
  ASSERT_NE(next, 0u);
  EXPECT_FALSE(fake::GetOverlay(next)->scene.has_selection);
  Input(next, Kind::kPress, 1, 1300, 20);
  // x is -1280 + 1300 = 20. The two corners are equal, and the size is raised from 0 to 1.
  Input(next, Kind::kRelease, 1, 1300, 20);
  EXPECT_EQ(Posted(), Strings{R"({"type":"pickRegionCommit","x":20,"y":20,"w":1,"h":1})"});
}

TEST_F(RegionPickTest, EscOrTheRightButtonAbandonsThePick) {
  struct Case {
    const char* name;
    bool drag_first;
    platform::OverlayEvent end;
  };
  const Case cases[] = {
      {"Esc before a drag", false, {Kind::kKeyPress, 0, 0, 0, 27}},
      {"Esc during a drag", true, {Kind::kKeyPress, 0, 0, 0, 27}},
      {"the right button during a drag", true, {Kind::kPress, 3, 50, 50, 0}},
  };
  // The cases share one fixture, so each Start() also depends on the pick before it having ended.
  for (const Case& c : cases) {
    const platform::WindowId overlay = Start();
    ASSERT_NE(overlay, 0u) << c.name;
    if (c.drag_first) {
      Input(overlay, Kind::kPress, 1, 10, 10);
      Input(overlay, Kind::kMotion, 0, 40, 40);
    }
    Input(overlay, c.end.kind, c.end.button, c.end.x, c.end.y, c.end.vk);
    EXPECT_FALSE(fake::GetOverlay(overlay)->open) << c.name;
    EXPECT_TRUE(g_region_pick.cancelled) << c.name;
    EXPECT_TRUE(Posted().empty()) << c.name;
  }
}

TEST_F(RegionPickTest, AnOverlayThatCannotBeShownEndsThePick) {
  fake::SetOverlayAvailable(false);
  EXPECT_EQ(Start(), 0u);
  fake::SetOverlayAvailable(true);
  EXPECT_NE(Start(), 0u) << "nothing was left open";
}

}  // namespace
