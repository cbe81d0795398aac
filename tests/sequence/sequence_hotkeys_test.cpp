// The sequence side of the hotkey tick with real playback: trigger keys, chords, schedules, the
// global sequence keys, the pick keys and the record key.
#include "sequence/sequence_hotkeys.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "engine/engine_services.h"
#include "engine/input_sender.h"
#include "engine/key_state.h"
#include "engine/live_cfg.h"
#include "hotkey_test_support.h"
#include "model/model_services.h"
#include "model/seq_undo_history.h"
#include "platform/async_key_state.h"
#include "platform/window.h"
#include "seq_fixture.h"
#include "sequence/phys_key_hook.h"
#include "sequence/seq_internal.h"
#include "sequence/seq_record.h"
#include "sequence/sequence_services.h"
#include "store/store.h"

namespace {

using namespace hotkey_test;
using namespace testing_support;
namespace fake = platform::fake;

constexpr int64_t kMs = 1'000'000;
constexpr uint32_t kCtrl = 17, kShift = 16, kA = 0x41, kK = 0x4B, kP = 0x50, kR = 0x52, kF1 = 0x70;

// The poll on the fake desktop with a clock the test moves. Sequences it starts really run (an
// endless loop that takes no time on the fake clock), so the test reads starts and stops off the
// table of runs.
class SequenceHotkeyTest : public SeqTest {
 protected:
  void SetUp() override {
    SeqTest::SetUp();
    // The runs' waits must not move the clock that times the keys.
    fake::SetSleepsAdvanceClock(false);
    SeqHotkeys::ResetPoll();
    for (auto* code : {&LiveCfg::seq_play_all_hotkey, &LiveCfg::seq_stop_all_hotkey, &LiveCfg::seq_run_selected_hotkey,
                       &LiveCfg::seq_pause_hotkey, &LiveCfg::seq_record_hotkey, &LiveCfg::color_pick_pos_hotkey,
                       &LiveCfg::color_pick_color_hotkey}) {
      *code = 0;
    }
    LiveCfg::seq_minimize_on_run = false;
    g_model_services.notifications_on = [] { return true; };
    // Far from the clock's start, so no first press falls inside a gap from time 0.
    fake::AdvanceNanos(3600'000 * kMs);
    Store::instance = std::make_unique<Store>();
    g_sequence_services.post_json = [this](const std::string& json) { posted.push_back(json); };
    g_sequence_services.send_state = [this] { ++state_sends; };
  }
  void TearDown() override {
    SeqTest::TearDown();
    g_sequence_services = SequenceServices{};
    Store::instance.reset();
    g_model_services.notifications_on = nullptr;
    SeqHotkeys::ResetPoll();
  }

  void PollAfter(int64_t ms) {
    Settle();
    fake::AdvanceNanos(ms * kMs);
    SeqHotkeys::Poll();
  }
  static void Key(uint32_t vk, bool down) { fake::SetAsyncKeyDown(vk, down); }
  // A physical key as the physical-key hook records it: Shift, Ctrl and Alt by their left side.
  static void Phys(uint32_t vk, bool down) {
    const uint32_t side = vk == kShift ? 160 : vk == kCtrl ? 162 : vk;
    KeyState::SetPhys(side, down);
  }

  // A sequence in the library with the trigger fields the poll reads; it loops until stopped.
  static void AddSequence(const std::string& id, uint32_t key, uint32_t modifier = 0, uint8_t mode = 0,
                          bool enabled = true) {
    Sequence s = MakeSequence(id, {Incr("n")}, 2);
    s.name = "Seq " + id;
    s.trigger_key = key;
    s.trigger_modifier = modifier;
    s.activation_mode = mode;
    s.enabled = enabled;
    AddToLibrary(s);
  }
  // The chord Ctrl+K, starting the sequence `id`.
  static SeqHotkeys::TriggerChord CtrlK(const std::string& id) {
    SeqHotkeys::TriggerChord chord;
    chord.ctrl = true;
    chord.vk = kK;
    chord.seq_id = id;
    return chord;
  }
  static void EditSequence(const std::string& id, const std::function<void(Sequence&)>& edit) {
    g_seq_library.UpdateById(id, edit);
  }

  // Waits until every stopped run has ended, every restart has launched and every started run is
  // inside its run body, then forgets the ended runs, so that starting one of them again launches
  // at once rather than through a restart waiter.
  static void Settle() {
    ASSERT_TRUE(WaitFor([] {
      std::lock_guard lock(SeqPlay::mutex);
      for (const auto& [id, pb] : SeqPlay::Stopping) {
        // A run taken out of the way by a restart (not stopped on request) waits for its
        // successor, which takes it out of this table when it launches.
        if (!pb->finished.load() || !pb->stopped_by_request.load()) return false;
      }
      int32_t live = 0;
      for (const auto& [id, pb] : SeqPlay::running) live += pb->finished.load() ? 0 : 1;
      return SeqPlay::thread_count.load() == live;
    }));
    std::lock_guard lock(SeqPlay::mutex);
    SeqPlay::Stopping.clear();
  }

  // What the poll asked of playback since the last look, in library order: "stop <id>" for each
  // run stopped on request, then "start <id>" for each run started.
  Strings TakeCalls() {
    Settle();
    std::map<std::string, SeqPlay::PbRef> now;
    {
      std::lock_guard lock(SeqPlay::mutex);
      for (const auto& [id, pb] : SeqPlay::running) now[id] = pb;
    }
    Strings stops, starts;
    for (const Sequence& s : g_seq_library.CopyAll()) {
      auto before = known_.find(s.id);
      auto after = now.find(s.id);
      const bool was = before != known_.end(), is = after != now.end();
      if (was && (!is || after->second != before->second) && before->second->stopped_by_request.load()) {
        stops.push_back("stop " + s.id);
      }
      if (is && (!was || after->second != before->second)) starts.push_back("start " + s.id);
    }
    known_ = std::move(now);
    stops.insert(stops.end(), starts.begin(), starts.end());
    return stops;
  }

  std::vector<std::string> posted;
  int state_sends = 0;

 private:
  std::map<std::string, SeqPlay::PbRef> known_;
};

TEST_F(SequenceHotkeyTest, ToggleTriggerStartsStopsAndIgnoresBounces) {
  AddSequence("a", kA);
  Phys(kA, true);
  PollAfter(16);
  EXPECT_EQ(TakeCalls(), Strings{"start a"});
  EXPECT_EQ(Logs(), Strings{"SESSION Sequence started by trigger: Seq a"});
  EXPECT_EQ(state_sends, 1);

  // Up for less than 40 ms is a bounce, not a release: the press that follows is the same one,
  // even long after the 80 ms that separate accepted presses.
  PollAfter(100);
  Phys(kA, false);
  PollAfter(16);
  PollAfter(16);
  Phys(kA, true);
  PollAfter(16);
  PollAfter(100);
  EXPECT_TRUE(TakeCalls().empty());

  // A real release, then a press within 80 ms of the last accepted one: ignored.
  Phys(kA, false);
  PollAfter(16);
  PollAfter(40);
  Phys(kA, true);
  PollAfter(16);
  EXPECT_EQ(TakeCalls(), Strings{"stop a"}) << "more than 80 ms since the start: it stops";
  EXPECT_EQ(Logs(), Strings{"SESSION Sequence stopped by trigger: Seq a"});

  Phys(kA, false);
  PollAfter(16);
  PollAfter(40);
  Phys(kA, true);
  PollAfter(16);  // 72 ms after the stop
  EXPECT_TRUE(TakeCalls().empty());
  Phys(kA, false);
  PollAfter(16);
  PollAfter(40);
  Phys(kA, true);
  PollAfter(16);
  EXPECT_EQ(TakeCalls(), Strings{"start a"});
  EXPECT_EQ(state_sends, 3);
}

TEST_F(SequenceHotkeyTest, HoldTriggerRunsWhileHeldAndStops40msAfterRelease) {
  AddSequence("h", kA, 0, 1);
  Phys(kA, true);
  PollAfter(16);
  EXPECT_EQ(TakeCalls(), Strings{"start h"});
  EXPECT_EQ(Logs(), Strings{"SESSION Sequence started (hold): Seq h"});

  // Released and pressed again within 40 ms: it keeps running, nothing restarts.
  Phys(kA, false);
  PollAfter(16);
  PollAfter(20);
  Phys(kA, true);
  PollAfter(16);
  EXPECT_TRUE(TakeCalls().empty());

  Phys(kA, false);
  PollAfter(16);
  PollAfter(39);
  EXPECT_TRUE(TakeCalls().empty());
  PollAfter(1);
  EXPECT_EQ(TakeCalls(), Strings{"stop h"});
  EXPECT_EQ(Logs(), Strings{"SESSION Sequence stopped (hold released): Seq h"});
  PollAfter(100);
  EXPECT_TRUE(TakeCalls().empty());
}

TEST_F(SequenceHotkeyTest, ModifierMustBeDownWithTheTriggerKey) {
  AddSequence("m", kA, kShift);
  Phys(kA, true);
  PollAfter(16);
  PollAfter(16);
  EXPECT_TRUE(TakeCalls().empty());
  Phys(kShift, true);
  PollAfter(16);
  EXPECT_EQ(TakeCalls(), Strings{"start m"});
}

TEST_F(SequenceHotkeyTest, SharedBindingStartsTheFirstAndWarnsOnce) {
  AddSequence("one", kA, kShift);
  AddSequence("two", kA, kShift, 1);
  AddSequence("other", kA);  // another combination on the same key
  Phys(kShift, true);
  Phys(kA, true);
  for (int i = 0; i < 5; ++i) PollAfter(16);
  EXPECT_EQ(TakeCalls(), (Strings{"start one", "start other"}));
  EXPECT_EQ(Toasts(),
            (Toastlist{
                {"Multiple sequences share this hotkey. Only one started. Check for duplicate bindings.", "warning"}}));
}

TEST_F(SequenceHotkeyTest, AJustBoundKeyMustBeReleasedOnceAndDisabledSequencesNeverStart) {
  AddSequence("new", kA);
  AddSequence("off", kK, 0, 0, false);
  SeqHotkeys::AwaitRelease("new");
  Phys(kA, true);
  Phys(kK, true);
  for (int i = 0; i < 5; ++i) PollAfter(16);
  EXPECT_TRUE(TakeCalls().empty());

  // Enabled while its key is held: it waits for the next press, like the just-bound key.
  EditSequence("off", [](Sequence& s) { s.enabled = true; });
  PollAfter(16);
  EXPECT_TRUE(TakeCalls().empty());

  Phys(kA, false);
  Phys(kK, false);
  PollAfter(16);
  PollAfter(50);
  EXPECT_FALSE(SeqHotkeys::AwaitingRelease("new"));
  Phys(kA, true);
  Phys(kK, true);
  PollAfter(16);
  EXPECT_EQ(TakeCalls(), (Strings{"start new", "start off"}));
}

TEST_F(SequenceHotkeyTest, ChordStartsOnTheWholeCombinationOnceAndAfter80ms) {
  AddSequence("c", 0);
  SeqHotkeys::SetTriggerChords({SeqHotkeys::TriggerChord{}, CtrlK("c")});  // an empty entry is passed over
  Key(kK, true);
  PollAfter(16);
  EXPECT_TRUE(TakeCalls().empty()) << "Ctrl is not down";
  Key(kCtrl, true);
  PollAfter(16);
  PollAfter(16);
  EXPECT_EQ(TakeCalls(), Strings{"start c"});
  EXPECT_TRUE(SeqHotkeys::trigger_state.contains("chord_1"));
  EXPECT_EQ(state_sends, 1);

  Key(kK, false);
  PollAfter(16);
  Key(kK, true);
  PollAfter(16);  // 32 ms after the start
  EXPECT_TRUE(TakeCalls().empty());
  Key(kK, false);
  PollAfter(16);
  Key(kK, true);
  PollAfter(50);
  EXPECT_EQ(TakeCalls(), Strings{"start c"}) << "a chord starts its sequence again, running or not";
}

TEST_F(SequenceHotkeyTest, ScheduleFiresOnceInItsMinute) {
  AddSequence("s", 0);
  EditSequence("s", [](Sequence& s) {
    s.schedule_enabled = true;
    s.schedule_hour = 14;
    s.schedule_minute = 30;
  });
  auto at = [](int day, int hour, int minute, int second) {
    platform::LocalTime t;
    t.year = 2026;
    t.month = 12;
    t.day = day;
    t.hour = hour;
    t.minute = minute;
    t.second = second;
    fake::SetLocalTime(t, 0);
  };
  at(14, 14, 30, 5);  // started during the minute: at once
  PollAfter(16);
  EXPECT_EQ(TakeCalls(), Strings{"start s"});
  EXPECT_EQ(Logs(), Strings{"SESSION Sequence scheduled start: Seq s"});
  SeqPlay::Stop("s");  // it finished
  TakeCalls();
  at(14, 14, 30, 40);
  PollAfter(16);
  at(14, 14, 31, 0);
  PollAfter(16);
  EXPECT_TRUE(TakeCalls().empty());

  at(15, 14, 30, 0);
  SeqPlay::Start("s");  // still running from before: not started again
  TakeCalls();
  PollAfter(16);
  EXPECT_TRUE(TakeCalls().empty());

  EditSequence("s", [](Sequence& s) { s.enabled = false; });
  SeqPlay::StopAll();
  TakeCalls();
  at(16, 14, 30, 0);
  PollAfter(16);
  EXPECT_TRUE(TakeCalls().empty());
}

TEST_F(SequenceHotkeyTest, GlobalKeysNeedAnEnabledSequence) {
  LiveCfg::seq_play_all_hotkey = kF1;
  LiveCfg::seq_stop_all_hotkey = kF1 + 1;
  AddSequence("x", 0, 0, 0, false);
  Phys(kF1, true);
  Phys(kF1 + 1, true);
  PollAfter(16);
  EXPECT_TRUE(TakeCalls().empty());
  EXPECT_TRUE(Logs().empty());

  AddSequence("y", 0);
  AddSequence("z", 0);
  Phys(kF1, false);
  Phys(kF1 + 1, false);
  PollAfter(16);
  Phys(kF1, true);
  PollAfter(100);
  PollAfter(100);  // held: once
  EXPECT_EQ(TakeCalls(), (Strings{"start y", "start z"}));
  EXPECT_EQ(Logs(), Strings{"SESSION Play all sequences (hotkey)"});
  Phys(kF1 + 1, true);
  PollAfter(16);
  EXPECT_EQ(TakeCalls(), (Strings{"stop y", "stop z"}));
  EXPECT_EQ(Logs(), Strings{"SESSION Stop all sequences (hotkey)"});
  EXPECT_EQ(state_sends, 2);
}

TEST_F(SequenceHotkeyTest, RunSelectedStartsAndStopsItsTarget) {
  LiveCfg::seq_run_selected_hotkey = kR;
  LiveCfg::seq_minimize_on_run = true;
  ASSERT_TRUE(platform::InitUi());
  const platform::WindowId window = platform::CreateMainWindow(platform::MainWindowOptions{});
  InputSender::SetOwnWindow(window);
  AddSequence("off", 0, 0, 0, false);
  AddSequence("first", 0);
  AddSequence("second", 0);
  auto press = [&] {
    Phys(kR, true);
    PollAfter(100);
    Phys(kR, false);
    PollAfter(16);
  };

  press();  // nothing selected: the first enabled one
  EXPECT_EQ(TakeCalls(), Strings{"start first"});
  EXPECT_EQ(Logs(), Strings{"SESSION Sequence started (run-selected hotkey)"});
  EXPECT_TRUE(fake::GetFakeWindow(window)->state.minimized);
  press();
  EXPECT_EQ(TakeCalls(), Strings{"stop first"});
  EXPECT_EQ(Logs(), Strings{"SESSION Sequence stopped (run-selected hotkey)"});

  SeqHotkeys::SetSelectedSequence("second");
  press();
  EXPECT_EQ(TakeCalls(), Strings{"start second"});
  Logs();

  // A key that an enabled sequence triggers on belongs to that trigger.
  EditSequence("first", [](Sequence& s) { s.trigger_key = kR; });
  SeqPlay::StopAll();
  TakeCalls();
  press();
  EXPECT_EQ(TakeCalls(), Strings{"start first"}) << "the trigger's own start, not run-selected";
  EXPECT_EQ(Logs(), Strings{"SESSION Sequence started by trigger: Seq first"});
}

TEST_F(SequenceHotkeyTest, PauseKeyLogsWhatTheRunsDid) {
  LiveCfg::seq_pause_hotkey = kP;
  AddSequence("a", 0);
  SeqPlay::Start("a");
  SeqPlay::Pause("a");
  const SeqPlay::PbRef run = Entry(SeqPlay::running, "a");
  ASSERT_NE(run, nullptr);
  Phys(kP, true);
  PollAfter(16);
  EXPECT_EQ(run->paused.load(), 0);
  Phys(kP, false);
  PollAfter(100);
  Phys(kP, true);
  PollAfter(16);
  EXPECT_EQ(run->paused.load(), 1);
  EXPECT_EQ(Logs(), (Strings{"SESSION Sequences resumed (hotkey)", "SESSION Sequences paused (hotkey)"}));
  EXPECT_EQ(state_sends, 2);
}

TEST_F(SequenceHotkeyTest, PauseResumesPausedRunsFirstAndOtherwisePausesAll) {
  auto add_run = [](const std::string& id, bool paused, bool stopping) {
    auto pb = std::make_shared<SeqPlay::Pb>();
    pb->paused = paused ? 1 : 0;
    pb->stop = stopping ? 1 : 0;
    std::lock_guard lock(SeqPlay::mutex);
    SeqPlay::running[id] = pb;
    return pb;
  };
  const auto paused = add_run("paused", true, false);
  const auto going = add_run("going", false, false);
  const auto ending = add_run("ending", true, true);  // asked to stop: left out

  EXPECT_TRUE(SeqPlay::PauseOrResumeAll());
  EXPECT_EQ(paused->paused.load(), 0);
  EXPECT_EQ(going->paused.load(), 0);
  EXPECT_EQ(ending->paused.load(), 1);

  EXPECT_FALSE(SeqPlay::PauseOrResumeAll()) << "only the stopping run is paused: that is no reason to resume";
  EXPECT_EQ(paused->paused.load(), 1);
  EXPECT_EQ(going->paused.load(), 1);

  EXPECT_TRUE(SeqPlay::PauseOrResumeAll());
  EXPECT_EQ(paused->paused.load(), 0);
  EXPECT_EQ(going->paused.load(), 0);
}

TEST_F(SequenceHotkeyTest, PickKeysNeedCtrlAndPostOncePerPress) {
  LiveCfg::color_pick_color_hotkey = kF1;
  LiveCfg::color_pick_pos_hotkey = kF1 + 1;
  fake::SetCursor(640, 360);
  fake::SetScreenPixel(640, 360, 0xFF0000);

  Key(kF1, true);
  PollAfter(16);
  EXPECT_TRUE(posted.empty()) << "without Ctrl";
  Key(kCtrl, true);
  PollAfter(16);
  PollAfter(100);  // held
  ASSERT_EQ(posted.size(), 1u) << "no enabled sequence is needed";
  EXPECT_EQ(posted[0], R"({"type":"pickColorCommit","x":640,"y":360,"hex":"#FF0000","r":255,"g":0,"b":0})");

  Key(kF1 + 1, true);
  fake::SetCaptureFails(true);  // a screen that cannot be read: black
  PollAfter(16);
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[1], R"({"type":"pickPosCommit","x":640,"y":360,"hex":"#000000","r":0,"g":0,"b":0})");
  EXPECT_EQ(state_sends, 0);
}

TEST_F(SequenceHotkeyTest, PickColourReportsThePixelUnderThePointer) {
  LiveCfg::color_pick_color_hotkey = 0x70;
  fake::SetScreenPixel(300, 200, 0xFF0000);
  fake::SetCursor(300, 200);
  fake::SetAsyncKeyDown(17, true);
  fake::SetAsyncKeyDown(0x70, true);
  SeqHotkeys::Poll();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0], R"({"type":"pickColorCommit","x":300,"y":200,"hex":"#FF0000","r":255,"g":0,"b":0})");
}

TEST_F(SequenceHotkeyTest, TriggerKeysFollowThePhysicalKeysOnly) {
  Sequence s = MakeSequence("t", {Incr("n")});
  s.trigger_key = 0x41;
  AddToLibrary(s);
  fake::SetAsyncKeyDown(0x41, true);  // as injected input would show it
  SeqHotkeys::Poll();
  EXPECT_FALSE(LogHas("Sequence started by trigger"));
  {
    std::lock_guard lock(SeqPlay::mutex);
    EXPECT_TRUE(SeqPlay::running.empty());
  }
  fake::SetAsyncKeyDown(0x41, false);
  KeyState::SetPhys(0x41, true);  // what the physical-key hook stores for the user's own press
  fake::AdvanceNanos(100'000'000);
  SeqHotkeys::Poll();
  EXPECT_TRUE(LogHas("Sequence started by trigger: t"));
  KeyState::SetPhys(0x41, false);
}

// A wheel trigger, and any run, may read the wheel latches: the mouse hook then reads injected
// notches; otherwise it reads no injected event at all.
TEST_F(SequenceHotkeyTest, TheWheelIsWatchedWhileATriggerOrARunMayReadIt) {
  AddSequence("k", kA);
  SeqHotkeys::Poll();
  EXPECT_FALSE(KeyState::WheelWatched());
  AddSequence("w", 260, 0, 0, false);
  SeqHotkeys::Poll();
  EXPECT_TRUE(KeyState::WheelWatched()) << "a disabled sequence may be enabled any moment";
  EditSequence("w", [](Sequence& s) { s.trigger_key = kK; });
  SeqHotkeys::Poll();
  EXPECT_FALSE(KeyState::WheelWatched());
  SeqPlay::Start("k");
  EXPECT_TRUE(KeyState::WheelWatched()) << "at once, before any poll";
  SeqPlay::StopAll();
  Settle();
  SeqHotkeys::Poll();
  EXPECT_FALSE(KeyState::WheelWatched());
}

// The emergency key acts on the hook thread the moment it is seen; the poll reads the keys only
// at its next tick, which a busy machine can put off by many milliseconds. A press that came
// before the key, in the order the hooks saw them, starts nothing after it, however late the poll
// finds it; the next press does.
class HaltOrderTest : public SequenceHotkeyTest {
 public:
  // For the cases' steps, which are no members.
  using SequenceHotkeyTest::PollAfter;
  static constexpr uint32_t kF9 = 0x78, kLeftCtrl = 162;

