/*
 * Feeds key and mouse events to the hook callbacks through a fake platform and checks the tables,
 * swallow decisions and wake-ups they leave behind. The fixture installs both callbacks as hooks,
 * so a simulated physical key or button press returns whether it was swallowed; some tests call
 * the callbacks directly instead. The callbacks work on static state shared with the click engine,
 * so each test starts from a reset and sets the activation mask and the running flag before it
 * sends events. The hook thread tests do without the fixture: they start the real thread functions
 * and must quit the hook loops before joining a thread that is still waiting in one.
 */
#include "engine/key_state.h"

#include <gtest/gtest.h>

#include <bitset>
#include <chrono>
#include <thread>

#include "engine/click_engine.h"
#include "engine/engine_services.h"
#include "engine/hotkeys.h"
#include "model/activity_log.h"
#include "model/toast_queue.h"
#include "platform/fake/fake_platform.h"
#include "platform/input.h"

namespace {

using namespace platform;

class KeyStateTest : public ::testing::Test {
 protected:
  // State is cleared before the hooks go in, so the first event of a test meets empty tables and a
  // stopped clicker.
  void SetUp() override {
    fake::Reset();
    KeyState::Reset();
    ClickEngine::Reset();
    int error = 0;
    keyboard_ = InstallKeyboardHook(&KeyState::KeyboardProc, &KeyState::ActivationKeySwallowSet, &error);
    mouse_ = InstallMouseHook(&KeyState::MouseProc, &KeyState::MouseSwallowSet, &error);
  }
  void TearDown() override {
    ClickEngine::Reset();
    fake::Reset();
    KeyState::Reset();
  }
  // Replaces the whole activation mask rather than adding to it: after Mask({17, 70}) exactly
  // those two bits are set. Codes must be below 256, as bitset::set throws beyond its size.
  static void Mask(std::initializer_list<uint32_t> codes) {
    std::bitset<256> bits;
    for (uint32_t c : codes) bits.set(c);
    ClickEngine::ActivationMask.Store(bits);
  }
  // Reads one entry of the key table: 1 while the key or button counts as down, 0 once it is up.
  static uint8_t Act(uint32_t vk) { return KeyState::Activation[vk].load(); }

