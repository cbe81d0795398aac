// The all-data export and import and the session export.
#include <string>
#include <vector>

#include "data_command_fixture.h"
#include "model/shared_helpers.h"

namespace {

using namespace testing_support;

class DataExportCommandsTest : public DataCommandTest {
 protected:
  // Text in the json field is imported directly, so no dialog answer has to be queued. dump()
  // escapes it, so even broken JSON such as {bad arrives inside a valid message.
  static void ImportText(const std::string& text) {
    Send(nlohmann::json{{"action", "importAllData"}, {"json", text}}.dump());
  }
};

TEST_F(DataExportCommandsTest, ExportThenImportDoublesTheProfiles) {
  Profile pic = Named("Pic");
  pic.cfg.bg_anim_type = "image";
  pic.cfg.bg_image_path = "uploaded.gif";
  pic.created_date = "2020-01-01";
  Store::instance->ReplaceProfiles({Named("Main"), pic});
  // The profile holds only the picture's file name; the data sits here under the same key, and the
  // export has to join the two.
  g_global_config.embedded_bgs["uploaded.gif"] = "R0lG";
  AddSequence(MakeSequence("s1", {Step(SeqActionType::Delay)}));
  SyncSequencesToProfile();

  // The answer must be queued before Send, which runs the dialog within the call. The picked name
  // has no extension, and the file comes out as all.json.
  Choose(Picked("all"));
  Send(R"({"action":"exportAllData"})");
  EXPECT_EQ(LastDialog().title, "Export All Data");
  EXPECT_EQ(LastDialog().suggested_name, "tavrin_config.json");
  EXPECT_EQ(ToastTexts(), std::vector<std::string>{"Exported macro-config.json / success"});
  EXPECT_TRUE(LogHas("Exported all data"));
  const std::string text = ReadFile(Picked("all.json"));
  const nlohmann::json root = nlohmann::json::parse(text);
  EXPECT_EQ(root["version"], "4.8");
  EXPECT_EQ(root["current"], 0);
  EXPECT_EQ(root["sequences"].size(), 1u);
  EXPECT_FALSE(root["profiles"][0]["cfg"].contains("bg_image_data"));
  EXPECT_EQ(root["profiles"][1]["cfg"]["bg_image_data"], "R0lG");  // only in the embedded pictures

  // The file read back through the dialog, with a byte-order mark.
  WriteFile(Picked("all.json"), "\xEF\xBB\xBF" + text);
  Choose(Picked("all.json"));
  Send(R"({"action":"importAllData"})");
  // The sequence import's own toast went out with the forced state message.
  EXPECT_NE(PostedOfType("state").at(0).find("Imported 1 sequence(s)"), std::string::npos);
  EXPECT_EQ(ToastTexts(), std::vector<std::string>{"Imported 2 of 2 profiles / success"});
  EXPECT_TRUE(LogHas("Full data import: 2 of 2 profile(s)"));
  // Import appends: the exported Main and Pic follow the two already there, so index 3 is the
  // imported Pic. Its date becomes today's, not the 2020-01-01 set above, and the current index
  // stays at 0.
  EXPECT_EQ(ProfileNames(), (std::vector<std::string>{"Main", "Pic", "Main", "Pic"}));
  EXPECT_EQ(Store::instance->CopyProfiles()[3].created_date, TodayDate());
  EXPECT_EQ(Store::instance->CurrentIndex(), 0u);
  const std::vector<Sequence> library = g_seq_library.CopyAll();
  ASSERT_EQ(library.size(), 2u);
  // The id s1 is already taken in the library, so the imported copy gets a fresh one and the two
  // stay distinct.
  EXPECT_NE(library[1].id, "s1");
  EXPECT_EQ(Store::instance->CopyCurrentProfile().sequences.size(), 2u);
  // Sequences and profiles arrive together, yet the page gets a single state message.
  EXPECT_EQ(PostedOfType("state").size(), 1u);
}

TEST_F(DataExportCommandsTest, ImportWithoutProfilesStillTakesTheRest) {
  GameProfile kept;
  kept.game_exe = "kept.exe";
  Store::instance->ReplaceGameProfiles({kept});

  // A missing profiles section only causes a warning; the sequence is still added.
  ImportText(R"({"sequences":[{"name":"Imported"}],"game_profiles":[],"global_config":{"anti_afk_enabled":true}})");
  EXPECT_EQ(ToastTexts(), std::vector<std::string>{"This file has no profiles section to import / warning"});
  EXPECT_TRUE(LogHas("Imported 1 sequence(s)"));
  EXPECT_EQ(g_seq_library.Count(), 1u);
  ASSERT_EQ(Store::instance->CopyGameProfiles().size(), 1u);  // an empty list keeps the rules
  EXPECT_EQ(Store::instance->CopyGameProfiles()[0].game_exe, "kept.exe");

  // This list is not empty, so it replaces the old rules instead of adding to them: new.exe takes
  // the place of kept.exe, and the 5, which is not an object, is skipped.
  ImportText(R"({"game_profiles":[{"game_exe":"new.exe"},5]})");
  ToastTexts();
  ASSERT_EQ(Store::instance->CopyGameProfiles().size(), 1u);
  EXPECT_EQ(Store::instance->CopyGameProfiles()[0].game_exe, "new.exe");
}

TEST_F(DataExportCommandsTest, ProfileCountsAndRefusedFiles) {
  struct Case {
    std::string text;
    std::string toast;
  };
  const Case cases[] = {
      {R"({"profiles":[{"name":"Good"},{"cfg":7}]})", "Imported 1 of 2 profiles / success"},
      {R"({"profiles":[{"cfg":7}]})",
       "Found 1 profiles but none could be read: [json.exception.type_error.306] cannot use value() with number / "
       "error"},
      {R"([{"name":"x"}])", "Invalid data file / error"},
  };
  for (const Case& c : cases) {
    ImportText(c.text);
    // One toast per round can be expected because ToastTexts takes out what it returns.
    EXPECT_EQ(ToastTexts(), std::vector<std::string>{c.toast}) << c.text;
  }
  // Of the three files only the first added a profile, and the unreadable entry beside Good did
  // not hold it back.
  EXPECT_EQ(ProfileNames(), (std::vector<std::string>{"Default Profile", "Good"}));
  ImportText("{bad");
  const std::vector<std::string> toasts = ToastTexts();
  ASSERT_EQ(toasts.size(), 1u);
  // rfind with position 0 tests how the text starts; the rest of the parser's message is left
  // open.
  EXPECT_EQ(toasts[0].rfind("Import failed: [json.exception.parse_error", 0), 0u) << toasts[0];
  EXPECT_TRUE(LogHas("Failed to import all data: "));

  Choose(Picked("missing.json"));
  Send(R"({"action":"importAllData"})");
  EXPECT_EQ(ToastTexts(), std::vector<std::string>{"Could not open file / error"});
}

TEST_F(DataExportCommandsTest, ImportedStartFlagMovesTheAutostartEntry) {
  std::vector<bool> calls;
  // The lambda captures nothing and reaches calls through this pointer, which needs no capture
  // because it is static.
  static std::vector<bool>* s_calls = nullptr;
  s_calls = &calls;
  g_shell_services.set_autostart = [](bool on) {
    s_calls->push_back(on);
    return true;
  };
  ImportText(R"({"global_config":{"start_with_windows":true}})");
  ImportText(R"({"global_config":{"start_with_windows":true}})");
  ImportText(R"({"global_config":{"start_with_windows":false}})");
  ImportText(R"({"global_config":{"start_with_windows":"yes"}})");  // unreadable: ignored
  // The hook has to go before calls leaves scope, or the global would keep a function that writes
  // through a dangling pointer.
  g_shell_services.set_autostart = nullptr;
  // Four imports give two calls: one for the change to true, none for the repeated true, one for
  // the change back to false, and none for "yes".
  EXPECT_EQ(calls, (std::vector<bool>{true, false}));
  EXPECT_FALSE(g_global_config.start_with_windows);
}

TEST_F(DataExportCommandsTest, SessionExportSuggestsAJsonName) {
  struct Case {
    const char* filename;
    const char* suggested;
  };
  // The suffix is added, not swapped: table.txt becomes table.txt.json. A slash turns into an
  // underscore, so a/b gives a_b.json, and an empty name falls back to session.json.
  for (const Case c : {Case{"stats.json", "stats.json"}, Case{"", "session.json"}, Case{"table.txt", "table.txt.json"},
                       Case{"a/b", "a_b.json"}}) {
    Send(nlohmann::json{{"action", "exportSession"}, {"data", "{}"}, {"filename", c.filename}}.dump());
    EXPECT_EQ(LastDialog().title, "Save Session");
    EXPECT_EQ(LastDialog().suggested_name, c.suggested);
  }
  // Empty data ends the command before a dialog opens, so the count must not move.
  const size_t dialogs = platform::fake::FileDialogs().size();
  Send(R"({"action":"exportSession","data":"","filename":"x.json"})");
  EXPECT_EQ(platform::fake::FileDialogs().size(), dialogs);

  Choose(Picked("s.json"));
  Send(R"({"action":"exportSession","data":"{\"clicks\":3}","filename":"s.json"})");
  EXPECT_EQ(ReadFile(Picked("s.json")), R"({"clicks":3})");
  EXPECT_EQ(ToastTexts(), std::vector<std::string>{"Session exported / success"});
  EXPECT_TRUE(LogHas("Session exported"));
}

// The Statistics page's per-output table is offered and written as .csv, also when the name is
// typed without an extension.
TEST_F(DataExportCommandsTest, TheOutputsTableIsSavedAsCsv) {
  // The typed name lacks an extension and gets .csv, in line with the filename in the message,
  // where the JSON exports get .json.
  Choose(Picked("table"));
  Send(R"({"action":"exportSession","data":"name,cps\nA,10\n","filename":"outputs.csv"})");
  EXPECT_EQ(LastDialog().suggested_name, "outputs.csv");
  EXPECT_EQ(LastDialog().filters.at(0).patterns, std::vector<std::string>{"*.csv"});
  EXPECT_EQ(ReadFile(Picked("table.csv")), "name,cps\nA,10\n");
  EXPECT_EQ(ToastTexts(), std::vector<std::string>{"Session exported / success"});
}

// A name typed without its extension gets one after the dialog closed, so the dialog could not ask
// about the file that is then written. Each save asks before it replaces such a file; a no shows
// the dialog again with the full name, a yes replaces it.
TEST_F(DataExportCommandsTest, EverySaveAsksBeforeReplacingAFileTheUserDidNotName) {
  // The last case exports the preset at index 0, so one has to exist.
  AppearancePreset preset;
  preset.name = "Dusk";
  g_global_config.appearance_presets = {preset};
  struct Case {
    const char* message;
    const char* extension;
  };
  const Case kCases[] = {
      {R"({"action":"exportAllData"})", "json"},
      {R"({"action":"exportSession","data":"{}","filename":"s.json"})", "json"},
      {R"({"action":"exportProfile","index":"0"})", "json"},
      {R"({"action":"downloadLogs"})", "txt"},
      {R"({"action":"exportAppearancePreset","index":"0"})", "json"},
  };
  for (const Case& c : kCases) {
    const std::string kept = Picked(std::string("mine.") + c.extension);
    WriteFile(kept, "precious");
    // The box from the Yes half of the previous round is still recorded; without this the count of
    // 1 below would fail from the second case on.
    platform::fake::MessageBoxes().clear();
    // No: the dialog comes back with the full name; cancelling it writes nothing.
    Choose(Picked("mine"));
    platform::fake::QueueMessageBoxAnswer(platform::MessageBoxResult::kNo);
    const size_t dialogs = platform::fake::FileDialogs().size();
    Send(c.message);
    ASSERT_EQ(platform::fake::MessageBoxes().size(), 1u) << c.message;
    EXPECT_EQ(platform::fake::MessageBoxes()[0].text,
              std::string("mine.") + c.extension + " already exists.\nDo you want to replace it?");
    // Only one path was queued, so the second dialog finds no answer and counts as cancelled.
    ASSERT_EQ(platform::fake::FileDialogs().size(), dialogs + 2) << c.message;
    EXPECT_EQ(LastDialog().suggested_name, std::string("mine.") + c.extension);
    EXPECT_EQ(ReadFile(kept), "precious") << c.message;
    // Yes: replaced.
    Choose(Picked("mine"));
    platform::fake::QueueMessageBoxAnswer(platform::MessageBoxResult::kYes);
    Send(c.message);
    // The five commands write different contents, so it is enough that the old text is gone.
    EXPECT_NE(ReadFile(kept), "precious") << c.message;
    ToastTexts();
  }
}

}  // namespace
