/*
 * Pins down the one-line label that SeqAction::Describe() gives for the steps tested. The cases
 * start from a default SeqAction, set the type and then just the fields that matter, so much of an
 * expected label, such as "100 ms", "#FF0000" or "200x200", comes from the defaults: changing a
 * default breaks labels here. The tables go through ExpectLabels, which wants the exact text,
 * except in the line-limit test, whose own loop checks length, opening and encoding.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/sequence_store.h"

namespace {

using T = SeqActionType;

template <class Set>
SeqAction Step(T type, Set&& set) {
  SeqAction a;
  a.type = type;
  set(a);
  return a;
}

SeqAction Step(T type) {
  return Step(type, [](SeqAction&) {});
}

struct Case {
  SeqAction step;
  std::string label;
};

void ExpectLabels(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(c.step.Describe(), c.label) << c.step.ToJson().dump();
  }
}

std::string Repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// The page receives the label inside JSON; the library refuses to write invalid UTF-8.
bool ValidUtf8(const std::string& text) {
  // The bytes are checked when dump() writes them, not when the value is built, so the text is
  // written out and thrown away just for the exception.
  try {
    (void)nlohmann::json(text).dump();
    return true;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

}  // namespace

TEST(StepDescription, MouseKeyAndTextSteps) {
  // Thirty bytes is the longest text the label shows whole; with one more, text30 + "u", the first
  // 30 are kept and "..." follows them.
  const std::string text30(30, 't');
  ExpectLabels({
      {SeqAction{}, "Wait 100 ms"},
      {Step(T::MouseMove,
            [](SeqAction& a) {
              // A relative move is written with signs, +5 and -3; an absolute one, the default,
              // has none on positive numbers.
              a.absolute_pos = false;
              a.x = 5;
              a.y = -3;
            }),
       "Mouse move by (+5,-3)"},
      {Step(T::MouseMove,
            [](SeqAction& a) {
              a.smooth = true;
              a.x = 100;
              a.y = 200;
            }),
       "Mouse glide to (100,200)"},
      {Step(T::MouseLeftClick,
            [](SeqAction& a) {
              // With click_use_pos left off, neither the position nor the glide shows, though both
              // are set.
              a.x = 10;
              a.y = 20;
              a.smooth = true;
            }),
       "Left click"},
      {Step(T::MouseLeftClick,
            [](SeqAction& a) {
              a.click_use_pos = true;
              a.smooth = true;
              a.x = 10;
              a.y = 20;
            }),
       "Left glide-click (10,20)"},
      {Step(T::MouseMiddleClick,
            [](SeqAction& a) {
              a.click_use_pos = true;
              a.x = -1;
            }),
       "Middle click (-1,0)"},
      {Step(T::MouseDoubleClick), "Double click"},
      {Step(T::MouseRightDown,
            [](SeqAction& a) {
              a.click_use_pos = true;
              a.smooth = true;
            }),
       "Mouse right glide-down (0,0)"},
      {Step(T::MouseRightUp,
            [](SeqAction& a) {
              a.click_use_pos = true;
              a.x = 1;
              a.y = 2;
            }),
       "Mouse right up (1,2)"},
      {Step(T::MouseLeftUp), "Mouse left up"},
      {Step(T::MouseScroll), "Scroll up"},
      {Step(T::MouseScroll, [](SeqAction& a) { a.scroll_delta = 0; }), "Scroll down"},
      {Step(T::KeyPress, [](SeqAction& a) { a.vk_name = "Enter"; }), "Key press: Enter"},
      {Step(T::KeyDown,
            [](SeqAction& a) {
              a.vk_name = "A";
              a.delay_ms = 0;
            }),
       "Key down: A"},
      {Step(T::KeyDown,
            [](SeqAction& a) {
              a.vk_name = "A";
              a.delay_ms = 250;
            }),
       "Key down: A (250 ms)"},
      {Step(T::KeyDown, [](SeqAction& a) { a.delay_ms = 0; }), "Key down: ?"},
      {Step(T::KeyUp), "Key up: ?"},
      {Step(T::TypeText), "Type: (empty)"},
      {Step(T::TypeText, [&](SeqAction& a) { a.text_to_type = text30; }), "Type: " + text30},
      {Step(T::TypeText, [&](SeqAction& a) { a.text_to_type = text30 + "u"; }), "Type: " + text30 + "..."},
      {Step(T::SetClipboard), "Set clipboard: "},
      {Step(T::ShowTooltip), "Tooltip: "},
      {Step(T::Webhook), "Webhook: (no message)"},
      {Step(T::MultiKeyCombo), "Multi-key combo (empty)"},
      {Step(T::MultiKeyCombo,
            [](SeqAction& a) {
              // An empty name in the list keeps its place as "?", while an empty list gets a label
              // of its own.
              a.combo_vk_names = {"", "A"};
            }),
       "Combo: ?+A"},
      {Step(T::PasteClipboard), "Paste clipboard (Ctrl+V)"},
      {Step(T::MouseJitter), "Mouse jitter ±5 px"},
      {Step(T::SaveMousePos, [](SeqAction& a) { a.mouse_pos_slot = 1; }), "Save mouse pos [1]"},
      {Step(T::SoundBeep), "Beep 800 Hz 200 ms"},
  });
}

TEST(StepDescription, DetectionSteps) {
  ExpectLabels({
      {Step(T::ColorDetect,
            [](SeqAction& a) {
              a.detect_action = 1;
              a.detect_x = 10;
              a.detect_y = 20;
            }),
       "Wait until NOT #FF0000 at (10,20)"},
      {Step(T::ColorDetect,
            [](SeqAction& a) {
              // Mode 1 drops the coordinates. Of the colour just green is set: red stays at its
              // default FF and blue at 00, so 0xAB gives #FFAB00.
              a.detect_pos_mode = 1;
              a.detect_g = 0xAB;
            }),
       "Wait until #FFAB00 at cursor"},
      {Step(T::ColorDetect,
            [](SeqAction& a) {
              // Mode 2 names a region, its size taken from the defaults. The unknown mode 7 below
              // falls back to the fixed-point form rather than to the last mode, unlike the
              // clamped word tables.
              a.detect_pos_mode = 2;
              a.detect_x = 3;
              a.detect_y = 4;
            }),
       "Wait until #FF0000 scan (3,4 200x200)"},
      {Step(T::ColorDetect, [](SeqAction& a) { a.detect_pos_mode = 7; }), "Wait until #FF0000 at (0,0)"},
      {Step(T::ImageDetect), "Image detect at (0,0) — NOT CAPTURED"},
      {Step(T::ImageDetect,
            [](SeqAction& a) {
              // This short non-empty text is enough to count as captured; the 64x64 in the label
              // comes from the step's defaults, not from the length of the data.
              a.img_pixels_hex = "00";
              a.img_action = 3;
              a.img_x = 5;
            }),
       "Stop if gone at (5,0) [64x64]"},
      {Step(T::TextDetect, [](SeqAction& a) { a.ocr_text = "Play"; }),
       "Wait until found \"Play\" in region (0,0 400x100)"},
      {Step(T::WaitForColor), "Wait for #FF0000 at (0,0) [5000 ms]"},
      {Step(T::WaitForColor,
            [](SeqAction& a) {
              // Here -1 reads as "until gone". ColorDetect treats the same field differently: it
              // clamps -2 to its first wording.
              a.detect_action = -1;
              a.detect_b = 1;
            }),
       "Wait until gone #FF0001 at (0,0) [5000 ms]"},
      {Step(T::WaitForImage, [](SeqAction& a) { a.wait_timeout_ms = 777; }), "Wait for image at (0,0) [777 ms]"},
      {Step(T::ClickAtColor), "Left click at #FF0000 in (0,0 400x300)"},
      {Step(T::FindAndClick,
            [](SeqAction& a) {
              a.cac_r = 1;
              a.cac_g = 2;
              a.cac_b = 3;
              a.find_click_btn = 1;
            }),
       "Find+click #010203 [Right]"},
      {Step(T::FindAndClick,
            [](SeqAction& a) {
              // Type 1 looks for text instead of a colour, and the limit here is 20 bytes: of 21
              // letters, 20 stay.
              a.find_click_type = 1;
              a.ocr_text = std::string(21, 'o');
            }),
       "Find+click \"" + std::string(20, 'o') + "...\" [Left]"},
      {Step(T::PixelChange), "Wait change at (0,0 50x50)"},
      {Step(T::IfSkip), "If color matches → skip 1"},
      {Step(T::ScrollToColor,
            [](SeqAction& a) {
              a.scroll_dir = 0;
              a.scroll_condition = 2;
            }),
       "Scroll down until image found"},
  });
}

TEST(StepDescription, FlowProcessAndVariableSteps) {
  const std::string path40 = "/opt/games/launcher/bin/start-game-now.sh";
  // The expected label is the last 32 bytes, 41 - 9 = 32, and no mark shows that the start is
  // gone. A path of another length would make substr(9) the wrong tail, so the count is asserted
  // first.
  ASSERT_EQ(path40.size(), 41u);
  ExpectLabels({
      {Step(T::RunSequence,
            [](SeqAction& a) {
              a.play_seq_name = "Farm";
              a.play_seq_loop_mode = 1;
              a.play_seq_repeat_n = 3;
              a.play_seq_wait = true;
            }),
       "Run: Farm ×3 [×N wait]"},
      {Step(T::RunSequence, [](SeqAction& a) { a.play_seq_name = "Farm"; }), "Run: Farm [once]"},
      {Step(T::RunSequence,
            [](SeqAction& a) {
              a.play_seq_name = "Farm";
              a.play_seq_stop = true;
            }),
       "Stop seq: Farm"},
      {Step(T::RunSequence), "Run: (none) [once]"},
      {Step(T::RunSequence,
            [](SeqAction& a) {
              // Names in a run label are held to 24 bytes, so the 25th letter gives way to "...".
              a.play_seq_name = std::string(25, 'n');
              a.play_seq_loop_mode = 2;
            }),
       "Run: " + std::string(24, 'n') + "... [loop]"},
      {Step(T::LoopBegin, [](SeqAction& a) { a.loop_count = 0; }), "Loop ∞"},
      {Step(T::LoopBegin), "Loop × 2"},
      {Step(T::LoopEnd), "↩ Loop End"},
      {Step(T::LoopBreak), "↪ Loop Break"},
      {Step(T::LoopContinue), "↺ Loop Continue"},
      {Step(T::StopSequence), "⬛ Stop Sequence"},
      {Step(T::StopSequence, [](SeqAction& a) { a.play_seq_id = "s1"; }), "⬛ Stop: s1"},
      {Step(T::StopSequence,
            [](SeqAction& a) {
              a.play_seq_id = "s1";
              // The name is preferred to the id and, unlike in a run label, 40 letters pass uncut.
              a.play_seq_name = std::string(40, 'x');
            }),
       "⬛ Stop: " + std::string(40, 'x')},
      {Step(T::FocusProcess, [](SeqAction& a) { a.proc_pid = 4242; }), "Focus: PID 4242"},
      {Step(T::FocusProcess), "Focus: (none)"},
      {Step(T::KillProcess,
            [](SeqAction& a) {
              a.proc_name = "game";
              // The PID gives way to the name; the focus case above shows it when the name is
              // empty.
              a.proc_pid = 1;
            }),
       "Kill: game"},
      {Step(T::RandomDelay, [](SeqAction& a) { a.delay_jitter_ms = 50; }), "Random delay 100–150 ms"},
      {Step(T::WaitForWindow), "Wait for window: (any)"},
      {Step(T::WaitForProcessExit, [](SeqAction& a) { a.wait_proc_name = "x"; }), "Wait process exit: x"},
      {Step(T::SetVar, [](SeqAction& a) { a.var_value = 7; }), "Set var = 7"},
      {Step(T::IncrVar,
            [](SeqAction& a) {
              a.var_name = "hits";
              // The sign picks the word and the number loses it: -3 becomes "Dec" and 3. Zero
              // counts as an increase.
              a.var_value = -3;
            }),
       "Dec hits by 3"},
      {Step(T::IncrVar, [](SeqAction& a) { a.var_name = "hits"; }), "Inc hits by 0"},
      {Step(T::IfVar,
            [](SeqAction& a) {
              a.var_cond = 4;
              a.var_cmp = -2;
              a.if_skip_count = 3;
            }),
       "If var >= -2 → skip 3"},
      {Step(T::RandomVar), "Random var = [0–100]"},
      {Step(T::LaunchProgram, [&](SeqAction& a) { a.launch_path = path40; }), "Launch: " + path40.substr(9)},
      {Step(T::LaunchProgram, [](SeqAction& a) { a.launch_path = "/bin/true"; }), "Launch: /bin/true"},
      {Step(T::WindowAction), "Minimize: (any)"},
      {Step(T::ProcessWindowAction,
            [](SeqAction& a) {
              a.proc_name = "game";
              a.proc_win_action = 5;
            }),
       "Trim RAM: game"},
  });
}

// The word fields are plain numbers, so a step can carry one that no word exists for. Too large a
// value takes the last word and a negative one the first: detect_action 9 reads as "Skip if NOT",
// -2 as "Wait until". Adding a word at the end of a list therefore changes what the too-large
// cases here must expect.
TEST(StepDescription, WordTablesClampOutOfRangeValues) {
  ExpectLabels({
      {Step(T::ColorDetect, [](SeqAction& a) { a.detect_action = 9; }), "Skip if NOT #FF0000 at (0,0)"},
      {Step(T::ColorDetect, [](SeqAction& a) { a.detect_action = -2; }), "Wait until #FF0000 at (0,0)"},
      {Step(T::ImageDetect,
            [](SeqAction& a) {
              // The pixels must be present, or the "NOT CAPTURED" label would hide the action word
              // under test.
              a.img_pixels_hex = "00";
              a.img_action = 8;
            }),
       "Skip if gone at (0,0) [64x64]"},
      {Step(T::TextDetect, [](SeqAction& a) { a.ocr_action = INT32_MIN; }),
       "Wait until found \"\" in region (0,0 400x100)"},
      {Step(T::RunSequence, [](SeqAction& a) { a.play_seq_loop_mode = 9; }), "Run: (none) [stop on key]"},
      {Step(T::RunSequence, [](SeqAction& a) { a.play_seq_loop_mode = -1; }), "Run: (none) [once]"},
      {Step(T::IfSkip, [](SeqAction& a) { a.if_condition = -5; }), "If color matches → skip 1"},
      {Step(T::IfSkip, [](SeqAction& a) { a.if_condition = 99; }), "If image absent → skip 1"},
      {Step(T::ScrollToColor, [](SeqAction& a) { a.scroll_condition = 4; }), "Scroll up until image absent"},
      {Step(T::PixelChange, [](SeqAction& a) { a.px_action = 7; }), "Stop if stable at (0,0 50x50)"},
      {Step(T::ClickAtColor, [](SeqAction& a) { a.cac_btn = -1; }), "Left click at #FF0000 in (0,0 400x300)"},
      {Step(T::FindAndClick, [](SeqAction& a) { a.find_click_btn = 3; }), "Find+click #FF0000 [Double]"},
      {Step(T::IfVar, [](SeqAction& a) { a.var_cond = 8; }), "If var <= 0 → skip 1"},
      {Step(T::WindowAction, [](SeqAction& a) { a.win_action = 10; }), "Set pos: (any)"},
      {Step(T::ProcessWindowAction, [](SeqAction& a) { a.proc_win_action = -1; }), "Key press: (any)"},
  });
}

// Labels must stay right at the ends of the number types. INT64_MIN has no positive counterpart in
// 64 signed bits, so the amount after "Dec" cannot be had by simply negating it as int64_t. The
// type values 52 and 255 match no known step and give "Unknown".
TEST(StepDescription, ExtremeNumbersAndUnknownTypes) {
  ExpectLabels({
      // The sum is shown, not a wrapped 32-bit value.
      {Step(T::RandomDelay,
            [](SeqAction& a) {
              a.delay_ms = INT32_MAX;
              a.delay_jitter_ms = 1;
            }),
       "Random delay 2147483647–2147483648 ms"},
      {Step(T::IncrVar, [](SeqAction& a) { a.var_value = INT64_MIN; }), "Dec var by 9223372036854775808"},
      {Step(T::SetVar, [](SeqAction& a) { a.var_value = INT64_MIN; }), "Set var = -9223372036854775808"},
      {Step(T::RandomVar,
            [](SeqAction& a) {
              a.var_min = INT64_MIN;
              a.var_max = INT64_MAX;
            }),
       "Random var = [-9223372036854775808–9223372036854775807]"},
      {Step(T::RunSequence,
            [](SeqAction& a) {
              a.play_seq_loop_mode = 1;
              a.play_seq_repeat_n = UINT32_MAX;
            }),
       "Run: (none) ×4294967295 [×N]"},
      {Step(static_cast<T>(52)), "Unknown"},
      {Step(static_cast<T>(255)), "Unknown"},
  });
}

// Worked lengths: 16 é make 32 bytes, cut to 30, or 15 characters; 11 € make 33, cut to 30, or 10
// characters. A 23-letter name plus é is 25 bytes, and since the limit of 24 falls inside the é,
// all of it goes. TextDetect keeps 7 €, or 21 bytes, which is more than the 20 that FindAndClick
// allows.
TEST(StepDescription, ShortenedTextsEndOnCharacterBoundaries) {
  const std::string e_acute = "é";  // 2 bytes
  const std::string euro = "€";     // 3 bytes
  // The two launch paths are cut from the front to at most 32 bytes. The first has 33, so the cut
  // lands inside ü and moves on to the 31 letters. The second has 39: the cut lands one byte into
  // the first €, and 10 whole ones, 30 bytes, are left.
  ExpectLabels({
      // Byte 30 falls inside the last character: the cut moves back before it.
      {Step(T::TypeText, [&](SeqAction& a) { a.text_to_type = std::string(29, 'a') + e_acute; }),
       "Type: " + std::string(29, 'a') + "..."},
      {Step(T::TypeText, [&](SeqAction& a) { a.text_to_type = Repeat(e_acute, 15); }), "Type: " + Repeat(e_acute, 15)},
      {Step(T::TypeText, [&](SeqAction& a) { a.text_to_type = Repeat(e_acute, 16); }),
       "Type: " + Repeat(e_acute, 15) + "..."},
      {Step(T::Webhook, [&](SeqAction& a) { a.wh_message = Repeat(euro, 11); }),
       "Webhook: " + Repeat(euro, 10) + "..."},
      {Step(T::TextDetect, [&](SeqAction& a) { a.ocr_text = Repeat(euro, 8); }),
       "Wait until found \"" + Repeat(euro, 7) + "...\" in region (0,0 400x100)"},
      {Step(T::RunSequence, [&](SeqAction& a) { a.play_seq_name = std::string(23, 'n') + e_acute; }),
       "Run: " + std::string(23, 'n') + "... [once]"},
      {Step(T::ShowTooltip, [&](SeqAction& a) { a.tooltip_text = "日本語のツールチップです"; }),
       "Tooltip: 日本語のツールチップ..."},
      // The suffix starts after a split character rather than inside it.
      {Step(T::LaunchProgram, [&](SeqAction& a) { a.launch_path = "ü" + std::string(31, 'p'); }),
       "Launch: " + std::string(31, 'p')},
      {Step(T::LaunchProgram, [&](SeqAction& a) { a.launch_path = "/home/" + Repeat(euro, 11); }),
       "Launch: " + Repeat(euro, 10)},
  });
}

TEST(StepDescription, LongNamesAreHeldToTheLineLimit) {
  // Both names are 200 bytes long, but the wide one holds 100 two-byte characters, so a cut at an
  // odd offset within it would split one.
  const std::string ascii(200, 'k');
  const std::string wide = Repeat("é", 100);
  struct Limit {
    SeqAction step;
    // Upper bound of the whole label in bytes, not of the name: fixed words count too, and a tail
    // such as "(5 ms)" falls off when the name fills the line.
    size_t max_bytes;
    std::string prefix;
  };
  const Limit kCases[] = {
      {Step(T::KeyDown,
            [&](SeqAction& a) {
              a.vk_name = ascii;
              a.delay_ms = 5;
            }),
       127, "Key down: kkk"},
      {Step(T::KeyDown,
            [&](SeqAction& a) {
              a.vk_name = wide;
              a.delay_ms = 5;
            }),
       127, "Key down: éé"},
      {Step(T::IfVar, [&](SeqAction& a) { a.var_name = wide; }), 127, "If éé"},
      {Step(T::RandomVar, [&](SeqAction& a) { a.var_name = wide; }), 127, "Random éé"},
      {Step(T::SetVar, [&](SeqAction& a) { a.var_name = wide; }), 95, "Set éé"},
      {Step(T::IncrVar, [&](SeqAction& a) { a.var_name = wide; }), 95, "Inc éé"},
  };
  for (const auto& c : kCases) {
    const std::string label = c.step.Describe();
    EXPECT_LE(label.size(), c.max_bytes) << label;
    // Without a lower bound a label cut far too short would pass. The one byte of slack is for the
    // two-byte names: after the 10 bytes of "Key down: " 117 are left, 58 é take 116, and the
    // label ends at 126.
    EXPECT_GE(label.size(), c.max_bytes - 1) << label;
    EXPECT_EQ(label.rfind(c.prefix, 0), 0u) << label;
    EXPECT_TRUE(ValidUtf8(label)) << label;
  }
  // Without a duration the key down line joins the name as it is.
  EXPECT_EQ(Step(T::KeyDown,
                 [&](SeqAction& a) {
                   a.vk_name = ascii;
                   a.delay_ms = 0;
                 })
                .Describe(),
            "Key down: " + ascii);
  EXPECT_EQ(Step(T::KeyDown,
                 [&](SeqAction& a) {
                   // The limit cuts without adding "...", and the duration, which comes last, is
                   // lost: 10 + 117 = 127.
                   a.vk_name = ascii;
                   a.delay_ms = 5;
                 })
                .Describe(),
            "Key down: " + ascii.substr(0, 117));
}
