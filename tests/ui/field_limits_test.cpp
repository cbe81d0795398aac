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
