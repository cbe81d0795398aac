// The appearance commands: which profile fields they set (the active profile or every profile),
// their defaults and limits, the page-name table, the displays' colours, and the presets.
#include "ui/appearance_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "model/global_config.h"
#include "platform/fake/fake_platform.h"
#include "seq_command_fixture.h"
#include "temp_dir.h"
#include "ui/shell_services.h"

namespace {

using testing_support::SeqCommandTest;
namespace fake = platform::fake;

// Adds a second profile, so that a command for the active profile can be told from one for every
// profile. The two shell hooks write into one list as text, so a check of the list covers their
// order as well.
class AppearanceCommandsTest : public SeqCommandTest {
 protected:
  void SetUp() override {
    SeqCommandTest::SetUp();
    Profile second;
    second.name = "Second";
    // Other() reads index 1 of the store, so this has to be the second profile in it.
    Store::instance->AddProfile(second);
    g_shell_services.apply_osd_colors = [this] { shell_calls.push_back("apply"); };
    g_shell_services.set_osd_overrides = [this](const std::string& accent, const std::string& bg,
                                                const std::string& text, const std::string& hotkey) {
      // The bars keep empty colours visible: with only bg and text given, the entry reads
      // "overrides |#101010|#EEEEEE|".
      shell_calls.push_back("overrides " + accent + "|" + bg + "|" + text + "|" + hotkey);
    };
  }
  void TearDown() override {
    // Both hooks hold this, so they have to go before the fixture object does.
    g_shell_services.apply_osd_colors = nullptr;
    g_shell_services.set_osd_overrides = nullptr;
    SeqCommandTest::TearDown();
  }
  // Gives a copy of the settings as they are at the call; a test has to ask again after each
  // command.
  static ProfileSettings Active() { return Store::instance->CopyCurrentProfile().cfg; }
  static ProfileSettings Other() { return Store::instance->CopyProfiles()[1].cfg; }
  static AppearancePreset Preset(const std::string& name, float opacity = 0.55f) {
    AppearancePreset p;
    p.name = name;
    p.bg_opacity = opacity;
    return p;
  }

