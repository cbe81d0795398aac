// The profile and game-profile commands, and the profile files they write and read.
#include <string>
#include <vector>

#include "data_command_fixture.h"
#include "model/shared_helpers.h"

namespace {

using namespace testing_support;

// Commands go in as JSON text through Send() and act on the shared Store, sequence library,
// activity log and toast queue. The helpers below read that state back as copies, so a test has to
// call them again after each command to see its effect.
class ProfileCommandsTest : public DataCommandTest {
 protected:
  // Two profiles that show the background picture: "Main" (active, one sequence, theme 3, bind
  // key 112) and "Game" (its own sequences, theme 1).
  void TwoProfiles() {
    // Main gets values that can be told apart from Game's: theme 3 against 1, and hold mode off
    // while Game keeps it on. After a switch these show which settings travelled and which stayed.
    Profile main = Named("Main");
    main.cfg.bg_anim_type = "image";
    main.cfg.theme = 3;
    main.cfg.bind_vk = 112;
    main.cfg.hold_mode = false;
    main.sequences = nlohmann::json::array({MakeSequence("m1", {Step(SeqActionType::Delay)}).ToJson()});
    Profile game = Named("Game");
    game.cfg.bg_anim_type = "image";
    game.sequences = nlohmann::json::array({MakeSequence("g1", {}).ToJson(), MakeSequence("g2", {}).ToJson()});
    Store::instance->ReplaceProfiles({main, game});
    // The library is held apart from the profiles, so replacing them does not fill it. Without
    // this load LibraryIds() would not show Main's sequence "m1".
    LoadLibraryFromActiveProfile();
  }
  // at() throws on an index past the end, so a profile that was not created fails the test instead
  // of reading stray memory.
  static Profile At(size_t i) { return Store::instance->CopyProfiles().at(i); }
  // The ids keep the library's order, so comparing them checks the order of the sequences as well
  // as which ones are loaded.
  static std::vector<std::string> LibraryIds() {
    std::vector<std::string> ids;
    for (const Sequence& s : g_seq_library.CopyAll()) ids.push_back(s.id);
    return ids;
  }
  static std::vector<GameProfile> Rules() { return Store::instance->CopyGameProfiles(); }
  // The picked path has to be set before the command is sent, because importProfile takes its file
  // from that choice rather than from the message.
  void ImportFile(const std::string& text) {
    WriteFile(Picked("profiles.json"), text);
    Choose(Picked("profiles.json"));
    Send(R"({"action":"importProfile"})");
  }
};

TEST_F(ProfileCommandsTest, SwitchCarriesTheLibraryAndTheProgramsSettings) {
  TwoProfiles();
  Background::SetActive("R0lG", "gif");
  // "m2" exists only in the library here. Main can reach the two sequences checked below only if
  // the switch writes the library back before loading Game's.
  AddSequence(MakeSequence("m2", {}));  // not yet stored into the profile
  // Earlier messages are dropped, so the single bgImageReady expected below must come from the
  // switch itself.
  posted().clear();

  Send(R"({"action":"switchProfile","index":"1"})");
  EXPECT_EQ(Store::instance->CurrentIndex(), 1u);
  EXPECT_EQ(LibraryIds(), (std::vector<std::string>{"g1", "g2"}));
  EXPECT_EQ(At(0).sequences.size(), 2u);  // the leaving profile kept the library as it was
  EXPECT_EQ(At(1).cfg.theme, 3);          // the window and appearance options came along
  EXPECT_TRUE(At(1).cfg.hold_mode);       // the clicking options did not
  EXPECT_TRUE(LogHas("Switched to profile: Game"));
  EXPECT_EQ(PostedOfType("bgImageReady").size(), 1u);  // the new profile shows the picture
  EXPECT_GT(pushes(), 0);

  // The same index again still stores and reloads; an index out of range keeps the profile.
  g_activity_log.Clear();
  // Profile 1 is already active, and only indexes 0 and 1 exist. "7" and "-1" therefore leave it
  // active, yet each still logs a switch to the current profile.
  for (const char* index : {"1", "7", "-1"}) {
    Send(nlohmann::json{{"action", "switchProfile"}, {"index", index}}.dump());
    EXPECT_EQ(Store::instance->CurrentIndex(), 1u) << index;
    EXPECT_EQ(LibraryIds(), (std::vector<std::string>{"g1", "g2"})) << index;
  }
  const std::string log = g_activity_log.ToJson();
  size_t switches = 0;
  // Searching on from at + 1 steps past the match just counted; starting at the same place would
  // find it again without end. Three commands give three matches.
  for (size_t at = log.find("Switched to profile: Game"); at != std::string::npos; at = log.find("Switched", at + 1)) {
    ++switches;
  }
  EXPECT_EQ(switches, 3u);
  // Without a number the command is dropped.
  g_activity_log.Clear();
  Send(R"({"action":"switchProfile","index":"x"})");
  Send(R"({"action":"switchProfile"})");
  EXPECT_FALSE(LogHas("Switched"));
}

TEST_F(ProfileCommandsTest, AddRenameDuplicate) {
  TwoProfiles();
  Send(R"({"action":"addProfile","name":""})");
  Send(R"({"action":"addProfile","name":"Game"})");
  // An empty name becomes "New Profile", while a name already in use is accepted as it is, so
  // "Game" appears twice. Importing behaves differently and numbers the repeated name.
  EXPECT_EQ(ProfileNames(), (std::vector<std::string>{"Main", "Game", "New Profile", "Game"}));
  // A new profile starts from the active one's settings: bind key 112 and theme 3 both come from
  // Main. Adding it does not make it active.
  EXPECT_EQ(At(2).cfg.bind_vk, 112u);
  EXPECT_EQ(At(2).cfg.theme, 3);
  EXPECT_EQ(At(2).created_date, TodayDate());
  EXPECT_EQ(Store::instance->CurrentIndex(), 0u);
  EXPECT_TRUE(LogHas("Profile created: New Profile"));

  // An empty new name and an index past the last profile are both ignored, and neither leaves a
  // log line. The valid rename comes afterwards so that this check sees only the refused ones.
  Send(R"({"action":"renameProfile","index":"2","name":""})");
  Send(R"({"action":"renameProfile","index":"9","name":"Nowhere"})");
  EXPECT_FALSE(LogHas("renamed"));
  Send(R"({"action":"renameProfile","index":"2","name":"Spare"})");
  EXPECT_EQ(At(2).name, "Spare");
  EXPECT_TRUE(LogHas("Profile renamed: New Profile -> Spare"));

  // Four profiles exist at this point, so the copy is appended at index 4 and not placed next to
  // its source.
  Send(R"({"action":"duplicateProfile","index":"1"})");
  const Profile copy = At(4);
  EXPECT_EQ(copy.name, "Game (copy)");
  EXPECT_EQ(copy.sequences.ToJson(), At(1).sequences.ToJson());
  EXPECT_EQ(copy.last_modified, TodayDate());
  EXPECT_TRUE(LogHas("Profile duplicated: Game (copy)"));
  // With five profiles the valid indexes are 0 to 4, so 5 is the first one out of range and
  // nothing is added.
  Send(R"({"action":"duplicateProfile","index":"5"})");
  EXPECT_EQ(ProfileNames().size(), 5u);
}

TEST_F(ProfileCommandsTest, DeleteAndRemove) {
  // One profile: deleteProfile logs but keeps it, removeProfile warns.
  Send(R"({"action":"deleteProfile","index":"0"})");
  Send(R"({"action":"removeProfile","id":"0"})");
  EXPECT_EQ(ProfileNames(), std::vector<std::string>{"Default Profile"});
  EXPECT_TRUE(LogHas("Profile deleted: Default Profile"));
  EXPECT_EQ(ToastTexts(), std::vector<std::string>{"Need at least one profile / warning"});

  TwoProfiles();
  // "Third" lands at index 2, which gives the two remove commands below a profile to aim at
  // without touching Main or Game.
  Store::instance->AddProfile(Named("Third"));
  // With three profiles, index 8 matches none: the log names it "?" and the list keeps its length.
  Send(R"({"action":"deleteProfile","index":"8"})");
  EXPECT_TRUE(LogHas("Profile deleted: ?"));
  Send(R"({"action":"removeProfile","index":"2"})");  // reads "id" only
  EXPECT_EQ(ProfileNames().size(), 3u);
  Send(R"({"action":"removeProfile","id":"2"})");
  EXPECT_EQ(ProfileNames(), (std::vector<std::string>{"Main", "Game"}));

  // Deleting the active profile shows the background of the one that takes its place.
  Background::SetActive("R0lG", "gif");
  // Cleared so that the one picture message counted below belongs to the delete.
  posted().clear();
  // Index 0 is Main, the active profile. Game moves into its place, and the library has to be
  // reloaded from it, hence "g1" and "g2".
  Send(R"({"action":"deleteProfile","index":"0"})");
  EXPECT_EQ(ProfileNames(), std::vector<std::string>{"Game"});
  EXPECT_EQ(LibraryIds(), (std::vector<std::string>{"g1", "g2"}));
  EXPECT_EQ(PostedOfType("bgImageReady").size(), 1u);
}

TEST_F(ProfileCommandsTest, GameProfileRules) {
  TwoProfiles();
  // Four rules are sent but three are kept, because an empty process name is refused. A profile
  // index that is no number ("x") or is negative ("-3") is stored as 0 and the rule still counts.
  Send(R"({"action":"addGameProfileRule","proc":"game.exe","profileName":"Game","profileIdx":"1"})");
  Send(R"({"action":"addGameProfileRule","proc":"other.exe","profileName":"Main","profileIdx":"x"})");
  Send(R"({"action":"addGameProfileRule","proc":"far.exe","profileName":"Main","profileIdx":"-3"})");
  Send(R"({"action":"addGameProfileRule","proc":"","profileName":"Main","profileIdx":"0"})");
  std::vector<GameProfile> rules = Rules();
  ASSERT_EQ(rules.size(), 3u);
  EXPECT_EQ(rules[0].game_exe, "game.exe");
  EXPECT_EQ(rules[0].name, "Game");
  EXPECT_EQ(rules[0].profile_name, "Game");
  EXPECT_EQ(rules[0].profile_index, 1u);
  // A new rule starts enabled and switching by itself, but does not start the clicking.
  EXPECT_TRUE(rules[0].auto_switch && rules[0].enabled && !rules[0].auto_activate);
  EXPECT_EQ(rules[1].profile_index, 0u);
  EXPECT_EQ(rules[2].profile_index, 0u);

  Send(R"({"action":"setGameProfileEnabled","index":"1","value":"false"})");
  // Only indexes 0 to 2 exist, so 5 changes nothing; the check of rules 0 and 2 below covers that.
  Send(R"({"action":"setGameProfileEnabled","index":"5","value":"false"})");
  EXPECT_FALSE(Rules()[1].enabled);
  EXPECT_TRUE(Rules()[0].enabled && Rules()[2].enabled);
  // Deleting rule 0 moves the others down, which makes "other.exe" the first. The "-1" after it
  // removes nothing, so two rules remain.
  Send(R"({"action":"deleteGameProfile","index":"0"})");
  Send(R"({"action":"deleteGameProfile","index":"-1"})");
  // The vector filled earlier is a copy and still holds three rules, so it has to be read again.
  rules = Rules();
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0].game_exe, "other.exe");
}

