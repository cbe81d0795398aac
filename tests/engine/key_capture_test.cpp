#include "engine/key_capture.h"

#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "engine/click_engine.h"
#include "engine/key_state.h"
#include "engine/live_cfg.h"
#include "model/model_services.h"
#include "model/toast_queue.h"
#include "platform/fake/fake_platform.h"
#include "platform/timing.h"
#include "store/store.h"

namespace {

namespace fake = platform::fake;

struct ToastSeen {
  std::string msg, type;
  bool operator==(const ToastSeen&) const = default;
};

std::vector<ToastSeen> DrainToasts() {
  std::vector<ToastSeen> out;
  for (const auto& t : nlohmann::json::parse(DrainToJson(g_toast_manager))) out.push_back({t["msg"], t["type"]});
  return out;
}

class KeyCaptureTest : public testing::Test {
 protected:
  void SetUp() override {
    fake::Reset();
    KeyState::Reset();
    KeyCapture::Reset();
    g_model_services.notifications_on = [] { return true; };
    g_toast_manager.Clear();
    // ApplyProfile stamps the time it ran: a clock away from 0 tells an application apart.
    fake::AdvanceNanos(1'000'000'000);
    LiveCfg::applied_at = 0;
    Output first, second;
    second.vk = 65;
    second.kind = 1;
    EditCfg([&](ProfileSettings& cfg) { cfg.outputs = {first, second}; });
  }
  void TearDown() override {
    g_model_services.notifications_on = nullptr;
    KeyCapture::Reset();
  }

  // Presses the key, runs one polling step, releases it.
  void Tap(uint32_t code) {
    fake::SetKeyDown(code, true);
    KeyCapture::Complete(store_);
    fake::SetKeyDown(code, false);
  }
  // A press and its release that the hooks saw whole between two polling steps: the keyboard's
  // state shows the key up again when the step looks.
  static void HookTap(uint32_t code) {
    if (code == 1) {
      for (const bool down : {true, false}) {
        platform::MouseHookEvent event;
        event.kind = down ? platform::MouseHookEvent::Kind::kButtonDown : platform::MouseHookEvent::Kind::kButtonUp;
        event.button = platform::MouseButton::kLeft;
        KeyState::MouseProc(event);
      }
      return;
    }
    for (const bool down : {true, false}) {
      platform::KeyHookEvent event;
      event.vk = code;
      event.down = down;
      KeyState::KeyboardProc(event);
    }
  }
  ProfileSettings Cfg() const { return store_.CopyCurrentProfile().cfg; }
  void EditCfg(const std::function<void(ProfileSettings&)>& edit) {
    Profile profile = store_.CopyCurrentProfile();
    edit(profile.cfg);
    store_.UpdateCurrentProfile(std::move(profile));
  }
  // The profile was applied to the click engine (the clock stands still within a test).
  static bool Applied() { return LiveCfg::applied_at.load() == platform::SteadyNanos(); }

  Store store_;
};

TEST_F(KeyCaptureTest, AKeyHeldAtTheStartCountsOnlyAfterItWasReleased) {
  fake::SetKeyDown(1, true);  // the click on the page that started the capture
  KeyCapture::Begin(KeyCapture::kBind, 0);
  const uint64_t generation = ClickEngine::ConfigGeneration.load();

  KeyCapture::Complete(store_);
  fake::SetKeyDown(1, false);
  KeyCapture::Complete(store_);
  EXPECT_TRUE(g_key_capture.active.load());
  EXPECT_EQ(KeyCapture::TakeResultMessage(), std::nullopt);
  EXPECT_FALSE(Applied());

  Tap(1);
  EXPECT_FALSE(g_key_capture.active.load());
  EXPECT_EQ(Cfg().outputs[0].activation_key, 1u);
  EXPECT_EQ(Cfg().outputs[0].activation_key_name, "Mouse1");
  EXPECT_EQ(DrainToasts(), (std::vector<ToastSeen>{{"Output 1 activation set to: Mouse1", "success"}}));
  EXPECT_EQ(KeyCapture::TakeResultMessage(), R"({"type":"keyCaptured","vk":1,"name":"Mouse1"})");
  EXPECT_EQ(KeyCapture::TakeResultMessage(), std::nullopt);  // delivered once
  // Raised once by the capture and once by applying the profile to the engine.
  EXPECT_EQ(ClickEngine::ConfigGeneration.load(), generation + 2);
  EXPECT_TRUE(Applied());
  for (uint8_t h : g_key_capture.held) EXPECT_EQ(h, 0);
}

TEST_F(KeyCaptureTest, ATapBetweenTwoPollingStepsIsCaptured) {
  // Keys and the left button, for a target that binds and for one that only reports; a tap of
  // the left Shift reaches the hooks as both its side and the generic code, and the side is taken.
  struct Case {
    int32_t target;
    uint32_t tapped, captured;
  };
  for (const Case& c : {Case{KeyCapture::kToggle, 120, 120}, Case{KeyCapture::kGeneric, 88, 88},
                        Case{KeyCapture::kGeneric, 1, 1}, Case{KeyCapture::kToggle, 160, 160}}) {
    SetUp();
    KeyCapture::Begin(c.target, 0);
    KeyCapture::Complete(store_);
    HookTap(c.tapped);
    KeyCapture::Complete(store_);
    EXPECT_FALSE(g_key_capture.active.load()) << c.tapped;
    const auto message = KeyCapture::TakeResultMessage();
    ASSERT_TRUE(message.has_value()) << c.tapped;
    EXPECT_EQ(nlohmann::json::parse(*message)["vk"], c.captured) << c.tapped;
    if (c.target == KeyCapture::kToggle) {
      EXPECT_EQ(Cfg().toggle_hotkey, c.captured);
    }
  }
}

TEST_F(KeyCaptureTest, PressesBeforeTheStartOrOfAKeyStillHeldAreNotCaptured) {
  // Tapped before the capture began: counted by the hooks, but not since the start.
  HookTap(65);
  // Held when the capture begins, and counted by the hooks only afterwards, as a hook thread that
  // is a moment behind reports it: still the press that was held.
  fake::SetKeyDown(13, true);
  KeyCapture::Begin(KeyCapture::kGeneric, 0);
  platform::KeyHookEvent enter;
  enter.vk = 13;
  enter.down = true;
  KeyState::KeyboardProc(enter);
  for (int i = 0; i < 3; ++i) KeyCapture::Complete(store_);
  EXPECT_TRUE(g_key_capture.active.load());
  EXPECT_EQ(KeyCapture::TakeResultMessage(), std::nullopt);

  // Released, then pressed again: a press of its own.
  fake::SetKeyDown(13, false);
  enter.down = false;
  KeyState::KeyboardProc(enter);
  KeyCapture::Complete(store_);
  EXPECT_TRUE(g_key_capture.active.load());
  HookTap(13);
  KeyCapture::Complete(store_);
  EXPECT_EQ(KeyCapture::TakeResultMessage(), R"({"type":"keyCaptured","vk":13,"name":"Enter"})");
}

TEST_F(KeyCaptureTest, TheSideOfAModifierIsCapturedNeverTheGenericCode) {
  KeyCapture::Begin(KeyCapture::kToggle, 0);
  Tap(161);  // the system reports 16 down as well
  EXPECT_EQ(Cfg().toggle_hotkey, 161u);
  EXPECT_EQ(KeyCapture::TakeResultMessage(), R"({"type":"keyCaptured","vk":161,"name":"RShift"})");
}

TEST_F(KeyCaptureTest, EachTargetSetsItsFieldAndSaysSo) {
  struct Case {
    int32_t target;
    uint64_t index;
    uint32_t code;
    const char* message;
    std::function<bool(const ProfileSettings&)> set;
  };
  const Case cases[] = {
      {KeyCapture::kBind, 1, 70, "Output 2 activation set to: F",
       [](const ProfileSettings& c) {
         return c.outputs[1].activation_key == 70 && c.outputs[1].activation_key_name == "F";
       }},
      {KeyCapture::kBind, 2, 70, "Global activation set to: F",
       [](const ProfileSettings& c) { return c.bind_vk == 70; }},
      {KeyCapture::kOutputKey, 1, 2, "Output 2 bound to: Mouse2",
       [](const ProfileSettings& c) {
         return c.outputs[1].vk == 2 && c.outputs[1].key_name == "Mouse2" && c.outputs[1].kind == 0;
       }},
      {KeyCapture::kOutputKey, 0, 32, "Output 1 bound to: Space",
       [](const ProfileSettings& c) {
         return c.outputs[0].vk == 32 && c.outputs[0].key_name == "Space" && c.outputs[0].kind == 1;
       }},
      {KeyCapture::kBurst, 1, 112, "Burst key set to: F1",
       [](const ProfileSettings& c) { return c.outputs[1].burst_key == 112 && c.outputs[1].burst_key_name == "F1"; }},
      {KeyCapture::kBoost, 0, 5, "Boost key set to: Mouse4",
       [](const ProfileSettings& c) { return c.outputs[0].boost_key == 5 && c.outputs[0].boost_key_name == "Mouse4"; }},
      {KeyCapture::kEmergency, 0, 123, "Emergency stop set to: F12",
       [](const ProfileSettings& c) { return c.emergency_stop_key == 123; }},
      {KeyCapture::kProfileCycle, 0, 7, "Profile cycle key set to: Key(7)",
       [](const ProfileSettings& c) { return c.profile_cycle_hotkey == 7; }},
      {KeyCapture::kShowWindow, 0, 45, "Show window hotkey set to: Insert",
       [](const ProfileSettings& c) { return c.show_window_hotkey == 45; }},
  };
  for (const Case& c : cases) {
    SetUp();
    const uint64_t generation = ClickEngine::ConfigGeneration.load();
    KeyCapture::Begin(c.target, c.index);
    Tap(c.code);
    EXPECT_TRUE(c.set(Cfg())) << c.message;
    EXPECT_EQ(DrainToasts(), (std::vector<ToastSeen>{{c.message, "success"}}));
    EXPECT_TRUE(Applied()) << c.message;
    EXPECT_EQ(ClickEngine::ConfigGeneration.load(), generation + 2) << c.message;
    EXPECT_FALSE(g_key_capture.active.load()) << c.message;
    EXPECT_NE(KeyCapture::TakeResultMessage(), std::nullopt) << c.message;
  }
}

TEST_F(KeyCaptureTest, AnOutputKeyCapturedOverAWheelOutputMakesItAKeyboardOutput) {
  EditCfg([](ProfileSettings& cfg) {
    cfg.outputs[0].kind = 2;
    cfg.outputs[0].vk = 260;
  });
  KeyCapture::Begin(KeyCapture::kOutputKey, 0);
  Tap(81);
  EXPECT_EQ(Cfg().outputs[0].kind, 1);
  EXPECT_EQ(Cfg().outputs[0].vk, 81u);
}

TEST_F(KeyCaptureTest, EscCancelsEveryTargetButTheFarmKey) {
  for (int32_t target = 0; target <= 9; ++target) {
    SetUp();
    const ProfileSettings before = Cfg();
    const uint64_t generation = ClickEngine::ConfigGeneration.load();
    KeyCapture::Begin(target, 0);
    Tap(27);
    EXPECT_FALSE(g_key_capture.active.load()) << target;
    EXPECT_EQ(ClickEngine::ConfigGeneration.load(), generation) << target;
    EXPECT_FALSE(Applied()) << target;
    EXPECT_EQ(Cfg().ToJson(), before.ToJson()) << target;
    const auto message = KeyCapture::TakeResultMessage();
    if (target == KeyCapture::kRobloxFarm) {
      EXPECT_EQ(message, R"({"type":"keyCaptured","vk":27,"name":"Esc"})");
      EXPECT_TRUE(DrainToasts().empty());
    } else {
      EXPECT_EQ(DrainToasts(), (std::vector<ToastSeen>{{"Capture cancelled", "warning"}})) << target;
      // Every target tells the page the capture ended, with code 0 and no name: the toast is
      // dropped while notifications are off, and the page must not wait on it.
      EXPECT_EQ(message, std::optional<std::string>(R"({"type":"keyCaptured","vk":0,"name":""})")) << target;
    }
  }
}

TEST_F(KeyCaptureTest, ResultOnlyTargetsLeaveTheProfileAlone) {
  const ProfileSettings before = Cfg();
  for (int32_t target : {KeyCapture::kRobloxFarm, KeyCapture::kGeneric}) {
    KeyCapture::Begin(target, 0);
    Tap(220);  // "\", which the message must escape
    EXPECT_FALSE(g_key_capture.active.load());
    const auto message = KeyCapture::TakeResultMessage();
    ASSERT_TRUE(message.has_value());
    const auto parsed = nlohmann::json::parse(*message);
    EXPECT_EQ(parsed["vk"], 220);
    EXPECT_EQ(parsed["name"], "\\");
  }
  EXPECT_EQ(Cfg().ToJson(), before.ToJson());
  EXPECT_TRUE(DrainToasts().empty());
  EXPECT_FALSE(Applied());
}

TEST_F(KeyCaptureTest, AnIndexNamingNoOutputDropsTheKeyAndKeepsWaiting) {
  for (int32_t target : {KeyCapture::kOutputKey, KeyCapture::kBurst, KeyCapture::kBoost}) {
    SetUp();
    const ProfileSettings before = Cfg();
    KeyCapture::Begin(target, 2);
    Tap(66);
    EXPECT_TRUE(g_key_capture.active.load()) << target;
    EXPECT_EQ(Cfg().ToJson(), before.ToJson());
    EXPECT_TRUE(DrainToasts().empty());
    EXPECT_EQ(KeyCapture::TakeResultMessage(), std::nullopt);
    // The dropped key counts as taken until released; another key is still dropped; Esc ends it.
    Tap(67);
    EXPECT_TRUE(g_key_capture.active.load());
    Tap(27);
    EXPECT_FALSE(g_key_capture.active.load());
  }
}

TEST_F(KeyCaptureTest, ANewerResultReplacesOneNotCollected) {
  KeyCapture::Begin(KeyCapture::kGeneric, 0);
  Tap(65);
  KeyCapture::Begin(KeyCapture::kGeneric, 0);
  Tap(66);
  EXPECT_EQ(KeyCapture::TakeResultMessage(), R"({"type":"keyCaptured","vk":66,"name":"B"})");
  EXPECT_EQ(KeyCapture::TakeResultMessage(), std::nullopt);
}

TEST_F(KeyCaptureTest, CancelEndsTheCaptureWithoutAResult) {
  KeyCapture::Begin(KeyCapture::kToggle, 0);
  KeyCapture::Cancel();
  EXPECT_FALSE(g_key_capture.active.load());
  Tap(65);
  EXPECT_EQ(Cfg().toggle_hotkey, 0u);
  EXPECT_EQ(KeyCapture::TakeResultMessage(), std::nullopt);
}

}  // namespace
