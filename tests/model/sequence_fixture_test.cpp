// sequences.json written by hand with every step type and odd values, read and written back.
#include <gtest/gtest.h>

#include <string>

#include "model/sequence_store.h"
#include "sequence_fixtures.h"

using nlohmann::json;
using sequence_fixtures::FullStep;
using sequence_fixtures::Load;

namespace {

// The expected file lists each step by the keys that differ from a default step.
json ExpandExpected(json sequence) {
  // Changes the steps in place. The sequence was passed by value, so the caller's loaded file
  // stays sparse.
  for (json& step : sequence["actions"]) step = FullStep(step);
  return sequence;
}

}  // namespace

TEST(SequenceFixture, ReadsAndWritesBackAsPredicted) {
  const json file = Load("sequences.json");
  const json expected = Load("sequences.expected.json");
  // Both files are walked with one index, so unequal lengths must stop the test before the loop.
  ASSERT_EQ(file.size(), expected.size());
  // Steps the reader must drop, one entry for each sequence of the file in order; a sequence added
  // to the file needs an entry here too.
  const int kSkipped[] = {0, 8, 0, 0};
  for (size_t i = 0; i < file.size(); ++i) {
    const Sequence s = Sequence::FromJson(file[i]);
    const json want = ExpandExpected(expected[i]);
    const json written = s.ToJson();
    EXPECT_EQ(written, want) << "sequence " << i << ":\n" << json::diff(want, written).dump(1);
    EXPECT_EQ(s.skipped_steps, kSkipped[i]) << "sequence " << i;
  }
}

// The first sequence is the one the label test below relies on: the step at index i has type code
// i, so no type can be missing or doubled there.
TEST(SequenceFixture, EveryStepTypeAppearsOnceInOrder) {
  const Sequence s = Sequence::FromJson(Load("sequences.json")[0]);
  ASSERT_EQ(s.actions.size(), static_cast<size_t>(kSeqActionTypeCount));
  for (int code = 0; code < kSeqActionTypeCount; ++code) {
    EXPECT_EQ(static_cast<int>(s.actions[static_cast<size_t>(code)].type), code);
  }
}

TEST(SequenceFixture, WrittenTextReadsBackToTheSameRecords) {
  for (const json& element : Load("sequences.json")) {
    // The first read may already bring odd values into range, so its output is the baseline and
    // not the hand-written element. From then on, saving and loading must change nothing.
    const json once = Sequence::FromJson(element).ToJson();
    // Through text, as sequences.json is saved and loaded again.
    const json twice = Sequence::FromJson(json::parse(once.dump(2))).ToJson();
    EXPECT_EQ(twice, once) << json::diff(once, twice).dump(1);
  }
}

TEST(SequenceFixture, DescribesEveryStep) {
  // Indexed by step, which is also the type code. Long text is cut by characters and not by bytes:
  // the detected text keeps 20 and the webhook text 30, with the dash and the check mark counted
  // as one each although UTF-8 stores three bytes for them. The "Dec hits" amount is 2^63, one
  // more than a signed 64-bit number can hold, so it cannot come from negating the value in that
  // type.
  const char* const kLabels[kSeqActionTypeCount] = {
      "Wait -5 ms",
      "Mouse glide by (-100,+2147483647)",
      "Left glide-click (10,20)",
      "Right click",
      "Middle click",
      "Mouse left down (0,0)",
      "Mouse left up",
      "Mouse right down",
      "Mouse right up",
      "Scroll down",
      "Key press: Ä",
      "Key down: A (250 ms)",
      "Key up: ?",
      "Type: héllo\nworld \"quoted\" \\ tab\t",
      "Skip if NOT #FF00FF at cursor",
      "Wait until found at (-10,-20) [1x1024]",
      "Skip if gone \"Quest complete — cla...\" in region (1,2 0x-1)",
      "Double click (0,0)",
      "Webhook: Done: ✓ all fifty-two steps ra...",
      "Run: Farm loop [stop on key wait]",
      "If image absent → skip 1",
      "Scroll down until color found",
      "Combo: Ctrl+Shift+A+?",
      "Stop if stable at (-1,-2 1x1)",
      "Loop ∞",
      "↩ Loop End",
      "Focus: (none)",
      "Kill: game.exe",
      "Random delay 50–40 ms",
      "Wait for window: notepad",
      "Wait process exit: (any)",
      "Mouse jitter ±1 px",
      "Save mouse pos [1]",
      "Restore mouse pos [0]",
      "Double click at #FF0080 in (-100,5 1x1)",
      "Set clipboard: clip\u2028board",
      "Paste clipboard (Ctrl+V)",
      "Wait until gone #0080FF at (0,0) [100 ms]",
      "Wait for image at (3,4) [100000 ms]",
      "Find+click \"Play\" [Left]",
      "↪ Loop Break",
      "↺ Loop Continue",
      "⬛ Stop: s1",
      "Set hits = 9007199254740993",
      "Dec hits by 9223372036854775808",
      "If gold <= -9007199254740993 → skip 1",
      "Random r = [-5–9223372036854775807]",
      "Beep 37 Hz 1 ms",
      "Launch: ram Files\\Some Game\\launcher.exe",
      "Set pos: game.exe",
      "Tooltip: 日本語のツールチップ",
      "Key press: game.exe",
  };
  const Sequence s = Sequence::FromJson(Load("sequences.json")[0]);
  // Guards the label lookup below, which would run past the array if the sequence held more steps
  // than there are types.
  ASSERT_EQ(s.actions.size(), static_cast<size_t>(kSeqActionTypeCount));
  for (size_t i = 0; i < s.actions.size(); ++i) {
    EXPECT_EQ(s.actions[i].Describe(), kLabels[i]) << "step " << i;
  }
}