  // Kept so that tests can ask the fake what each hook would grab at this moment.
  HookHandle keyboard_ = nullptr, mouse_ = nullptr;
};

// The generic code must stay down as long as either side is held, so releasing one side may not
// simply clear it.
TEST_F(KeyStateTest, SidedModifiersFoldIntoTheGenericEntry) {
  struct Step {
    uint32_t vk;
    bool down;
    uint8_t shift;
  };
  // Left held, right pressed and released: 16 stays down until left goes up too.
  constexpr Step kSteps[] = {{160, true, 1}, {161, true, 1}, {161, false, 1}, {160, false, 0},
                             {161, true, 1}, {160, true, 1}, {160, false, 1}, {161, false, 0}};
  // The steps run on one continuous state with no reset between them, so their order matters. The
  // second row of steps repeats the first with the sides exchanged.
  for (const Step& s : kSteps) {
    fake::PhysicalKey(s.vk, s.down);
    EXPECT_EQ(Act(16), s.shift) << s.vk << (s.down ? " down" : " up");
    EXPECT_EQ(Act(s.vk), s.down ? 1 : 0);
  }
  for (uint32_t vk : {162u, 164u, 165u}) {
    // Integer division pairs the sided codes: 162 gives 16 + 1 = 17, while 164 and 165 both give
    // 16 + 2 = 18.
    const uint32_t generic = 16 + (vk - 160) / 2;
    fake::PhysicalKey(vk, true);
    EXPECT_EQ(Act(generic), 1) << vk;
    fake::PhysicalKey(vk, false);
    EXPECT_EQ(Act(generic), 0) << vk;
  }
}

TEST_F(KeyStateTest, SwallowsActivationKeysOnlyWhileTheClickerRuns) {
  struct Case {
    std::initializer_list<uint32_t> mask;
    uint32_t vk;
    bool running, swallowed;
  };
  const Case kCases[] = {
      {{70}, 70, true, true},                               // the activation key itself
      {{70}, 71, true, false},                              // another key
      {{70}, 70, false, false},                             // clicker off
      {{17}, 162, true, true},                              // generic Ctrl in the mask swallows left Ctrl
      {{17}, 163, true, true},   {{162}, 162, true, true},  // a sided code swallows that side only
      {{162}, 163, true, false}, {{162}, 17, true, false},
  };
  for (const Case& c : kCases) {
    // The mask and the running flag are overwritten by each case; this clears the key state, so no
    // press or swallow decision carries over from the case before.
    KeyState::Reset();
    Mask(c.mask);
    ClickEngine::running = c.running;
    EXPECT_EQ(fake::PhysicalKey(c.vk, true), c.swallowed) << c.vk;
    // The release has to meet the same fate as its press, or another program would see half a
    // keystroke.
    EXPECT_EQ(fake::PhysicalKey(c.vk, false), c.swallowed) << c.vk << " release";
    EXPECT_EQ(Act(c.vk), 0);
  }
}

// Swallowing hides a key from other programs, not from the table: the entry still follows the
// press and the release.
TEST_F(KeyStateTest, TableIsUpdatedEvenWhenTheKeyIsSwallowed) {
  Mask({70});
  ClickEngine::running = true;
  EXPECT_TRUE(fake::PhysicalKey(70, true));
  EXPECT_EQ(Act(70), 1);
  EXPECT_TRUE(fake::PhysicalKey(70, true));  // a repeat
  EXPECT_TRUE(fake::PhysicalKey(70, false));
  EXPECT_EQ(Act(70), 0);
}

// The swallow decision is taken at the first press and kept through repeats until the release,
// even if the clicker is switched in between. Otherwise a program could be left with a key it
// believes is still down.
TEST_F(KeyStateTest, ReleaseFollowsItsPress) {
  Mask({70});
  // Pressed while off, released while on: the program saw the press, so it gets the release.
  EXPECT_FALSE(fake::PhysicalKey(70, true));
  ClickEngine::running = true;
  EXPECT_FALSE(fake::PhysicalKey(70, true)) << "a repeat keeps its first press's decision";
  EXPECT_FALSE(fake::PhysicalKey(70, false));
  // Pressed while on, released while off: the release is swallowed with its press.
  EXPECT_TRUE(fake::PhysicalKey(70, true));
  ClickEngine::running = false;
  EXPECT_TRUE(fake::PhysicalKey(70, false));
  // The release above ended the kept decision, so this press is judged afresh, with the clicker
  // off, and passes.
  EXPECT_FALSE(fake::PhysicalKey(70, true));
  EXPECT_FALSE(fake::PhysicalKey(70, false));
}

// The key is in the mask and the clicker runs, so a recorded injected press would read as a held
// activation key.
TEST_F(KeyStateTest, InjectedKeysAreNeitherRecordedNorSwallowed) {
  Mask({70});
  ClickEngine::running = true;
  Input in;
  in.type = INPUT_KEYBOARD;
  in.ki.vk = 70;
  ASSERT_EQ(SendInput(1, &in, kInputSize), 1u);
  EXPECT_EQ(Act(70), 0);
  // The same must hold for an event that names its key by scan code alone, with a key code of 0;
  // neither the sided nor the generic entry may change.
  in.ki.vk = 0;
  in.ki.scan = 0x2A;  // left shift by scan code
  in.ki.flags = KEYEVENTF_SCANCODE;
  ASSERT_EQ(SendInput(1, &in, kInputSize), 1u);
  EXPECT_EQ(Act(160), 0);
  EXPECT_EQ(Act(16), 0);
}

// While the main loop sleeps long out of sight it looks at the keys only when woken: by any hand
// or program's press or release of a key that a hotkey reads (sides of Ctrl for a Ctrl hotkey),
// and by a person's press of an activation key. Nothing else may wake it, and nothing does while
// it does not watch.
TEST_F(KeyStateTest, TheWatchingLoopIsWokenByTheKeysItsHotkeysRead) {
  // Static, so that the callback below can count without capturing anything.
  static int s_wakes = 0;
  g_engine_services.hotkey_key_down = [] { ++s_wakes; };
  std::bitset<256> read;
  read.set(120);  // F9, the switch key
  read.set(17);   // Ctrl, of a chord
  ClickerHotkeys::hotkey_keys.Store(read);
  Mask({70});
  ClickEngine::running = true;
  struct Case {
    bool watch, injected;
    uint32_t vk;
    bool down;
    int wakes;
  };
  // A physical press of a hotkey's key, 120, wakes the loop whether or not it watches, but its
  // release does so only while watching. The activation key, 70, wakes it only by a physical press
  // while watching. Code 163 is not in the set itself; it counts because the set holds the generic
  // 17.
  constexpr Case kCases[] = {
      {true, true, 120, true, 1},   {true, true, 120, false, 1},  // another program's switch key
      {true, true, 163, true, 1},   {true, true, 163, false, 1},  // its right Ctrl
      {true, true, 71, true, 0},    {true, true, 70, true, 0},    // other keys, our own outputs' among them
      {true, false, 120, true, 1},  {true, false, 120, false, 1}, // a person's press wakes, and its release
      {true, false, 70, true, 1},   {true, false, 70, false, 0},  // an activation key's press
      {true, false, 71, true, 0},   {true, false, 71, false, 0},
      {false, true, 120, true, 0},  {false, true, 120, false, 0}, // not watching: injected keys unread
      {false, false, 120, true, 1}, {false, false, 120, false, 0},
      {false, false, 70, true, 0},  {false, false, 70, false, 0},
  };
  for (const Case& c : kCases) {
    KeyState::WatchInjectedKeys(c.watch);
    // Watching changes what the hook asks for: injected events are requested only for as long as
    // the loop watches.
    EXPECT_EQ(fake::GrabbedNow(keyboard_).injected, c.watch);
    s_wakes = 0;
    if (c.injected) {
      Input in;
      in.type = INPUT_KEYBOARD;
      in.ki.vk = static_cast<uint16_t>(c.vk);
      in.ki.flags = c.down ? 0 : KEYEVENTF_KEYUP;
      ASSERT_EQ(SendInput(1, &in, kInputSize), 1u);
    } else {
      fake::PhysicalKey(c.vk, c.down);
    }
    EXPECT_EQ(s_wakes, c.wakes) << c.vk << (c.down ? " down" : " up") << (c.injected ? " injected" : " physical")
                                << (c.watch ? " watching" : "");
  }
  // Put back by hand, so that later tests start with no wake callback and no hotkey keys.
  g_engine_services.hotkey_key_down = nullptr;
  ClickerHotkeys::hotkey_keys.Store({});
}

// Each button has two numbers: its code, which indexes the key table and the release ticks, and a
// separate index for MouseDown. Both views must agree after every event.
TEST_F(KeyStateTest, ButtonsSetTablesAndReleaseTicks) {
  struct Case {
    MouseButton button;
    uint32_t code;
    int index;
  };
  constexpr Case kCases[] = {
      {MouseButton::kLeft, 1, KeyState::kLeft},     {MouseButton::kRight, 2, KeyState::kRight},
      {MouseButton::kMiddle, 4, KeyState::kMiddle}, {MouseButton::kX1, 5, KeyState::kX1},
      {MouseButton::kX2, 6, KeyState::kX2},
  };
  for (const Case& c : kCases) {
    // A value no event has written, so that reading 0 after the press proves the press cleared it.
    KeyState::release_tick[c.code] = 99;
    fake::PhysicalButton(c.button, true);
    EXPECT_TRUE(KeyState::MouseDown(c.index)) << c.code;
    EXPECT_EQ(Act(c.code), 1) << c.code;
    EXPECT_EQ(KeyState::release_tick[c.code].load(), 0u) << c.code;
    // Moves the clock on by 5 ms, so the release is stamped at a later time than the press.
    fake::AdvanceNanos(5'000'000);
    fake::PhysicalButton(c.button, false);
    EXPECT_FALSE(KeyState::MouseDown(c.index)) << c.code;
    EXPECT_EQ(Act(c.code), 0) << c.code;
    EXPECT_EQ(KeyState::release_tick[c.code].load(), TickCountMs()) << c.code;
  }
}

TEST_F(KeyStateTest, SwallowsActivationButtonsWhileRunningWithPairedRelease) {
  // Bit n stands for button code n, so this makes the left button, code 1, the only activation
  // button.
  ClickEngine::activation_buttons = 1u << 1;
  EXPECT_FALSE(fake::PhysicalButton(MouseButton::kLeft, true));
  ClickEngine::running = true;
  EXPECT_FALSE(fake::PhysicalButton(MouseButton::kLeft, false)) << "its press went through";
  EXPECT_TRUE(fake::PhysicalButton(MouseButton::kLeft, true));
  EXPECT_FALSE(fake::PhysicalButton(MouseButton::kRight, true));
  EXPECT_FALSE(fake::PhysicalButton(MouseButton::kRight, false));
  ClickEngine::running = false;
  EXPECT_TRUE(fake::PhysicalButton(MouseButton::kLeft, false)) << "its press was swallowed";
}

TEST_F(KeyStateTest, InjectedButtonsAreIgnoredButWheelLatchesAreSet) {
  ClickEngine::activation_buttons = 1u << 1;
  ClickEngine::running = true;
  // While nothing reads the wheel, the mouse hook reads no injected event: the hooks leave them out.
  EXPECT_FALSE(fake::GrabbedNow(mouse_).injected);
  EXPECT_FALSE(fake::GrabbedNow(keyboard_).injected);
  KeyState::WatchWheel(KeyState::kWheelBySequences, true);
  EXPECT_TRUE(fake::GrabbedNow(mouse_).injected);
  EXPECT_FALSE(fake::GrabbedNow(keyboard_).injected) << "injected keys are never read";
  Input in;
  in.type = INPUT_MOUSE;
  // The hook now receives injected events and left is an activation button of a running clicker,
  // so only the callback itself can keep this press out of the tables.
  in.mi.flags = MOUSEEVENTF_LEFTDOWN;
  SendInput(1, &in, kInputSize);
  EXPECT_FALSE(KeyState::MouseDown(KeyState::kLeft));
  EXPECT_EQ(Act(1), 0);

  in.mi.flags = MOUSEEVENTF_WHEEL;
  // Two notches of 120 downward. The field is unsigned, so the direction survives only if the
  // callback reads the value back as signed.
  in.mi.mouse_data = static_cast<uint32_t>(-240);
  SendInput(1, &in, kInputSize);
  EXPECT_TRUE(KeyState::wheel_down.load());
  EXPECT_FALSE(KeyState::wheel_up.load());
  // A physical notch up; a zero delta and the horizontal wheel set nothing.
  KeyState::wheel_down = false;
  EXPECT_FALSE(fake::PhysicalWheel(120));
  EXPECT_TRUE(KeyState::wheel_up.load());
  // The wheel flags are latches that stay set until someone clears them, so the test clears this
  // one before checking that the next events set nothing.
  KeyState::wheel_up = false;
  fake::PhysicalWheel(0);
  fake::PhysicalWheel(120, /*horizontal=*/true);
  EXPECT_FALSE(KeyState::wheel_up.load() || KeyState::wheel_down.load());
}

bool s_filter_result = false;
int s_filter_calls = 0;
// Ignores the event and returns whatever the test chose, counting its calls to show when the
// filter was consulted.
bool Filter(const MouseHookEvent&) {
  ++s_filter_calls;
  return s_filter_result;
}

// Builds an event to hand straight to MouseProc, without going through the installed hook.
MouseHookEvent ButtonEvent(MouseButton button, bool down) {
  MouseHookEvent e;
  e.kind = down ? MouseHookEvent::Kind::kButtonDown : MouseHookEvent::Kind::kButtonUp;
  e.button = button;
  return e;
}

TEST_F(KeyStateTest, MouseFilterRunsFirstAndMaySwallow) {
  g_engine_services.mouse_filter = &Filter;
  s_filter_calls = 0;
  s_filter_result = true;
  EXPECT_TRUE(KeyState::MouseProc(ButtonEvent(MouseButton::kLeft, true)));
  EXPECT_FALSE(KeyState::MouseDown(KeyState::kLeft)) << "a filtered event goes no further";
  s_filter_result = false;
  EXPECT_FALSE(KeyState::MouseProc(ButtonEvent(MouseButton::kLeft, true)));
  EXPECT_TRUE(KeyState::MouseDown(KeyState::kLeft));
  EXPECT_FALSE(KeyState::MouseProc(ButtonEvent(MouseButton::kNone, false))) << "a release of no button";
  EXPECT_TRUE(KeyState::MouseDown(KeyState::kLeft));
  // One call for each of the three events, including the one that named no button.
  EXPECT_EQ(s_filter_calls, 3);
  g_engine_services.mouse_filter = nullptr;
}

// The set a hook may grab is worked out from the current state: empty while the clicker is off,
// the expanded mask while it runs, and afterwards just the presses still owed a swallowed release.
TEST_F(KeyStateTest, SwallowSetsFollowMaskClickerAndHeldPresses) {
  Mask({17, 70});
  ClickEngine::activation_buttons = (1u << 1) | (1u << 4);
  EXPECT_TRUE(fake::GrabbedNow(keyboard_).keys.none());
  EXPECT_EQ(fake::GrabbedNow(mouse_).buttons, 0u);
  ClickEngine::running = true;
  const SwallowSet keys = fake::GrabbedNow(keyboard_);
  // The generic 17 brings in both its sides, 162 and 163, beside itself.
  EXPECT_TRUE(keys.keys[70] && keys.keys[17] && keys.keys[162] && keys.keys[163]);
  EXPECT_FALSE(keys.keys[160] || keys.keys[71]);
  EXPECT_EQ(fake::GrabbedNow(mouse_).buttons, (1u << 1) | (1u << 4));
  // A swallowed press stays grabbable after the clicker stops, until its release.
  fake::PhysicalKey(70, true);
  ClickEngine::running = false;
  EXPECT_TRUE(fake::GrabbedNow(keyboard_).keys[70]);
  // Only the held 70 remains; 17 and its sides left the set when the clicker stopped, since none
  // of them was pressed.
  EXPECT_EQ(fake::GrabbedNow(keyboard_).keys.count(), 1u);
  fake::PhysicalKey(70, false);
  EXPECT_TRUE(fake::GrabbedNow(keyboard_).keys.none());
}

TEST(KeyHookThreads, InstallAndQuit) {
  fake::Reset();
  ResetHookLoops();
  std::thread keys(&KeyState::KeyHookThread);
  std::thread buttons(&KeyState::MouseHookThread);
  // Each hook is installed on its own thread, so the key below may be sent only after both handles
  // have been published.
  while (!KeyState::keyboard_hook.load() || !KeyState::mouse_hook.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(fake::PhysicalKey(65, true));
  EXPECT_EQ(KeyState::Activation[65].load(), 1);
  // Both threads sit in their hook loops until told to quit; joining first would block forever. On
  // the way out each clears its handle and removes its hook.
  QuitHookLoops();
  keys.join();
  buttons.join();
  EXPECT_EQ(KeyState::keyboard_hook.load(), nullptr);
  EXPECT_EQ(KeyState::mouse_hook.load(), nullptr);
  EXPECT_EQ(fake::InstalledHookCount(), 0);
  ResetHookLoops();
  KeyState::Reset();
}

// The two threads treat a failed install differently: the keyboard's logs it, raises a toast and
// returns, while the mouse's stays silent and waits for the quit.
TEST(KeyHookThreads, FailuresAreReportedAsTheHookSays) {
  fake::Reset();
  ResetHookLoops();
  g_activity_log.Clear();
  g_toast_manager.Clear();
  fake::SetHookInstallError(kHookErrorNoXInput2);
  std::thread keys(&KeyState::KeyHookThread);
  keys.join();  // ends without a loop
  EXPECT_EQ(g_activity_log.Size(), 1u);
  EXPECT_NE(g_activity_log.ToJson().find("Activation-key hook failed to install (error 2). "
                                         "Activation keys will not work until Tavrin is restarted."),
            std::string::npos);
  EXPECT_NE(DrainToJson(g_toast_manager).find("Activation keys could not be hooked. Please restart Tavrin."),
            std::string::npos);

  // The mouse hook reports nothing and keeps its thread waiting.
  std::thread buttons(&KeyState::MouseHookThread);
  // Gives the mouse thread time to try and fail; a log still holding one entry then shows that it
  // added none.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(g_activity_log.Size(), 1u);
  QuitHookLoops();
  buttons.join();
  ResetHookLoops();
  fake::Reset();
}

}  // namespace

namespace {

// A press is counted when a key goes from up to down, so repeats add nothing. These events go
// straight to the callbacks.
TEST_F(KeyStateTest, PressesAreCountedOnceAndWakeTheRunningEngine) {
  const auto key = [](uint32_t vk, bool down) {
    KeyHookEvent event;
    event.vk = vk;
    event.down = down;
    KeyState::KeyboardProc(event);
  };
  // Later checks compare with this starting value, so the test does not depend on what the wake
  // word held before.
  const uint32_t woken = ClickEngine::wake_word.load();
  key(65, true);
  key(65, true);  // a repeat
  key(65, false);
  EXPECT_EQ(KeyState::presses[65].load(), 1u);
  EXPECT_EQ(ClickEngine::wake_word.load(), woken) << "the clicker is off";

  ClickEngine::running = true;
  key(65, true);
  key(65, false);
  EXPECT_EQ(KeyState::presses[65].load(), 2u);
  // While the clicker runs, the press and the release each raise the wake word by one, hence two
  // more than at the start.
  EXPECT_EQ(ClickEngine::wake_word.load(), woken + 2);

  // Either side of Shift presses the generic key once while the other side is down.
  key(160, true);
  key(161, true);
  // The second side goes down while 16 is already down, so the generic code sees no new press and
  // its count stays at 1.
  EXPECT_EQ(KeyState::presses[16].load(), 1u);

  KeyState::MouseProc(ButtonEvent(MouseButton::kRight, true));
  KeyState::MouseProc(ButtonEvent(MouseButton::kRight, false));
  // Mouse buttons are counted in the same array under their codes, here 2 for the right button.
  EXPECT_EQ(KeyState::presses[2].load(), 1u);
}

}  // namespace
