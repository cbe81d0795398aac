// The page's commands that add and change single steps.
#include "ui/step_edit_commands.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "seq_command_fixture.h"

namespace {

using namespace testing_support;
using T = SeqActionType;

// Helpers that build one-step messages for the sequence "seq" and read the result back from the
// library. Numbers travel as texts, as the page sends them, so the commands' own conversion is
// what gets tested.
class StepEditCommandsTest : public SeqCommandTest {
 protected:
  // The library holds one sequence "seq" with the given steps.
  static void Fresh(std::vector<SeqAction> steps) {
    // Resetting first leaves "seq" as the only sequence, so repeated calls within one test do not
    // pile up.
    g_seq_library.Reset();
    AddSequence(MakeSequence("seq", std::move(steps)));
  }
  static void Edit(size_t idx, const nlohmann::json& fields) {
    nlohmann::json message = fields;
    // The envelope keys are set after the copy, so they win over a field of the same name.
    message["action"] = "seqEditAction";
    message["id"] = "seq";
    message["idx"] = std::to_string(idx);
    Send(message.dump());
  }
  static void Add(const nlohmann::json& fields) {
    nlohmann::json message = fields;
    message["action"] = "seqAddAction";
    message["id"] = "seq";
    Send(message.dump());
  }
  // Reads a copy from the library, so a step fetched before an edit still holds the old values
  // afterwards.
  static SeqAction StepAt(size_t idx) {
    const Sequence s = Stored("seq");
    // An index past the end gives a default step, so a failed add shows up as a wrong value and
    // not as a read outside the list.
    return idx < s.actions.size() ? s.actions[idx] : SeqAction{};
  }
  // A field of a step as its JSON form holds it; the message key "text" fills "text_to_type".
  static nlohmann::json FieldOf(const SeqAction& step, const std::string& key) {
    // Two message keys differ from the stored form: "type" is kept as the number "type_num", and
    // "text" as "text_to_type". Comparing the JSON form lets one helper serve numbers, flags and
    // texts; at() throws for a key the step does not write.
    if (key == "type") return step.ToJson().at("type_num");
    return step.ToJson().at(key == "text" ? "text_to_type" : key);
  }
};

// One row per key of the two commands: what a text becomes in a step of a type that takes the
// key. A row with a prior text first stores that text, so that "unchanged" shows.
struct Row {
  const char* key;
  T type;
  std::string text;
  nlohmann::json expected;
  // A null pointer means the step starts from its defaults. Rows with a prior text are run through
  // the edit command only, because a new step has no earlier value to keep.
  const char* prior = nullptr;
};

// The table is built on the first call and then shared by reference.
const std::vector<Row>& Rows() {
  // Numbers are read from the front of the text, so "12abc" gives 12, while "abc" and an empty
  // text leave the field alone. Out-of-range values then follow one of three paths. Some keep
  // their low bits: detect_r 256 becomes 0 and detect_g -1 becomes 255. Some are clamped: cac_r
  // 300 becomes 255 and beep_freq 20 becomes 37. Others are stored as they are, such as
  // detect_tolerance 500. An empty text may clear or keep a text field, and this can depend on the
  // type: proc_name is cleared in FocusProcess but kept in WindowAction.
  static const std::vector<Row> rows = {
      {"type", T::Delay, "300", 44},  // low 8 bits
      {"x", T::Delay, "12abc", 12},
      {"x", T::Delay, "abc", 5, "5"},
      {"x", T::Delay, "", 5, "5"},
      {"x", T::Delay, "99999999999", 5, "5"},  // outside 32 bits: not read
      {"y", T::Delay, " -3", -3},
      {"click_use_pos", T::Delay, "true", true},
      {"click_use_pos", T::Delay, "TRUE", false, "true"},
      {"click_use_pos", T::Delay, "", true, "true"},
      {"vk", T::KeyPress, "65", 65},
      {"vk", T::KeyPress, "-1", 4294967295u},
      {"vk_name", T::KeyPress, std::string(70, 'k'), std::string(64, 'k')},
      {"vk_name", T::KeyPress, "", "Enter", "Enter"},
      {"delay_ms", T::Delay, "250", 250},
      {"delay_ms", T::KeyDown, "250", 250},
      {"delay_ms", T::RandomDelay, "250", 250},
      {"delay_ms", T::KeyPress, "250", 100},  // other types keep their delay
      {"scroll_delta", T::MouseScroll, "-120", -120},
      {"scroll_amount", T::MouseScroll, "0", 1},
      {"absolute_pos", T::MouseMove, "false", false},
      {"absolute_pos", T::MouseMove, "no", true, "false"},
      {"absolute_pos", T::MouseMove, "", false, "false"},
      {"text", T::TypeText, "hi", "hi"},
      {"text", T::TypeText, "", "", "old"},
      {"text", T::SetClipboard, "", "", "old"},
      {"text", T::MouseMove, "", "old", "old"},

      {"detect_x", T::ColorDetect, "-5", -5},
      {"detect_y", T::ColorDetect, "7", 7},
      {"detect_r", T::ColorDetect, "256", 0},
      {"detect_g", T::ColorDetect, "-1", 255},
      {"detect_b", T::ColorDetect, "300", 44},
      {"detect_tolerance", T::ColorDetect, "500", 500},
      {"detect_action", T::ColorDetect, "9", 9},
      {"detect_timeout_ms", T::ColorDetect, "-1", -1},
      {"detect_on_match", T::ColorDetect, "3", 3},
      {"detect_wh_url", T::ColorDetect, "", "", "http://hook"},
      {"detect_wh_msg", T::ColorDetect, "", "", "seen"},
      {"detect_pos_mode", T::ColorDetect, "2", 2},
      {"detect_scan_w", T::ColorDetect, "0", 0},
      {"detect_scan_h", T::ColorDetect, "-4", -4},
      {"detect_poll_ms", T::ColorDetect, "0", 1},
      {"detect_poll_ms", T::ColorDetect, "500", 100},
      {"detect_hits_required", T::ColorDetect, "0", 1},
      {"detect_hits_required", T::ColorDetect, "21", 20},

      {"wh_url", T::Webhook, "", "", "http://hook"},
      {"wh_message", T::Webhook, "done", "done"},

      {"smooth", T::MouseMove, "true", true},
      {"smooth_ms", T::MouseMove, "-5", -5},
      {"smooth_click_delay_ms", T::MouseLeftClick, "40", 40},

      {"img_x", T::ImageDetect, "3", 3},
      {"img_y", T::ImageDetect, "-3", -3},
      {"img_w", T::ImageDetect, "0", 0},
      {"img_w", T::WaitForImage, "0", 1},
      {"img_h", T::ImageDetect, "-2", -2},
      {"img_h", T::WaitForImage, "-2", 1},
      {"img_tolerance", T::ImageDetect, "300", 300},
      {"img_action", T::ImageDetect, "5", 5},
      {"img_timeout_ms", T::ImageDetect, "0", 0},
      {"img_match_pct", T::ImageDetect, "150", 150},
      {"img_match_pct", T::WaitForImage, "150", 100},
      {"img_match_pct", T::WaitForImage, "0", 1},
      {"img_pixels_hex", T::ImageDetect, "", "FF0000", "FF0000"},
      {"img_pixels_hex", T::ImageDetect, "00ff00", "00ff00"},

      {"ocr_x", T::TextDetect, "-1", -1},
      {"ocr_y", T::TextDetect, "2", 2},
      {"ocr_w", T::TextDetect, "0", 0},
      {"ocr_h", T::TextDetect, "-9", -9},
      {"ocr_text", T::TextDetect, "", "", "Start"},
      {"ocr_match_mode", T::TextDetect, "2", 2},
      {"ocr_case_sensitive", T::TextDetect, "true", true},
      {"ocr_action", T::TextDetect, "5", 5},
      {"ocr_timeout_ms", T::TextDetect, "0", 0},
      {"ocr_on_found", T::TextDetect, "1", 1},

      {"play_seq_id", T::RunSequence, "", "s1", "s1"},
      {"play_seq_id", T::StopSequence, "", "", "s1"},
      {"play_seq_name", T::RunSequence, "", "One", "One"},
      {"play_seq_name", T::StopSequence, "", "", "One"},
      {"play_seq_loop_mode", T::RunSequence, "9", 5},
      {"play_seq_loop_mode", T::RunSequence, "-1", 0},
      {"play_seq_repeat_n", T::RunSequence, "0", 1},
      {"play_seq_wait", T::RunSequence, "true", true},
      {"play_seq_stop", T::StopSequence, "true", true},

      {"if_condition", T::IfSkip, "7", 3},
      {"if_skip_count", T::IfSkip, "0", 1},
      {"scroll_dir", T::ScrollToColor, "-1", -1},
      {"scroll_interval_ms", T::ScrollToColor, "0", 1},
      {"scroll_timeout_ms", T::ScrollToColor, "5", 100},
      {"scroll_condition", T::ScrollToColor, "4", 3},
      {"combo_hold_ms", T::MultiKeyCombo, "0", 1},

      {"px_x", T::PixelChange, "-1", -1},
      {"px_y", T::PixelChange, "1", 1},
      {"px_w", T::PixelChange, "0", 1},
      {"px_h", T::PixelChange, "-3", 1},
      {"px_threshold", T::PixelChange, "0", 1},
      {"px_threshold", T::PixelChange, "300", 255},
      {"px_pct", T::PixelChange, "101", 100},
      {"px_action", T::PixelChange, "-1", 0},
      {"px_timeout_ms", T::PixelChange, "99", 100},

      {"loop_count", T::LoopBegin, "-1", 0},
      {"proc_name", T::FocusProcess, "", "", "game.exe"},
      {"proc_name", T::WindowAction, "", "game.exe", "game.exe"},
      {"proc_name", T::ProcessWindowAction, "", "game.exe", "game.exe"},
      {"proc_pid", T::KillProcess, "-5", 0},
      {"type_via_clipboard", T::TypeText, "true", true},
      {"type_char_delay_ms", T::TypeText, "-3", -3},
      {"type_char_jitter_ms", T::TypeText, "8", 8},
      {"delay_jitter_ms", T::RandomDelay, "-1", 0},
      {"jitter_radius", T::MouseJitter, "0", 1},
      {"wait_proc_name", T::WaitForProcessExit, "", "", "game.exe"},
      {"wait_window_title", T::WaitForWindow, "", "", "Game"},
      {"wait_timeout_ms", T::WaitForWindow, "-1", 0},
      {"mouse_pos_slot", T::SaveMousePos, "5", 1},
      {"mouse_pos_slot", T::RestoreMousePos, "-2", 0},

      {"beep_freq", T::SoundBeep, "20", 37},
      {"beep_freq", T::SoundBeep, "40000", 32767},
      {"beep_dur_ms", T::SoundBeep, "0", 1},
      {"launch_path", T::LaunchProgram, "", "", "/bin/true"},
      {"launch_args", T::LaunchProgram, "", "", "-v"},
      {"launch_wait", T::LaunchProgram, "true", true},
      {"win_action", T::WindowAction, "9", 4},
      {"win_x", T::WindowAction, "-10", -10},
      {"win_y", T::WindowAction, "10", 10},
      {"win_w", T::WindowAction, "0", 1},
      {"win_h", T::WindowAction, "-1", 1},
      {"tooltip_text", T::ShowTooltip, "", "", "Hello"},
      {"tooltip_dur_ms", T::ShowTooltip, "5", 100},
      {"proc_win_action", T::ProcessWindowAction, "6", 5},
      {"proc_win_vk", T::ProcessWindowAction, "13", 13},
      {"proc_win_key_count", T::ProcessWindowAction, "0", 1},
      {"proc_win_pre_delay", T::ProcessWindowAction, "-1", 0},
      {"proc_win_key_delay", T::ProcessWindowAction, "-1", 0},

      {"var_name", T::SetVar, "", "n", "n"},
      {"var_value", T::SetVar, "9999999999", 9999999999LL},
      {"var_min", T::RandomVar, "-9223372036854775808", INT64_MIN},
      {"var_max", T::RandomVar, "12abc", 12},
      {"var_cond", T::IfVar, "9", 5},
      {"var_cmp", T::IfVar, "-4", -4},
      {"if_skip_count", T::IfVar, "0", 1},

      {"cac_x", T::ClickAtColor, "-7", -7},
      {"cac_y", T::ClickAtColor, "7", 7},
      {"cac_w", T::ClickAtColor, "0", 1},
      {"cac_h", T::ClickAtColor, "-1", 1},
      {"cac_r", T::ClickAtColor, "300", 255},
      {"cac_g", T::ClickAtColor, "-1", 0},
      {"cac_b", T::FindAndClick, "128", 128},
      {"cac_tol", T::ClickAtColor, "256", 255},
      {"cac_btn", T::ClickAtColor, "3", 2},
      {"find_click_btn", T::FindAndClick, "-1", 0},
      {"find_click_type", T::FindAndClick, "2", 1},
  };
  return rows;
}

// Keys whose edit of these rows differs from a new step on purpose: the clamps of an edited
// WaitForImage step, and the click delay a new step never takes.
bool EditOnlyRow(const Row& row) {
  const std::string key = row.key;
  // For instance, img_w "0" becomes 1 when a WaitForImage step is edited, while an ImageDetect
  // step stores 0. These rows are skipped for the add command only; the edit half still checks
  // them.
  return key == "smooth_click_delay_ms" || (row.type == T::WaitForImage && key.starts_with("img_"));
}

// Runs each row through the edit command and, where the row allows it, through the add command,
// expecting the same stored value from both. At the end the keys seen are compared with the list
// the commands publish.
TEST_F(StepEditCommandsTest, EveryKeyConvertsAndClampsAlikeInBothCommands) {
  std::set<std::string> covered;
  for (const Row& row : Rows()) {
    covered.insert(row.key);
    const std::string what =
        std::string(row.key) + " = \"" + row.text + "\" in type " + std::to_string(static_cast<int>(row.type));
    // A new sequence per row keeps one row's value from showing through in the next.
    Fresh({Step(row.type)});
    // The prior text goes through the same command, in a message of its own. For x with "5" and
    // then "abc", the first edit stores 5 and the second must leave it there.
    if (row.prior) Edit(0, {{row.key, row.prior}});
    Edit(0, {{row.key, row.text}});
    EXPECT_EQ(FieldOf(StepAt(0), row.key), row.expected) << "edit " << what;

    if (row.prior || EditOnlyRow(row)) continue;
    // The list starts empty, so the added step is at index 0, where StepAt reads it.
    Fresh({});
    nlohmann::json fields = {{"type", std::to_string(static_cast<int>(row.type))}};
    // For the row with the key "type" this replaces the type set just above, so the step is added
    // with "300" and reads back as 300 - 256 = 44.
    fields[row.key] = row.text;
    Add(fields);
    EXPECT_EQ(FieldOf(StepAt(0), row.key), row.expected) << "add " << what;
  }
  // A key without a row would go untested; the key combination has its own test.
  std::set<std::string> keys;
  // StepEditKeys gives string views, and emplace builds the owned strings the set needs for the
  // comparison.
  for (std::string_view key : StepEditKeys()) keys.emplace(key);
  keys.erase("combo_vks_json");
  // The sets must be equal, so a new key without a row fails here, and so does a row whose key has
  // been dropped from the commands.
  EXPECT_EQ(covered, keys);
}

TEST_F(StepEditCommandsTest, ANameCutInsideACharacterStaysValidText) {
  Fresh({Step(T::KeyPress)});
  // 63 bytes, then a two-byte character that straddles the 64-byte limit.
  Edit(0, {{"vk_name", std::string(63, 'k') + "\xC3\xA9"}});
  // A plain cut at 64 bytes would keep the first byte of the character and lose the second. The
  // cut moves back to the start of the character instead, which leaves 63 bytes.
  EXPECT_EQ(StepAt(0).vk_name, std::string(63, 'k'));
  EXPECT_TRUE(g_seq_library.Save());  // the JSON writer refuses a split character
}

// One edit per group: the group of the step's type is read, a key of another group is not.
TEST_F(StepEditCommandsTest, AnEditReadsTheGroupOfTheStepsType) {
  struct Case {
    T type;
    const char* taken;
    const char* ignored;
    // The value differs from 3 in two kinds of rows: text fields hold the string "3", and clamped
    // fields hold their limit. The slot stops at 1, and the tooltip's duration is raised to 100.
    nlohmann::json stored = 3;  // what the text "3" gives in the taken field
  };
  // Many of the ignored keys look related to the type, which is the point: IfSkip takes
  // detect_tolerance but not detect_action, and WaitForColor takes detect_poll_ms but not
  // detect_timeout_ms.
  const Case cases[] = {
      {T::Delay, "delay_ms", "smooth_ms"},
      {T::MouseRightUp, "smooth_ms", "type_char_delay_ms"},
      {T::MouseDoubleClick, "smooth_click_delay_ms", "detect_x"},
      {T::TypeText, "type_char_delay_ms", "smooth_ms"},
      {T::ColorDetect, "detect_timeout_ms", "img_x"},
      {T::ImageDetect, "img_timeout_ms", "wait_timeout_ms"},
      {T::TextDetect, "ocr_x", "cac_x"},
      {T::Webhook, "wh_message", "detect_wh_msg", "3"},
      {T::RunSequence, "play_seq_loop_mode", "loop_count"},
      {T::IfSkip, "detect_tolerance", "detect_action"},
      {T::ScrollToColor, "scroll_dir", "detect_poll_ms"},
      {T::MultiKeyCombo, "combo_hold_ms", "delay_ms"},
      {T::PixelChange, "px_x", "detect_x"},
      {T::LoopBegin, "loop_count", "if_skip_count"},
      {T::KillProcess, "proc_pid", "win_x"},
      {T::RandomDelay, "delay_jitter_ms", "jitter_radius"},
      {T::WaitForProcessExit, "wait_timeout_ms", "proc_pid"},
      {T::MouseJitter, "jitter_radius", "smooth_ms"},
      {T::RestoreMousePos, "mouse_pos_slot", "smooth_ms", 1},
      {T::ClickAtColor, "cac_x", "find_click_btn"},
      {T::WaitForColor, "detect_poll_ms", "detect_timeout_ms"},
      {T::WaitForImage, "wait_timeout_ms", "img_action"},
      {T::FindAndClick, "ocr_match_mode", "ocr_x"},
      {T::IncrVar, "var_value", "if_condition"},
      {T::SoundBeep, "beep_dur_ms", "tooltip_dur_ms"},
      {T::LaunchProgram, "launch_args", "wait_timeout_ms", "3"},
      {T::WindowAction, "win_x", "proc_pid"},
      {T::ShowTooltip, "tooltip_dur_ms", "beep_dur_ms", 100},
      {T::ProcessWindowAction, "proc_win_vk", "win_action"},
      {T::KeyUp, "x", "delay_ms"},
      {T::LoopEnd, "y", "loop_count"},
  };
  for (const Case& c : cases) {
    Fresh({Step(c.type)});
    // The ignored fields have different defaults, so each is compared with the step as it was and
    // not with a fixed value.
    const SeqAction before = StepAt(0);
    // Both keys travel in one message with different numbers, so a value that lands in the wrong
    // field can be told apart.
    Edit(0, {{c.taken, "3"}, {c.ignored, "4"}});
    const SeqAction after = StepAt(0);
    EXPECT_EQ(FieldOf(after, c.taken), c.stored) << static_cast<int>(c.type) << " " << c.taken;
    EXPECT_EQ(FieldOf(after, c.ignored), FieldOf(before, c.ignored)) << static_cast<int>(c.type) << " " << c.ignored;
  }
}

// The type is applied before the group is chosen. A message that changes the type can therefore
// fill the new type's fields at once, and the old type's fields in it are no longer read.
TEST_F(StepEditCommandsTest, ANewTypeTakesItsOwnGroupFromTheSameMessage) {
  Fresh({Step(T::Delay)});
  // Type 18 is Webhook. The step was a Delay, which would have taken the 900, but by the time the
  // group is read it no longer is one.
  Edit(0, {{"type", "18"}, {"wh_url", "http://hook"}, {"wh_message", "hi"}, {"delay_ms", "900"}});
  const SeqAction step = StepAt(0);
  EXPECT_EQ(step.type, T::Webhook);
  EXPECT_EQ(step.wh_url, "http://hook");
  EXPECT_EQ(step.wh_message, "hi");
  EXPECT_EQ(step.delay_ms, 100);  // a Webhook step takes no delay
}

TEST_F(StepEditCommandsTest, EditsOutsideTheStepListChangeNothing) {
  // The list has one step, so "1" is just past its end. The others are a negative index, a text
  // without a number, and a message that has no "idx" key at all.
  for (const char* idx : {R"("idx":"1")", R"("idx":"-1")", R"("idx":"x")", R"("idy":"0")"}) {
    Fresh({Step(T::Delay)});
    // The whole library is compared, so a change to another step or sequence would be noticed too.
    const nlohmann::json before = g_seq_library.ToJson();
    Send(std::string(R"({"action":"seqEditAction","id":"seq","x":"9",)") + idx + "}");
    EXPECT_EQ(g_seq_library.ToJson(), before) << idx;
  }
  // An unknown sequence is ignored by both commands, even though the index and the type are valid.
  Send(R"({"action":"seqEditAction","id":"none","idx":"0","x":"9"})");
  Send(R"({"action":"seqAddAction","id":"none","type":"1"})");
  EXPECT_EQ(Stored("seq").actions.size(), 1u);
  // A command that changes nothing must not leave an undo entry, or the user's next undo would
  // appear to do nothing. The loop's commands are covered here as well.
  EXPECT_EQ(g_seq_undo_history.UndoDepth(), 0u);
  EXPECT_TRUE(PostedOfType("state").empty());
}

TEST_F(StepEditCommandsTest, AddPutsTheStepWhereAsked) {
  struct Case {
    const char* insert_at;  // nullptr: not sent
    size_t position;
  };
  // With two steps, 0 to 2 are valid places and 2 means after the last. Anything else, be it too
  // large, negative, not a number or not sent, also puts the step at the end.
  const Case cases[] = {{"0", 0}, {"1", 1}, {"2", 2}, {"3", 2}, {"-1", 2}, {"x", 2}, {nullptr, 2}};
  for (const Case& c : cases) {
    Fresh({Step(T::Delay), Step(T::Delay)});
    // Type 10 is KeyPress, which stands out between the two Delay steps.
    nlohmann::json fields = {{"type", "10"}};
    if (c.insert_at) fields["insert_at"] = c.insert_at;
    Add(fields);
    const Sequence s = Stored("seq");
    // The loop below reads three elements, so the test must stop here if the step was not added.
    ASSERT_EQ(s.actions.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      // The other two places must still hold Delay: the step is inserted and overwrites nothing.
      EXPECT_EQ(s.actions[i].type, i == c.position ? T::KeyPress : T::Delay) << (c.insert_at ? c.insert_at : "none");
    }
  }
}

// The commit of both commands: an undo snapshot of the library as it was, the change stored and
// mirrored into the active profile, and the page told at once.
TEST_F(StepEditCommandsTest, BothCommandsCommitUndoablyAndShowTheChange) {
  Fresh({Step(T::Delay)});
  const nlohmann::json before = g_seq_library.ToJson();
  // Type 47 takes beep_freq. The click delay is sent along to show that the add command does not
  // read it, although the edit command does for the types that use it.
  Add({{"type", "47"}, {"beep_freq", "440"}, {"smooth_click_delay_ms", "40"}});
  const nlohmann::json after_add = g_seq_library.ToJson();
  const SeqAction added = StepAt(1);
  EXPECT_EQ(added.beep_freq, 440);
  EXPECT_EQ(added.smooth_click_delay_ms, 0);  // a new step keeps its default
  EXPECT_EQ(PostedOfType("state").size(), 1u);
  StateMessage::ResetForTesting();  // no throttle between the two
  // Index 1 is the step just added, so the two commands build on each other and leave two separate
  // undo entries.
  Edit(1, {{"beep_dur_ms", "50"}});
  EXPECT_EQ(StepAt(1).beep_dur_ms, 50);

  EXPECT_EQ(g_seq_undo_history.UndoDepth(), 2u);
  // The active profile carries its own copy of the sequences, which has to match the library after
  // both commands.
  EXPECT_EQ(Store::instance->CopyCurrentProfile().sequences.ToJson(), g_seq_library.ToJson());
  EXPECT_EQ(PostedOfType("state").size(), 2u);
  // Each snapshot holds the library as it was before its command.
  EXPECT_EQ(UndoneJson(), after_add);
  // Undo goes backwards: the first call returns the library between the two commands, and this
  // second one returns it before the add.
  EXPECT_EQ(UndoneJson(), before);
}

// The keys of a combination arrive as a JSON list inside a text field, and fill two lists, one of
// key codes and one of names.
TEST_F(StepEditCommandsTest, KeyCombinations) {
  struct Case {
    const char* json;
    std::vector<uint32_t> vks;
    std::vector<std::string> names;
  };
  const std::vector<uint32_t> old_vks = {16, 9};
  const std::vector<std::string> old_names = {"Shift", "Tab"};
  // A text that does not parse as JSON keeps the old keys. Once it parses, the old keys are
  // dropped and elements are taken until the first unusable one, so "{}" leaves both lists empty.
  // The two lists can end up with different lengths: a name of the wrong kind ends the reading
  // after its vk was stored, giving {17} and no name.
  const std::vector<Case> cases = {
      {R"([{"vk":17,"name":"Ctrl"},{"vk":65,"name":"A"}])", {17, 65}, {"Ctrl", "A"}},
      {R"([{"name":"Ctrl"},{"vk":65}])", {0, 65}, {"Ctrl", ""}},  // missing keys read as 0 and ""
      {"not json", old_vks, old_names},
      {"", old_vks, old_names},
      {"{}", {}, {}},
      {R"([{"vk":17,"name":"Ctrl"},5,{"vk":65,"name":"A"}])", {17}, {"Ctrl"}},  // reading ends at a non-object
      {R"([{"vk":17,"name":"Ctrl"},{"vk":"65","name":"A"}])", {17}, {"Ctrl"}},
      {R"([{"vk":17,"name":3}])", {17}, {}},  // the vk was taken before the name failed
      {R"([{"vk":17,"name":"Ctrl"}] // comment)", old_vks, old_names},
  };
  for (const Case& c : cases) {
    SeqAction combo = Step(T::MultiKeyCombo);
    // The step starts with a known combination, so "kept" and "cleared" give different results.
    combo.combo_vks = old_vks;
    combo.combo_vk_names = old_names;
    Fresh({combo});
    Edit(0, {{"combo_vks_json", c.json}, {"combo_hold_ms", "30"}});
    const SeqAction step = StepAt(0);
    EXPECT_EQ(step.combo_vks, c.vks) << c.json;
    EXPECT_EQ(step.combo_vk_names, c.names) << c.json;
    // The hold time comes from the same message and is stored even when the list is unreadable or
    // ends early.
    EXPECT_EQ(step.combo_hold_ms, 30) << c.json;
  }
  Fresh({});
  // Type 22 is MultiKeyCombo; the add command reads the list in the same way.
  Add({{"type", "22"}, {"combo_vks_json", R"([{"vk":17,"name":"Ctrl"}])"}});
  EXPECT_EQ(StepAt(0).combo_vks, (std::vector<uint32_t>{17}));
}

}  // namespace