TEST_F(ProfileCommandsTest, ExportOneOrAll) {
  TwoProfiles();
  Profile game = At(1);
  // Characters that a Windows file name cannot hold are replaced one by one in the suggested name:
  // "/", ":" and "?" each become "_", giving "A_B_C_.json".
  game.name = "A/B:C?";
  game.cfg.bg_image_path = "uploaded.gif";
  std::vector<Profile> profiles = Store::instance->CopyProfiles();
  profiles[1] = game;
  Store::instance->ReplaceProfiles(profiles);
  // The picture data is kept in the global config under the profile's bg_image_path. The export
  // copies it into the profile as bg_image_data, so the file carries its own picture.
  g_global_config.embedded_bgs["uploaded.gif"] = "R0lG";

  Choose(Picked("one"));
  Send(R"({"action":"exportProfile","index":"1"})");
  EXPECT_EQ(LastDialog().title, "Export profile");
  EXPECT_EQ(LastDialog().suggested_name, "A_B_C_.json");
  const nlohmann::json one = nlohmann::json::parse(ReadFile(Picked("one.json")));  // the default extension
  EXPECT_EQ(one["export_info"], (nlohmann::json{{"single", true}, {"version", "4.8"}}));
  ASSERT_EQ(one["profiles"].size(), 1u);
  EXPECT_EQ(one["profiles"][0]["cfg"]["bg_image_data"], "R0lG");

  // Both an empty index and one past the end export every profile instead of failing.
  for (const char* index : {"", "9"}) {
    Choose(Picked("all.json"));
    Send(nlohmann::json{{"action", "exportProfile"}, {"index", index}}.dump());
    EXPECT_EQ(LastDialog().title, "Export profiles");
    EXPECT_EQ(LastDialog().suggested_name, "tavrin_profiles.json");
    const nlohmann::json all = nlohmann::json::parse(ReadFile(Picked("all.json")));
    EXPECT_EQ(all["export_info"]["single"], false);
    EXPECT_EQ(all["profiles"].size(), 2u);
  }
  // Reading the toasts also empties the queue: this call gets all three exports, and the next one
  // sees only the failure.
  EXPECT_EQ(ToastTexts(), (std::vector<std::string>{"Exported 1 profile / success", "Exported 2 profiles / success",
                                                    "Exported 2 profiles / success"}));
  EXPECT_TRUE(LogHas("Exported 2 profile(s)"));

  // The folder does not exist, so the temp file for the export cannot be created. The reason shows
  // up in both the toast and the log.
  Choose(dir.path() + "/no such folder/x.json");
  Send(R"({"action":"exportProfile"})");
  EXPECT_EQ(ToastTexts(), std::vector<std::string>{"Export failed: could not open temp file / error"});
  EXPECT_TRUE(LogHas("Failed to export profile(s): could not open temp file"));
}

