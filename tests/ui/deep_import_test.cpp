// Files and page texts nested far deeper than any file of ours: every import refuses them before
// anything keeps them, so neither the import nor a later save can run out of stack, and a value
// that config.json could not hold never reaches the Store.
#include <filesystem>
#include <string>
#include <vector>

#include "data_command_fixture.h"
#include "model/json_read.h"
#include "model/shared_helpers.h"
#include "store/data_files.h"
#include "ui/stats_log_commands.h"
#include "ui/trigger_commands.h"

namespace {

using namespace testing_support;

// An array inside an array, `levels` deep.
std::string Nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

std::string B64(std::string_view text) { return Base64Encode(std::vector<uint8_t>(text.begin(), text.end())); }

class DeepImportTest : public DataCommandTest {
 protected:
  // What the user had before each import, and that it is all still there.
  void SetUp() override {
    DataCommandTest::SetUp();
    Store::instance->ReplaceProfiles({Named("Mine")});
    AddSequence(MakeSequence("s1", {Step(SeqActionType::Delay)}));
    SyncSequencesToProfile();
    outputs_before = Store::instance->CopyCurrentProfile().cfg.outputs.size();
  }
  void ExpectNothingKept(const std::string& what) const {
    EXPECT_EQ(ProfileNames(), std::vector<std::string>{"Mine"}) << what;
    EXPECT_EQ(g_seq_library.CopyAll().size(), 1u) << what;
    EXPECT_EQ(Store::instance->CopyCurrentProfile().cfg.outputs.size(), outputs_before) << what;
  }
  size_t outputs_before = 0;
};

TEST_F(DeepImportTest, EveryImportRefusesAFileNestedTooDeeply) {
  const std::string deep = Nested(100'000);
  struct Case {
    const char* what;
    std::string text;     // the file's text
    std::string command;  // sent after the dialog is told to pick the file
    std::string toast;    // the start of the error toast
  };
  const Case kCases[] = {
      {"profile", R"({"name":"Deep","sequences":)" + deep + "}", R"({"action":"importProfile"})",
       "That file is not valid JSON: "},
      {"sequences", R"({"sequences":[{"name":"Deep","actions":)" + deep + "}]}", R"({"action":"seqImportAll"})",
       "Import failed: "},
      {"output bundle", R"([{"name":"Deep","cps":)" + deep + "}]", R"({"action":"outputImportAll"})",
       "Import failed: "},
      {"backup", R"({"app":"tavrin","files":{"bg_active.meta":"eA=="},"extra":)" + deep + "}",
       R"({"action":"backupImport"})", "Import failed: "},
      {"all data", R"({"profiles":[{"name":"Deep","sequences":)" + deep + "}]}", R"({"action":"importAllData"})",
       "Import failed: "},
      {"all data presets", R"({"global_config":{"appearance_presets":)" + deep + "}}", R"({"action":"importAllData"})",
       "Import failed: "},
  };
  for (const Case& c : kCases) {
    WriteFile(Picked("deep.json"), c.text);
    Choose(Picked("deep.json"));
    Send(c.command);
    const std::vector<std::string> toasts = ToastTexts();
    ASSERT_EQ(toasts.size(), 1u) << c.what;
    EXPECT_EQ(toasts[0].rfind(c.toast, 0), 0u) << c.what << ": " << toasts[0];
    EXPECT_NE(toasts[0].find("nested deeper than 100 levels"), std::string::npos) << toasts[0];
    ExpectNothingKept(c.what);
    EXPECT_FALSE(std::filesystem::exists(Data("bg_active.meta"))) << c.what;
  }
  // The same texts handed over by the page instead of a file.
  for (const char* action : {"seqImportAll", "outputImportAll", "importAllData"}) {
    Send(nlohmann::json{{"action", action}, {"json", R"({"profiles":[{"sequences":)" + deep + "}]}"}}.dump());
    ASSERT_EQ(ToastTexts().size(), 1u) << action;
    ExpectNothingKept(action);
  }
  EXPECT_TRUE(Store::instance->SaveNow());
}

// The page's own files: a trigger list or chord list that deep is not kept, and a stats.json that
// deep is not handed to the page.
TEST_F(DeepImportTest, TriggersAndStatsRefuseTextsNestedTooDeeply) {
  const std::string deep = Nested(100'000);
  const std::string list = R"([{"kind":"time","at":"08:00"}])";
  Send(nlohmann::json{{"action", "saveTriggers"}, {"b64", B64(list)}}.dump());
  Send(nlohmann::json{{"action", "saveTriggers"}, {"b64", B64(deep)}}.dump());
  EXPECT_EQ(ReadFile(DataFiles::PathOf(WebView2Bridge::kTriggersFile)), list);

  Send(nlohmann::json{{"action", "setTriggerChords"}, {"b64", B64(R"([{"vk":75,"seqId":"s1"}])")}}.dump());
  Send(nlohmann::json{{"action", "setTriggerChords"},
                      {"b64", B64(R"([{"vk":76,"seqId":"s1","extra":)" + Nested(101) + "}]")}}
           .dump());
  {
    const std::vector<SeqHotkeys::TriggerChord> chords = SeqHotkeys::TriggerChords();
    ASSERT_EQ(chords.size(), 1u);
    EXPECT_EQ(chords[0].vk, 75);
  }

  WriteFile(DataFiles::PathOf(WebView2Bridge::kStatsFile), R"({"byDate":)" + deep + "}");
  posted().clear();
  Send(R"({"action":"loadStats"})");
  EXPECT_TRUE(PostedOfType("statsData").empty());
}

// Between 101 and a few thousand levels a profile used to be kept and saved, and the next start
// refused config.json whole. A file just inside the reader's limit can still hold sequences that
// config.json, three levels further in, could not: that profile is not read.
TEST_F(DeepImportTest, AProfileIsKeptOnlyWhenConfigJsonCanHoldIt) {
  struct Case {
    std::string text;
    const char* toast;
  };
  const Case kCases[] = {
      {R"({"name":"Deep","sequences":)" + Nested(101) + "}", "That file is not valid JSON: "},
      {R"({"name":"Deep","sequences":)" + Nested(20'000) + "}", "That file is not valid JSON: "},
      {R"({"name":"Deep","sequences":)" + Nested(98) + "}", "Found 1 profiles but none could be read: "},
      {R"({"profile":{"name":"Deep","sequences":)" + Nested(98) + "}}", "Found 1 profiles but none could be read: "},
  };
  for (const Case& c : kCases) {
    WriteFile(Picked("deep.json"), c.text);
    Choose(Picked("deep.json"));
    Send(R"({"action":"importProfile"})");
    const std::vector<std::string> toasts = ToastTexts();
    ASSERT_EQ(toasts.size(), 1u) << c.text.size();
    EXPECT_EQ(toasts[0].rfind(c.toast, 0), 0u) << toasts[0];
    ExpectNothingKept(c.toast);
  }

  // As deep as config.json can hold: imported, saved, and read back at the next start.
  WriteFile(Picked("deep.json"), R"({"profiles":[{"name":"Deep","sequences":)" + Nested(97) + "}]}");
  Choose(Picked("deep.json"));
  Send(R"({"action":"importProfile"})");
  EXPECT_EQ(ProfileNames(), (std::vector<std::string>{"Mine", "Deep"}));
  ASSERT_TRUE(Store::instance->SaveNow());
  EXPECT_NO_THROW(JsonRead::Parse(ReadFile(Data("config.json"))));
  const std::unique_ptr<Store> next_start = Store::Load();
  EXPECT_EQ(next_start->CopyProfiles().size(), 2u);
}

// Whatever reaches the Store by another road, a save never writes what the next start would refuse:
// config.json keeps its last readable text.
TEST_F(DeepImportTest, ASaveNeverWritesWhatTheReaderRefuses) {
  ASSERT_TRUE(Store::instance->SaveNow());
  const std::string before = ReadFile(Data("config.json"));
  std::vector<Profile> profiles = Store::instance->CopyProfiles();
  profiles[0].sequences = JsonRead::Parse(Nested(98));
  Store::instance->ReplaceProfiles(profiles);
  EXPECT_FALSE(Store::instance->SaveNow());
  EXPECT_EQ(ReadFile(Data("config.json")), before);
}

}  // namespace
