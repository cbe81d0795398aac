// The exact input records of the input steps, and the coordinate scaling they share.
#include <atomic>
#include <limits>

#include "engine/engine_services.h"
#include "engine/hotkeys.h"
#include "engine/live_cfg.h"
#include "platform/cursor.h"
#include "platform/input.h"
#include "platform/spare_key_codes.h"
#include "seq_fixture.h"
#include "sequence/seq_input_steps.h"
#include "sequence/seq_internal.h"
#include "sequence/sequence_hotkeys.h"
#include "sequence/sequence_services.h"

namespace {

using namespace testing_support;
using namespace platform;

constexpr uint32_t kAbs = MOUSEEVENTF_MOVE | MOUSEEVENTF_VIRTUALDESK | MOUSEEVENTF_ABSOLUTE;

class InputStepsTest : public SeqTest {
 protected:
  SeqPlay::Pb pb;
  void Do(const SeqAction& step) { EXPECT_FALSE(SeqPlay::DoAction(step, &pb)); }
};

int32_t MapX(int32_t x) { return SeqPlay::detail::MulDiv(x, 65535, 1919); }
int32_t MapY(int32_t y) { return SeqPlay::detail::MulDiv(y, 65535, 1079); }

TEST(CoordinateScalingTest, RoundsHalfAwayFromZeroAndKeepsSizesPositive) {
  using SeqPlay::detail::ScaleCoord;
  struct Case {
    int32_t value;
    float scale;
    int32_t expected;
  };
  const Case cases[] = {{5, 0.5f, 3},
                        {-5, 0.5f, -3},
                        {3, 0.5f, 2},
                        {-3, 0.5f, -2},
                        {7, 1.0f, 7},
                        {10, 1.25f, 13},
                        {1, 0.1f, 0},
                        {2000000000, 4.0f, std::numeric_limits<int32_t>::max()},
                        {-2000000000, 4.0f, std::numeric_limits<int32_t>::min()}};
  for (const Case& c : cases) EXPECT_EQ(ScaleCoord(c.value, c.scale), c.expected) << c.value << " " << c.scale;

  SeqPlay::Pb pb;
  pb.scale_x = 0.1f;
  pb.scale_y = 1e10f;
  int32_t w = 4, h = 1000;
  SeqPlay::detail::ScaleSize(w, h, &pb);
  EXPECT_EQ(w, 1);
  EXPECT_EQ(h, std::numeric_limits<int32_t>::max());
  int32_t x = 3, y = std::numeric_limits<int32_t>::max();
  pb.scale_x = 0.5f;
  pb.scale_y = 1.0f;
  pb.offset_x = 100;
  pb.offset_y = 5;
  SeqPlay::detail::ScalePoint(x, y, &pb);
  EXPECT_EQ(x, 102);
  EXPECT_EQ(y, std::numeric_limits<int32_t>::max());
}

TEST(CoordinateScalingTest, MulDivRoundsLikeTheSystem) {
  using SeqPlay::detail::MulDiv;
  EXPECT_EQ(MulDiv(1, 65535, 1919), 34);  // 34.15
  EXPECT_EQ(MulDiv(-1, 65535, 1919), -34);
  EXPECT_EQ(MulDiv(1919, 65535, 1919), 65535);
  EXPECT_EQ(MulDiv(1, 3, 2), 2);  // 1.5 away from zero
  EXPECT_EQ(MulDiv(-1, 3, 2), -2);
  EXPECT_EQ(MulDiv(5, 5, 0), -1);
}

TEST_F(InputStepsTest, ClicksPressWhereTheCursorIsOrAtTheirPoint) {
  SeqAction click = Step(SeqActionType::MouseLeftClick);
  Do(click);
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].mi.flags, MOUSEEVENTF_LEFTDOWN);
  EXPECT_EQ(sent[1].mi.flags, MOUSEEVENTF_LEFTUP);
  EXPECT_NE(sent[0].mi.extra_info, 0u);
  int32_t x = 0, y = 0;
  GetCursorPos(&x, &y);
  EXPECT_EQ(x, 960);

  fake::ClearSentInputs();
  SeqAction right = Step(SeqActionType::MouseRightClick);
  right.click_use_pos = true;
  right.x = 10;
  right.y = 20;
  pb.offset_x = 5;
  Do(right);
  sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].mi.flags, kAbs | MOUSEEVENTF_RIGHTDOWN);
  EXPECT_EQ(sent[0].mi.dx, MapX(15));
  EXPECT_EQ(sent[0].mi.dy, MapY(20));
  EXPECT_EQ(sent[1].mi.flags, MOUSEEVENTF_RIGHTUP);

  fake::ClearSentInputs();
  fake::SetCursor(100, 100);
  SeqAction middle = Step(SeqActionType::MouseMiddleClick);
  middle.click_use_pos = true;
  middle.absolute_pos = false;  // relative to the cursor
  middle.x = -10;
  middle.y = 7;
  pb.offset_x = 0;
  Do(middle);
  sent = Sent();
  EXPECT_EQ(sent[0].mi.flags, kAbs | MOUSEEVENTF_MIDDLEDOWN);
  EXPECT_EQ(sent[0].mi.dx, MapX(90));
  EXPECT_EQ(sent[0].mi.dy, MapY(107));
}

