// The recorder: raw events into steps, and the hooks' filtering of what is recorded.
#include "sequence/seq_record.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "engine/live_cfg.h"
#include "model/key_names.h"
#include "platform/desktop.h"
#include "platform/fake/fake_platform.h"
#include "platform/hooks.h"
#include "platform/input.h"
#include "store/seq_library.h"

namespace {

using namespace platform;
using SeqRecord::RawEvent;
using Strings = std::vector<std::string>;

constexpr uint32_t kA = 0x41, kB = 0x42, kF9 = 0x78;
// Modifiers by side, as the hooks report them.
constexpr uint32_t kLShift = 160, kRShift = 161, kLCtrl = 162, kRCtrl = 163;
// Button codes.
constexpr uint32_t kLeft = 1, kRight = 2, kMiddle = 4, kX1 = 5, kX2 = 6;
using Kind = RawEvent::Kind;
constexpr Kind Own = Kind::kOwnWindowInput, Move = Kind::kMove, Press = Kind::kButtonDown, Release = Kind::kButtonUp,
               KeyDown = Kind::kKeyDown, KeyUp = Kind::kKeyUp, HotkeyDown = Kind::kHotkeyDown,
               HotkeyUp = Kind::kHotkeyUp;

// An event: code is the virtual key of a key or the button code of a button.
RawEvent Raw(Kind kind, uint32_t code, uint64_t time, int32_t x = 0, int32_t y = 0) {
  return {kind, x, y, code, 0, time};
}
RawEvent Wheel(int32_t delta, uint64_t time) { return {Kind::kWheel, 5, 5, 0, delta, time}; }

// A step as one short line: its type, then what the recorder wrote into it.
std::string Describe(const SeqAction& s) {
  std::string text = SeqActionTypeName(s.type);
  switch (s.type) {
    case SeqActionType::Delay: return text + " " + std::to_string(s.delay_ms);
    case SeqActionType::MouseScroll: return text + " " + std::to_string(s.scroll_delta);
    case SeqActionType::MouseMove: return text + " " + std::to_string(s.x) + "," + std::to_string(s.y);
    case SeqActionType::KeyPress:
    case SeqActionType::KeyUp: return text + " " + s.vk_name;
    case SeqActionType::KeyDown: return text + " " + s.vk_name + " " + std::to_string(s.delay_ms);
    default:
      return text + " " + std::to_string(s.x) + "," + std::to_string(s.y) + (s.click_use_pos ? "" : " (no position)");
  }
}

Strings Describe(const std::vector<SeqAction>& steps) {
  Strings out;
  for (const SeqAction& s : steps) out.push_back(Describe(s));
  return out;
}

struct ConvertCase {
  const char* name;
  std::vector<RawEvent> events;
  bool delays;
  int32_t min_delay_ms;
  Strings steps;
};

TEST(SeqRecordConvert, EventsBecomeSteps) {
  const ConvertCase cases[] = {
      {"a left click released after 149 ms",
       {Raw(Press, kLeft, 1000, 10, 20), Raw(Release, kLeft, 1149, 11, 21)},
       true,
       1,
       {"MouseLeftClick 10,20"}},
      {"a left press held 150 ms",
       {Raw(Press, kLeft, 1000, 10, 20), Raw(Release, kLeft, 1150, 11, 21)},
       true,
       150,
       {"MouseLeftDown 10,20", "Delay 150", "MouseLeftUp 11,21"}},
      {"a long right press without delays",
       {Raw(Press, kRight, 1000, 1, 2), Raw(Release, kRight, 1900, 3, 4)},
       false,
       1,
       {"MouseRightDown 1,2", "MouseRightUp 3,4"}},
      {"a drag",
       {Raw(Press, kLeft, 0, 10, 10), Raw(Move, 0, 50, 20, 20), Raw(Move, 0, 100, 30, 30),
        Raw(Release, kLeft, 300, 30, 30)},
       true,
       1,
       {"MouseLeftDown 10,10", "Delay 50", "MouseMove 20,20", "Delay 50", "MouseMove 30,30", "Delay 200",
        "MouseLeftUp 30,30"}},
      {"key tapped, held alone, held around another key",
       {Raw(KeyDown, kA, 0), Raw(KeyUp, kA, 80), Raw(KeyDown, kA, 1000), Raw(KeyUp, kA, 1400), Raw(KeyDown, kA, 2000),
        Raw(KeyDown, kB, 2100), Raw(KeyUp, kB, 2150), Raw(KeyUp, kA, 2600)},
       false,
       1,
       {"KeyPress A", "KeyDown A 400", "KeyDown A 0", "KeyPress B", "KeyUp A"}},
      {"gaps below the minimum do not add up",
       {Raw(KeyDown, kA, 0), Raw(KeyUp, kA, 10), Raw(KeyDown, kB, 40), Raw(KeyUp, kB, 50), Raw(KeyDown, kA, 90),
        Raw(KeyUp, kA, 100), Raw(KeyDown, kB, 160), Raw(KeyUp, kB, 170)},
       true,
       50,
       {"KeyPress A", "KeyPress B", "KeyPress A", "Delay 60", "KeyPress B"}},
      {"the first event never waits",
       {Wheel(120, 5000), Wheel(-120, 5300)},
       true,
       1,
       {"MouseScroll 120", "Delay 300", "MouseScroll -120"}},
      {"side buttons are keys 5 and 6",
       {Raw(Press, kX1, 0), Raw(Release, kX1, 30), Raw(Press, kX2, 40)},
       false,
       1,
       {"KeyPress Mouse4", "KeyPress Mouse5"}},
      {"a middle press pairs with its release whatever lies between",
       {Raw(Press, kMiddle, 0, 7, 8), Raw(KeyDown, kA, 10), Raw(Release, kMiddle, 20, 9, 9), Raw(KeyUp, kA, 30)},
       false,
       1,
       {"MouseMiddleClick 7,8", "KeyPress A"}},
      {"releases and presses without their partner",
       {Raw(KeyUp, kA, 0), Raw(Release, kLeft, 10, 1, 1), Raw(Release, kMiddle, 20), Raw(Press, kRight, 30, 2, 2),
        Raw(KeyDown, kB, 40)},
       false,
       1,
       {"KeyUp A", "MouseLeftUp 1,1", "MouseRightDown 2,2", "KeyDown B 0"}},
      {"a left press with a key between stays a press and a release",
       {Raw(Press, kLeft, 0, 1, 1), Raw(KeyDown, kA, 10), Raw(KeyUp, kA, 20), Raw(Release, kLeft, 30, 2, 2)},
       false,
       1,
       {"MouseLeftDown 1,1", "KeyPress A", "MouseLeftUp 2,2"}},
      {"a move to the last kept place is dropped, unless a click came between",
       {Raw(Move, 0, 0, 5, 5), Raw(Move, 0, 100, 5, 5), Raw(Press, kLeft, 200, 5, 5), Raw(Release, kLeft, 210, 5, 5),
        Raw(Move, 0, 300, 5, 5)},
       true,
       1,
       {"MouseMove 5,5", "Delay 200", "MouseLeftClick 5,5", "Delay 90", "MouseMove 5,5"}},
      {"input on the program's own windows is no step, and the wait for it no Delay",
       {Raw(KeyDown, kA, 0), Raw(KeyUp, kA, 20), Raw(Own, 0, 900), Raw(Own, 0, 950), Raw(Press, kLeft, 1000, 3, 4),
        Raw(Own, 0, 1010), Raw(Release, kLeft, 1020, 3, 4), Raw(Own, 0, 3000), Raw(Own, 0, 3050)},
       true,
       1,
       {"KeyPress A", "Delay 50", "MouseLeftClick 3,4"}},
      {"a modifier held for a hotkey goes with it, two of them as well; the time goes on around them",
       {Raw(KeyDown, kA, 0), Raw(KeyUp, kA, 20), Raw(KeyDown, kLShift, 500), Raw(KeyDown, kLCtrl, 520),
        Raw(HotkeyDown, kF9, 600), Raw(HotkeyUp, kF9, 650), Raw(KeyUp, kLCtrl, 700), Raw(KeyUp, kLShift, 710),
        Raw(KeyDown, kB, 1000), Raw(KeyUp, kB, 1020)},
       true,
       1,
       {"KeyPress A", "Delay 980", "KeyPress B"}},
      {"a modifier used with another key or a click stays, whatever hotkey came with it",
       {Raw(KeyDown, kLShift, 0), Raw(KeyDown, kA, 10), Raw(KeyUp, kA, 20), Raw(HotkeyDown, kF9, 30),
        Raw(HotkeyUp, kF9, 40), Raw(KeyUp, kLShift, 50), Raw(KeyDown, kLCtrl, 100), Raw(HotkeyDown, kF9, 110),
        Raw(HotkeyUp, kF9, 120), Raw(Press, kLeft, 130, 5, 5), Raw(Release, kLeft, 140, 5, 5), Raw(KeyUp, kLCtrl, 150)},
       false,
       1,
       {"KeyDown LShift 0", "KeyPress A", "KeyUp LShift", "KeyDown LCtrl 0", "MouseLeftClick 5,5", "KeyUp LCtrl"}},
      {"a modifier tapped alone stays; one with nothing under it at either end of the recording goes",
       {Raw(KeyUp, kLCtrl, 0), Raw(KeyDown, kLShift, 100), Raw(KeyUp, kLShift, 130), Raw(KeyDown, kA, 200),
        Raw(KeyUp, kA, 220), Raw(KeyUp, kRShift, 300), Raw(KeyDown, kB, 350), Raw(KeyDown, kLShift, 400)},
       false,
       1,
       {"KeyPress LShift", "KeyPress A", "KeyUp RShift", "KeyDown B 0"}},
  };
  for (const ConvertCase& c : cases) {
    EXPECT_EQ(Describe(SeqRecord::ConvertEvents(c.events, c.delays, c.min_delay_ms)), c.steps) << c.name;
  }
  EXPECT_TRUE(SeqRecord::ConvertEvents({}, true, 1).empty());
}

// The recorder on the fake desktop: physical input goes to its hooks, injected input as well,
// flagged; the tick count moves only when the test moves it.
class SeqRecordHooks : public testing::Test {
 protected:
  void SetUp() override {
    fake::Reset();
    ResetHookLoops();
    SeqRecord::Reset();
    ZeroHotkeys();
    g_seq_library.Reset();
  }
  void TearDown() override {
    SeqRecord::Reset();
    ZeroHotkeys();
    g_seq_library.Reset();
    fake::Reset();
  }

