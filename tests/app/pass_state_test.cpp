// What the main loop reads before each pass on the fake desktop: whether the clicker is clicking
// on the bind key, and what it asks the display server for to know it.
#include <gtest/gtest.h>

#include "app/main_loop.h"
#include "engine/click_engine.h"
#include "engine/input_sender.h"
#include "engine/key_state.h"
#include "engine/live_cfg.h"
#include "platform/fake/fake_platform.h"
#include "platform/hooks.h"

namespace {

namespace fake = platform::fake;

class PassState : public testing::Test {
 protected:
  void SetUp() override {
    fake::Reset();
    KeyState::Reset();
    MainLoop::Reset();
    InputSender::SetOwnWindow(0);
    ClickEngine::toggle_mask.store(0);
  }
  void TearDown() override {
    for (auto* hook : {&KeyState::keyboard_hook, &KeyState::mouse_hook}) {
      if (platform::HookHandle h = hook->exchange(nullptr)) platform::Unhook(h);
    }
    ClickEngine::running.store(false);
    ClickEngine::outputs_active.store(false);
    ClickEngine::toggle_mask.store(0);
    LiveCfg::bind_vk.store(0);
    KeyState::Reset();
  }
};

// While the clicker is on, every pass asks whether the bind key is held. With the hook of its
// kind running, the hooks' table answers (the engine reads the same) and the display server is
// not asked; without it, the server is.
// An output on its own activation key, a burst or a locked output clicks without a toggle or the
// bind key: the engine says so, and the pass counts as clicking (its 16 ms cadence in front) without
// asking the display server for the bind key.
TEST_F(PassState, WhatTheEngineClicksCountsAsClicking) {
  constexpr int32_t kF8 = 0x77;
  struct Case {
    const char* name;
    bool running, engine_active;
    uint64_t toggles;
    bool clicking;
    int server_asks;
  };
  const Case kCases[] = {
      {"an output on its own key", true, true, 0, true, 0},
      {"nothing active", true, false, 0, false, 1},
      {"a toggle before the engine looked", true, false, 1, true, 0},
      {"off: a stale flag counts for nothing", false, true, 0, false, 0},
  };
  for (const Case& c : kCases) {
    SetUp();
    LiveCfg::bind_vk.store(kF8);
    ClickEngine::running.store(c.running);
    ClickEngine::outputs_active.store(c.engine_active);
    ClickEngine::toggle_mask.store(c.toggles);
    const int asked_before = fake::AsyncKeyStateCalls();
    EXPECT_EQ(MainLoop::ReadPassState().clicking, c.clicking) << c.name;
    EXPECT_EQ(fake::AsyncKeyStateCalls() - asked_before, c.server_asks) << c.name;
    TearDown();
  }
}

TEST_F(PassState, TheBindKeyComesFromTheHooksWhileTheyRun) {
  constexpr int32_t kX2 = 6, kF8 = 0x77;
  struct Case {
    const char* name;
    int32_t bind;
    bool running, keyboard_hook, mouse_hook, hooks_say_down, server_says_down;
    bool clicking;
    int server_asks;
  };
  const Case kCases[] = {
      {"off: nothing is read", kX2, false, true, true, true, true, false, 0},
      {"button, mouse hook, held", kX2, true, false, true, true, false, true, 0},
      {"button, mouse hook, up", kX2, true, false, true, false, true, false, 0},
      {"key, keyboard hook, held", kF8, true, true, false, true, false, true, 0},
      {"key, keyboard hook, up", kF8, true, true, false, false, false, false, 0},
      {"button, only the keyboard hook", kX2, true, true, false, false, true, true, 1},
      {"key, no hook", kF8, true, false, false, false, true, true, 1},
      {"key, no hook, up", kF8, true, false, false, true, false, false, 1},
  };
  for (const Case& c : kCases) {
    SetUp();
    LiveCfg::bind_vk.store(c.bind);
    ClickEngine::running.store(c.running);
    if (c.keyboard_hook) {
      KeyState::keyboard_hook.store(platform::InstallKeyboardHook(&KeyState::KeyboardProc, nullptr, nullptr));
    }
    if (c.mouse_hook) KeyState::mouse_hook.store(platform::InstallMouseHook(&KeyState::MouseProc, nullptr, nullptr));
    KeyState::Activation[static_cast<size_t>(c.bind)].store(c.hooks_say_down ? 1 : 0);
    fake::SetAsyncKeyDown(static_cast<uint32_t>(c.bind), c.server_says_down);
    const int asked_before = fake::AsyncKeyStateCalls();
    EXPECT_EQ(MainLoop::ReadPassState().clicking, c.clicking) << c.name;
    EXPECT_EQ(fake::AsyncKeyStateCalls() - asked_before, c.server_asks) << c.name;
    TearDown();
  }
}

}  // namespace
