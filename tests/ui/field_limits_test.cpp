// Fields far past what a command carries (a 100 MB name, font, preference or trigger list froze
// the page and went into config.json) are refused with a toast, and nothing changes.
#include "ui/field_limits.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "data_command_fixture.h"
#include "model/shared_helpers.h"
#include "ui/background.h"
#include "ui/backup_commands.h"
#include "ui/trigger_commands.h"
#include "ui/ui_files.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

class FieldLimitsTest : public DataCommandTest {
 protected:
  static std::string CurrentName() { return Store::instance->CopyCurrentProfile().name; }
  static std::string AnimType() { return Store::instance->CopyCurrentProfile().cfg.bg_anim_type; }
};

TEST_F(FieldLimitsTest, AFieldPastItsLimitIsRefusedWithAToastAndChangesNothing) {
  struct Case {
    const char* what;
    nlohmann::json message;
    std::string toast;  // how the toast begins
    std::function<bool()> unchanged;
  };
  const std::string b64_over_prefs(UiFiles::kMaxUiPrefsBytes / 3 * 4 + 8, 'A');
  const std::string b64_over_triggers(WebView2Bridge::kMaxTriggersBytes / 3 * 4 + 8, 'A');
  const Case kCases[] = {
      {"a profile name",
       {{"action", "renameProfile"}, {"index", "0"}, {"name", std::string(100000, 'n')}},
       "Too large: the name is 97.7 KB, more than the 4096 bytes it may be.",
       [] { return CurrentName() == "Default Profile"; }},
      {"a sequence name",
       {{"action", "seqCreate"}, {"name", std::string(5000, 'n')}},
       "Too large: the name is 5000 bytes",
       [] { return g_seq_library.Count() == 0; }},
      {"the font",
       {{"action", "setCustomFont"}, {"data", std::string(UiFiles::kMaxFontBytes + 1, 'f')}},
       "Too large: the font is 32.0 MB",
       [this] { return !fs::exists(Data("custom_font.dat")); }},
      {"the preferences",
       {{"action", "saveUiPrefs"}, {"data", b64_over_prefs}},
       "Too large: the preferences",
       [this] { return !fs::exists(Data("ui_prefs.json")); }},
      {"the triggers",
       {{"action", "saveTriggers"}, {"b64", b64_over_triggers}},
       "Too large: the trigger list",
       [this] { return !fs::exists(Data("triggers.json")); }},
      {"the background kind",
       {{"action", "setBgAnimType"}, {"value", std::string(65, 'k')}},
       "Too large: the background kind",
       [] { return AnimType() == ProfileSettings().bg_anim_type; }},
      {"a picture past the upload's limit",
       {{"action", "setBgImage"},
        {"data", "data:image/png;base64," + std::string(Background::kMaxPictureText + 2048, 'A')}},
       Background::kTooLargeToast,
       [this] { return !fs::exists(Data("bg_active.dat")); }},
  };
  for (const Case& c : kCases) {
    Send(c.message.dump());
    const std::vector<std::string> toasts = ToastTexts();
    ASSERT_EQ(toasts.size(), 1u) << c.what;
    EXPECT_EQ(toasts[0].rfind(c.toast, 0), 0u) << c.what << ": " << toasts[0];
    EXPECT_NE(toasts[0].find(" / error"), std::string::npos) << c.what;
    EXPECT_TRUE(c.unchanged()) << c.what;
  }
  // Up to the limit, a field is taken.
  Send(nlohmann::json{{"action", "renameProfile"}, {"index", "0"}, {"name", std::string(4096, 'n')}}.dump());
  EXPECT_EQ(CurrentName(), std::string(4096, 'n'));
  EXPECT_TRUE(ToastTexts().empty());
}

// Past the most any command carries, a message is not even parsed.
TEST_F(FieldLimitsTest, AMessagePastEveryLimitIsRefusedBeforeItIsParsed) {
  std::string text = R"({"action":"renameProfile","index":"0","name":")";
  text += std::string(WebView2Bridge::MessageLimit(), 'n');
  text += "\"}";
  Send(text);
  const std::vector<std::string> toasts = ToastTexts();
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0].rfind("Too large: a request of the page is", 0), 0u) << toasts[0];
  EXPECT_EQ(CurrentName(), "Default Profile");
  EXPECT_FALSE(WebView2Bridge::MessageRefusal(R"({"action":"setCustomFont","data":"x"})"));
}

