// The page's commands on the sequence list and on the order of steps.
#include <functional>
#include <string>
#include <vector>

#include "seq_command_fixture.h"
#include "sequence/sequence_hotkeys.h"

namespace {

using namespace testing_support;

// Sends list and step commands and compares three places that have to agree: the library, the
// active profile's copy of it and the undo history. Steps are identified by their delay, so the
// order after a command reads as a plain list of numbers.
class SeqListCommandsTest : public SeqCommandTest {
 protected:
  // Three steps told apart by their delay.
  static Sequence ThreeSteps(const std::string& id) {
    std::vector<SeqAction> steps;
    for (int32_t ms : {10, 20, 30}) {
      SeqAction delay = Step(SeqActionType::Delay);
      delay.delay_ms = ms;
      steps.push_back(delay);
    }
    return MakeSequence(id, steps);
  }
  // The order of steps as their delays; an untouched ThreeSteps sequence gives 10, 20, 30.
  static std::vector<int32_t> Delays(const std::string& id) {
    std::vector<int32_t> out;
    for (const SeqAction& a : Stored(id).actions) out.push_back(a.delay_ms);
    return out;
  }
  // The sequences the active profile holds, as the Store has them.
  static nlohmann::json ProfileSeqs() { return Store::instance->CopyCurrentProfile().sequences.ToJson(); }
};

TEST_F(SeqListCommandsTest, CreateNamesTheSequenceAndLogsItsId) {
  Send(R"({"action":"seqCreate"})");
  Send(R"({"action":"seqCreate","name":"My Macro"})");
  const std::vector<Sequence> all = g_seq_library.CopyAll();
  ASSERT_EQ(all.size(), 2u);
  // The first message has no name, so the sequence gets a default one with a number.
  EXPECT_EQ(all[0].name, "Sequence 1");
  EXPECT_EQ(all[1].name, "My Macro");
  EXPECT_NE(all[0].id, all[1].id);
  EXPECT_TRUE(LogHas("Sequence created: " + all[1].id));
  // The log line holds the id, not the name the user typed.
  EXPECT_FALSE(LogHas("My Macro"));
  // Each change is undoable, mirrored into the active profile and told to the engine and page.
  EXPECT_EQ(g_seq_undo_history.UndoDepth(), 2u);
  EXPECT_EQ(ProfileSeqs(), g_seq_library.ToJson());
  EXPECT_EQ(pushes(), 2);
  EXPECT_TRUE(PostedOfType("state").empty());
}

// Runs each edit on a fresh copy of the same sequence and compares the whole sequence afterwards,
// so a command that also touches a field it should leave alone fails too.
TEST_F(SeqListCommandsTest, EditsOfOneSequence) {
  struct Case {
    std::string message;                    // "id" is added
    std::function<void(Sequence&)> expect;  // applied to the sequence as it was
  };
  // 70 characters, six more than the 64 that are kept of a trigger key's name.
  const std::string long_name(70, 'k');
  // Values arrive as text. Loop mode 9 is stored as it is, 258 comes out as 2 (258 - 256), and a
  // count of -1 becomes 0xFFFFFFFF. "7x" is read as 7, while "abc" leaves the loop mode at 1. The
  // activation mode is held to 0 or 1, so 2 gives 1 and -3 gives 0, and unreadable text gives 0. A
  // negative runtime becomes 0, but "soon" keeps the 30 seconds. An empty flag keeps its value;
  // other text than "true" switches it off.
  const std::vector<Case> cases = {
      {R"("action":"seqRename","name":"Farm")", [](Sequence& s) { s.name = "Farm"; }},
      {R"("action":"seqRename")", [](Sequence& s) { s.name = ""; }},
      {R"("action":"seqSetLoop","mode":"9","count":"0")",
       [](Sequence& s) {
         s.loop_mode = 9;
         s.repeat_count = 0;
       }},
      {R"("action":"seqSetLoop","mode":"258","count":"-1")",
       [](Sequence& s) {
         s.loop_mode = 2;
         s.repeat_count = 0xFFFFFFFFu;
       }},
      {R"("action":"seqSetLoop","mode":"abc","count":"7x")", [](Sequence& s) { s.repeat_count = 7; }},
      {R"("action":"seqSetActivationMode","mode":"2")", [](Sequence& s) { s.activation_mode = 1; }},
      {R"("action":"seqSetActivationMode","mode":"abc")", [](Sequence& s) { s.activation_mode = 0; }},
      {R"("action":"seqSetActivationMode","mode":"-3")", [](Sequence& s) { s.activation_mode = 0; }},
      {R"("action":"seqSetEnabled","value":"true")", [](Sequence& s) { s.enabled = true; }},
      {R"("action":"seqSetEnabled","value":"TRUE")", [](Sequence& s) { s.enabled = false; }},
      {R"("action":"seqSetEnabled")", [](Sequence& s) { s.enabled = false; }},
      {R"("action":"seqSetSettings","max_runtime_sec":"-5")", [](Sequence& s) { s.max_runtime_sec = 0; }},
      {R"("action":"seqSetSettings","max_runtime_sec":"90","warn_destructive":"true")",
       [](Sequence& s) {
         s.max_runtime_sec = 90;
         s.warn_destructive = true;
       }},
      {R"("action":"seqSetSettings","max_runtime_sec":"soon","warn_destructive":"")", [](Sequence&) {}},
      {R"("action":"seqSetSettings","warn_destructive":"yes")", [](Sequence& s) { s.warn_destructive = false; }},
      {R"("action":"seqSetTrigger","vk":"112","vk_name":"F1")",
       [](Sequence& s) {
         s.trigger_key = 112;
         s.trigger_key_name = "F1";
       }},
      {R"("action":"seqSetTrigger","vk":"none")", [](Sequence& s) { s.trigger_key_name = ""; }},
      {R"("action":"seqSetTrigger","vk":"0","vk_name":")" + long_name + "\"",
       [&](Sequence& s) {
         s.trigger_key = 0;
         s.trigger_key_name = long_name.substr(0, 64);
       }},
      // A two-byte character across the limit is left out whole.
      {R"("action":"seqSetTrigger","vk":"65","vk_name":")" + std::string(63, 'k') + "\u00e9x\"",
       [](Sequence& s) { s.trigger_key_name = std::string(63, 'k'); }},
  };
  for (const Case& c : cases) {
    g_seq_library.Reset();
    g_seq_undo_history.Clear();
    pushes() = 0;
    // The starting values are chosen so that an edit shows: the flags are on and the numbers are
    // not 0, and a case that expects no change would notice a field falling back to 0 or false.
    Sequence before = MakeSequence("s1", {Step(SeqActionType::Delay)});
    before.loop_mode = 1;
    before.repeat_count = 3;
    before.activation_mode = 1;
    before.enabled = true;
    before.warn_destructive = true;
    before.max_runtime_sec = 30;
    before.trigger_key = 65;
    before.trigger_key_name = "A";
    AddSequence(before);
    // Taken before the command, as this is the state that its undo step has to bring back.
    const nlohmann::json snapshot = g_seq_library.ToJson();

    Send(std::string(R"({"id":"s1",)") + c.message + "}");

    // The expectation starts from the sequence as it was, and the case changes only the fields it
    // names.
    Sequence expected = before;
    c.expect(expected);
    EXPECT_EQ(Stored("s1").ToJson(), expected.ToJson()) << c.message;
    // Holds for the case that changes nothing as well: the command still leaves an undo step and
    // asks for one push.
    EXPECT_EQ(UndoneJson(), snapshot) << c.message;
    EXPECT_EQ(ProfileSeqs(), g_seq_library.ToJson()) << c.message;
    EXPECT_EQ(pushes(), 1) << c.message;
  }
}

