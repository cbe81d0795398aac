// The page's picks and captures on the fake desktop: the click pick through the mouse hook, the
// region pick through a stand-in for the shell's overlay, the template capture and the stored
// template.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/click_engine.h"
#include "engine/engine_services.h"
#include "engine/key_state.h"
#include "platform/hooks.h"
#include "platform/input.h"
#include "platform/overlay.h"
#include "seq_command_fixture.h"
#include "sequence/click_pick.h"
#include "sequence/sequence_services.h"
#include "ui/command_dispatch.h"

namespace {

using namespace testing_support;
namespace fake = platform::fake;
using Strings = std::vector<std::string>;

class PickCommandTest : public SeqCommandTest {
 protected:
  void SetUp() override {
    SeqCommandTest::SetUp();
    KeyState::Reset();
    g_sequence_services.post_json = &WebView2Bridge::PostJson;
    g_engine_services.mouse_filter = &ClickPick::MouseProcThunk;  // as start-up fills it
    ASSERT_TRUE(platform::InitUi());                              // the hook hands the press to the UI thread
  }
  void TearDown() override {
    if (mouse_hook_) platform::Unhook(mouse_hook_);
    KeyState::Reset();
    g_sequence_services = SequenceServices{};
    g_engine_services.mouse_filter = nullptr;
    SeqCommandTest::TearDown();
  }

  // The mouse hook as its thread installs it at start-up.
  void StartMouseHook() {
    int error = 0;
    mouse_hook_ = platform::InstallMouseHook(&KeyState::MouseProc, &KeyState::MouseSwallowSet, &error);
    ASSERT_NE(mouse_hook_, nullptr);
    KeyState::mouse_hook = mouse_hook_;
  }
  bool LeftGrabbed() const { return fake::GrabbedNow(mouse_hook_).buttons >> 1 & 1u; }

  static bool PhysicalPressAt(int32_t x, int32_t y, platform::MouseButton button = platform::MouseButton::kLeft) {
    platform::fake::SetCursor(x, y);
    const bool swallowed = fake::PhysicalButton(button, true);
    fake::PhysicalButton(button, false);
    return swallowed;
  }
  static void InjectedClick(uint32_t flags) {
    platform::Input in;
    in.type = platform::INPUT_MOUSE;
    in.mi.flags = flags;
    platform::SendInput(1, &in, platform::kInputSize);
  }
  static void InjectedLeftClick() { InjectedClick(platform::MOUSEEVENTF_LEFTDOWN | platform::MOUSEEVENTF_LEFTUP); }
  static void InjectedRightClick() { InjectedClick(platform::MOUSEEVENTF_RIGHTDOWN | platform::MOUSEEVENTF_RIGHTUP); }