// A backup with a member of hundreds of megabytes froze the page for most of a minute: the file is
// refused by its size before a byte of it is read.
TEST_F(FieldLimitsTest, ABackupPastItsLimitIsRefusedBeforeItIsRead) {
  WriteFile(Data("config.json"), "mine");
  WriteFile(Picked("huge.qmbak"), R"({"app":"tavrin","files":{"config.json":")");
  fs::resize_file(Picked("huge.qmbak"), 225 * 1024 * 1024);  // sparse: nothing is written
  Choose(Picked("huge.qmbak"));
  Send(R"({"action":"backupImport"})");
  EXPECT_EQ(ToastTexts(), std::vector<std::string>{"Import failed: the file is 225.0 MB, more than the 200.0 MB a "
                                                   "backup may be / error"});
  EXPECT_EQ(ReadFile(Data("config.json")), "mine");
}

// A file picked in a dialog had no limit at all: a profile, all-data, sequence or output file with
// a name of tens of megabytes was stored, and config.json, every save and every start grew with it.
// The file is held to the limit of the same text sent by the page, and refused by its size
// alone, with the page's toast.
TEST_F(FieldLimitsTest, AFilePickedForAnImportIsHeldToTheLimitOfThePagesText) {
  AddSequence(MakeSequence("s1", {Step(SeqActionType::Delay)}));
  SyncSequencesToProfile();
  const size_t outputs_before = Store::instance->CopyCurrentProfile().cfg.outputs.size();
  // One text that each of the four imports would take: a sequence, an output or a profile named
  // by half of it.
  const std::string name((WebView2Bridge::kMaxImportText + 2 * 1024 * 1024) / 2, 'n');
  WriteFile(Picked("large.json"), nlohmann::json{{"name", name}, {"profiles", {{{"name", name}}}}}.dump());
  const std::string toast = "Too large: the imported text is 66.0 MB, more than the 64.0 MB it may be. Nothing was "
                            "changed. / error";
  for (const char* action : {"importProfile", "importAllData", "seqImportAll", "outputImportAll"}) {
    Choose(Picked("large.json"));
    Send(nlohmann::json{{"action", action}}.dump());
    EXPECT_EQ(ToastTexts(), std::vector<std::string>{toast}) << action;
    EXPECT_EQ(ProfileNames(), std::vector<std::string>{"Default Profile"}) << action;
    EXPECT_EQ(g_seq_library.Count(), 1u) << action;
    EXPECT_EQ(Store::instance->CopyCurrentProfile().cfg.outputs.size(), outputs_before) << action;
  }
}