TEST_F(SeqListCommandsTest, AnIdOutsideTheLibraryChangesNothing) {
  AddSequence(ThreeSteps("s1"));
  const nlohmann::json before = g_seq_library.ToJson();
  // Each of these looks the sequence up before it does anything else that can be seen: no undo
  // step, no push, no message and no toast. The "idx" and "dir" values would be valid for s1, so
  // only the id can be the reason.
  for (const char* message : {
           R"({"action":"seqRename","id":"nope","name":"x"})",
           R"({"action":"seqSetTrigger","id":"nope","vk":"65"})",
           R"({"action":"seqSetSettings","id":"nope","auto_scale":"true"})",
           R"({"action":"seqSetLoop","id":"nope","mode":"2"})",
           R"({"action":"seqSetActivationMode","id":"nope","mode":"1"})",
           R"({"action":"seqSetEnabled","id":"nope","value":"false"})",
           R"({"action":"seqDuplicateAction","id":"nope","idx":"0"})",
           R"({"action":"seqDeleteAction","id":"nope","idx":"0"})",
           R"({"action":"seqMoveAction","id":"nope","idx":"0","dir":"1"})",
       }) {
    Send(message);
    EXPECT_EQ(g_seq_library.ToJson(), before) << message;
    EXPECT_EQ(g_seq_undo_history.UndoDepth(), 0u) << message;
  }
  EXPECT_EQ(pushes(), 0);
  EXPECT_TRUE(posted().empty());
  EXPECT_EQ(g_toast_manager.Size(), 0u);

  // Delete and duplicate keep their snapshot even then, and still tell the engine and page.
  Send(R"({"action":"seqDelete","id":"nope"})");
  Send(R"({"action":"seqDuplicate","id":"nope"})");
  EXPECT_EQ(g_seq_library.ToJson(), before);
  // One step for each of the two commands, since the loop above left the depth at 0.
  EXPECT_EQ(g_seq_undo_history.UndoDepth(), 2u);
  EXPECT_EQ(pushes(), 2);
}