// The record builder and the injection read one description of the virtual screen, so a move
// lands on its pixel wherever the monitors lie, left of and above the primary one included.
TEST_F(InputStepsTest, AbsoluteMovesLandOnTheirPixelOnEveryMonitor) {
  fake::SetMonitors({{"L", -1280, -200, 0, 824, false}, {"P", 0, 0, 1920, 1080, true}});
  struct Case {
    int32_t x, y;
  };
  for (const Case c : {Case{-1280, -200}, Case{-1, 823}, Case{0, 0}, Case{1919, 1079}, Case{777, 333}}) {
    const Input move = SeqPlay::detail::AbsoluteMove(c.x, c.y);
    ASSERT_EQ(SendInput(1, &move, kInputSize), 1u);
    int32_t x = 0, y = 0;
    ASSERT_TRUE(GetCursorPos(&x, &y));
    EXPECT_EQ(x, c.x) << c.x << "," << c.y;
    EXPECT_EQ(y, c.y) << c.x << "," << c.y;
  }
}

TEST_F(InputStepsTest, ButtonDownPressesOnceUntilReleased) {
  SeqAction down = Step(SeqActionType::MouseLeftDown);
  down.click_use_pos = true;
  down.x = 50;
  down.y = 60;
  SeqAction up = Step(SeqActionType::MouseLeftUp);
  Do(down);
  Do(down);
  Do(up);
  Do(up);  // released without a press: still sent
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].mi.flags, kAbs | MOUSEEVENTF_LEFTDOWN);
  EXPECT_EQ(sent[1].mi.flags, kAbs);  // only a move
  EXPECT_EQ(sent[2].mi.flags, MOUSEEVENTF_LEFTUP);
  EXPECT_EQ(sent[3].mi.flags, MOUSEEVENTF_LEFTUP);
  EXPECT_EQ(pb.held_buttons[0], 0);

  fake::ClearSentInputs();
  SeqAction right = Step(SeqActionType::MouseRightDown);
  Do(right);
  Do(right);
  EXPECT_EQ(Sent().size(), 1u);
  EXPECT_EQ(pb.held_buttons[1], 1);
}

TEST_F(InputStepsTest, ScrollSendsClampedNotchesInOneCall) {
  SeqAction scroll = Step(SeqActionType::MouseScroll);
  scroll.scroll_amount = 100;
  scroll.scroll_delta = -120;
  Do(scroll);
  scroll.scroll_amount = 0;
  Do(scroll);
  const auto calls = fake::SendInputCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].size(), 64u);
  EXPECT_EQ(calls[1].size(), 1u);
  EXPECT_EQ(calls[0][0].mi.flags, MOUSEEVENTF_WHEEL);
  EXPECT_EQ(static_cast<int32_t>(calls[0][0].mi.mouse_data), -120);
  EXPECT_NE(calls[0][0].mi.extra_info, 0u);
}