  platform::HookHandle mouse_hook_ = nullptr;
};

TEST_F(PickCommandTest, ClickPickTakesTheFirstPhysicalLeftPressOnly) {
  const platform::WindowId window = ShowMainWindow();
  StartMouseHook();
  fake::SetScreenPixel(300, 200, 0x1234AB);
  Send(R"({"action":"startClickPick","kind":"color"})");
  const std::string w = std::to_string(window);
  EXPECT_EQ(WindowCalls(), Strings{"ShowWindow " + w + " hide"});
  EXPECT_TRUE(LeftGrabbed());

  // The screen says what is asked, and how to leave it.
  const platform::WindowId hint = fake::OpenOverlay();
  ASSERT_NE(hint, 0u);
  EXPECT_EQ(fake::GetOverlay(hint)->hint, ClickPick::HintText("color"));
  EXPECT_NE(fake::GetOverlay(hint)->hint.find("Esc or right click cancels"), std::string::npos);
  EXPECT_TRUE(fake::GetOverlay(hint)->takes_input) << "nothing of ours sends input: the hint takes the pointer";

  // A sequence's click or right click and the wheel leave the pick pending and pass on.
  InjectedLeftClick();
  InjectedRightClick();
  EXPECT_FALSE(fake::PhysicalWheel(120));
  platform::WaitAndPump(0);
  EXPECT_TRUE(posted().empty());
  EXPECT_NE(ClickPick::request, nullptr);

  EXPECT_TRUE(PhysicalPressAt(300, 200)) << "the press is swallowed";
  EXPECT_FALSE(LeftGrabbed());
  EXPECT_FALSE(PhysicalPressAt(5, 5)) << "later presses pass";
  platform::WaitAndPump(0);  // the press reaches the UI thread
  EXPECT_EQ(posted(), Strings{R"({"type":"pickColorCommit","x":300,"y":200,"hex":"#1234AB","r":18,"g":52,"b":171})"});
  EXPECT_EQ(WindowCalls(), (Strings{"ShowWindow " + w + " hide", "ShowWindow " + w + " show", "PresentWindow " + w}));
  EXPECT_EQ(ClickPick::request, nullptr);
  EXPECT_FALSE(fake::GetOverlay(hint)->open) << "the hint goes with the pick";
}

// Esc or the user's right press leaves a pick: the window comes back, the step is untouched (no
// message), and the next clicks reach the desktop again.
TEST_F(PickCommandTest, EscOrARightPressCancelsThePick) {
  const platform::WindowId window = ShowMainWindow();
  const std::string w = std::to_string(window);
  StartMouseHook();
  enum class Way { kEscape, kRightPress, kRightOnTheHint };
  for (const Way way : {Way::kEscape, Way::kRightPress, Way::kRightOnTheHint}) {
    fake::UiCalls().clear();
    Send(R"({"action":"startClickPick","kind":"pos"})");
    const platform::WindowId hint = fake::OpenOverlay();
    ASSERT_NE(hint, 0u);
    platform::OverlayEvent event;
    switch (way) {
      case Way::kEscape:
        event.kind = platform::OverlayEvent::Kind::kKeyPress;
        event.vk = 27;
        fake::DeliverOverlayEvent(hint, event);
        break;
      case Way::kRightPress:
        // Where the pointer could not be taken, the mouse hook's own grab keeps it from the
        // desktop.
        EXPECT_TRUE(PhysicalPressAt(10, 10, platform::MouseButton::kRight));
        platform::WaitAndPump(0);
        break;
      case Way::kRightOnTheHint:
        event.kind = platform::OverlayEvent::Kind::kPress;
        event.button = 3;
        fake::DeliverOverlayEvent(hint, event);
        break;
    }
    EXPECT_EQ(ClickPick::request, nullptr) << static_cast<int>(way);
    EXPECT_FALSE(fake::GetOverlay(hint)->open);
    EXPECT_EQ(WindowCalls(), (Strings{"ShowWindow " + w + " hide", "ShowWindow " + w + " show", "PresentWindow " + w}));
    EXPECT_EQ(KeyState::FilterButtons(), 0u);
    EXPECT_FALSE(PhysicalPressAt(20, 20)) << "a later click reaches the desktop";
    EXPECT_FALSE(PhysicalPressAt(20, 20, platform::MouseButton::kRight));
    platform::WaitAndPump(0);
    EXPECT_TRUE(posted().empty());
  }
  // Another key, or a left press on the hint itself, is no cancel.
  Send(R"({"action":"startClickPick","kind":"pos"})");
  platform::OverlayEvent other;
  other.kind = platform::OverlayEvent::Kind::kKeyPress;
  other.vk = 65;
  fake::DeliverOverlayEvent(fake::OpenOverlay(), other);
  EXPECT_NE(ClickPick::request, nullptr);
}

// While an output clicks, its clicks must not go to the hint: the pick leaves the pointer be,
// and the hook alone takes the user's press. An armed clicker sends nothing and changes nothing.
TEST_F(PickCommandTest, WhileAnOutputClicksTheHintLeavesThePointerBe) {
  StartMouseHook();
  ClickEngine::running = true;
  Send(R"({"action":"startClickPick","kind":"pos"})");
  ASSERT_NE(fake::OpenOverlay(), 0u);
  EXPECT_TRUE(fake::GetOverlay(fake::OpenOverlay())->takes_input);
  ClickEngine::toggle_mask = 1;
  Send(R"({"action":"startClickPick","kind":"pos"})");
  const platform::WindowId hint = fake::OpenOverlay();
  ASSERT_NE(hint, 0u);
  EXPECT_FALSE(fake::GetOverlay(hint)->takes_input);
  EXPECT_TRUE(PhysicalPressAt(7, 8));
  platform::WaitAndPump(0);
  EXPECT_EQ(posted(), Strings{R"({"type":"pickPosCommit","x":7,"y":8,"hex":"#000000","r":0,"g":0,"b":0})"});
  ClickEngine::toggle_mask = 0;
  ClickEngine::running = false;
}

TEST_F(PickCommandTest, ASecondClickPickReplacesTheFirst) {
  StartMouseHook();
  Send(R"({"action":"startClickPick","kind":"color"})");
  Send(R"({"action":"startClickPick","kind":"pos"})");
  EXPECT_TRUE(PhysicalPressAt(7, 8));
  EXPECT_FALSE(PhysicalPressAt(7, 8));
  platform::WaitAndPump(0);
  // Without a visible main window nothing was hidden, and nothing is shown afterwards.
  EXPECT_EQ(posted(), Strings{R"({"type":"pickPosCommit","x":7,"y":8,"hex":"#000000","r":0,"g":0,"b":0})"});
  EXPECT_TRUE(WindowCalls().empty());
}

TEST_F(PickCommandTest, ClickPickWithoutTheMouseHookShowsTheWindowAgain) {
  const platform::WindowId window = ShowMainWindow();
  Send(R"({"action":"startClickPick","kind":"color"})");
  const std::string w = std::to_string(window);
  EXPECT_EQ(WindowCalls(), (Strings{"ShowWindow " + w + " hide", "ShowWindow " + w + " show", "PresentWindow " + w}));
  EXPECT_EQ(ClickPick::request, nullptr);
  EXPECT_EQ(KeyState::FilterButtons(), 0u);
}

// The shell's overlay, as a stand-in that remembers the area and finishes when the test says.
class RegionPickCommandTest : public SeqCommandTest {
 protected:
  void SetUp() override {
    SeqCommandTest::SetUp();
    g_shell_services.region_pick = [this](const platform::Rect& area,
                                          std::function<void(const WebView2Bridge::RegionPickOutcome&)> done) {
      area_ = area;
      done_ = std::move(done);
      return true;
    };
  }
  std::optional<platform::Rect> area_;
  std::function<void(const WebView2Bridge::RegionPickOutcome&)> done_;
};

TEST_F(RegionPickCommandTest, ReportsTheRectangleInVirtualScreenCoordinates) {
  // A monitor left of the primary one: the virtual screen starts at x -1280.
  fake::SetMonitors({{"DP-1", 0, 0, 1920, 1080, true}, {"DP-2", -1280, 0, 0, 1024, false}});
  struct Case {
    WebView2Bridge::RegionPickOutcome outcome;
    const char* reply;
  };
  const Case cases[] = {
      {{100, 50, 300, 250, false}, R"({"type":"pickRegionCommit","x":-1180,"y":50,"w":200,"h":200})"},
      {{300, 250, 100, 50, false}, R"({"type":"pickRegionCommit","x":-1180,"y":50,"w":200,"h":200})"},
      {{40, 40, 40, 40, false}, R"({"type":"pickRegionCommit","x":-1240,"y":40,"w":1,"h":1})"},
  };
  for (const Case& c : cases) {
    posted().clear();
    Send(R"({"action":"startRegionPick"})");
    ASSERT_TRUE(area_ && done_);
    EXPECT_EQ(*area_, (platform::Rect{-1280, 0, 1920, 1080}));
    EXPECT_TRUE(posted().empty()) << "nothing until the overlay closes";
    done_(c.outcome);
    EXPECT_EQ(posted(), Strings{c.reply});
  }
}

TEST_F(RegionPickCommandTest, HidesTheWindowMeanwhileAndACancelSendsNothing) {
  const platform::WindowId window = ShowMainWindow();
  const std::string w = std::to_string(window);
  Send(R"({"action":"startRegionPick"})");
  EXPECT_EQ(WindowCalls(), Strings{"ShowWindow " + w + " hide"});
  done_({1, 2, 3, 4, true});
  EXPECT_TRUE(posted().empty());
  EXPECT_EQ(WindowCalls(), (Strings{"ShowWindow " + w + " hide", "ShowWindow " + w + " show", "PresentWindow " + w}));

  // No overlay to be had: the window comes straight back.
  g_shell_services.region_pick = nullptr;
  fake::UiCalls().clear();
  Send(R"({"action":"startRegionPick"})");
  EXPECT_EQ(WindowCalls(), (Strings{"ShowWindow " + w + " hide", "ShowWindow " + w + " show", "PresentWindow " + w}));
  EXPECT_TRUE(posted().empty());
}

TEST_F(SeqCommandTest, CaptureImageTemplateSendsThePixelsOfTheRectangle) {
  fake::SetScreenPixel(10, 20, 0x102030);
  fake::SetScreenPixel(11, 20, 0xA0B0C0);
  const platform::WindowId window = ShowMainWindow();
  Send(R"({"action":"seqCaptureImageTemplate","x":"10","y":"20","w":"2","h":"1"})");
  EXPECT_EQ(posted(), Strings{R"({"type":"imageCaptured","x":10,"y":20,"w":2,"h":1,"pixels":"102030A0B0C0"})"});
  // Shown again, but not brought to the front.
  const std::string w = std::to_string(window);
  EXPECT_EQ(WindowCalls(), (Strings{"ShowWindow " + w + " hide", "ShowWindow " + w + " show"}));
}

TEST_F(SeqCommandTest, CaptureImageTemplateSizes) {
  struct Case {
    const char* fields;
    const char* head;  // the reply up to its pixels; "" for no reply
  };
  const Case cases[] = {
      {R"("x":"5","y":"6","w":"0","h":"2")", R"({"type":"imageCaptured","x":5,"y":6,"w":1,"h":2,)"},
      {R"("x":"5","y":"6","w":"wide","h":"2")", R"({"type":"imageCaptured","x":5,"y":6,"w":64,"h":64,)"},
      {R"("x":"left","y":"6","w":"3","h":"high")", R"({"type":"imageCaptured","x":0,"y":0,"w":3,"h":64,)"},
      {R"("x":"1919","y":"0","w":"2","h":"1")", R"({"type":"imageCaptured","x":1919,"y":0,"w":2,"h":1,)"},
      {R"("x":"0","y":"0","w":"16385","h":"1")", ""},
      {R"("x":"0","y":"0","w":"1","h":"16385")", ""},
  };
  for (const Case& c : cases) {
    posted().clear();
    Send(std::string(R"({"action":"seqCaptureImageTemplate",)") + c.fields + "}");
    if (*c.head == '\0') {
      EXPECT_TRUE(posted().empty()) << c.fields;
      continue;
    }
    ASSERT_EQ(posted().size(), 1u) << c.fields;
    EXPECT_EQ(posted()[0].rfind(c.head, 0), 0u) << posted()[0];
  }
  // Too large for any capture: the window is never touched.
  ShowMainWindow();
  Send(R"({"action":"seqCaptureImageTemplate","x":"0","y":"0","w":"20000","h":"1"})");
  EXPECT_TRUE(WindowCalls().empty());
}

TEST_F(SeqCommandTest, CaptureImageTemplateUnderTheMonitorRedirect) {
  // The target is twice as wide as the primary monitor: x comes back halved from its left edge.
  fake::SetMonitors({{"DP-1", 0, 0, 1920, 1080, true}, {"HDMI-1", 1920, 0, 5760, 1080, false}});
  g_global_config.monitor_redirect_enabled = true;
  g_global_config.monitor_redirect_target = "HDMI-1";
  Send(R"({"action":"seqCaptureImageTemplate","x":"2920","y":"300","w":"1","h":"1"})");
  EXPECT_EQ(posted(), Strings{R"({"type":"imageCaptured","x":500,"y":300,"w":1,"h":1,"pixels":"000000"})"});
}

TEST_F(SeqCommandTest, GetActionPixelsSendsAnImageStepsTemplate) {
  SeqAction image = Step(SeqActionType::ImageDetect);
  image.img_w = 2;
  image.img_h = 3;
  image.img_pixels_hex = "ABC\"\\";  // not pixel text, and not of 6 x w x h digits
  AddSequence(MakeSequence("s", {Step(SeqActionType::Delay), image}));
  for (const char* message : {R"({"action":"seqGetActionPixels","id":"s","idx":"0"})",
                              R"({"action":"seqGetActionPixels","id":"s","idx":"2"})",
                              R"({"action":"seqGetActionPixels","id":"s","idx":"x"})",
                              R"({"action":"seqGetActionPixels","id":"t","idx":"1"})",
                              R"({"action":"seqGetActionPixels","id":"s","idx":"1"})"}) {
    Send(message);
  }
  EXPECT_EQ(posted(), Strings{R"({"type":"actionPixels","idx":1,"w":2,"h":3,"pixels":"ABC\"\\"})"});
}

}  // namespace
