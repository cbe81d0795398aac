// What the user is told while "Show notifications" is off, as it is by default: every answer to
// the user's own click and every notice about the user's files reaches the page; only the
// program's own chatter waits for the switch. Before, the click on Run of a switched-off sequence
// and × on the only profile did nothing and said nothing, and the page never heard that
// ui_prefs.json or sequences.json had been kept aside.
#include <string>
#include <vector>

#include "data_command_fixture.h"
#include "model/shared_helpers.h"
#include "store/profile_switch.h"
#include "ui/ui_files.h"

namespace {

using namespace testing_support;

class NoticesTest : public DataCommandTest {
 protected:
  void SetUp() override {
    DataCommandTest::SetUp();
    g_model_services.notifications_on = [] { return false; };  // the switch as a fresh start has it
    DataFiles::Reset();
  }
  void TearDown() override {
    DataFiles::Reset();
    DataCommandTest::TearDown();
  }

  // The toasts of the state message that answers the page's start, as "text / kind".
  static std::vector<std::string> ToastsThePageShows() {
    posted().clear();
    Send(R"({"action":"pageReady"})");
    const std::vector<std::string> states = PostedOfType("state");
    std::vector<std::string> texts;
    if (states.empty()) return texts;
    const nlohmann::json state = nlohmann::json::parse(states.back());
    for (const auto& toast : state.at("toasts")) {
      texts.push_back(toast.at("msg").get<std::string>() + " / " + toast.at("type").get<std::string>());
    }
    return texts;
  }

  // The toasts that begin with the text.
  static std::vector<std::string> Starting(const std::vector<std::string>& toasts, const std::string& text) {
    std::vector<std::string> out;
    for (const std::string& toast : toasts) {
      if (toast.rfind(text, 0) == 0) out.push_back(toast);
    }
    return out;
  }
};

TEST_F(NoticesTest, AnswersToTheUsersClicksAreShownWithNotificationsOff) {
  Sequence off = MakeSequence("s1", {Step(SeqActionType::Delay)});
  off.name = "Farm";
  off.enabled = false;
  AddSequence(off);
  Send(R"({"action":"seqRun","id":"s1"})");
  EXPECT_EQ(ToastTexts(), std::vector<std::string>{"\"Farm\" is inactive. Turn it on before running it. / warning"});

  // × on the only profile: the page asks to remove it.
  Send(R"({"action":"removeProfile","id":"0"})");
  EXPECT_EQ(ToastTexts(), std::vector<std::string>{"Need at least one profile / warning"});
  EXPECT_EQ(ProfileNames(), std::vector<std::string>{"Default Profile"});

  Send(R"({"action":"addOutput"})");
  EXPECT_EQ(ToastTexts(), std::vector<std::string>{"Output added / success"});

  // The program's own chatter still waits for the switch; errors never do.
  g_toast_manager.PushChatter("Settings autosaved", 0);
  g_toast_manager.PushChatter("Could not reach the game", 3);
  EXPECT_EQ(ToastTexts(), std::vector<std::string>{"Could not reach the game / error"});
  g_model_services.notifications_on = [] { return true; };
  g_toast_manager.PushChatter("Settings autosaved", 0);
  EXPECT_EQ(ToastTexts(), std::vector<std::string>{"Settings autosaved / info"});
}

TEST_F(NoticesTest, FilesKeptAsideAreToldWithNotificationsOff) {
  // The page saves settings that ui_prefs.json holds in another form: the file is kept aside.
  WriteFile(Data(UiFiles::kUiPrefsFile), R"({"theme":5})");
  const std::string prefs = R"({"theme":"dusk"})";
  Send(nlohmann::json{{"action", "saveUiPrefs"},
                      {"data", Base64Encode(std::vector<uint8_t>(prefs.begin(), prefs.end()))}}
           .dump());
  const std::vector<std::string> prefs_toasts = Starting(ToastsThePageShows(), "ui_prefs.json held settings");
  ASSERT_EQ(prefs_toasts.size(), 1u);
  EXPECT_NE(prefs_toasts[0].find("ui_prefs.json.replaced-"), std::string::npos) << prefs_toasts[0];
  EXPECT_TRUE(prefs_toasts[0].ends_with(" / warning")) << prefs_toasts[0];

  // A start whose sequences.json holds other sequences than the active profile: the file is kept
  // before the library is saved over it.
  WriteFile(Data("config.json"), R"({"profiles":[{"name":"A","sequences":[{"id":"s1","name":"One"}]}]})");
  WriteFile(Data("sequences.json"), R"([{"id":"s1","name":"One"},{"id":"s2","name":"Two"}])");
  g_seq_library.LoadFile();
  Store::instance = Store::Load();
  TakeProfileSequencesAtStart();
  const std::vector<std::string> seq_toasts = Starting(ToastsThePageShows(), "sequences.json held other sequences");
  ASSERT_EQ(seq_toasts.size(), 1u);
  EXPECT_TRUE(seq_toasts[0].ends_with(" / warning")) << seq_toasts[0];
}

}  // namespace