TEST_F(InputStepsTest, KeyStepsSendScanCodesAndTrackHeldKeys) {
  struct Case {
    uint32_t vk;
    uint16_t scan;
    uint32_t flags;
  };
  const Case cases[] = {{65, 0x1E, KEYEVENTF_SCANCODE},
                        {37, 0xE04B, KEYEVENTF_SCANCODE | KEYEVENTF_EXTENDEDKEY},
                        {163, 0xE01D, KEYEVENTF_SCANCODE | KEYEVENTF_EXTENDEDKEY}};
  for (const Case& c : cases) {
    fake::ClearSentInputs();
    SeqAction press = Step(SeqActionType::KeyPress);
    press.vk = c.vk;
    Do(press);
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].ki.vk, c.vk);
    EXPECT_EQ(sent[0].ki.scan, c.scan) << c.vk;
    EXPECT_EQ(sent[0].ki.flags, c.flags) << c.vk;
    EXPECT_EQ(sent[1].ki.flags, c.flags | KEYEVENTF_KEYUP) << c.vk;
    EXPECT_EQ(sent[0].ki.extra_info, sent[1].ki.extra_info);
  }

  fake::ClearSentInputs();
  SeqAction down = Step(SeqActionType::KeyDown);
  down.vk = 66;
  down.delay_ms = 0;
  Do(down);
  Do(down);  // already held: nothing
  EXPECT_EQ(Sent().size(), 1u);
  EXPECT_EQ(pb.held_keys[66], 1);
  SeqAction up = Step(SeqActionType::KeyUp);
  up.vk = 66;
  Do(up);
  EXPECT_EQ(pb.held_keys[66], 0);

  // Codes from a file may lie outside the table: sent, never recorded as held.
  down.vk = 300;
  Do(down);
  up.vk = 70000;
  Do(up);
  SeqAction none = Step(SeqActionType::KeyPress);
  none.vk = 0;
  fake::ClearSentInputs();
  Do(none);
  EXPECT_TRUE(Sent().empty());
}

TEST_F(InputStepsTest, KeyDownWithADurationHoldsForIt) {
  SeqAction down = Step(SeqActionType::KeyDown);
  down.vk = 65;
  down.delay_ms = 500;
  const int64_t t0 = SteadyNanos();
  Do(down);
  EXPECT_EQ(SteadyNanos() - t0, 500'000'000);
  EXPECT_EQ(Sent().size(), 2u);
  EXPECT_EQ(pb.held_keys[65], 0);
  pb.stop = 1;  // a stopped run lets go at once, the release still sent
  fake::ClearSentInputs();
  const int64_t t1 = SteadyNanos();
  Do(down);
  EXPECT_EQ(SteadyNanos(), t1);
  EXPECT_EQ(Sent().size(), 2u);
}

TEST_F(InputStepsTest, ButtonCodesInKeyStepsPressMouseButtons) {
  SeqAction key = Step(SeqActionType::KeyDown);
  key.vk = 5;
  Do(key);
  key.type = SeqActionType::KeyUp;
  key.vk = 6;
  Do(key);
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].mi.flags, MOUSEEVENTF_XDOWN);
  EXPECT_EQ(sent[0].mi.mouse_data, XBUTTON1);
  EXPECT_EQ(sent[1].mi.flags, MOUSEEVENTF_XUP);
  EXPECT_EQ(sent[1].mi.mouse_data, XBUTTON2);
  EXPECT_EQ(pb.held_buttons[3], 1);
}

TEST_F(InputStepsTest, TypeTextSendsUnicodeUnitsUntagged) {
  SeqAction type = Step(SeqActionType::TypeText);
  type.text_to_type = "a\xF0\x9F\x98\x80";  // 'a' and an emoji (a surrogate pair)
  Do(type);
  auto calls = fake::SendInputCalls();
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_EQ(calls[0].size(), 6u);
  const uint16_t units[] = {'a', 0xD83D, 0xDE00};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(calls[0][2 * i].ki.scan, units[i]);
    EXPECT_EQ(calls[0][2 * i].ki.flags, KEYEVENTF_UNICODE);
    EXPECT_EQ(calls[0][2 * i + 1].ki.flags, KEYEVENTF_UNICODE | KEYEVENTF_KEYUP);
    EXPECT_EQ(calls[0][2 * i].ki.vk, 0);
    EXPECT_EQ(calls[0][2 * i].ki.extra_info, 0u);
  }

  fake::ClearSentInputs();
  type.type_char_delay_ms = 30;
  const int64_t t0 = SteadyNanos();
  Do(type);
  EXPECT_EQ(fake::SendInputCalls().size(), 3u);
  EXPECT_EQ(SteadyNanos() - t0, 90'000'000);  // after every unit, the last included
}

