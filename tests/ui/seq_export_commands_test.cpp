// The page's sequence export and import through the file dialogs of the fake desktop.
#include <filesystem>
#include <string>
#include <vector>

#include "platform/posix/files_testing.h"
#include "seq_command_fixture.h"
#include "temp_dir.h"

namespace {

using namespace testing_support;
namespace fake = platform::fake;
namespace fs = std::filesystem;
using T = SeqActionType;

// Adds a main window and a temporary folder to the command fixture. A test queues the path that
// the next file dialog will answer, sends the page's command, then checks the dialog's options,
// the file on disk, the toasts and the library. A dialog without a queued answer counts as
// cancelled.
class SeqExportCommandsTest : public SeqCommandTest {
 protected:
  void SetUp() override {
    SeqCommandTest::SetUp();
    // Only after the base SetUp, which resets the fake platform and would take the window with it.
    // The dialogs are expected to name this window as their owner.
    window = ShowMainWindow();
  }
  void TearDown() override {
    // After the Store's save thread has stopped: it writes through the same helper.
    SeqCommandTest::TearDown();
    platform::testing_hooks::before_rename = nullptr;
  }

  // A step that points at another sequence by id and also carries its display name. An empty id
  // gives a step without a target, though its name is then "Name of " with nothing after it.
  static SeqAction Links(T type, const std::string& id) {
    SeqAction step = Step(type);
    step.play_seq_id = id;
    step.play_seq_name = "Name of " + id;
    return step;
  }
  // One runs Two, then stops Three; Two runs One back; Three links nothing. One also holds a run
  // step without a target and one aimed at a sequence that was deleted.
  static void LinkedThree() {
    AddSequence(MakeSequence("one", {Links(T::RunSequence, "two"), Links(T::RunSequence, ""),
                                     Links(T::RunSequence, "deleted"), Links(T::StopSequence, "three")}));
    AddSequence(MakeSequence("two", {Links(T::RunSequence, "one")}));
    AddSequence(MakeSequence("three", {Step(T::Delay)}));
  }
  static std::vector<std::string> Names(const nlohmann::json& sequences) {
    std::vector<std::string> names;
    for (const auto& s : sequences) names.push_back(s.at("name"));
    return names;
  }
  // The result points into the vector passed in, so that vector has to outlive it and must not
  // grow meanwhile. With repeated names the first match wins.
  static const Sequence* Named(const std::vector<Sequence>& all, const std::string& name) {
    for (const Sequence& s : all) {
      if (s.name == name) return &s;
    }
    return nullptr;
  }
  static size_t DialogCount() { return fake::FileDialogs().size(); }

