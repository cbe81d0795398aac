// The page's undo and redo of sequence edits, driven through the commands that make the edits.
#include <string>
#include <vector>

#include "seq_command_fixture.h"

namespace {

using namespace testing_support;

class SeqUndoCommandsTest : public SeqCommandTest {
 protected:
  static std::vector<std::string> Ids() {
    std::vector<std::string> ids;
    for (const Sequence& s : g_seq_library.CopyAll()) ids.push_back(s.id);
    return ids;
  }
  static void Undo() { Send(R"({"action":"seqUndoEdit"})"); }
  static void Redo() { Send(R"({"action":"seqRedoEdit"})"); }
  static nlohmann::json ProfileSeqs() { return Store::instance->CopyCurrentProfile().sequences.ToJson(); }
};

TEST_F(SeqUndoCommandsTest, AnEmptyHistoryWarnsAndChangesNothing) {
  AddSequence(MakeSequence("kept", {Step(SeqActionType::Delay)}));
  const nlohmann::json before = g_seq_library.ToJson();
  Undo();
  Redo();
  EXPECT_EQ(ToastTexts(), (std::vector<std::string>{"Nothing to undo / warning", "Nothing to redo / warning"}));
  EXPECT_EQ(g_seq_library.ToJson(), before);
  EXPECT_EQ(pushes(), 0);
}

TEST_F(SeqUndoCommandsTest, UndoAndRedoMoveTheWholeLibraryBackAndForth) {
  Send(R"({"action":"seqCreate","name":"Farm"})");
  const std::vector<std::string> created = Ids();
  ASSERT_EQ(created.size(), 1u);
  ToastTexts();
  pushes() = 0;

  Undo();
  EXPECT_TRUE(Ids().empty());
  EXPECT_EQ(ProfileSeqs(), nlohmann::json::array());  // mirrored into the active profile
  Redo();
  EXPECT_EQ(Ids(), created);  // the same id comes back
  EXPECT_EQ(Stored(created[0]).name, "Farm");
  EXPECT_EQ(ProfileSeqs(), g_seq_library.ToJson());
  Undo();
  EXPECT_TRUE(Ids().empty());
  EXPECT_EQ(ToastTexts(), (std::vector<std::string>{"Sequence edit undone / info", "Sequence edit redone / info",
                                                    "Sequence edit undone / info"}));
  EXPECT_EQ(pushes(), 3);  // the engine and the page are told each time

  // A new change ends the redo branch.
  Send(R"({"action":"seqCreate"})");
  Redo();
  EXPECT_EQ(ToastTexts(), (std::vector<std::string>{"Nothing to redo / warning"}));
}

TEST_F(SeqUndoCommandsTest, FiftyStepsBackAtMost) {
  for (int i = 0; i < 51; ++i) Send(R"({"action":"seqCreate"})");
  for (int i = 0; i < 50; ++i) Undo();
  // The oldest change fell out of the history: its sequence stays.
  EXPECT_EQ(Ids().size(), 1u);
  ToastTexts();
  Undo();
  EXPECT_EQ(ToastTexts(), (std::vector<std::string>{"Nothing to undo / warning"}));
  EXPECT_EQ(g_seq_undo_history.RedoDepth(), 50u);
  for (int i = 0; i < 50; ++i) Redo();
  EXPECT_EQ(Ids().size(), 51u);
  EXPECT_EQ(g_seq_undo_history.UndoDepth() + g_seq_undo_history.RedoDepth(), 50u);
}

// The snapshots belong to the profile that was active when they were taken: restoring them after
// a switch would pour one profile's sequences into the other.
TEST_F(SeqUndoCommandsTest, SwitchingTheProfileEndsTheHistory) {
  Profile second;
  second.name = "Second";
  Store::instance->AddProfile(second);
  Send(R"({"action":"seqCreate","name":"Of the first"})");
  SwitchProfile(1);
  ToastTexts();
  Undo();
  Redo();
  EXPECT_EQ(ToastTexts(), (std::vector<std::string>{"Nothing to undo / warning", "Nothing to redo / warning"}));
  EXPECT_TRUE(Ids().empty());
  SwitchProfile(0);
  ASSERT_EQ(Ids().size(), 1u);
  EXPECT_EQ(g_seq_library.CopyAll()[0].name, "Of the first");
}

TEST_F(SeqUndoCommandsTest, AnImportCanBeUndone) {
  AddSequence(MakeSequence("own", {}));
  const nlohmann::json before = g_seq_library.ToJson();
  Send(R"({"action":"seqImportAll","json":"[{\"id\":\"a\",\"name\":\"A\"},{\"id\":\"b\",\"name\":\"B\"}]"})");
  ASSERT_EQ(Ids().size(), 3u);
  const nlohmann::json imported = g_seq_library.ToJson();
  Undo();
  EXPECT_EQ(g_seq_library.ToJson(), before);
  Redo();
  EXPECT_EQ(g_seq_library.ToJson(), imported);
}

}  // namespace
