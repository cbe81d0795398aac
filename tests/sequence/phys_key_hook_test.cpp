/*
 * Checks how real key presses reach the physical key table, and how that table, the mouse buttons
 * and the wheel together answer one key query. The fixture installs the hook procedure directly,
 * so the effect of a fake key press can be checked right after it. The last test lets
 * PhysHookThread do the installing and waits for the handle it publishes. KeyState and the fake
 * platform are global, so both are reset around the tests.
 */
#include "sequence/phys_key_hook.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/key_state.h"
#include "engine/key_state_testing.h"
#include "model/activity_log.h"
#include "platform/fake/fake_platform.h"
#include "platform/input.h"

namespace {

using namespace platform;

class PhysKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::Reset();
    KeyState::Reset();
    int error = 0;
    ASSERT_NE(InstallKeyboardHook(&SeqPlay::PhysKeyboardProc, nullptr, &error), nullptr);
  }
  void TearDown() override {
    fake::Reset();
    KeyState::Reset();
  }
};

// PhysicalKey tells whether the hook swallowed the key, so false means that other programs still
// get it, repeats included. The table holds 0x80 for down and 0 for up.
TEST_F(PhysKeyTest, PhysicalKeysAreRecordedAndNeverSwallowed) {
  EXPECT_FALSE(fake::PhysicalKey(65, true));
  EXPECT_EQ(KeyState::Phys(65), 0x80);
  EXPECT_TRUE(SeqPlay::IsPhysKeyDown(65));
  EXPECT_FALSE(fake::PhysicalKey(65, true));  // a repeat
  EXPECT_FALSE(fake::PhysicalKey(65, false));
  EXPECT_EQ(KeyState::Phys(65), 0);
  EXPECT_FALSE(SeqPlay::IsPhysKeyDown(65));
}

// Sequences send injected keys themselves; recording those would let a run press or release its
// own trigger. Key 65, injected down, stays 0, and key 66, really held, keeps its 0x80 through an
// injected release.
TEST_F(PhysKeyTest, InjectedKeysNeverChangeTheTable) {
  Input in;
  in.type = INPUT_KEYBOARD;
  in.ki.vk = 65;
  ASSERT_EQ(SendInput(1, &in, kInputSize), 1u);
  EXPECT_EQ(KeyState::Phys(65), 0);
  fake::PhysicalKey(66, true);
  in.ki.vk = 66;
  in.ki.flags = KEYEVENTF_KEYUP;
  SendInput(1, &in, kInputSize);
  EXPECT_EQ(KeyState::Phys(66), 0x80) << "an injected release of a held key";
}

TEST_F(PhysKeyTest, KeyQueryTable) {
  struct Case {
    uint32_t vk;
    bool expected;
  };
  // Left Shift, right Alt, key 3 (cancel) and F (70) down; left and X2 buttons down; wheel up.
  fake::PhysicalKey(160, true);
  fake::PhysicalKey(165, true);
  KeyState::SetPhys(3, true);
  fake::PhysicalKey(70, true);
  KeyState::testing::SetMouse(KeyState::kLeft, true);
  KeyState::testing::SetMouse(KeyState::kX2, true);
  KeyState::wheel_up = true;
  KeyState::SetPhys(1, true);  // never written by the hook; buttons come from the mouse table
  // Generic codes follow their sided keys: 16 is true through 160 and 18 through 165, while 17 has
  // no Control key down. 1 and 6 read the left and X2 buttons, 260 the wheel flag. Codes with
  // nothing behind them, such as 256, 262 and 0xFFFFFFFF, must answer false and not read past the
  // table.
  constexpr Case kCases[] = {
      {0, false},  {1, true},   {2, false},   {3, true},    {4, false},   {5, false},          {6, true},
      {16, true},  {17, false}, {18, true},   {160, true},  {161, false}, {165, true},         {70, true},
      {71, false}, {260, true}, {261, false}, {256, false}, {262, false}, {0xFFFFFFFF, false},
  };
  for (const Case& c : kCases) EXPECT_EQ(SeqPlay::IsPhysKeyDown(c.vk), c.expected) << c.vk;
  KeyState::testing::SetMouse(KeyState::kLeft, false);
  EXPECT_FALSE(SeqPlay::IsPhysKeyDown(1)) << "1 follows the button, not the key table";
}

// The thread lives twice: first until QuitHookLoops, then only as long as its failing install
// takes, which is why the second join needs no quit.
TEST(PhysHookThread, RunsUntilQuitAndLogsAFailedInstall) {
  fake::Reset();
  KeyState::Reset();
  ResetHookLoops();
  std::thread hook(&SeqPlay::PhysHookThread);
  while (!SeqPlay::phys_hook.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Pressed only once the handle has shown up; before that no hook would see the key.
  fake::PhysicalKey(90, true);
  EXPECT_TRUE(SeqPlay::IsPhysKeyDown(90));
  QuitHookLoops();
  hook.join();
  EXPECT_EQ(SeqPlay::phys_hook.load(), nullptr);
  ResetHookLoops();

  // Emptied so that the size of 1 below counts the failed install alone.
  g_activity_log.Clear();
  fake::SetHookInstallError(kHookErrorNoDisplay);
  std::thread failing(&SeqPlay::PhysHookThread);
  failing.join();
  EXPECT_EQ(g_activity_log.Size(), 1u);
  EXPECT_NE(g_activity_log.ToJson().find("Keyboard hook failed to install (error 1). Sequence hotkeys "
                                         "will not work until the app is restarted."),
            std::string::npos);
  fake::Reset();
  KeyState::Reset();
}

}  // namespace