  void SetUp() override {
    SequenceHotkeyTest::SetUp();
    LiveCfg::emergency_stop_key = kF9;
    g_engine_services.stop_all_sequences = &SeqPlay::StopAll;
  }
  void TearDown() override {
    LiveCfg::emergency_stop_key = 0;
    g_engine_services = EngineServices{};
    SequenceHotkeyTest::TearDown();
  }

  // The source clock of the hooks' events, moved on by each event unless one is given.
  uint32_t Event(uint32_t time) { return time != 0 ? time : (event_ms_ += 5); }
  // A key of the user's, as both keyboard hooks and the display server see it.
  void UserKey(uint32_t vk, bool down, uint32_t time = 0) {
    platform::KeyHookEvent e;
    e.vk = vk;
    e.down = down;
    e.time = Event(time);
    KeyState::KeyboardProc(e);
    SeqPlay::PhysKeyboardProc(e);
    Key(vk == kLeftCtrl ? kCtrl : vk, down);
  }
  void UserTap(uint32_t vk) {
    UserKey(vk, true);
    UserKey(vk, false);
  }
  void UserButton(platform::MouseButton button, bool down, uint32_t time = 0) {
    platform::MouseHookEvent e;
    e.kind = down ? platform::MouseHookEvent::Kind::kButtonDown : platform::MouseHookEvent::Kind::kButtonUp;
    e.button = button;
    e.time = Event(time);
    KeyState::MouseProc(e);
  }
  void UserWheelUp() {
    platform::MouseHookEvent e;
    e.kind = platform::MouseHookEvent::Kind::kWheel;
    e.wheel = 120;
    e.time = Event(0);
    KeyState::MouseProc(e);
  }
  void EmergencyKey() { UserTap(kF9); }
  bool NoneRunning() {
    std::lock_guard lock(SeqPlay::mutex);
    return SeqPlay::running.empty();
  }