// The 64 MB limit is on an import's text, not on what it holds: a profile file of one 60 MB name
// said "Added 1 profile", and config.json, every save and every start carried the name. What an
// import holds meets the limits of the page's own commands for the same fields, and a file past
// them is refused whole, with the page's toast.
TEST_F(FieldLimitsTest, WhatAnImportHoldsIsHeldToThePagesFieldLimits) {
  AddSequence(MakeSequence("s1", {Step(SeqActionType::Delay)}));
  SyncSequencesToProfile();
  const size_t outputs_before = Store::instance->CopyCurrentProfile().cfg.outputs.size();
  const std::string long_name(5000, 'n');
  const std::string snippet(600 * 1024, 's');
  struct Case {
    const char* what;
    const char* action;
    nlohmann::json content;  // sent as the command's "json" text, or picked in a dialog when file is set
    bool file;
    std::string toast;
  };
  const std::string kName =
      "Too large: the name is 5000 bytes, more than the 4096 bytes it may be. Nothing was "
      "changed. / error";
  const Case kCases[] = {
      {"a profile's name", "importProfile", {{"profiles", {{{"name", long_name}}}}}, true, kName},
      {"a profile's sequence's name",
       "importProfile",
       {{"name", "p"}, {"sequences", {{{"name", long_name}}}}},
       true,
       kName},
      {"a step's text",
       "importAllData",
       {{"profiles", {{{"name", "p"}}}},
        {"sequences",
         {{{"name", "s"}, {"actions", {{{"type", "TypeText"}, {"text_to_type", std::string(1200 * 1024, 't')}}}}}}}},
       false,
       "Too large: a field of the step is 1.2 MB, more than the 1.0 MB it may be. Nothing was changed. / error"},
      {"a preset's name",
       "importAllData",
       {{"global_config", {{"appearance_presets", {{{"name", long_name}}}}}}},
       true,
       kName},
      {"an output's clipboard texts",
       "outputImportAll",
       {{{"name", "o"}, {"clipboard_cycle", {{"snippets", {snippet, snippet}}}}}},
       false,
       "Too large: the clipboard texts is 1.2 MB, more than the 1.0 MB it may be. Nothing was changed. / error"},
      {"a sequence's name from the page", "seqImportAll", {{{"name", long_name}}}, false, kName},
      {"a sequence's group from a file",
       "seqImportAll",
       {{"sequences", {{{"name", "s"}, {"group", std::string(70000, 'g')}}}}},
       true,
       "Too large: a field is 68.4 KB, more than the 64.0 KB it may be. Nothing was changed. / error"},
  };
  for (const Case& c : kCases) {
    if (c.file) {
      WriteFile(Picked("import.json"), c.content.dump());
      Choose(Picked("import.json"));
      Send(nlohmann::json{{"action", c.action}}.dump());
    } else {
      Send(nlohmann::json{{"action", c.action}, {"json", c.content.dump()}}.dump());
    }
    EXPECT_EQ(ToastTexts(), std::vector<std::string>{c.toast}) << c.what;
    EXPECT_EQ(ProfileNames(), std::vector<std::string>{"Default Profile"}) << c.what;
    EXPECT_EQ(g_seq_library.Count(), 1u) << c.what;
    EXPECT_EQ(Store::instance->CopyCurrentProfile().cfg.outputs.size(), outputs_before) << c.what;
    EXPECT_TRUE(g_global_config.appearance_presets.empty()) << c.what;
  }

  // A backup the same: nothing is restored.
  WriteFile(Data("config.json"), "mine");
  const std::string config = nlohmann::json{{"profiles", {{{"name", long_name}}}}}.dump();
  WriteFile(
      Picked("names.qmbak"),
      nlohmann::json{{"app", "tavrin"},
                     {"files", {{"config.json", Base64Encode(std::vector<uint8_t>(config.begin(), config.end()))}}}}
          .dump());
  Choose(Picked("names.qmbak"));
  Send(R"({"action":"backupImport"})");
  EXPECT_EQ(ToastTexts(), std::vector<std::string>{"Import failed: in the backup's config.json, the name is 5000 "
                                                   "bytes, more than the 4096 bytes it may be. Nothing was restored. "
                                                   "/ error"});
  EXPECT_EQ(ReadFile(Data("config.json")), "mine");

  // Up to the limits, an import is taken: a name of 4096 bytes, a picture and an image template
  // far larger than a field, as the page sends them.
  const nlohmann::json fits = {
      {"profiles",
       {{{"name", std::string(4096, 'n')},
         {"cfg", {{"bg_anim_type", "image"}, {"bg_image_path", "p.png"}, {"bg_image_data", std::string(100000, 'A')}}},
         {"sequences",
          {{{"name", "s"},
            {"actions", {{{"type", "ImageDetect"}, {"img_pixels_hex", std::string(2 * 1024 * 1024, 'F')}}}}}}}}}}};
  WriteFile(Picked("fits.json"), fits.dump());
  Choose(Picked("fits.json"));
  Send(R"({"action":"importProfile"})");
  EXPECT_EQ(ToastTexts(), std::vector<std::string>{"Added 1 profile / success"});
  EXPECT_EQ(ProfileNames(), (std::vector<std::string>{"Default Profile", std::string(4096, 'n')}));
}

// A backup's picture is held to the limit of every other way a picture comes in.
TEST_F(FieldLimitsTest, ABackupsPicturePastThePictureLimitIsNotRestored) {
  WriteFile(Data("bg_active.dat"), "UjBsRw==");
  const std::string picture(Background::kMaxPictureText + 4, 'A');
  const std::string member = Base64Encode(std::vector<uint8_t>(picture.begin(), picture.end()));
  WriteFile(Picked("picture.qmbak"),
            R"({"app":"tavrin","files":{"bg_active.dat":")" + member + R"(","bg_active.meta":"cG5nDQo="}})");
  Choose(Picked("picture.qmbak"));
  Send(R"({"action":"backupImport"})");
  EXPECT_EQ(ToastTexts(), std::vector<std::string>{"Import failed: the backup's bg_active.dat could not be read: the "
                                                   "picture is larger than 64.0 MB, the most a picture may be. "
                                                   "Nothing was restored. / error"});
  EXPECT_EQ(ReadFile(Data("bg_active.dat")), "UjBsRw==");
  EXPECT_FALSE(fs::exists(Data("bg_active.meta")));
}

}  // namespace