  std::vector<std::string> shell_calls;
};

TEST_F(AppearanceCommandsTest, ActiveProfileSettingsWithDefaultsAndLimits) {
  // Only red is given; green and blue are expected at 0.6 and 1.0. Setting a colour also switches
  // the custom accent on.
  Send(R"({"action":"setCustomAccent","r":"0.5"})");
  ProfileSettings cfg = Active();
  EXPECT_FLOAT_EQ(cfg.custom_accent_r, 0.5f);
  EXPECT_FLOAT_EQ(cfg.custom_accent_g, 0.6f);
  EXPECT_FLOAT_EQ(cfg.custom_accent_b, 1.0f);
  EXPECT_TRUE(cfg.use_custom_accent);
  // Each part is held to 0..1 on its own: 2 becomes 1, -1 becomes 0, and 0.25 passes unchanged.
  Send(R"({"action":"setCustomAccent","r":"2","g":"-1","b":"0.25"})");
  cfg = Active();
  EXPECT_FLOAT_EQ(cfg.custom_accent_r, 1.0f);
  EXPECT_FLOAT_EQ(cfg.custom_accent_g, 0.0f);
  EXPECT_FLOAT_EQ(cfg.custom_accent_b, 0.25f);
  EXPECT_EQ(pushes(), 2);

  // A colour that is no number ends the command before anything is stored.
  Send(R"({"action":"setUseCustomAccent","value":"True"})");
  EXPECT_FALSE(Active().use_custom_accent) << "only \"true\" is true";
  // Red is valid here, so a command that stored part by part would leave 0.1 behind. The accent
  // was switched off just before, so a command that went on too far would also show in that flag.
  Send(R"({"action":"setCustomAccent","r":"0.1","g":"abc"})");
  EXPECT_FLOAT_EQ(Active().custom_accent_r, 1.0f);
  EXPECT_FALSE(Active().use_custom_accent);
  EXPECT_EQ(pushes(), 3);

  Send(R"({"action":"setUIOpacity","value":"1.7"})");
  EXPECT_FLOAT_EQ(Active().ui_opacity, 1.0f);
  Send(R"({"action":"setUIOpacity","value":"0.4"})");
  Send(R"({"action":"setUIOpacity","value":"dim"})");
  EXPECT_FLOAT_EQ(Active().ui_opacity, 0.4f);
  Send(R"({"action":"setTextGradient","enabled":"true","colorA":"#112233"})");
  // Leaves out colorA, which must keep the value of the message before.
  Send(R"({"action":"setTextGradient","enabled":"true","colorB":"#445566"})");
  cfg = Active();
  EXPECT_TRUE(cfg.text_gradient_enabled);
  EXPECT_EQ(cfg.text_gradient_a, "#112233");
  EXPECT_EQ(cfg.text_gradient_b, "#445566");
  // Three before, then two opacities and two gradients; "dim" keeps 0.4 and adds no push.
  EXPECT_EQ(pushes(), 7);

  // None of these reached the second profile.
  const ProfileSettings other = Other();
  // The values a new Profile starts with, since no command here was meant for this one.
  EXPECT_FLOAT_EQ(other.custom_accent_r, 0.3f);
  EXPECT_FLOAT_EQ(other.ui_opacity, 1.0f);
  EXPECT_FALSE(other.text_gradient_enabled);
  EXPECT_TRUE(shell_calls.empty());
}

TEST_F(AppearanceCommandsTest, OverlayOpacityAppliesTheDisplaysColours) {
  // Empty text gives the full 1.0, while the "x" further down is no number and leads to neither an
  // apply nor a push: three messages, two of each.
  Send(R"({"action":"setOverlayOpacity","value":""})");
  EXPECT_FLOAT_EQ(Active().overlay_opacity, 1.0f);
  Send(R"({"action":"setOverlayOpacity","value":"0.3"})");
  EXPECT_FLOAT_EQ(Active().overlay_opacity, 0.3f);
  Send(R"({"action":"setOverlayOpacity","value":"x"})");
  EXPECT_EQ(shell_calls, (std::vector<std::string>{"apply", "apply"}));
  EXPECT_EQ(pushes(), 2);
}

TEST_F(AppearanceCommandsTest, PageNames) {
  // The numbers are what last_page and start_page store, so they skip 4, 8 and 9 and must not be
  // closed up: a saved 10 has to go on meaning Triggers.
  const std::vector<std::pair<std::string, int32_t>> kPages = {
      {"Dashboard", 0},  {"Outputs", 1}, {"Sequences", 2}, {"Profiles", 3}, {"Settings", 5},
      {"Statistics", 6}, {"Logs", 7},    {"Triggers", 10}, {"Help", 11},
  };
  for (const auto& [name, index] : kPages) EXPECT_EQ(WebView2Bridge::PageIndex(name), index) << name;
  // Names have to match exactly, in case and without a trailing space. An unknown one gives no
  // value instead of 0, because 0 is the Dashboard.
  for (const char* name : {"settings", "Appearance", "", "Help "}) {
    EXPECT_EQ(WebView2Bridge::PageIndex(name), std::nullopt) << name;
  }

  // The last page is remembered without telling the engine or pushing the state.
  Send(R"({"action":"setLastPage","value":"Settings"})");
  EXPECT_EQ(Active().last_page, 5);
  EXPECT_EQ(pushes(), 0);
  EXPECT_TRUE(Store::instance->SaveThreadStarted());
  // In lower case the name is unknown, and the 5 stored before stays.
  Send(R"({"action":"setLastPage","value":"settings"})");
  EXPECT_EQ(Active().last_page, 5);

  Send(R"({"action":"setStartPage","value":"Triggers"})");
  Send(R"({"action":"setStartPage","value":"Nowhere"})");
  EXPECT_EQ(Active().start_page, 10);
  EXPECT_EQ(Other().start_page, 0);
  // Only "Triggers" counts; "Nowhere" stored nothing and pushed nothing.
  EXPECT_EQ(pushes(), 1);
}

TEST_F(AppearanceCommandsTest, EveryProfileSettings) {
  struct Case {
    const char* message;
    int32_t fps;
    float scale;
  };
  // The rows build on each other and give both values after each message. The rate is held to
  // 10..360 and the scale to 0.5..2. Text that is no number is treated differently: "smooth" keeps
  // the 144, but "abc" puts the scale back to 1.0. Empty text gives 60 and 1.0.
  const Case kCases[] = {
      {R"({"action":"setUiFps","value":"5"})", 10, 1.0f},
      {R"({"action":"setUiFps","value":"1000"})", 360, 1.0f},
      {R"({"action":"setUiFps","value":""})", 60, 1.0f},
      {R"({"action":"setUiFps","value":"144"})", 144, 1.0f},
      {R"({"action":"setUiFps","value":"smooth"})", 144, 1.0f},
      {R"({"action":"setUIScale","value":"3"})", 144, 2.0f},
      {R"({"action":"setUIScale","value":"0.1"})", 144, 0.5f},
      {R"({"action":"setUIScale","value":"1.25"})", 144, 1.25f},
      {R"({"action":"setUIScale","value":"abc"})", 144, 1.0f},
      {R"({"action":"setUIScale","value":"0.75"})", 144, 0.75f},
      {R"({"action":"setUIScale","value":""})", 144, 1.0f},
  };
  for (const Case& c : kCases) {
    Send(c.message);
    // Goes over every profile, so a command that reached only the active one fails on "Second".
    for (const Profile& p : Store::instance->CopyProfiles()) {
      EXPECT_EQ(p.cfg.ui_fps, c.fps) << c.message << " " << p.name;
      EXPECT_FLOAT_EQ(p.cfg.ui_scale, c.scale) << c.message << " " << p.name;
    }
  }
  Send(R"({"action":"setRestoreLastPage","value":"true"})");
  EXPECT_TRUE(Active().restore_last_page);
  EXPECT_TRUE(Other().restore_last_page);
}

TEST_F(AppearanceCommandsTest, OverlayColoursAreHandedToTheDisplaysAndNotSaved) {
  Send(R"({"action":"setOverlayColors","accent":"","bg":"#101010","text":"#EEEEEE","hotkey":""})");
  // The colours are handed over first and applied after that. The empty accent and hotkey are
  // passed on as empty, not replaced.
  EXPECT_EQ(shell_calls, (std::vector<std::string>{"overrides |#101010|#EEEEEE|", "apply"}));
  EXPECT_EQ(pushes(), 0);
  EXPECT_FALSE(Store::instance->SaveThreadStarted());
}

TEST_F(AppearanceCommandsTest, DeletePreset) {
  g_global_config.appearance_presets = {Preset("one"), Preset("two"), Preset("three")};
  // 3 is one past the end and -1 lies before the start. "first" is no number and deletes nothing
  // here, whereas removeWindowCpsRule takes such a text as index 0.
  for (const char* index : {"3", "-1", "first"}) {
    Send(std::string(R"({"action":"deleteAppearancePreset","index":")") + index + "\"}");
  }
  EXPECT_EQ(g_global_config.appearance_presets.size(), 3u);
  EXPECT_EQ(pushes(), 0);
  Send(R"({"action":"deleteAppearancePreset","index":"0"})");
  ASSERT_EQ(g_global_config.appearance_presets.size(), 2u);
  EXPECT_EQ(g_global_config.appearance_presets[0].name, "two");
  EXPECT_EQ(g_global_config.appearance_presets[1].name, "three");
  EXPECT_EQ(pushes(), 1);
}

TEST_F(AppearanceCommandsTest, ExportPresetWritesTheFileAndReports) {
  testing_support::TempDir dir;
  const std::string target = dir.path() + "/chosen.json";
  testing_support::WriteFile(target, "older content");
  // The slash and the colon can't stand in a file name, so the suggested name becomes a_b_c.json,
  // while the name inside the file stays as it is.
  AppearancePreset preset = Preset("a/b:c");
  preset.theme = "dark";
  preset.theme_id = 3;
  preset.bg_image_data = "iVBOR";
  preset.ct_accent = "#FF0000";
  g_global_config.appearance_presets = {Preset("zero"), preset};

  // Queued before the command, because the dialog is opened and answered while Send() runs.
  fake::QueueFileDialogAnswer(target);
  Send(R"({"action":"exportAppearancePreset","index":"1"})");
  ASSERT_EQ(fake::FileDialogs().size(), 1u);
  const platform::FileDialogOptions& options = fake::FileDialogs()[0].second;
  EXPECT_EQ(options.title, "Export Preset");
  EXPECT_EQ(options.suggested_name, "a_b_c.json");
  // Pins the whole text: keys in alphabetical order, two spaces of indent and no newline at the
  // end. 0.55f has no exact binary form, so written as a double it reads 0.550000011920929.
  EXPECT_EQ(testing_support::ReadFile(target),
            "{\n"
            "  \"tavrin_theme_presets\": [\n"
            "    {\n"
            "      \"bg_anim_type\": \"none\",\n"
            "      \"bg_image_data\": \"iVBOR\",\n"
            "      \"bg_opacity\": 0.550000011920929,\n"
            "      \"bg_path\": \"\",\n"
            "      \"ct_accent\": \"#FF0000\",\n"
            "      \"ct_bg\": \"\",\n"
            "      \"ct_card\": \"\",\n"
            "      \"ct_sb\": \"\",\n"
            "      \"ct_tp\": \"\",\n"
            "      \"ct_ts\": \"\",\n"
            "      \"name\": \"a/b:c\",\n"
            "      \"theme\": \"dark\",\n"
            "      \"theme_id\": 3\n"
            "    }\n"
            "  ]\n"
            "}");
  // The one entry left is chosen.json itself, now without its older content.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no .tmp file is left";
  EXPECT_EQ(ToastTexts(), std::vector<std::string>{"Preset exported / success"});
  EXPECT_TRUE(LogHas("Exported preset: a/b:c"));

  // Cancelled: nothing. A folder that does not exist: the write's error in the log and the toast.
  fake::QueueFileDialogAnswer(std::nullopt);
  Send(R"({"action":"exportAppearancePreset","index":"0"})");
  // The success toast of the first export must not turn up again, so this sees only what the
  // cancelled command added.
  EXPECT_EQ(ToastTexts(), std::vector<std::string>{});
  fake::QueueFileDialogAnswer(dir.path() + "/missing/x.json");
  Send(R"({"action":"exportAppearancePreset","index":"0"})");
  EXPECT_EQ(ToastTexts(), std::vector<std::string>{"Export failed: could not open temp file / error"});
  EXPECT_TRUE(LogHas("Failed to export preset: could not open temp file"));
  // An index outside the list opens no dialog.
  Send(R"({"action":"exportAppearancePreset","index":"2"})");
  // The three dialogs are the export, the cancelled one and the one with the missing folder. Index
  // 2 is one past the two presets.
  EXPECT_EQ(fake::FileDialogs().size(), 3u);
}

}  // namespace
