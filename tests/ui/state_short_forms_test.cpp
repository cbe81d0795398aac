// An entry of the state message's lists that would be too long takes a short form with only its
// place and a name made from it; the page relies on its exact keys and values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/global_config.h"
#include "platform/fake/fake_platform.h"
#include "ui/state_parts.h"

namespace {

// The test writes rules into g_global_config, which outlives it, so the configuration is reset
// before each test and again after it.
class StateShortFormsTest : public testing::Test {
 protected:
  void SetUp() override {
    platform::fake::Reset();
    GlobalConfig::Reset();
  }
  void TearDown() override { GlobalConfig::Reset(); }
};

}  // namespace

// The index counts from 0 and the made-up name from 1, so the second entry is index 1 and "Profile
// 2". A short form keeps all the keys of its list, while the other values fall to empty, 0 or
// false.
TEST_F(StateShortFormsTest, LongEntriesTakeTheirShortFormsWordForWord) {
  ProfileSummary summary;
  summary.name = "Short";
  summary.output_count = 3;
  summary.enable_safety_limit = true;
  ProfileSummary long_summary = summary;
  long_summary.name = std::string(600, 'p');
  EXPECT_EQ(StateMessage::ProfilesText({summary, long_summary}),
            R"([{"index":0,"name":"Short","outputCount":3,"sequenceCount":0,"created":"","modified":"",)"
            R"("safetyEnabled":true,"safetyMaxCps":0},)"
            R"({"index":1,"name":"Profile 2","outputCount":0,"sequenceCount":0,"created":"","modified":"",)"
            R"("safetyEnabled":false,"safetyMaxCps":0}])");

  GameProfile game;
  game.name = "Game";
  game.game_exe = "g.exe";
  game.auto_switch = true;
  GameProfile long_game = game;
  // The long text sits in profile_name, yet the whole entry is shortened: g.exe and auto_switch
  // are lost, and enabled turns false.
  long_game.profile_name = std::string(600, 'g');
  EXPECT_EQ(StateMessage::GameProfilesText({game, long_game}),
            R"([{"index":0,"name":"Game","game_exe":"g.exe","profile_name":"","auto_switch":true,"enabled":true},)"
            R"({"index":1,"name":"Game profile 2","game_exe":"","profile_name":"","auto_switch":false,)"
            R"("enabled":false}])");

  AppearancePreset preset;
  preset.name = "Dusk";
  AppearancePreset long_preset = preset;
  // In the short form bgAnim is empty, where the full entry of the same preset says "none".
  long_preset.ct_accent = std::string(800, 'a');
  EXPECT_EQ(StateMessage::PresetsText({preset, long_preset}),
            R"([{"id":"ap0","index":0,"name":"Dusk","theme":"","bgAnim":"none","accent":""},)"
            R"({"id":"ap1","index":1,"name":"Preset 2","theme":"","bgAnim":"","accent":""}])");

  // A rule has no name to number, so its short form is an empty pattern, switched off, with maxCps
  // 5 dropping to 0.
  g_global_config.window_cps_rules = {WindowCpsRule{"game", 5, true}, WindowCpsRule{std::string(300, 'w'), 5, true}};
  const std::string config = StateMessage::ConfigText(Profile(), 0);
  // Only the rules' part is looked for; the whole text is printed if it is missing.
  EXPECT_NE(config.find(R"("windowCpsRules":[{"index":0,"pattern":"game","maxCps":5,"enabled":true},)"
                        R"({"index":1,"pattern":"","maxCps":0,"enabled":false}])"),
            std::string::npos)
      << config;
}