  platform::WindowId window = 0;
  TempDir dir;
};

TEST_F(SeqExportCommandsTest, ABundleOfEverySequenceComesBackWithNewIds) {
  LinkedThree();
  const std::string path = dir / "all.qseqs";
  // The answer has to be queued before the command is sent, because the dialog is opened and
  // answered while Send runs.
  fake::QueueFileDialogAnswer(path);
  Send(R"({"action":"seqExportAll"})");

  ASSERT_EQ(DialogCount(), 1u);
  // Each recorded dialog is a pair: true for a save dialog or false for an open one, then the
  // options it was given.
  const auto& [save, options] = fake::FileDialogs()[0];
  EXPECT_TRUE(save);
  EXPECT_EQ(options.owner, window);
  EXPECT_EQ(options.title, "Export All Sequences");
  EXPECT_EQ(options.suggested_name, "sequences.qseqs");
  ASSERT_EQ(options.filters.size(), 1u);
  EXPECT_EQ(options.filters[0].name, "Sequence Bundle (*.qseqs)");
  EXPECT_EQ(options.filters[0].patterns, (std::vector<std::string>{"*.qseqs"}));

  const std::string text = ReadFile(path);
  EXPECT_EQ(nlohmann::json::parse(text), g_seq_library.ToJson());
  // Stricter than the comparison of parsed JSON above: the text itself has to match, with its
  // indentation of two spaces.
  EXPECT_EQ(text, g_seq_library.ToJson().dump(2));
  EXPECT_TRUE(LogHas("Exported 3 sequence(s)"));
  // Reading the toasts also empties the queue, so the check after the import sees the import's
  // toast alone.
  EXPECT_EQ(ToastTexts(), (std::vector<std::string>{"Exported 3 sequence(s) / success"}));

  fake::QueueFileDialogAnswer(path);
  Send(R"({"action":"seqImportAll"})");
  const std::vector<Sequence> all = g_seq_library.CopyAll();
  ASSERT_EQ(all.size(), 6u);
  EXPECT_EQ(fake::FileDialogs().back().second.title, "Import All Sequences");
  EXPECT_FALSE(fake::FileDialogs().back().first);
  // The import appends in file order, so the originals stay at 0 to 2 and the copy of sequence i -
  // 3 sits at i. Every new id is compared with all three old ones, as a repeated id would make
  // lookups by id ambiguous.
  for (size_t i = 3; i < 6; ++i) {
    EXPECT_EQ(all[i].name, all[i - 3].name);  // names kept, even where they repeat
    for (size_t j = 0; j < 3; ++j) EXPECT_NE(all[i].id, all[j].id);
  }
  // The run and stop steps of the copies name the copies; a target outside the file stays.
  const Sequence& one = all[3];
  // In the copies, index 3 is one, 4 is two and 5 is three. Step 0 of one pointed at "two" and now
  // holds the new id of all[4], while the step's stored name is unchanged.
  EXPECT_EQ(one.actions[0].play_seq_id, all[4].id);
  EXPECT_EQ(one.actions[0].play_seq_name, "Name of two");
  EXPECT_EQ(one.actions[1].play_seq_id, "");
  EXPECT_EQ(one.actions[2].play_seq_id, "deleted");
  EXPECT_EQ(one.actions[3].play_seq_id, all[5].id);
  // The link back from two to one has to be rewritten as well, although one comes earlier in the
  // file than two.
  EXPECT_EQ(all[4].actions[0].play_seq_id, one.id);
  EXPECT_EQ(ToastTexts(), (std::vector<std::string>{"Imported 3 sequence(s) / success"}));
  EXPECT_EQ(Store::instance->CopyCurrentProfile().sequences.ToJson(), g_seq_library.ToJson());
}

TEST_F(SeqExportCommandsTest, ASequenceTravelsWithTheSequencesItStartsAndStops) {
  LinkedThree();
  AddSequence(MakeSequence("four", {Links(T::StopSequence, "three")}));
  struct Case {
    const char* id;
    std::vector<std::string> written;
    std::string suffix;
  };
  // The suffix counts the sequences written beyond the one asked for: three in the file for "one"
  // gives +2, two for "four" gives +1 with the singular word, and none for "three" gives no
  // suffix. One and two link to each other, yet each is written once; the empty and the deleted
  // target add nothing.
  const Case cases[] = {
      // The last linked step is followed first.
      {"one", {"Name of one", "Name of three", "Name of two"}, " (+2 linked sequences)"},
      {"four", {"Name of four", "Name of three"}, " (+1 linked sequence)"},
      {"three", {"Name of three"}, ""},
  };
  for (const Case& c : cases) {
    const std::string path = dir / (std::string(c.id) + ".qseq");
    fake::QueueFileDialogAnswer(path);
    Send(std::string(R"({"action":"seqExport","id":")") + c.id + "\"}");
    const auto& options = fake::FileDialogs().back().second;
    EXPECT_EQ(options.title, "Export Sequence");
    EXPECT_EQ(options.suggested_name, "Name of " + std::string(c.id) + ".qseq");
    EXPECT_EQ(options.filters[0].patterns, (std::vector<std::string>{"*.qseq"}));
    const nlohmann::json file = nlohmann::json::parse(ReadFile(path));
    ASSERT_TRUE(file.is_object()) << c.id;
    // A single export is an object with "sequences" as its one key, unlike the bundle, which is a
    // bare array.
    EXPECT_EQ(file.size(), 1u);
    EXPECT_EQ(Names(file.at("sequences")), c.written) << c.id;
    const std::string name = "Name of " + std::string(c.id);
    EXPECT_TRUE(LogHas("Sequence exported: " + name + c.suffix)) << c.id;
    EXPECT_EQ(ToastTexts(), (std::vector<std::string>{"Exported: " + name + c.suffix + " / success"}));
  }

  // The exported group imports as three new sequences that point at each other.
  fake::QueueFileDialogAnswer(dir / "one.qseq");
  Send(R"({"action":"seqImportAll"})");
  const std::vector<Sequence> all = g_seq_library.CopyAll();
  ASSERT_EQ(all.size(), 7u);
  // The library held four sequences before the import, so the copies start at index 4. Searching
  // only there keeps Named from finding the originals, which have the same names.
  const std::vector<Sequence> copies(all.begin() + 4, all.end());
  const Sequence* one = Named(copies, "Name of one");
  const Sequence* two = Named(copies, "Name of two");
  const Sequence* three = Named(copies, "Name of three");
  ASSERT_TRUE(one && two && three);
  EXPECT_EQ(one->actions[0].play_seq_id, two->id);
  EXPECT_EQ(one->actions[3].play_seq_id, three->id);
  EXPECT_EQ(two->actions[0].play_seq_id, one->id);
}

TEST_F(SeqExportCommandsTest, TheProposedNameIsMadeOfTheNamesCharacters) {
  struct Case {
    std::string name, proposed;
  };
  // One character in two bytes of UTF-8, so a limit counted in bytes would cut in a different
  // place than one counted in characters.
  const std::string e_acute = "\xC3\xA9";
  std::string long_name;
  for (int i = 0; i < 300; ++i) long_name += e_acute;
  std::string cut;
  for (int i = 0; i < 259; ++i) cut += e_acute;
  const Case cases[] = {
      {"Farm \"A\" */:<>?\\| " + e_acute, "Farm _A_ ________ " + e_acute + ".qseq"},
      {long_name, cut},  // 259 characters, not bytes, and never half of one
  };
  for (const Case& c : cases) {
    Sequence s = MakeSequence("named", {});
    s.name = c.name;
    // Each round reuses the id "named", so the library is emptied first to leave a single match.
    g_seq_library.Reset();
    AddSequence(s);
    Send(R"({"action":"seqExport","id":"named"})");  // cancelled
    EXPECT_EQ(fake::FileDialogs().back().second.suggested_name, c.proposed);
  }
  Send(R"({"action":"seqExport","id":"missing"})");
  // The toasts were not read inside the loop, so this exact list also shows that a cancelled
  // export raises none.
  EXPECT_EQ(ToastTexts(), (std::vector<std::string>{"Sequence not found / error"}));
}

TEST_F(SeqExportCommandsTest, WhatImportsAndWhatDoesNot) {
  const std::string one = R"({"id":"x","name":"One"})";
  struct Case {
    std::string json;
    size_t added;
    std::string toast;
  };
  // A bare array, an object with "sequences" and a single sequence object are all accepted, the
  // last also behind a byte-order mark. The first case holds the same id twice and still adds two
  // sequences. Valid JSON of another kind fails with one of two texts: 5 is no sequence file at
  // all, while [] and [1,2] are lists without a sequence in them.
  const std::vector<Case> cases = {
      {"[" + one + "," + one + "]", 2, "Imported 2 sequence(s) / success"},
      {R"({"sequences":[)" + one + "]}", 1, "Imported 1 sequence(s) / success"},
      {one, 1, "Imported 1 sequence(s) / success"},
      {"\xEF\xBB\xBF" + one, 1, "Imported 1 sequence(s) / success"},
      {"5", 0, "Import failed: not a valid sequence file / error"},
      {"[]", 0, "Import failed: no sequences found in file / error"},
      {"[1,2]", 0, "Import failed: no sequences found in file / error"},
  };
  for (const Case& c : cases) {
    g_seq_library.Reset();
    // The file's text travels as a string inside the message, so dump has to escape its quotes;
    // joining the strings by hand would break the message.
    Send(nlohmann::json{{"action", "seqImportAll"}, {"json", c.json}}.dump());
    EXPECT_EQ(g_seq_library.Count(), c.added) << c.json;
    EXPECT_EQ(ToastTexts(), (std::vector<std::string>{c.toast})) << c.json;
  }
  // A text that is not JSON fails before the import: nothing to undo either.
  g_seq_undo_history.Clear();
  // The middle of the toast is not compared, only its start and its end. The first text would be
  // an unclosed array even without the comment in it.
  for (const char* text : {"[{\"id\":1} // comment", "ab", "{"}) {
    Send(nlohmann::json{{"action", "seqImportAll"}, {"json", text}}.dump());
    const std::vector<std::string> toasts = ToastTexts();
    ASSERT_EQ(toasts.size(), 1u) << text;
    EXPECT_TRUE(toasts[0].starts_with("Import failed: ")) << toasts[0];
    EXPECT_TRUE(toasts[0].ends_with(" / error")) << toasts[0];
  }
  EXPECT_TRUE(LogHas("Failed to import sequences: "));
  EXPECT_EQ(g_seq_undo_history.UndoDepth(), 0u);

  // A file with a byte-order mark reads like one without; a file that cannot be read fails.
  WriteFile(dir / "bom.qseq", "\xEF\xBB\xBF" + one);
  fake::QueueFileDialogAnswer(dir / "bom.qseq");
  Send(R"({"action":"seqImportAll"})");
  EXPECT_EQ(ToastTexts(), (std::vector<std::string>{"Imported 1 sequence(s) / success"}));
  // This path was never written, so the dialog succeeds and it is the reading that fails.
  fake::QueueFileDialogAnswer(dir / "missing.qseq");
  Send(R"({"action":"seqImportAll"})");
  EXPECT_EQ(ToastTexts(), (std::vector<std::string>{"Import failed: could not open file / error"}));
  EXPECT_TRUE(LogHas("Failed to import sequences: could not open file"));
  const auto& filters = fake::FileDialogs().back().second.filters;
  ASSERT_EQ(filters.size(), 2u);
  EXPECT_EQ(filters[0].patterns, (std::vector<std::string>{"*.qseqs", "*.qseq", "*.json"}));
  EXPECT_EQ(filters[1].name, "All Files");
}

TEST_F(SeqExportCommandsTest, NoSecondDialogWhileOneIsOpen) {
  AddSequence(MakeSequence("one", {}));
  // The callback runs inside the dialog opened by the export below. The three commands that need a
  // dialog are sent from there and must not open one, which leaves the count at 1.
  fake::WhileNextFileDialogOpen([] {
    Send(R"({"action":"seqExportAll"})");
    Send(R"({"action":"seqExport","id":"one"})");
    Send(R"({"action":"seqImportAll"})");
    // A text from the page needs no dialog.
    Send(R"({"action":"seqImportAll","json":"{\"name\":\"Pasted\"}"})");
  });
  Send(R"({"action":"seqExportAll"})");  // cancelled
  EXPECT_EQ(DialogCount(), 1u);
  // The sequence added at the start plus "Pasted", which was imported while the dialog was still
  // open.
  EXPECT_EQ(g_seq_library.Count(), 2u);
  // Every way out lets go of the dialog: after a cancel, and after a missing sequence.
  Send(R"({"action":"seqExport","id":"missing"})");
  Send(R"({"action":"seqImportAll"})");
  // The export of a missing id ends without a dialog, so the second one belongs to the import. It
  // could not open if the cancelled export or the failed one still held the dialog.
  EXPECT_EQ(DialogCount(), 2u);
}

TEST_F(SeqExportCommandsTest, AFailedWriteLeavesThePreviousFile) {
  AddSequence(MakeSequence("one", {}));
  const std::string path = dir / "all.qseqs";
  WriteFile(path, "previous export");
  // The rename fails: the temporary file is gone when its turn comes.
  platform::testing_hooks::before_rename = [](const std::string& target) {
    for (const auto& entry : fs::directory_iterator(fs::path(target).parent_path())) {
      if (entry.path().string().starts_with(target + ".tmp")) fs::remove(entry.path());
    }
  };
  fake::QueueFileDialogAnswer(path);
  Send(R"({"action":"seqExportAll"})");
  EXPECT_EQ(ToastTexts(), (std::vector<std::string>{"Failed to export sequences: rename failed / error"}));
  EXPECT_EQ(ReadFile(path), "previous export");
  EXPECT_FALSE(LogHas("Exported"));
  // Cleared so that the next export can fail only because its folder does not exist.
  platform::testing_hooks::before_rename = nullptr;

  fake::QueueFileDialogAnswer(dir / "no/such/folder/one.qseq");
  Send(R"({"action":"seqExport","id":"one"})");
  EXPECT_EQ(ToastTexts(), (std::vector<std::string>{"Export failed: could not open temp file / error"}));
  EXPECT_TRUE(LogHas("Failed to export sequence: could not open temp file"));
  // Counts the entries of the folder; the one left is all.qseqs with its previous content.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 1);  // no temporary file left
}

}  // namespace