TEST_F(ProfileCommandsTest, ImportShapesCountsAndNames) {
  struct Case {
    std::string text;
    std::vector<std::string> added;
    std::string toast;
  };
  // Accepted are a "profile" object, a "profiles" list and a bare profile object; a list at the
  // top level is not. Unreadable entries are skipped, so A, 5 and B add two. When none can be
  // read, the toast gives the first reason, here from the entry that is just the number 1.
  const Case cases[] = {
      {R"({"profile":{"name":"Solo"}})", {"Solo"}, "Added 1 profile / success"},
      {R"({"outputs":[]})", {"Default Profile"}, "Added 1 profile / success"},
      {R"({"name":""})", {"Imported profile"}, "Added 1 profile / success"},
      {R"({"profiles":[{"name":"A"},{"name":5},{"name":"B"}]})", {"A", "B"}, "Added 2 profiles / success"},
      {R"([{"name":"A"}])", {}, "No profiles found in that file / warning"},
      {R"({"other":1})", {}, "No profiles found in that file / warning"},
      {R"({"profiles":[1,{"cfg":[]}]})",
       {},
       "Found 2 profiles but none could be read: [json.exception.type_error.306] cannot use value() with number / "
       "error"},
  };
  for (const Case& c : cases) {
    // Each case starts from "Main" alone, so the expected names are Main followed by the imported
    // ones in file order.
    Store::instance->ReplaceProfiles({Named("Main")});
    ImportFile(c.text);
    std::vector<std::string> expected{"Main"};
    expected.insert(expected.end(), c.added.begin(), c.added.end());
    EXPECT_EQ(ProfileNames(), expected) << c.text;
    EXPECT_EQ(ToastTexts(), std::vector<std::string>{c.toast}) << c.text;
  }
  EXPECT_TRUE(LogHas("Imported 2 profiles"));

  ImportFile("{oops");
  const std::vector<std::string> toasts = ToastTexts();
  ASSERT_EQ(toasts.size(), 1u);
  // rfind with position 0 matches only at the start of the text. The rest of the toast is the JSON
  // parser's own wording, which is left unchecked.
  EXPECT_EQ(toasts[0].rfind("That file is not valid JSON: ", 0), 0u) << toasts[0];
  Choose(Picked("missing.json"));
  Send(R"({"action":"importProfile"})");
  EXPECT_EQ(ToastTexts(), std::vector<std::string>{"Could not open that file / error"});

  // A name already taken twice gets the next free number.
  Store::instance->ReplaceProfiles({Named("Base"), Named("Base (2)")});
  // Each imported name is checked against those already added. The first "Base" finds "Base" and
  // "Base (2)" taken and becomes "Base (3)"; the second then finds that taken too and becomes
  // "Base (4)".
  ImportFile(R"({"profiles":[{"name":"Base"},{"name":"Base"}]})");
  EXPECT_EQ(ProfileNames(), (std::vector<std::string>{"Base", "Base (2)", "Base (3)", "Base (4)"}));
}