TEST_F(SeqListCommandsTest, DuplicateAppendsACopyWithoutTrigger) {
  Sequence s = ThreeSteps("s1");
  s.name = "Farm";
  s.trigger_key = 70;
  s.trigger_key_name = "F";
  AddSequence(s);
  AddSequence(ThreeSteps("s2"));
  Send(R"({"action":"seqDuplicate","id":"s1"})");
  const std::vector<Sequence> all = g_seq_library.CopyAll();
  ASSERT_EQ(all.size(), 3u);
  // The copy goes to the end of the list, after s2, and not next to its source. It keeps the steps
  // but has its trigger key set to 0, so the source's hotkey does not start both.
  EXPECT_EQ(all[2].name, "Farm (copy)");
  EXPECT_EQ(all[2].trigger_key, 0u);
  EXPECT_NE(all[2].id, "s1");
  EXPECT_EQ(all[2].actions.size(), 3u);
  EXPECT_EQ(ProfileSeqs().size(), 3u);
}

TEST_F(SeqListCommandsTest, DeleteStopsTheRunBeforeRemoving) {
  SeqAction delay = Step(SeqActionType::Delay);
  delay.delay_ms = 5;
  Sequence endless = MakeSequence("loop", {delay});
  // With this loop mode the run goes on until it is stopped, so it cannot end by itself before the
  // delete arrives.
  endless.loop_mode = 2;
  AddSequence(endless);
  AddSequence(ThreeSteps("keep"));
  SeqPlay::Start("loop");
  // Held by the test so that the run's flags can still be read after the delete, when FindRun may
  // no longer find it.
  const SeqPlay::PbRef run = SeqPlay::FindRun("loop");
  ASSERT_NE(run, nullptr);

  Send(R"({"action":"seqDelete","id":"loop"})");
  // Tells a stop asked for by the command from a run that simply came to its end.
  EXPECT_EQ(run->stopped_by_request.load(), 1);
  EXPECT_FALSE(SeqPlay::IsRunning("loop"));
  EXPECT_FALSE(g_seq_library.FindById("loop").has_value());
  EXPECT_TRUE(g_seq_library.FindById("keep").has_value());
  EXPECT_EQ(ProfileSeqs().size(), 1u);
  EXPECT_EQ(g_seq_undo_history.UndoDepth(), 1u);
  // The stop is only a request and the run ends on its own time, so the test waits in real time
  // for it to finish.
  EXPECT_TRUE(WaitFor([&] { return run->finished.load() != 0; }));
}