// Text typed at once leaves in slices of eight units, one right after the other; a surrogate
// pair is never split between two.
TEST_F(InputStepsTest, TypingAtOnceGoesInShortSlicesWithoutPauses) {
  struct Case {
    std::string text;
    std::vector<size_t> units_per_call;
  };
  const std::string emoji = "\xF0\x9F\x98\x80";
  const Case kCases[] = {
      {"abcdefgh", {8}},
      {std::string(20, 'x'), {8, 8, 4}},
      {"abcdefg" + emoji + "xyz", {9, 3}},
  };
  for (const Case& c : kCases) {
    fake::ClearSentInputs();
    SeqAction type = Step(SeqActionType::TypeText);
    type.text_to_type = c.text;
    const int64_t t0 = SteadyNanos();
    Do(type);
    EXPECT_EQ(SteadyNanos(), t0) << c.text << ": no pause between slices";
    std::vector<size_t> units;
    for (const auto& call : fake::SendInputCalls()) units.push_back(call.size() / 2);
    EXPECT_EQ(units, c.units_per_call) << c.text;
    EXPECT_EQ(fake::HeldSyntheticInput(), 0u) << c.text;
  }
}

// Characters the keyboard has, at any level, need no change of its map; the ones it lacks are
// bound for the whole text in one change and stay bound for the next texts.
TEST_F(InputStepsTest, TypingBindsWhatTheKeyboardLacksOnceForTheWholeText) {
  SeqAction type = Step(SeqActionType::TypeText);
  type.text_to_type = "Hello Tavrin 42\n";
  Do(type);
  EXPECT_EQ(fake::KeymapChanges(), 0);
  // The euro sign in the first slice, the check mark five slices later.
  type.text_to_type = "\xE2\x82\xAC" + std::string(40, 'a') + "\xE2\x9C\x93";
  Do(type);
  EXPECT_EQ(fake::KeymapChanges(), 1);
  EXPECT_EQ(fake::TypingKeysBound(), 2u);
  Do(type);
  EXPECT_EQ(fake::KeymapChanges(), 1) << "kept bound";
  EXPECT_EQ(fake::SentInputs().size(), (16 + 2 * 42) * 2u) << "every character typed";
}

// More characters missing from one text than the keyboard has spare keys: the keys take turns
// among its characters, a key given another character only once its settle after its last use
// has passed (by the simulated clock), and every character is typed.
TEST_F(InputStepsTest, TypingWithTooFewSpareKeysReusesThemAfterTheirSettle) {
  fake::SetSpareKeyCodes(2);
  SeqAction type = Step(SeqActionType::TypeText);
  const std::string euro = "\xE2\x82\xAC", check = "\xE2\x9C\x93", heart = "\xE2\x99\xA5";
  for (const std::string* c : {&euro, &check, &heart, &euro}) {
    for (int i = 0; i < 8; ++i) type.text_to_type += *c;  // one character to a slice
  }
  const int64_t t0 = SteadyNanos();
  Do(type);
  EXPECT_EQ(fake::SentInputs().size(), 32 * 2u) << "every character typed";
  EXPECT_EQ(fake::KeymapChanges(), 3) << "euro and check, then heart, then euro again";
  // The heart took the euro's key a settle after the euro's last use; the euro then took the
  // check mark's, whose settle had passed meanwhile.
  EXPECT_EQ(SteadyNanos() - t0, platform::kSpareCodeSettleNs);
}

TEST_F(InputStepsTest, ClipboardStepsPutTheirTextOnTheClipboard) {
  SeqAction set = Step(SeqActionType::SetClipboard);
  set.text_to_type = "h\xC3\xA9";
  Do(set);
  EXPECT_EQ(fake::ClipboardContent(), "h\xC3\xA9");
  set.text_to_type = "";
  Do(set);  // nothing to put: the clipboard keeps what it had
  EXPECT_EQ(fake::ClipboardContent(), "h\xC3\xA9");
  SeqAction type = Step(SeqActionType::TypeText);
  type.text_to_type = "pasted";
  type.type_via_clipboard = true;
  Do(type);
  EXPECT_EQ(fake::ClipboardContent(), "pasted");
  const auto calls = fake::SendInputCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0][0].ki.vk, 17);
  EXPECT_EQ(calls[0][1].ki.vk, 86);
  EXPECT_EQ(calls[0][0].ki.flags, 0u);
  EXPECT_EQ(calls[1][0].ki.vk, 17);
  EXPECT_EQ(calls[1][0].ki.flags, KEYEVENTF_KEYUP);
  EXPECT_EQ(calls[1][1].ki.flags, KEYEVENTF_KEYUP);
}

