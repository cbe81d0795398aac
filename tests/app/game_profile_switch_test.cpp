/*
 * Drives the automatic profile switch on the fake platform: a test stores game rules, moves the
 * fake clock, runs one tick and reads which profile index is current. The fixture keeps one game
 * window in front and three profiles in the store, Main at 0, Alt at 1 and Game at 2. The tests
 * cover how a rule finds its target, what a switch carries between profiles, and what holds a
 * switch back. Time moves only by explicit steps, so a tick without enough of them before it
 * leaves the profile alone.
 */
#include "app/game_profile_switch.h"

#include <gtest/gtest.h>

#include <memory>

#include "../store/store_fixture.h"
#include "app/main_window.h"
#include "engine/input_sender.h"
#include "sequence/seq_play.h"
#include "sequence/seq_play_testing.h"

namespace {

constexpr platform::WindowId kGameWindow = 77;
constexpr uint32_t kGamePid = 4242;

GameProfile Rule(std::string exe, std::string profile_name, uint64_t index, bool enabled = true,
                 bool auto_switch = true) {
  GameProfile g;
  g.game_exe = std::move(exe);
  g.profile_name = std::move(profile_name);
  g.profile_index = index;
  g.enabled = enabled;
  g.auto_switch = auto_switch;
  return g;
}

class GameProfileSwitchTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    GameProfileSwitch::Reset();
    InputSender::SetOwnWindow(0);
    std::vector<Profile> profiles{Named("Main"), Named("Alt"), Named("Game")};
    // Only Game is given a sequence here, so finding s2 in the library later shows that Game's
    // sequences were loaded.
    profiles[2].sequences = nlohmann::json::parse(R"([{"id":"s2","name":"Farm","actions":[]}])");
    Store::instance->ReplaceProfiles(std::move(profiles));
    // Window 77 leads to process 4242 and that to the image name. Its capital S differs from the
    // spelling in the rules, so each match below also depends on ignoring case.
    platform::fake::SetWindowProcess(kGameWindow, kGamePid);
    platform::fake::SetProcessImage(kGamePid, "Shooter.exe");
    platform::fake::SetForegroundWindow(kGameWindow);
  }
  void TearDown() override {
    InputSender::SetOwnWindow(0);
    StoreTest::TearDown();
  }

  // One look, after the 400 ms that separate looks.
  void Look() {
    platform::fake::AdvanceNanos(400'000'000);
    GameProfileSwitch::Tick();
  }
};

}  // namespace

TEST_F(GameProfileSwitchTest, RulesPickTheTarget) {
  struct Case {
    const char* what;
    std::vector<GameProfile> rules;
    uint64_t expected;
  };
  // An expected 0 means no switch, since each case starts at profile 0. In the first case the name
  // gives 2 although the index says 0, so a known name wins over the index. In the fourth, the
  // first rule's index 9 is out of range and the valid second rule is still not tried.
  const Case kCases[] = {
      {"name ignoring case", {Rule("SHOOTER.EXE", "gAmE", 0)}, 2},
      {"unknown name falls back to the index", {Rule("shooter.exe", "Nope", 1)}, 1},
      {"index out of range", {Rule("shooter.exe", "", 3)}, 0},
      {"only the first match counts", {Rule("shooter.exe", "Nope", 9), Rule("shooter.exe", "Game", 2)}, 0},
      {"disabled and manual rules are passed over",
       {Rule("shooter.exe", "Alt", 1, false), Rule("shooter.exe", "Alt", 1, true, false),
        Rule("shooter.exe", "Game", 0)},
       2},
      {"a full path never matches", {Rule("C:\\Games\\shooter.exe", "Game", 2)}, 0},
      {"another game", {Rule("racer.exe", "Game", 2)}, 0},
  };
  for (const Case& c : kCases) {
    // Without this, a 2 left by an earlier case could pass for the result of the next one.
    Store::instance->SetCurrentIndex(0);
    Store::instance->ReplaceGameProfiles(c.rules);
    Look();
    EXPECT_EQ(Store::instance->CurrentIndex(), c.expected) << c.what;
  }
}

TEST_F(GameProfileSwitchTest, SwitchCarriesSettingsAndSequencesAndLogs) {
  Profile main = Store::instance->CopyCurrentProfile();
  main.cfg.theme = 4;  // application-wide: goes along
  Store::instance->UpdateCurrentProfile(main);
  // The library holds s1 when the switch comes. Afterwards s1 is in profile 0 and s2 in the
  // library, so the outgoing sequences must be saved before the incoming ones replace them.
  g_seq_library.ReplaceFromJson(nlohmann::json::parse(R"([{"id":"s1","name":"Mine","actions":[]}])"));
  Store::instance->ReplaceGameProfiles({Rule("shooter.exe", "Game", 0)});

  Look();

  ASSERT_EQ(Store::instance->CurrentIndex(), 2u);
  const std::vector<Profile> profiles = Store::instance->CopyProfiles();
  EXPECT_EQ(profiles[0].sequences.size(), 1u);
  EXPECT_EQ(profiles[0].sequences.ToJson()[0]["name"], "Mine");
  EXPECT_EQ(profiles[2].cfg.theme, 4);
  ASSERT_EQ(g_seq_library.Count(), 1u);
  EXPECT_TRUE(g_seq_library.FindById("s2").has_value());
  EXPECT_GE(applied, 1);
  EXPECT_NE(g_activity_log.DumpText().find("[PROFILE] Auto-switched to profile: Game (shooter.exe)"),
            std::string::npos);

  // A switch by hand while the game stays in front is undone at the next look.
  Store::instance->SetCurrentIndex(1);
  Look();
  EXPECT_EQ(Store::instance->CurrentIndex(), 2u);
}

TEST_F(GameProfileSwitchTest, NoSwitchWhileItShouldNot) {
  Store::instance->ReplaceGameProfiles({Rule("shooter.exe", "Game", 0)});

  // Looks come at most every 400 ms.
  platform::fake::AdvanceNanos(10'000'000'000);
  GameProfileSwitch::Tick();
  // Proves that the rule does switch, so each 0 further down comes from what holds it back and not
  // from a rule that fails to match.
  ASSERT_EQ(Store::instance->CurrentIndex(), 2u);
  Store::instance->SetCurrentIndex(0);
  // One millisecond short of the interval since the last look.
  platform::fake::AdvanceNanos(399'000'000);
  GameProfileSwitch::Tick();
  EXPECT_EQ(Store::instance->CurrentIndex(), 0u);

  // The main window in front.
  InputSender::SetOwnWindow(kGameWindow);
  Look();
  EXPECT_EQ(Store::instance->CurrentIndex(), 0u);
  InputSender::SetOwnWindow(0);

  // A sequence running: the switch waits until none runs.
  SeqPlay::testing::PutRun("busy", std::make_shared<SeqPlay::Pb>());
  Look();
  EXPECT_EQ(Store::instance->CurrentIndex(), 0u);
  SeqPlay::testing::ClearRuns();
  Look();
  EXPECT_EQ(Store::instance->CurrentIndex(), 2u);
  // One entry for the first switch and one for the last; the looks that were held back log
  // nothing.
  EXPECT_EQ(g_activity_log.Size(), 2u);
}