TEST_F(SeqListCommandsTest, AutoScaleRecordsTheScreenOnlyWhenNeeded) {
  // The four numbers are left, top, right and bottom. The primary monitor DP-2 is therefore 3840 -
  // 1280 = 2560 wide and 1440 - 0 = 1440 high, the size expected below.
  platform::fake::SetMonitors({{"DP-1", 0, 0, 1280, 1024, false}, {"DP-2", 1280, 0, 3840, 1440, true}});
  struct Case {
    const char* name;
    bool auto_scale_before;
    int32_t base_w, base_h;
    const char* fields;
    bool recorded;
    bool auto_scale_after;
  };
  // Turning auto scale on records the screen only if it was off and the base lacks a width or a
  // height: 800 by 0 is replaced, 800 by 600 is kept. One that is already on stays without a base.
  // A reset records in any case and leaves auto scale off, but only the text "true" asks for it;
  // "1" does not.
  const Case cases[] = {
      {"turned on without a base", false, 0, 0, R"("auto_scale":"true")", true, true},
      {"turned on with only a width", false, 800, 0, R"("auto_scale":"true")", true, true},
      {"turned on with a base", false, 800, 600, R"("auto_scale":"true")", false, true},
      {"already on without a base", true, 0, 0, R"("auto_scale":"true")", false, true},
      {"turned off", true, 0, 0, R"("auto_scale":"false")", false, false},
      {"empty keeps it", true, 800, 600, R"("auto_scale":"")", false, true},
      {"reset asked", false, 800, 600, R"("reset_base_res":"true")", true, false},
      {"reset not asked", false, 800, 600, R"("reset_base_res":"1")", false, false},
  };
  for (const Case& c : cases) {
    g_seq_library.Reset();
    Sequence s = ThreeSteps("s1");
    s.auto_scale = c.auto_scale_before;
    s.base_res_width = c.base_w;
    s.base_res_height = c.base_h;
    // One monitor and scheme 0 differ from what a recording stores here, 2 and 2, so the checks
    // can tell a recorded base from a kept one.
    s.base_res_monitors = 1;
    s.base_scheme = 0;
    AddSequence(s);
    Send(std::string(R"({"action":"seqSetSettings","id":"s1",)") + c.fields + "}");
    const Sequence after = Stored("s1");
    EXPECT_EQ(after.auto_scale, c.auto_scale_after) << c.name;
    if (c.recorded) {
      // The primary monitor, wherever it is in the list, and every monitor counted.
      EXPECT_EQ(after.base_res_width, 2560) << c.name;
      EXPECT_EQ(after.base_res_height, 1440) << c.name;
      EXPECT_EQ(after.base_res_monitors, 2) << c.name;
      EXPECT_EQ(after.base_scheme, 2) << c.name;
    } else {
      EXPECT_EQ(after.base_res_width, c.base_w) << c.name;
      EXPECT_EQ(after.base_res_height, c.base_h) << c.name;
      EXPECT_EQ(after.base_scheme, 0) << c.name;
    }
  }

  // Without a screen nothing is recorded, but the switch still turns on.
  platform::fake::SetMonitors({}, platform::kErrNoDisplay);
  g_seq_library.Reset();
  AddSequence(ThreeSteps("s1"));
  Send(R"({"action":"seqSetSettings","id":"s1","auto_scale":"true"})");
  EXPECT_TRUE(Stored("s1").auto_scale);
  EXPECT_EQ(Stored("s1").base_res_width, 0);
  EXPECT_EQ(Stored("s1").base_scheme, 0);
}

TEST_F(SeqListCommandsTest, TriggerClashWarnsOnceAboutTheFirstEnabledSequence) {
  // The order of the calls below is the order in the library, and the warning names the first
  // match in it.
  const auto add = [](const std::string& id, uint32_t key, uint32_t modifier, bool enabled) {
    Sequence s = ThreeSteps(id);
    s.trigger_key = key;
    s.trigger_modifier = modifier;
    s.enabled = enabled;
    AddSequence(s);
  };
  // "off" comes first but is disabled, and "shift" has the same key with another modifier, so
  // neither counts as a clash. "first" is the earliest real match for key 66, and "second" would
  // match too but is not named.
  add("off", 66, 0, false);
  add("shift", 66, 1, true);
  add("first", 66, 0, true);
  add("second", 66, 0, true);
  add("target", 0, 0, true);
  // The part of the toast after the sequence's name. It starts with the quote that closes the
  // name.
  const std::string clash = "\" already uses this hotkey. Both will start together. / warning";
  struct Case {
    const char* vk;
    std::vector<std::string> toasts;
  };
  const Case cases[] = {
      {"66", {"\"Name of first" + clash}},
      {"67", {}},
      {"0", {}},
  };
  for (const Case& c : cases) {
    Send(std::string(R"({"action":"seqSetTrigger","id":"target","vk_name":"B","vk":")") + c.vk + "\"}");
    EXPECT_EQ(ToastTexts(), c.toasts) << c.vk;
  }
  // A sequence does not clash with itself.
  Send(R"({"action":"seqSetTrigger","id":"first","vk":"66"})");
  EXPECT_EQ(ToastTexts(), (std::vector<std::string>{"\"Name of second" + clash}));
  // The two sequences whose trigger was just set wait for the key to be released, so the press
  // that chose the hotkey does not start them. "second" was only named in a warning and does not
  // wait.
  EXPECT_TRUE(SeqHotkeys::AwaitingRelease("target"));
  EXPECT_TRUE(SeqHotkeys::AwaitingRelease("first"));
  EXPECT_FALSE(SeqHotkeys::AwaitingRelease("second"));
}

