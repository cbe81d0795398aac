// The page's recording commands on the fake desktop: the recorder's hooks take the user's
// input, and the stop stores the steps into the sequence the recording was started for.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/hooks.h"
#include "seq_command_fixture.h"

namespace {

using namespace testing_support;
namespace fake = platform::fake;

constexpr uint32_t kA = 0x41, kB = 0x42;

class RecordingCommandTest : public SeqCommandTest {
 protected:
  // Sends a start, then waits for the recorder's hooks, which the fake clock does not wait for.
  static void StartRecording(const std::string& message) {
    Send(message);
    ASSERT_TRUE(WaitFor([] { return SeqRecord::hooks_ready.load(); }));
  }
  static void Tap(uint32_t vk) {
    fake::PhysicalKey(vk, true);
    fake::AdvanceNanos(20'000'000);
    fake::PhysicalKey(vk, false);
  }
  static std::vector<uint32_t> KeysOf(const std::string& id) {
    std::vector<uint32_t> keys;
    for (const SeqAction& step : Stored(id).actions) keys.push_back(step.type == SeqActionType::KeyPress ? step.vk : 0);
    return keys;
  }
  static bool StateSaysRecording() {
    posted().clear();
    StateMessage::Send(true);
    const std::vector<std::string> states = PostedOfType("state");
    return !states.empty() && nlohmann::json::parse(states.back())["config"]["seqRecording"].get<bool>();
  }
};

TEST_F(RecordingCommandTest, StopReplacesOrAppendsWithOneUndoStep) {
  AddSequence(MakeSequence("s", {Step(SeqActionType::Delay)}));
  SyncSequencesToProfile();

  StartRecording(R"({"action":"seqRecordStart","id":"s","cap_move":"false","min_delay_ms":"10"})");
  EXPECT_TRUE(SeqRecord::active);
  EXPECT_FALSE(SeqRecord::cap_move);
  EXPECT_TRUE(SeqRecord::cap_click && SeqRecord::cap_keys && SeqRecord::cap_delays);
  EXPECT_EQ(SeqRecord::min_delay_ms, 10);
  EXPECT_TRUE(LogHas("Recording started for sequence: s"));
  EXPECT_TRUE(StateSaysRecording());
  Tap(kA);
  const int pushes_before = pushes();
  Send(R"({"action":"seqRecordStop","append":"true"})");
  EXPECT_FALSE(SeqRecord::active);
  EXPECT_FALSE(StateSaysRecording());
  EXPECT_EQ(KeysOf("s"), (std::vector<uint32_t>{0, kA}));
  EXPECT_TRUE(LogHas("Recording stopped \xE2\x80\x94 1 actions captured"));
  EXPECT_GT(pushes(), pushes_before);
  // The active profile holds the recording too.
  EXPECT_EQ(Store::instance->CopyCurrentProfile().sequences.ToJson().at(0)["actions"].size(), 2u);

  // Anything but "true" replaces the steps; undo brings back the steps before the stop.
  StartRecording(R"({"action":"seqRecordStart","id":"s","min_delay_ms":"x"})");
  EXPECT_EQ(SeqRecord::min_delay_ms, 1);
  Tap(kB);
  g_seq_undo_history.Clear();
  Send(R"({"action":"seqRecordStop","append":"false"})");
  EXPECT_EQ(KeysOf("s"), std::vector<uint32_t>{kB});
  // One undo step, and it holds the steps as they were before the stop.
  const nlohmann::json before = UndoneJson();
  ASSERT_FALSE(before.is_null());
  EXPECT_TRUE(UndoneJson().is_null());
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(before[0]["actions"].size(), 2u);
}

TEST_F(RecordingCommandTest, ASecondStartLogsButTheStopStoresIntoTheFirstSequence) {
  AddSequence(MakeSequence("first", {}));
  AddSequence(MakeSequence("second", {}));
  StartRecording(R"({"action":"seqRecordStart","id":"first"})");
  StartRecording(R"({"action":"seqRecordStart","id":"second"})");
  EXPECT_TRUE(LogHas("Recording started for sequence: second"));
  Tap(kA);
  Send(R"({"action":"seqRecordStop"})");
  EXPECT_EQ(KeysOf("first"), std::vector<uint32_t>{kA});
  EXPECT_TRUE(Stored("second").actions.empty());
}

TEST_F(RecordingCommandTest, NothingIsStoredWithoutStepsOrWithoutTheSequence) {
  AddSequence(MakeSequence("s", {Step(SeqActionType::Delay)}));
  // No recording at all, then one that caught nothing, then one whose sequence went meanwhile.
  Send(R"({"action":"seqRecordStop"})");
  StartRecording(R"({"action":"seqRecordStart","id":"s","cap_keys":"false"})");
  Tap(kA);
  Send(R"({"action":"seqRecordStop"})");
  StartRecording(R"({"action":"seqRecordStart","id":"gone"})");
  Tap(kA);
  Send(R"({"action":"seqRecordStop"})");
  EXPECT_EQ(Stored("s").actions.size(), 1u);
  EXPECT_EQ(g_seq_undo_history.UndoDepth(), 0u);
  EXPECT_FALSE(LogHas("Recording stopped"));
  EXPECT_EQ(pushes(), 3) << "every stop notifies";
}

}  // namespace