TEST_F(ProfileCommandsTest, ImportKeepsTheCarriedPictureAndShowsTheActiveOne) {
  TwoProfiles();
  // Game is made active first, so an import that jumped back to the first profile or reloaded
  // another library would show up below.
  Send(R"({"action":"switchProfile","index":"1"})");
  Background::SetActive("R0lG", "gif");
  posted().clear();
  // Both profiles carry picture data, but only "Pic" has the type "image". Its data is stored
  // under its path, while that of "NoPic" is dropped.
  const nlohmann::json file = {
      {"profiles",
       {{{"name", "Pic"},
         {"cfg", {{"bg_anim_type", "image"}, {"bg_image_path", "uploaded.png"}, {"bg_image_data", "QUJD"}}}},
        {{"name", "NoPic"},
         {"cfg", {{"bg_anim_type", "stars"}, {"bg_image_path", "uploaded.jpg"}, {"bg_image_data", "WFla"}}}}}}};
  ImportFile(file.dump());
  EXPECT_EQ(g_global_config.embedded_bgs.at("uploaded.png"), "QUJD");
  EXPECT_FALSE(g_global_config.embedded_bgs.contains("uploaded.jpg"));
  EXPECT_EQ(Store::instance->CurrentIndex(), 1u);
  EXPECT_EQ(LibraryIds(), (std::vector<std::string>{"g1", "g2"}));
  // Two profiles are imported, yet the page gets one state message and one picture, not one for
  // each profile.
  EXPECT_EQ(PostedOfType("state").size(), 1u);
  EXPECT_EQ(PostedOfType("bgImageReady").size(), 1u);
}

}  // namespace