TEST_F(InputStepsTest, ComboPressesAndReleasesInListOrder) {
  SeqAction combo = Step(SeqActionType::MultiKeyCombo);
  combo.combo_vks = {17, 0, 16, 83};
  Do(combo);
  const auto calls = fake::SendInputCalls();
  ASSERT_EQ(calls.size(), 2u);
  ASSERT_EQ(calls[0].size(), 3u);
  const uint16_t order[] = {17, 16, 83};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(calls[0][i].ki.vk, order[i]);
    EXPECT_EQ(calls[1][i].ki.vk, order[i]);
    EXPECT_EQ(calls[0][i].ki.flags, KEYEVENTF_SCANCODE);
    EXPECT_EQ(calls[1][i].ki.flags, KEYEVENTF_SCANCODE | KEYEVENTF_KEYUP);
    EXPECT_EQ(calls[1][i].ki.extra_info, calls[0][0].ki.extra_info);
  }
}

TEST_F(InputStepsTest, DoubleClickSendsTwoPressesWithTheirPauses) {
  const int64_t t0 = SteadyNanos();
  Do(Step(SeqActionType::MouseDoubleClick));
  EXPECT_EQ(SteadyNanos() - t0, 70'000'000);
  std::vector<uint32_t> flags;
  for (const Input& in : Sent()) flags.push_back(in.mi.flags);
  EXPECT_EQ(flags, std::vector<uint32_t>(
                       {MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP, MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP}));
}

TEST_F(InputStepsTest, SmoothMovesGlideInSixteenMillisecondSteps) {
  struct Case {
    int32_t ms;
    size_t moves;
  };
  for (const Case& c : {Case{40, 2}, Case{160, 10}}) {
    fake::SetCursor(0, 0);
    fake::ClearSentInputs();
    const int64_t t0 = SteadyNanos();
    SeqPlay::SmoothMove(1000, 500, c.ms, &pb);
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), c.moves) << c.ms;
    EXPECT_EQ(sent.back().mi.dx, MapX(1000));
    EXPECT_EQ(sent.back().mi.dy, MapY(500));
    // Every move but the last waits for its share of the time.
    EXPECT_EQ(SteadyNanos() - t0,
              c.ms * 1'000'000LL * static_cast<int64_t>(c.moves - 1) / static_cast<int64_t>(c.moves))
        << c.ms;
    int32_t x = 0, y = 0;
    GetCursorPos(&x, &y);
    EXPECT_EQ(x, 1000);
  }
}

TEST_F(InputStepsTest, JitterMovesWithinTheRadius) {
  SeqAction jitter = Step(SeqActionType::MouseJitter);
  jitter.jitter_radius = 0;  // at least 1
  for (int i = 0; i < 30; ++i) {
    fake::SetCursor(500, 500);
    Do(jitter);
    int32_t x = 0, y = 0;
    GetCursorPos(&x, &y);
    EXPECT_LE(std::abs(x - 500), 1);
    EXPECT_LE(std::abs(y - 500), 1);
  }
}

TEST_F(InputStepsTest, ClickAtGoesStraightToTheSystemUntagged) {
  SeqPlay::ClickAt(100, 200, 2);
  const auto calls = fake::SendInputCalls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0][0].mi.flags, kAbs);
  EXPECT_EQ(calls[0][0].mi.dx, MapX(100));
  EXPECT_EQ(calls[1][0].mi.flags, MOUSEEVENTF_LEFTDOWN);
  EXPECT_EQ(calls[1][1].mi.flags, MOUSEEVENTF_LEFTUP);
  EXPECT_EQ(calls[2].size(), 2u);
  EXPECT_EQ(calls[1][0].mi.extra_info, 0u);
  fake::ClearSentInputs();
  SeqPlay::ClickAt(1, 1, 3);
  EXPECT_EQ(fake::SendInputCalls()[1][0].mi.flags, MOUSEEVENTF_RIGHTDOWN);
}

TEST_F(InputStepsTest, LoopStepsDoNothingInDoAction) {
  for (SeqActionType type : {SeqActionType::Delay, SeqActionType::LoopBegin, SeqActionType::StopSequence}) {
    Do(Step(type));
  }
  EXPECT_TRUE(Sent().empty());
}

}  // namespace

