// The sequence side of the tick: trigger keys, chords, schedules, the global sequence keys, the
// pick keys and the record key.
#include "hotkey_fixture.h"

#include "platform/window.h"

namespace hotkey_test {
namespace {

// Windows virtual-key codes, in which a letter equals its ASCII capital; kF1 + 1 in the tests is
// F2, 0x71.
constexpr uint32_t kCtrl = 17, kShift = 16, kA = 0x41, kK = 0x4B, kP = 0x50, kR = 0x52, kF1 = 0x70;

using Strings = std::vector<std::string>;
using Toastlist = std::vector<Seen>;

// A test sets key states, lets PollAfter move the time on by so many milliseconds and poll, then
// compares what was recorded. TakeCalls, Logs and Toasts hand over what came since their last
// call, so an entry left unread turns up in the next comparison.
class SequenceHotkeyTest : public HotkeyTest {};

TEST_F(SequenceHotkeyTest, ToggleTriggerStartsStopsAndIgnoresBounces) {
  AddSequence("a", kA);
  phys[kA] = true;
  PollAfter(16);
  EXPECT_EQ(TakeCalls(), Strings{"start a"});
  EXPECT_EQ(Logs(), Strings{"SESSION Sequence started by trigger: Seq a"});
  EXPECT_EQ(state_sends, 1);

  // Up for less than 40 ms is a bounce, not a release: the press that follows is the same one,
  // even long after the 80 ms that separate accepted presses.
  PollAfter(100);
  // The first poll sees the key up and the press is seen two polls later, 2 x 16 = 32 ms on, short
  // of the 40 ms a release needs.
  phys[kA] = false;
  PollAfter(16);
  PollAfter(16);
  phys[kA] = true;
  PollAfter(16);
  PollAfter(100);
  EXPECT_TRUE(TakeCalls().empty());

  // A real release, then a press within 80 ms of the last accepted one: ignored.
  phys[kA] = false;
  PollAfter(16);
  PollAfter(40);
  // The key has been up for 40 + 16 = 56 ms when this press is seen, so the release counts, and
  // 320 ms have passed since the accepted start.
  phys[kA] = true;
  PollAfter(16);
  EXPECT_EQ(TakeCalls(), Strings{"stop a"}) << "more than 80 ms since the start: it stops";
  EXPECT_EQ(Logs(), Strings{"SESSION Sequence stopped by trigger: Seq a"});

  phys[kA] = false;
  PollAfter(16);
  PollAfter(40);
  phys[kA] = true;
  PollAfter(16);  // 72 ms after the stop
  EXPECT_TRUE(TakeCalls().empty());
  phys[kA] = false;
  PollAfter(16);
  PollAfter(40);
  phys[kA] = true;
  // 144 ms after the stop but only 72 ms after the ignored press: the 80 ms run from the last
  // accepted press, and an ignored one does not start them anew.
  PollAfter(16);
  EXPECT_EQ(TakeCalls(), Strings{"start a"});
  EXPECT_EQ(state_sends, 3);
}

TEST_F(SequenceHotkeyTest, HoldTriggerRunsWhileHeldAndStops40msAfterRelease) {
  // The fourth argument is the trigger mode; 1 makes the sequence run while the key is held.
  AddSequence("h", kA, 0, 1);
  phys[kA] = true;
  PollAfter(16);
  EXPECT_EQ(TakeCalls(), Strings{"start h"});
  EXPECT_EQ(Logs(), Strings{"SESSION Sequence started (hold): Seq h"});

  // Released and pressed again within 40 ms: it keeps running, nothing restarts.
  phys[kA] = false;
  PollAfter(16);
  // The new press is seen 20 + 16 = 36 ms after the poll that found the key up.
  PollAfter(20);
  phys[kA] = true;
  PollAfter(16);
  EXPECT_TRUE(TakeCalls().empty());

  phys[kA] = false;
  PollAfter(16);
  // The 40 ms run from the poll that first saw the key up: at 39 the sequence still runs, at
  // exactly 40 it stops.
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
  phys[kA] = true;
  PollAfter(16);
  PollAfter(16);
  EXPECT_TRUE(TakeCalls().empty());
  // Shift joins a key that is already held, and that is enough: the key need not be pressed again.
  phys[kShift] = true;
  PollAfter(16);
  EXPECT_EQ(TakeCalls(), Strings{"start m"});
}

TEST_F(SequenceHotkeyTest, SharedBindingStartsTheFirstAndWarnsOnce) {
  AddSequence("one", kA, kShift);
  AddSequence("two", kA, kShift, 1);
  // It has no modifier of its own, and the held Shift does not keep it from starting. The first
  // two clash because key and modifier match; their different trigger modes make no difference.
  AddSequence("other", kA);  // another combination on the same key
  phys[kShift] = phys[kA] = true;
  for (int i = 0; i < 5; ++i) PollAfter(16);
  EXPECT_EQ(TakeCalls(), (Strings{"start one", "start other"}));
  EXPECT_EQ(Toasts(), (Toastlist{{"Multiple sequences share this hotkey. Only one started. Check for duplicate bindings.",
                                  "warning"}}));
}

TEST_F(SequenceHotkeyTest, AJustBoundKeyMustBeReleasedOnceAndDisabledSequencesNeverStart) {
  AddSequence("new", kA);
  AddSequence("off", kK, 0, 0, false);
  {
    std::lock_guard lock(Hotkeys::await_release_mutex);
    // An id in this set cannot start from its key until the key has been seen released, so the
    // press that made the binding does not also run the sequence.
    Hotkeys::await_release.insert("new");
  }
  phys[kA] = phys[kK] = true;
  for (int i = 0; i < 5; ++i) PollAfter(16);
  EXPECT_TRUE(TakeCalls().empty());

  // Enabled while its key is held: it waits for the next press, like the just-bound key.
  EditSequence("off", [](Sequence& s) { s.enabled = true; });
  PollAfter(16);
  EXPECT_TRUE(TakeCalls().empty());

  phys[kA] = phys[kK] = false;
  PollAfter(16);
  // Up for 50 ms, past the 40 ms of a release, so the id leaves the set and the next press counts
  // for both sequences.
  PollAfter(50);
  EXPECT_TRUE(Hotkeys::await_release.empty());
  phys[kA] = phys[kK] = true;
  PollAfter(16);
  EXPECT_EQ(TakeCalls(), (Strings{"start new", "start off"}));
}

TEST_F(SequenceHotkeyTest, ChordStartsOnTheWholeCombinationOnceAndAfter80ms) {
  {
    std::lock_guard lock(Hotkeys::chords_mutex);
    Hotkeys::TriggerChord chord;
    chord.ctrl = true;
    chord.vk = kK;
    chord.seq_id = "c";
    Hotkeys::trigger_chords = {Hotkeys::TriggerChord{}, chord};  // an empty entry is passed over
  }
  Key(kK, true);
  PollAfter(16);
  EXPECT_TRUE(TakeCalls().empty()) << "Ctrl is not down";
  Key(kCtrl, true);
  PollAfter(16);
  PollAfter(16);
  EXPECT_EQ(TakeCalls(), Strings{"start c"});
  // Chord state is kept under the entry's position in the list, so the empty entry at 0 still
  // takes a number and this chord is 1.
  EXPECT_TRUE(Hotkeys::trigger_state.contains("chord_1"));
  EXPECT_EQ(state_sends, 1);

  // Ctrl stays down and only K moves. The start fell on the first poll with Ctrl down, so the next
  // press is seen 3 x 16 = 48 ms after it and is ignored. The last one, 48 + 16 + 50 = 114 ms
  // after it, is accepted and starts the sequence again rather than stopping it.
  Key(kK, false);
  PollAfter(16);
  Key(kK, true);
  PollAfter(16);  // 32 ms after the start
  EXPECT_TRUE(TakeCalls().empty());
  Key(kK, false);
  PollAfter(16);
  Key(kK, true);
  PollAfter(50);
  EXPECT_EQ(TakeCalls(), Strings{"start c"});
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
  // If it still counted as running, that alone could explain the silence below; cleared, the
  // silence shows that the minute already served is remembered.
  running.clear();  // it finished
  at(14, 14, 30, 40);
  PollAfter(16);
  at(14, 14, 31, 0);
  PollAfter(16);
  EXPECT_TRUE(TakeCalls().empty());

  at(15, 14, 30, 0);
  running.insert("s");  // still running from before: not started again
  PollAfter(16);
  EXPECT_TRUE(TakeCalls().empty());

  EditSequence("s", [](Sequence& s) { s.enabled = false; });
  running.clear();
  // A new day with nothing running, so only the disabled flag can hold the start back.
  at(16, 14, 30, 0);
  PollAfter(16);
  EXPECT_TRUE(TakeCalls().empty());
}

TEST_F(SequenceHotkeyTest, GlobalKeysNeedAnEnabledSequence) {
  LiveCfg::seq_play_all_hotkey = kF1;
  LiveCfg::seq_stop_all_hotkey = kF1 + 1;
  AddSequence("x", 0, 0, 0, false);
  phys[kF1] = phys[kF1 + 1] = true;
  PollAfter(16);
  EXPECT_TRUE(TakeCalls().empty());
  EXPECT_TRUE(Logs().empty());

  AddSequence("y", 0);
  AddSequence("z", 0);
  // Both keys were held while the sequences were added, so they are let go first to make the next
  // press a new one.
  phys[kF1] = phys[kF1 + 1] = false;
  PollAfter(16);
  phys[kF1] = true;
  PollAfter(100);
  PollAfter(100);  // held: once
  EXPECT_EQ(TakeCalls(), (Strings{"start y", "start z"}));
  EXPECT_EQ(Logs(), Strings{"SESSION Play all sequences (hotkey)"});
  phys[kF1 + 1] = true;
  PollAfter(16);
  EXPECT_EQ(TakeCalls(), Strings{"stop all"});
  EXPECT_EQ(Logs(), Strings{"SESSION Stop all sequences (hotkey)"});
  // One send for each key press that acted, though play all started two sequences.
  EXPECT_EQ(state_sends, 2);
}

TEST_F(SequenceHotkeyTest, RunSelectedStartsAndStopsItsTarget) {
  LiveCfg::seq_run_selected_hotkey = kR;
  LiveCfg::seq_minimize_on_run = true;
  ASSERT_TRUE(platform::InitUi());
  const platform::WindowId window = platform::CreateMainWindow(platform::MainWindowOptions{});
  HotkeyHooks::main_window = [&] { return window; };
  AddSequence("off", 0, 0, 0, false);
  AddSequence("first", 0);
  AddSequence("second", 0);
  // One full press. Its 100 ms down and 16 ms up put successive presses 116 ms apart, clear of the
  // 80 ms limit.
  auto press = [&] {
    phys[kR] = true;
    PollAfter(100);
    phys[kR] = false;
    PollAfter(16);
  };

  press();  // nothing selected: the first enabled one
  EXPECT_EQ(TakeCalls(), Strings{"start first"});
  EXPECT_EQ(Logs(), Strings{"SESSION Sequence started (run-selected hotkey)"});
  EXPECT_TRUE(fake::GetFakeWindow(window)->state.minimized);
  press();
  EXPECT_EQ(TakeCalls(), Strings{"stop first"});
  EXPECT_EQ(Logs(), Strings{"SESSION Sequence stopped (run-selected hotkey)"});

  {
    std::lock_guard lock(Hotkeys::selected_seq_mutex);
    Hotkeys::selected_seq = "second";
  }
  press();
  EXPECT_EQ(TakeCalls(), Strings{"start second"});
  // Empties the log, so the last comparison sees only what the trigger writes.
  Logs();

  // A key that an enabled sequence triggers on belongs to that trigger.
  EditSequence("first", [](Sequence& s) { s.trigger_key = kR; });
  // With nothing running, run-selected would start "second", the selected one; seeing "start
  // first" alone shows that it stood back.
  running.clear();
  press();
  EXPECT_EQ(TakeCalls(), Strings{"start first"}) << "the trigger's own start, not run-selected";
  EXPECT_EQ(Logs(), Strings{"SESSION Sequence started by trigger: Seq first"});
}

TEST_F(SequenceHotkeyTest, PauseKeyLogsWhatTheRunsDid) {
  LiveCfg::seq_pause_hotkey = kP;
  AddSequence("a", 0);
  bool resume = true;
  // The hook's answer picks the log line: true is logged as resumed, false as paused. It captures
  // resume by reference, so the assignment further down changes the second answer.
  HotkeyHooks::seq_toggle_pause_all = [&] { return resume; };
  phys[kP] = true;
  PollAfter(16);
  phys[kP] = false;
  PollAfter(100);
  resume = false;
  phys[kP] = true;
  PollAfter(16);
  EXPECT_EQ(Logs(), (Strings{"SESSION Sequences resumed (hotkey)", "SESSION Sequences paused (hotkey)"}));
  EXPECT_EQ(state_sends, 2);
}

TEST_F(SequenceHotkeyTest, PickKeysNeedCtrlAndPostOncePerPress) {
  LiveCfg::color_pick_color_hotkey = kF1;
  LiveCfg::color_pick_pos_hotkey = kF1 + 1;
  fake::SetCursor(640, 360);
  // The pixel carries red in its lowest byte, so 0x0000FF goes out as r 255 and hex #FF0000.
  HotkeyHooks::read_pixel = [](int32_t x, int32_t y) -> uint32_t { return x == 640 && y == 360 ? 0x0000FF : 0; };

  Key(kF1, true);
  PollAfter(16);
  EXPECT_TRUE(posted.empty()) << "without Ctrl";
  Key(kCtrl, true);
  PollAfter(16);
  PollAfter(100);  // held
  ASSERT_EQ(posted.size(), 1u) << "no enabled sequence is needed";
  EXPECT_EQ(posted[0], R"({"type":"pickColorCommit","x":640,"y":360,"hex":"#FF0000","r":255,"g":0,"b":0})");

  // F1 and Ctrl are still down, yet only the second key's message is added.
  Key(kF1 + 1, true);
  HotkeyHooks::read_pixel = {};  // a screen that cannot be read: black
  PollAfter(16);
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[1], R"({"type":"pickPosCommit","x":640,"y":360,"hex":"#000000","r":0,"g":0,"b":0})");
  EXPECT_EQ(state_sends, 0);
}

// Plays the recorder through hooks that read and write the members below. The hooks capture this,
// so they must not be called once the test object is gone.
class RecordKeyTest : public SequenceHotkeyTest {
 protected:
  // Called by the test itself and not from SetUp, since one test needs the key with no recorder
  // behind it.
  void InstallRecorder() {
    HotkeyHooks::record_active = [this] { return recording; };
    HotkeyHooks::record_start = [this](const std::string& id, const HotkeyHooks::RecordOptions& o) {
      recording = true;
      record_id = id;
      options = o;
    };
    HotkeyHooks::record_stop = [this] {
      recording = false;
      return recorded;
    };
    HotkeyHooks::record_seq_id = [this] { return record_id; };
  }
  void Press() {
    phys[kF1] = true;
    PollAfter(100);
    phys[kF1] = false;
    PollAfter(16);
  }
  static void Select(const std::string& id) {
    std::lock_guard lock(Hotkeys::selected_seq_mutex);
    Hotkeys::selected_seq = id;
  }
  // The id must be in the library, because the lookup's result is dereferenced directly.
  static std::vector<SeqAction> StepsOf(const std::string& id) { return g_seq_library.FindById(id)->actions; }

  bool recording = false;
  std::string record_id;
  HotkeyHooks::RecordOptions options;
  std::vector<SeqAction> recorded;
};

TEST_F(RecordKeyTest, WithoutARecorderTheKeyDoesNothing) {
  LiveCfg::seq_record_hotkey = kF1;
  AddSequence("r", 0);
  Select("r");
  Press();
  EXPECT_TRUE(Logs().empty());
  EXPECT_TRUE(Toasts().empty());
  // Even the state is not sent, unlike a press with a recorder but no selection.
  EXPECT_EQ(state_sends, 0);
}

TEST_F(RecordKeyTest, RecordsIntoTheSelectedSequenceAndStoresTheSteps) {
  LiveCfg::seq_record_hotkey = kF1;
  InstallRecorder();
  AddSequence("r", 0);
  // One step to begin with, so an empty recording that overwrote the sequence would show as 0
  // steps.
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
  // Set while the recording runs: record_stop hands this list back on the next press.
  recorded.resize(2);
  recorded[0].type = SeqActionType::KeyPress;
  g_seq_undo_history.Clear();
  // Taken after the start press, so the one entry added below comes from storing the steps.
  const size_t undo_before = g_seq_undo_history.UndoDepth();
  Press();
  EXPECT_EQ(StepsOf("r").size(), 2u);
  EXPECT_EQ(StepsOf("r")[0].type, SeqActionType::KeyPress);
  EXPECT_EQ(g_seq_undo_history.UndoDepth(), undo_before + 1);
  EXPECT_EQ(Logs(), (Strings{"SESSION Recording started (hotkey): r",
                             "SESSION Recording stopped (hotkey) \xE2\x80\x94 2 actions"}));
  // The active profile holds the recorded steps too.
  const nlohmann::json stored = Store::instance->CopyCurrentProfile().sequences;
  ASSERT_TRUE(stored.is_array());
  EXPECT_EQ(stored.at(0)["actions"].size(), 2u);
  // Five presses, five sends: one with nothing selected, then start, stop, start, stop.
  EXPECT_EQ(state_sends, 5);
}

}  // namespace
}  // namespace hotkey_test