  static void ZeroHotkeys() {
    for (std::atomic<int32_t>* code : kHotkeys) *code = 0;
  }
  static constexpr std::atomic<int32_t>* kHotkeys[] = {
      &LiveCfg::toggle_hotkey,           &LiveCfg::emergency_stop_key,     &LiveCfg::profile_cycle_hotkey,
      &LiveCfg::show_window_hotkey,      &LiveCfg::seq_play_all_hotkey,    &LiveCfg::seq_stop_all_hotkey,
      &LiveCfg::seq_run_selected_hotkey, &LiveCfg::seq_pause_hotkey,       &LiveCfg::seq_record_hotkey,
      &LiveCfg::color_pick_pos_hotkey,   &LiveCfg::color_pick_color_hotkey};

  // Start's wait for the hooks passes no real time on the fake clock: the test waits for them.
  static void Start(const std::string& id, bool moves, bool clicks, bool keys, bool delays, int32_t min_delay) {
    SeqRecord::Start(id, moves, clicks, keys, delays, min_delay);
    for (int i = 0; i < 5000 && !SeqRecord::hooks_ready; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(SeqRecord::hooks_ready);
  }
  static void After(int ms) { fake::AdvanceNanos(int64_t{ms} * 1'000'000); }
  static void Tap(uint32_t vk, int held_ms) {
    fake::PhysicalKey(vk, true);
    After(held_ms);
    fake::PhysicalKey(vk, false);
  }
  static void Inject(const Input& record) {
    Input copy = record;
    SendInput(1, &copy, kInputSize);
  }
};

TEST_F(SeqRecordHooks, RecordsTheUsersInputAndLeavesOutInjectedInputAndTheRecordKey) {
  LiveCfg::seq_record_hotkey = kF9;
  Start("s1", true, true, true, true, 1);
  ASSERT_TRUE(SeqRecord::active);
  ASSERT_EQ(fake::InstalledHookCount(), 2);

  fake::PhysicalMove(100, 100);
  After(5);
  fake::PhysicalMove(150, 150);  // too soon after the last kept move
  After(20);
  fake::PhysicalMove(101, 101);  // too close to it
  After(20);
  fake::PhysicalMove(200, 100);
  After(100);
  fake::PhysicalKey(kA, true);
  After(30);
  fake::PhysicalKey(kA, true);  // the system's auto-repeat
  After(30);
  fake::PhysicalKey(kA, false);
  Tap(kF9, 10);
  Input key;
  key.type = INPUT_KEYBOARD;
  key.ki.vk = kB;
  Inject(key);
  Input click;
  click.type = INPUT_MOUSE;
  click.mi.flags = MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_LEFTUP | MOUSEEVENTF_MOVE;
  Inject(click);
  After(200);
  fake::PhysicalButton(MouseButton::kRight, true);
  After(20);
  fake::PhysicalButton(MouseButton::kRight, false);

  EXPECT_EQ(Describe(SeqRecord::Stop()), (Strings{"MouseMove 100,100", "Delay 45", "MouseMove 200,100", "Delay 100",
                                                  "KeyPress A", "Delay 210", "MouseRightClick 200,100"}));
  EXPECT_FALSE(SeqRecord::active);
  EXPECT_EQ(SeqRecord::seq_id, "s1");
  EXPECT_EQ(fake::InstalledHookCount(), 0) << "the hook thread ended and took its hooks";
}

TEST_F(SeqRecordHooks, EachOptionLeavesOutItsEvents) {
  // Moves, clicks and keys off: only the wheel is recorded, and without delays no Delay.
  Start("s", false, false, false, false, 0);
  fake::PhysicalMove(10, 10);
  fake::PhysicalButton(MouseButton::kLeft, true);
  fake::PhysicalButton(MouseButton::kLeft, false);
  fake::PhysicalButton(MouseButton::kX1, true);
  Tap(kA, 10);
  fake::PhysicalWheel(-120);
  After(500);
  fake::PhysicalWheel(120);
  EXPECT_EQ(Describe(SeqRecord::Stop()), (Strings{"MouseScroll -120", "MouseScroll 120"}));
}

TEST_F(SeqRecordHooks, StartWhileRecordingAndStopWhileIdleChangeNothing) {
  EXPECT_TRUE(SeqRecord::Stop().empty());
  Start("first", false, true, true, true, 1);
  Tap(kA, 10);
  Start("second", false, true, true, true, 1);
  EXPECT_EQ(SeqRecord::seq_id, "first");
  EXPECT_EQ(Describe(SeqRecord::Stop()), Strings{"KeyPress A"});
  EXPECT_TRUE(SeqRecord::Stop().empty());

  // A new recording starts from nothing, and a negative minimum delay counts as 0.
  Start("third", false, true, true, true, -5);
  EXPECT_EQ(SeqRecord::min_delay_ms, 0);
  EXPECT_TRUE(SeqRecord::Stop().empty());
}

// The click on the page's Stop button, the wait before it and the keys typed into the page are
// the user's work on the program, not in the target: none of it is recorded.
TEST_F(SeqRecordHooks, InputOnTheProgramsOwnWindowsIsLeftOut) {
  fake::SetOwnWindowAreas({{40, 30, 1240, 770}});
  fake::SetWindowProcess(501, platform::CurrentProcessId());
  fake::SetWindowProcess(502, 4242);
  fake::SetForegroundWindow(502);
  Start("s", true, true, true, true, 1);
  fake::PhysicalMove(10, 790);
  fake::PhysicalButton(MouseButton::kLeft, true);
  After(30);
  fake::PhysicalButton(MouseButton::kLeft, false);
  After(100);
  Tap(kA, 10);
  After(400);
  // Into the program's window: a move, a key typed into the page, the wheel, the Stop click.
  fake::SetForegroundWindow(501);
  fake::PhysicalMove(600, 400);
  Tap(kB, 10);
  fake::SetCursor(600, 400);
  fake::PhysicalWheel(120);
  After(700);
  fake::PhysicalButton(MouseButton::kLeft, true);
  After(30);
  // The release lands outside, but belongs to the press on the program's window.
  fake::SetCursor(10, 790);
  fake::PhysicalButton(MouseButton::kLeft, false);
  EXPECT_EQ(Describe(SeqRecord::Stop()),
            (Strings{"MouseMove 10,790", "MouseLeftClick 10,790", "Delay 100", "KeyPress A"}));
}

// Every key that acts on the program at that moment is left out, and so is a modifier pressed for
// it; a key that is no hotkey now, or that needs Ctrl and comes without it, is the user's.
TEST_F(SeqRecordHooks, TheProgramsHotkeysAndTheirModifiersAreLeftOut) {
  struct Case {
    const char* name;
    std::atomic<int32_t>* key;  // set to F9; null for none
    uint32_t modifier;          // held around F9; 0 for none
    bool enabled_sequence;      // the library holds an enabled sequence
    bool left_out;
    std::atomic<int32_t>* also = nullptr;  // a second setting on F9
  };
  const Case kCases[] = {
      {"the emergency key with Shift", &LiveCfg::emergency_stop_key, kLShift, false, true},
      {"the emergency key alone", &LiveCfg::emergency_stop_key, 0, false, true},
      {"the record key", &LiveCfg::seq_record_hotkey, kRShift, false, true},
      {"the clicker's switch key", &LiveCfg::toggle_hotkey, kLShift, false, true},
      {"the profile-cycle key", &LiveCfg::profile_cycle_hotkey, kLShift, false, true},
      {"the show-window key", &LiveCfg::show_window_hotkey, kLCtrl, false, true},
      {"play all", &LiveCfg::seq_play_all_hotkey, kLShift, true, true},
      {"stop all", &LiveCfg::seq_stop_all_hotkey, kLShift, true, true},
      {"run selected", &LiveCfg::seq_run_selected_hotkey, 0, true, true},
      {"pause", &LiveCfg::seq_pause_hotkey, kLShift, true, true},
      {"play all with no sequence enabled", &LiveCfg::seq_play_all_hotkey, kLShift, false, false},
      {"the switch key on the pause key, no sequence enabled", &LiveCfg::toggle_hotkey, kLShift, false, false,
       &LiveCfg::seq_pause_hotkey},
      {"the pick-position key with Ctrl", &LiveCfg::color_pick_pos_hotkey, kLCtrl, false, true},
      {"the pick-colour key with Ctrl", &LiveCfg::color_pick_color_hotkey, kRCtrl, false, true},
      {"the pick-position key without Ctrl", &LiveCfg::color_pick_pos_hotkey, kLShift, false, false},
      {"no hotkey on the key", nullptr, kLShift, false, false},
  };
  for (const Case& c : kCases) {
    ZeroHotkeys();
    g_seq_library.Reset();
    Sequence off;
    off.id = "off";
    off.enabled = false;
    g_seq_library.Append(off);
    if (c.enabled_sequence) {
      Sequence on;
      on.id = "on";
      g_seq_library.Append(on);
    }
    if (c.key) *c.key = static_cast<int32_t>(kF9);
    if (c.also) *c.also = static_cast<int32_t>(kF9);

    Start("s", false, true, true, false, 1);
    Tap(kA, 10);
    if (c.modifier) fake::PhysicalKey(c.modifier, true);
    Tap(kF9, 10);
    if (c.modifier) fake::PhysicalKey(c.modifier, false);
    Tap(kB, 10);
    Strings expected{"KeyPress A"};
    if (!c.left_out && c.modifier) expected.push_back("KeyDown " + KeyNames::ToString(c.modifier) + " 0");
    if (!c.left_out) expected.push_back("KeyPress F9");
    if (!c.left_out && c.modifier) expected.push_back("KeyUp " + KeyNames::ToString(c.modifier));
    expected.push_back("KeyPress B");
    EXPECT_EQ(Describe(SeqRecord::Stop()), expected) << c.name;
  }
}

// The record key with Shift starts the recording and ends it: its release and Shift's after the
// start, and the second press with Shift at the end, are no steps.
TEST_F(SeqRecordHooks, TheRecordKeyWithItsModifierAtBothEndsLeavesNothing) {
  LiveCfg::seq_record_hotkey = static_cast<int32_t>(kF9);
  fake::PhysicalKey(kLShift, true);
  fake::PhysicalKey(kF9, true);
  Start("s", false, true, true, false, 1);
  fake::PhysicalKey(kF9, false);
  fake::PhysicalKey(kLShift, false);
  Tap(kA, 10);
  // Ctrl held over "b" with a release the recording saw: an ordinary combination.
  fake::PhysicalKey(kLCtrl, true);
  Tap(kB, 10);
  fake::PhysicalKey(kLCtrl, false);
  fake::PhysicalKey(kLShift, true);
  fake::PhysicalKey(kF9, true);
  EXPECT_EQ(Describe(SeqRecord::Stop()), (Strings{"KeyPress A", "KeyDown LCtrl 0", "KeyPress B", "KeyUp LCtrl"}));
}

// Without hooks the recording still becomes active and simply catches nothing.
TEST_F(SeqRecordHooks, HooksThatCannotBeInstalledRecordNothing) {
  fake::SetHookInstallError(kHookErrorNoXInput2);
  Start("s", true, true, true, true, 1);
  EXPECT_TRUE(SeqRecord::active);
  Tap(kA, 10);
  EXPECT_TRUE(SeqRecord::Stop().empty());
  EXPECT_FALSE(SeqRecord::active);
}

}  // namespace