namespace {

// The hold of a timed KeyDown, measured in the waits it asks for; a pause comes after 200 ms.
std::atomic<int64_t> s_held_ms{0};
SeqPlay::Pb* s_pausing = nullptr;
void CountingDelay(std::chrono::nanoseconds duration) {
  const int64_t ms = duration / std::chrono::milliseconds(1);
  fake::AdvanceNanos(ms * 1'000'000);
  if ((s_held_ms += ms) == 200) s_pausing->paused = 1;
}

TEST_F(InputStepsTest, APausedTimedKeyDownResumesWithTheTimeLeft) {
  s_held_ms = 0;
  s_pausing = &pb;
  fake::FakeFineTimerCalls().fine_sleep = &CountingDelay;
  std::thread resume([this] {
    WaitFor([this] { return pb.paused.load() != 0; });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(Sent().size(), 1u);  // still held while paused
    pb.paused = 0;
  });
  SeqAction down = Step(SeqActionType::KeyDown);
  down.vk = 65;
  down.delay_ms = 500;
  Do(down);
  resume.join();
  fake::FakeFineTimerCalls().fine_sleep = nullptr;
  EXPECT_EQ(s_held_ms.load(), 500);
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].ki.flags, KEYEVENTF_SCANCODE | KEYEVENTF_KEYUP);
}

}  // namespace

namespace {

// The Webhook step posts its message with the template's placeholders filled in.
TEST_F(InputStepsTest, WebhookStepExpandsItsTemplateBeforePosting) {
  platform::fake::SetHttpHandler(nullptr);
  SeqAction step;
  step.type = SeqActionType::Webhook;
  step.wh_url = "http://127.0.0.1/hook";
  step.wh_message = "run {counter} {unknown}";
  Do(step);
  ASSERT_TRUE(WaitFor([] { return platform::fake::HttpPosts().size() == 1; }));
  ASSERT_TRUE(WaitFor([] { return SeqPlay::webhook_count.load() == 0; }));
  EXPECT_EQ(platform::fake::HttpPosts()[0].body, "{\"content\":\"run 0 {unknown}\"}");
}

}  // namespace

namespace {

// A run typing a long text at once, cut while the system takes in its third slice: by a stop, by
// the emergency key, or by a pause that is later lifted. Nothing more is typed after the cut (and
// nothing while paused), and no key stays down.
TEST_F(SeqTest, AStopThePauseOrTheEmergencyKeyCutsLongTyping) {
  constexpr uint32_t kF9 = 120;
  constexpr size_t kLength = 600;
  const EngineServices saved = g_engine_services;
  g_engine_services.stop_all_sequences = &SeqPlay::StopAll;
  LiveCfg::emergency_stop_key = kF9;
  struct Case {
    const char* name;
    void (*cut)();
    bool resumes;
  };
  const Case kCases[] = {
      {"stop", [] { SeqPlay::Stop("typing"); }, false},
      {"emergency key", [] { ClickerHotkeys::PhysicalPress(kF9); }, false},
      {"pause", [] { SeqPlay::Pause("typing"); }, true},
  };
  auto typed = [] {
    size_t downs = 0;
    for (const platform::Input& in : fake::SentInputs()) downs += !(in.ki.flags & platform::KEYEVENTF_KEYUP);
    return downs;
  };
  for (const Case& c : kCases) {
    ASSERT_TRUE(SeqPlay::QuiesceForTesting()) << c.name;
    g_seq_library.Reset();
    fake::ClearSentInputs();
    SeqAction type = Step(SeqActionType::TypeText);
    type.text_to_type = std::string(kLength, 'x');
    AddToLibrary(MakeSequence("typing", {type}));
    std::atomic<int> records{0};
    fake::SetInputObserver([&](const platform::Input&, bool) {
      if (++records == 40) c.cut();
    });
    SeqPlay::Start("typing");
    ASSERT_TRUE(WaitFor([&] { return records.load() >= 40; })) << c.name;
    if (c.resumes) {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      EXPECT_EQ(typed(), 24u) << c.name << ": nothing typed while paused";
      EXPECT_TRUE(SeqPlay::PauseOrResumeAll());
    }
    ASSERT_TRUE(WaitFor([] { return !SeqPlay::AnyRunning() && SeqPlay::thread_count.load() == 0; })) << c.name;
    fake::SetInputObserver(nullptr);
    EXPECT_EQ(typed(), c.resumes ? kLength : 24u) << c.name;
    EXPECT_EQ(fake::HeldSyntheticInput(), 0u) << c.name;
  }
  LiveCfg::emergency_stop_key = 0;
  g_engine_services = saved;
}

}  // namespace