  uint32_t event_ms_ = 1000;
};

TEST_F(HaltOrderTest, APressFromBeforeTheEmergencyKeyStartsNothingAfterIt) {
  struct Case {
    const char* name;
    std::function<void(HaltOrderTest&)> set_up, press_before, press_again;
  };
  const auto trigger = [](uint32_t key, uint32_t modifier, uint8_t mode) {
    return [=](HaltOrderTest&) { AddSequence("t", key, modifier, mode); };
  };
  const auto release_and_press = [](uint32_t key) {
    return [=](HaltOrderTest& t) {
      t.UserKey(key, false);
      t.PollAfter(16);
      t.PollAfter(50);
      t.UserKey(key, true);
    };
  };
  const Case kCases[] = {
      {"hold trigger", trigger(kA, 0, 1), [](HaltOrderTest& t) { t.UserKey(kA, true); }, release_and_press(kA)},
      {"toggle trigger", trigger(kA, 0, 0), [](HaltOrderTest& t) { t.UserKey(kA, true); }, release_and_press(kA)},
      {"trigger tapped", trigger(kA, 0, 0), [](HaltOrderTest& t) { t.UserTap(kA); },
       [](HaltOrderTest& t) {
         t.PollAfter(100);
         t.UserTap(kA);
       }},
      {"trigger with its modifier", trigger(kA, kShift, 1),
       [](HaltOrderTest& t) {
         t.UserKey(160, true);
         t.UserKey(kA, true);
       },
       release_and_press(kA)},
      {"wheel trigger", trigger(260, 0, 0), [](HaltOrderTest& t) { t.UserWheelUp(); },
       [](HaltOrderTest& t) {
         t.PollAfter(100);
         t.UserWheelUp();
       }},
      {"chord",
       [](HaltOrderTest&) {
         AddSequence("t", 0);
         SeqHotkeys::SetTriggerChords({CtrlK("t")});
       },
       [](HaltOrderTest& t) {
         t.UserKey(kLeftCtrl, true);
         t.UserKey(kK, true);
       },
       release_and_press(kK)},
      {"play-all key",
       [](HaltOrderTest&) {
         AddSequence("t", 0);
         LiveCfg::seq_play_all_hotkey = kF1;
       },
       [](HaltOrderTest& t) { t.UserKey(kF1, true); }, release_and_press(kF1)},
      {"run-selected key",
       [](HaltOrderTest&) {
         AddSequence("t", 0);
         LiveCfg::seq_run_selected_hotkey = kR;
       },
       [](HaltOrderTest& t) { t.UserKey(kR, true); }, release_and_press(kR)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    c.set_up(*this);
    c.press_before(*this);
    EmergencyKey();
    PollAfter(16);
    PollAfter(100);
    EXPECT_TRUE(NoneRunning()) << "started by a press from before the emergency key";
    c.press_again(*this);
    PollAfter(16);
    EXPECT_FALSE(NoneRunning()) << "the next press starts it";

    SeqPlay::StopAll();
    Settle();
    g_seq_library.Reset();
    SeqHotkeys::ResetPoll();
    KeyState::Reset();
    for (uint32_t vk : {kA, kK, kR, kF1, kCtrl, kShift}) Key(vk, false);
    LiveCfg::seq_play_all_hotkey = LiveCfg::seq_run_selected_hotkey = 0;
    TakeCalls();
    Logs();
  }
}

// The mouse hook and the keyboard hook read their events each on its own: under load, a button
// pressed well before the emergency key may reach its hook after the halt. Its source time says
// which came first.
TEST_F(HaltOrderTest, AButtonSeenAfterTheHaltButPressedBeforeItStartsNothing) {
  AddSequence("x", 5, 0, 1);  // X1, hold mode
  UserKey(kF9, true, 2000);
  UserButton(platform::MouseButton::kX1, true, 1963);
  PollAfter(16);
  PollAfter(100);
  EXPECT_TRUE(NoneRunning());
  UserButton(platform::MouseButton::kX1, false, 2100);
  PollAfter(16);
  PollAfter(50);
  UserButton(platform::MouseButton::kX1, true, 2000);  // in the halt's own millisecond: after it
  PollAfter(16);
  EXPECT_EQ(TakeCalls(), Strings{"start x"});
  EXPECT_EQ(Logs(), Strings{"SESSION Sequence started (hold): Seq x"});
}

// The poll reads the count of halts before the keys: a halt that comes between its look at a key
// and the start refuses the start, which its stop of every run would otherwise miss.
TEST_F(HaltOrderTest, AHaltBetweenTheKeysLookAndTheStartRefusesTheStart) {
  AddSequence("a", 0);
  const uint32_t halts = KeyState::Halts();
  EmergencyKey();
  SeqPlay::Start("a", halts);
  EXPECT_TRUE(TakeCalls().empty());
  SeqPlay::Start("a", KeyState::Halts());
  EXPECT_EQ(TakeCalls(), Strings{"start a"});
}

// With nothing running the loop looks at the keys only every 250 ms: a trigger let go and pressed
// again between two looks counts as released when the hooks saw it up for 40 ms or more. A hold
// trigger kept down through the emergency key starts again on its next press; a toggle trigger's
// next press stops its run. A shorter gap is a bounce, as when the poll sees it.
TEST_F(HaltOrderTest, ATriggerLetGoAndPressedAgainBetweenTwoLooksGoesByTheHooksTimes) {
  struct Case {
    const char* name;
    uint8_t mode;
    bool halt;
    uint32_t up_ms;
    bool running_after;
  };
  const Case kCases[] = {
      {"hold, halted, up 200 ms", 1, true, 200, true},   {"hold, halted, up 40 ms", 1, true, 40, true},
      {"hold, halted, up 20 ms", 1, true, 20, false},    {"toggle, running, up 100 ms", 0, false, 100, false},
      {"toggle, running, up 20 ms", 0, false, 20, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    AddSequence("t", kA, 0, c.mode);
    UserKey(kA, true);
    PollAfter(16);
    ASSERT_EQ(TakeCalls(), Strings{"start t"});
    if (c.halt) EmergencyKey();
    PollAfter(16);
    const uint32_t released = event_ms_ + 100;
    event_ms_ = released + c.up_ms;
    UserKey(kA, false, released);
    UserKey(kA, true, event_ms_);
    PollAfter(250);
    Settle();
    EXPECT_EQ(!NoneRunning(), c.running_after);

    SeqPlay::StopAll();
    Settle();
    g_seq_library.Reset();
    SeqHotkeys::ResetPoll();
    KeyState::Reset();
    Key(kA, false);
    TakeCalls();
    Logs();
  }
}

// The same for a chord: its key let go and pressed again between two looks, Ctrl held, starts the
// sequence again.
TEST_F(HaltOrderTest, AChordsKeyPressedAgainBetweenTwoLooksStartsItAgain) {
  AddSequence("t", 0);
  SeqHotkeys::SetTriggerChords({CtrlK("t")});
  UserKey(kLeftCtrl, true);
  UserKey(kK, true);
  PollAfter(16);
  EXPECT_EQ(TakeCalls(), Strings{"start t"});
  SeqPlay::StopAll();
  PollAfter(100);
  EXPECT_EQ(TakeCalls(), Strings{"stop t"});
  UserKey(kK, false);
  UserKey(kK, true);
  PollAfter(250);
  EXPECT_EQ(TakeCalls(), Strings{"start t"});
}

// A scheduled minute that began before the emergency key starts nothing when the poll first looks
// at it after the key; a halt in the minute before holds nothing back.
TEST_F(HaltOrderTest, AScheduleWhoseMinuteBeganBeforeTheHaltStartsNothingAfterIt) {
  AddSequence("s", 0);
  EditSequence("s", [](Sequence& s) {
    s.schedule_enabled = true;
    s.schedule_hour = 14;
    s.schedule_minute = 30;
  });
  auto at = [](int day, int hour, int minute, int second) {
    fake::SetLocalTime(platform::LocalTime{2026, 12, day, hour, minute, second, 0, 1}, 0);
  };
  at(14, 14, 29, 0);
  PollAfter(16);
  at(14, 14, 30, 0);
  EmergencyKey();
  PollAfter(16);
  EXPECT_TRUE(TakeCalls().empty());
  PollAfter(16);
  EXPECT_TRUE(TakeCalls().empty()) << "once per minute";

  at(15, 14, 29, 59);
  PollAfter(16);
  EmergencyKey();
  at(15, 14, 30, 0);
  PollAfter(16);
  EXPECT_EQ(TakeCalls(), Strings{"start s"});
}

class RecordKeyTest : public SequenceHotkeyTest {
 protected:
  void TearDown() override {
    SeqRecord::Reset();
    SequenceHotkeyTest::TearDown();
  }
  void InstallRecorder() {
    g_sequence_services.record_active = [this] { return recording; };
    g_sequence_services.record_start = [this](const std::string& id, const SequenceServices::RecordOptions& o) {
      recording = true;
      record_id = id;
      options = o;
    };
    g_sequence_services.record_stop = [this] {
      recording = false;
      return recorded;
    };
    g_sequence_services.record_seq_id = [this] { return record_id; };
  }
  void Press() {
    Phys(kF1, true);
    PollAfter(100);
    Phys(kF1, false);
    PollAfter(16);
  }
  static void Select(const std::string& id) { SeqHotkeys::SetSelectedSequence(id); }
  static std::vector<SeqAction> StepsOf(const std::string& id) { return g_seq_library.FindById(id)->actions; }

  bool recording = false;
  std::string record_id;
  SequenceServices::RecordOptions options;
  std::vector<SeqAction> recorded;
};

TEST_F(RecordKeyTest, WithoutARecorderTheKeyDoesNothing) {
  LiveCfg::seq_record_hotkey = kF1;
  AddSequence("r", 0);
  Select("r");
  Press();
  EXPECT_TRUE(Logs().empty());
  EXPECT_TRUE(Toasts().empty());
  EXPECT_EQ(state_sends, 0);
}

TEST_F(RecordKeyTest, RecordsIntoTheSelectedSequenceAndStoresTheSteps) {
  LiveCfg::seq_record_hotkey = kF1;
  InstallRecorder();
  AddSequence("r", 0);
  EditSequence("r", [](Sequence& s) { s.actions.resize(1); });

  Press();  // nothing selected
  EXPECT_FALSE(recording);
  EXPECT_EQ(state_sends, 1) << "the key fired all the same";

  Select("r");
  Press();
  ASSERT_TRUE(recording);
  EXPECT_EQ(record_id, "r");
  EXPECT_FALSE(options.mouse_moves);
  EXPECT_TRUE(options.clicks && options.keys && options.delays);
  EXPECT_EQ(options.min_delay_ms, 1);
  EXPECT_EQ(Logs(), Strings{"SESSION Recording started (hotkey): r"});
  EXPECT_EQ(Toasts(), (Toastlist{{"Recording started", "info"}}));

  // Nothing recorded: the sequence stays as it was.
  Press();
  EXPECT_FALSE(recording);
  EXPECT_EQ(StepsOf("r").size(), 1u);
  EXPECT_TRUE(Logs().empty());
  EXPECT_EQ(Toasts(), (Toastlist{{"Recording stopped", "success"}}));

  Press();
  recorded.resize(2);
  recorded[0].type = SeqActionType::KeyPress;
  g_seq_undo_history.Clear();
  const size_t undo_before = g_seq_undo_history.UndoDepth();
  Press();
  EXPECT_EQ(StepsOf("r").size(), 2u);
  EXPECT_EQ(StepsOf("r")[0].type, SeqActionType::KeyPress);
  EXPECT_EQ(g_seq_undo_history.UndoDepth(), undo_before + 1);
  EXPECT_EQ(Logs(), (Strings{"SESSION Recording started (hotkey): r",
                             "SESSION Recording stopped (hotkey) \xE2\x80\x94 2 actions"}));
  // The active profile holds the recorded steps too.
  const nlohmann::json stored = Store::instance->CopyCurrentProfile().sequences.ToJson();
  ASSERT_TRUE(stored.is_array());
  EXPECT_EQ(stored.at(0)["actions"].size(), 2u);
  EXPECT_EQ(state_sends, 5);
}

// The recorder itself behind the key, as the program's start-up installs it: what the user does
// between the two presses is stored with one undo snapshot, and the key itself is left out.
TEST_F(RecordKeyTest, TheRecorderStoresWhatHappensBetweenTwoPresses) {
  LiveCfg::seq_record_hotkey = kF1;
  g_sequence_services.record_active = [] { return SeqRecord::active.load(); };
  g_sequence_services.record_start = [](const std::string& id, const SequenceServices::RecordOptions& o) {
    SeqRecord::Start(id, o.mouse_moves, o.clicks, o.keys, o.delays, o.min_delay_ms);
  };
  g_sequence_services.record_stop = &SeqRecord::Stop;
  g_sequence_services.record_seq_id = [] { return SeqRecord::seq_id; };
  AddSequence("r", 0);
  Select("r");

  Press();
  ASSERT_TRUE(SeqRecord::active);
  ASSERT_TRUE(WaitFor([] { return SeqRecord::hooks_ready.load(); }));
  fake::PhysicalKey(kA, true);
  fake::AdvanceNanos(50 * kMs);
  fake::PhysicalKey(kA, false);
  fake::PhysicalKey(kF1, true);  // the key that stops the recording, as the recorder's hook sees it
  fake::PhysicalKey(kF1, false);
  g_seq_undo_history.Clear();
  Press();

  EXPECT_FALSE(SeqRecord::active);
  const std::vector<SeqAction> steps = StepsOf("r");
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].type, SeqActionType::KeyPress);
  EXPECT_EQ(steps[0].vk, kA);
  EXPECT_EQ(g_seq_undo_history.UndoDepth(), 1u);
  EXPECT_EQ(Logs(), (Strings{"SESSION Recording started (hotkey): r",
                             "SESSION Recording stopped (hotkey) \xE2\x80\x94 1 actions"}));
}

}  // namespace