TEST_F(SeqListCommandsTest, StepOrderCommands) {
  struct Case {
    const char* fields;
    std::vector<int32_t> delays;  // the steps afterwards
    bool snapshot;
  };
  // A duplicate lands right behind its source. A move swaps the step with the one "dir" places
  // away: index 0 with dir 2 turns 10, 20, 30 into 30, 20, 10, where shifting would give 20, 30,
  // 10. A dir of 0, or one that is not a number, swaps the step with itself, and the command still
  // runs to its end with an undo step and a state message.
  const Case cases[] = {
      {R"("action":"seqDuplicateAction","idx":"1")", {10, 20, 20, 30}, true},
      {R"("action":"seqDuplicateAction","idx":"2")", {10, 20, 30, 30}, true},
      {R"("action":"seqDeleteAction","idx":"0")", {20, 30}, true},
      {R"("action":"seqDeleteAction","idx":"2")", {10, 20}, true},
      {R"("action":"seqMoveAction","idx":"1","dir":"1")", {10, 30, 20}, true},
      {R"("action":"seqMoveAction","idx":"1","dir":"-1")", {20, 10, 30}, true},
      {R"("action":"seqMoveAction","idx":"0","dir":"2")", {30, 20, 10}, true},
      {R"("action":"seqMoveAction","idx":"1","dir":"0")", {10, 20, 30}, true},
      {R"("action":"seqMoveAction","idx":"1","dir":"up")", {10, 20, 30}, true},
  };
  for (const Case& c : cases) {
    g_seq_library.Reset();
    g_seq_undo_history.Clear();
    StateMessage::ResetForTesting();  // no throttle between cases
    posted().clear();
    pushes() = 0;
    AddSequence(ThreeSteps("s1"));
    const nlohmann::json snapshot = g_seq_library.ToJson();
    Send(std::string(R"({"id":"s1",)") + c.fields + "}");
    EXPECT_EQ(Delays("s1"), c.delays) << c.fields;
    EXPECT_EQ(UndoneJson(), snapshot) << c.fields;
    EXPECT_EQ(ProfileSeqs(), g_seq_library.ToJson()) << c.fields;
    // The page sees the steps at once; the engine is not bothered.
    EXPECT_EQ(PostedOfType("state").size(), 1u) << c.fields;
    // Unlike the edits of a sequence, which ask for a push, step commands post the state message
    // directly.
    EXPECT_EQ(pushes(), 0) << c.fields;
  }
}

TEST_F(SeqListCommandsTest, StepCommandsOutsideTheListDoNothingButAMoveOffAnEndIsStored) {
  AddSequence(ThreeSteps("s1"));
  // With three steps the valid indexes are 0 to 2. A missing or unreadable index is not taken as
  // 0, and 4294967296, which is 2 to the power of 32 and would wrap to 0 in 32 bits, does not
  // reach the first step either.
  for (const char* fields : {
           R"("action":"seqDuplicateAction","idx":"3")",
           R"("action":"seqDuplicateAction","idx":"-1")",
           R"("action":"seqDeleteAction","idx":"x")",
           R"("action":"seqDeleteAction")",
           R"("action":"seqMoveAction","idx":"3","dir":"-1")",
           R"("action":"seqMoveAction","dir":"1")",
           R"("action":"seqDeleteAction","idx":"4294967296")",
       }) {
    Send(std::string(R"({"id":"s1",)") + fields + "}");
    EXPECT_EQ(Delays("s1"), (std::vector<int32_t>{10, 20, 30})) << fields;
    EXPECT_TRUE(posted().empty()) << fields;
  }
  // Read after the refused commands, so the later comparison covers only the two moves below.
  const uint64_t version = g_seq_library.Version();
  // Here the index is valid but the destination is not: 0 - 1 = -1 and 2 + 1 = 3 both lie outside
  // the list. The order stays, yet the page still gets its state message.
  for (const char* fields :
       {R"("action":"seqMoveAction","idx":"0","dir":"-1")", R"("action":"seqMoveAction","idx":"2","dir":"1")"}) {
    StateMessage::ResetForTesting();  // no throttle between cases
    posted().clear();
    Send(std::string(R"({"id":"s1",)") + fields + "}");
    EXPECT_EQ(Delays("s1"), (std::vector<int32_t>{10, 20, 30})) << fields;
    EXPECT_EQ(PostedOfType("state").size(), 1u) << fields;
  }
  EXPECT_GT(g_seq_library.Version(), version);  // stored back all the same
  // Covers the whole test: neither the refused commands nor the two moves off an end leave an undo
  // step.
  EXPECT_EQ(g_seq_undo_history.UndoDepth(), 0u);
}

}  // namespace
