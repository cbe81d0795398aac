/*
 * Sends the page's setting and key-capture commands as raw JSON through the bridge and checks what
 * they leave behind. A setter changes the profiles in the Store, then the services wired up in the
 * fixture apply the active profile to the live values the click engine reads and ask for a state
 * push. Messages to the page are collected in s_posted, so the tests can check their content and
 * order. Saving runs on the Store's own thread, so a test has to stop that thread before it reads
 * the config file or looks for the next save.
 */
#include "ui/profile_setting_commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "engine/click_engine.h"
#include "engine/input_sender.h"
#include "engine/key_capture.h"
#include "engine/live_cfg.h"
#include "model/global_config.h"
#include "model/key_names.h"
#include "model/model_services.h"
#include "model/toast_queue.h"
#include "platform/fake/fake_platform.h"
#include "platform/window.h"
#include "store/profile_switch.h"
#include "store/seq_library.h"
#include "store/store.h"
#include "store/store_services.h"
#include "temp_dir.h"
#include "ui/state_message.h"
#include "ui/ui_queue.h"
#include "ui/webview2_bridge.h"

namespace {

namespace fake = platform::fake;

// It sits outside the fixture and so outlives each test, which is why SetUp() empties it.
std::vector<std::string> s_posted;

// Much of the state used here is global, so SetUp() resets it before building a new Store, and
// TearDown() takes the hooks away again.
class ProfileSettingCommandsTest : public testing::Test {
 protected:
  // The folders have to point into the temp directory before the Store exists, since its config
  // file is written below the data folder.
  void SetUp() override {
    fake::Reset();
    fake::FolderPaths().data = dir_.path() + "/Tavrin";
    fake::FolderPaths().runtime = dir_.path();
    GlobalConfig::Reset();
    g_seq_library.Reset();
    StateMessage::ResetForTesting();
    KeyCapture::Reset();
    LiveCfg::Reset();
    WebView2Bridge::Reset();
    g_toast_manager.Clear();
    g_model_services.notifications_on = [] { return true; };
    s_posted.clear();

    // Two profiles told apart by name; the first is active.
    Store::instance = std::make_unique<Store>();
    Profile second;
    second.name = "Second";
    Store::instance->AddProfile(second);
    GameProfile a, b;
    // The index 1 marks the second rule, so a test can see that a command changing one flag leaves
    // the rest of the rule alone.
    b.profile_index = 1;
    Store::instance->ReplaceGameProfiles({a, b});

    g_store_services.apply_profile = [] {
      ClickEngine::ApplyProfile();
      ClickEngine::Wake();
    };
    // A push request only raises a flag here. Nothing reaches s_posted until a test calls
    // StateMessage::Send(), so a setter can be checked without any message going out.
    g_store_services.request_state_push = [] { StateMessage::push_requested = true; };
    LiveCfg::profile_cycle_hotkey = 0;  // the one live value a profile never resets
    // Comes after the Store and its two profiles are in place, so the live values start out
    // matching the active profile.
    ClickEngine::ApplyProfile();
    InputSender::SetDirect(false);

    // The bridge is told that the test's thread is the UI thread and gets its output function
    // before it is marked ready.
    WebView2Bridge::ui_thread = std::this_thread::get_id();
    WebView2Bridge::web_view = [](const std::string& json) { s_posted.push_back(json); };
    WebView2Bridge::ready = true;
  }
  void TearDown() override {
    WebView2Bridge::Reset();
    KeyCapture::Reset();
    g_model_services.notifications_on = nullptr;
    // The Store first: its save thread reads the services until the Store stops it.
    if (Store::instance) Store::instance->StopSaveThread();
    Store::instance.reset();
    // The services are dropped only once the Store is gone, because its save thread may call them
    // until then.
    g_store_services = {};
    StateMessage::ResetForTesting();
  }

  static void Send(const std::string& text) { WebView2Bridge::HandleRawMessage(text); }

  // True when the command asked for a save (and applied the change) since the last look; the
  // save thread is ended and its save written, so the next command starts from scratch.
  static bool SavedAndPushed() {
    // This has to be read before the thread is stopped. The push flag is also taken and cleared
    // before the two are combined, so a missing save cannot leave an old push request behind for
    // the next check.
    const bool saved = Store::instance->SaveThreadStarted();
    Store::instance->StopSaveThread();
    const bool pushed = StateMessage::push_requested.exchange(false);
    return saved && pushed;
  }

  static std::vector<Profile> Profiles() { return Store::instance->CopyProfiles(); }

  // The file appears only after a save has been written, so call SavedAndPushed() first.
  std::string ReadConfig() const { return testing_support::ReadFile(dir_.path() + "/Tavrin/config.json"); }

  testing_support::TempDir dir_;
};

TEST_F(ProfileSettingCommandsTest, HotkeySettersWriteTheActiveProfileAndTheLiveCopy) {
  // The member pointer picks the field in a profile and the atomic is its live counterpart, so one
  // loop can check every setter. Profiles store the key unsigned, the live copy signed.
  struct Row {
    const char* action;
    uint32_t ProfileSettings::*key;
    std::atomic<int32_t>* live;
  };
  const Row rows[] = {
      {"setSeqPlayAllHotkey", &ProfileSettings::seq_play_all_hotkey, &LiveCfg::seq_play_all_hotkey},
      {"setSeqStopAllHotkey", &ProfileSettings::seq_stop_all_hotkey, &LiveCfg::seq_stop_all_hotkey},
      {"setSeqRunSelectedHotkey", &ProfileSettings::seq_run_selected_hotkey, &LiveCfg::seq_run_selected_hotkey},
      {"setSeqRecordHotkey", &ProfileSettings::seq_record_hotkey, &LiveCfg::seq_record_hotkey},
      {"setColorPickPosHotkey", &ProfileSettings::color_pick_pos_hotkey, &LiveCfg::color_pick_pos_hotkey},
      {"setColorPickColorHotkey", &ProfileSettings::color_pick_color_hotkey, &LiveCfg::color_pick_color_hotkey},
      {"setSeqPauseHotkey", &ProfileSettings::seq_pause_hotkey, &LiveCfg::seq_pause_hotkey},
      {"setToggleHotkey", &ProfileSettings::toggle_hotkey, &LiveCfg::toggle_hotkey},
      {"setEmergencyStop", &ProfileSettings::emergency_stop_key, &LiveCfg::emergency_stop_key},
      {"setShowWindowHotkey", &ProfileSettings::show_window_hotkey, &LiveCfg::show_window_hotkey},
      {"setProfileCycleHotkey", &ProfileSettings::profile_cycle_hotkey, &LiveCfg::profile_cycle_hotkey},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.action);
    const std::string action = std::string("{\"action\":\"") + row.action + "\",";
    Send(action + R"("value":"117"})");
    EXPECT_EQ(Profiles()[0].cfg.*row.key, 117u);
    // The second profile was never given a key, so 0 shows that the setter wrote to the active
    // profile alone.
    EXPECT_EQ(Profiles()[1].cfg.*row.key, 0u);  // the other profile keeps its own keys
    EXPECT_EQ(row.live->load(), 117);
    EXPECT_TRUE(SavedAndPushed());

    // A number sent as a number works alike; a text that is no number keeps the key, and the
    // unchanged profile is still written back, saved and applied.
    Send(action + R"("value":118})");
    EXPECT_EQ(Profiles()[0].cfg.*row.key, 118u);
    EXPECT_TRUE(SavedAndPushed());
    // The bad inputs are a word, an empty text, a number too large for 32 bits and a missing
    // field. All leave 118 in place, in the profile and in the live copy.
    for (const char* bad : {R"("value":"abc")", R"("value":"")", R"("value":"99999999999")", R"("other":"5")"}) {
      Send(action + bad + "}");
      EXPECT_EQ(Profiles()[0].cfg.*row.key, 118u) << bad;
      EXPECT_EQ(row.live->load(), 118) << bad;
      EXPECT_TRUE(SavedAndPushed()) << bad;
    }

    // 0 clears the key, also where re-applying the profile alone would keep the old live value.
    Send(action + R"("value":"0"})");
    EXPECT_EQ(Profiles()[0].cfg.*row.key, 0u);
    EXPECT_EQ(row.live->load(), 0);
    EXPECT_TRUE(SavedAndPushed());
  }
  // Over all rows the setters only asked for pushes: no message was posted and no toast was
  // queued.
  EXPECT_TRUE(s_posted.empty());
  EXPECT_EQ(DrainToJson(g_toast_manager), "[]");
}

TEST_F(ProfileSettingCommandsTest, HotkeyCodesAreStoredAsTheFileReaderReadsThemBack) {
  // Each setter stores what the next start reads back from config.json: 300 and -1 both become
  // 254 at once, never only after a restart.
  const char* const actions[] = {"setSeqPlayAllHotkey", "setSeqStopAllHotkey",   "setSeqRunSelectedHotkey",
                                 "setSeqRecordHotkey",  "setColorPickPosHotkey", "setColorPickColorHotkey",
                                 "setSeqPauseHotkey",   "setToggleHotkey",       "setEmergencyStop",
                                 "setShowWindowHotkey", "setProfileCycleHotkey"};
  // All setters run before the check, so a single comparison of the whole settings object covers
  // every key field.
  for (const char* value : {"300", "-1"}) {
    for (const char* action : actions) {
      Send(std::string(R"({"action":")") + action + R"(","value":")" + value + "\"}");
    }
    const ProfileSettings cfg = Profiles()[0].cfg;
    // Writing the settings out and reading them back applies the file reader's limits. A setter
    // that stored 300 unchanged would differ from the value read back here.
    const ProfileSettings reread = ProfileSettings::FromJson(cfg.ToJson());
    EXPECT_EQ(cfg.ToJson(), reread.ToJson()) << value;
    EXPECT_EQ(cfg.toggle_hotkey, 254u) << value;
    EXPECT_EQ(cfg.seq_play_all_hotkey, 254u) << value;
    EXPECT_EQ(cfg.color_pick_color_hotkey, 254u) << value;
    EXPECT_EQ(LiveCfg::toggle_hotkey.load(), 254) << value;
    EXPECT_EQ(LiveCfg::seq_play_all_hotkey.load(), 254) << value;
    EXPECT_EQ(LiveCfg::profile_cycle_hotkey.load(), 254) << value;
  }
  // Leading blanks and trailing text as the integer conversion reads them.
  Send(R"({"action":"setEmergencyStop","value":" 27px"})");
  EXPECT_EQ(Profiles()[0].cfg.emergency_stop_key, 27u);
}

TEST_F(ProfileSettingCommandsTest, FlagSettersWriteTheActiveOrEveryProfile) {
  // The live pointer is null for options with no live copy to check here. every_profile tells
  // whether the second profile must change along with the active one.
  struct Row {
    const char* action;
    bool ProfileSettings::*key;
    std::atomic<bool>* live;
    bool every_profile;
  };
  const Row rows[] = {
      {"setRememberWindowPos", &ProfileSettings::remember_window_pos, nullptr, false},
      {"setUseRdtsc", &ProfileSettings::use_rdtsc_timing, nullptr, false},
      {"setSeqMinimizeOnRun", &ProfileSettings::seq_minimize_on_run, &LiveCfg::seq_minimize_on_run, false},
      {"setOSD", &ProfileSettings::osd_enabled, &LiveCfg::osd_enabled, true},
      {"setAlwaysOnTop", &ProfileSettings::always_on_top, nullptr, true},
      {"setHideTray", &ProfileSettings::hide_to_tray_on_minimize, nullptr, true},
      {"setFocusAutoPause", &ProfileSettings::focus_auto_pause, &LiveCfg::focus_auto_pause, true},
      {"setOSDShowAlways", &ProfileSettings::osd_show_always, &LiveCfg::osd_show_always, true},
      {"setLaunchHidden", &ProfileSettings::launch_hidden, nullptr, true},
      {"setStartMinimized", &ProfileSettings::start_minimized, nullptr, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.action);
    // Start from off everywhere, whatever the default.
    std::vector<Profile> off = Profiles();
    // Some flags may be on by default. With both profiles off, a flag that is on in the second one
    // can only have been set by the command.
    for (Profile& p : off) p.cfg.*row.key = false;
    Store::instance->ReplaceProfiles(off);
    // Replacing the profiles does not by itself refresh the live values, so they are applied here
    // to start from off as well.
    ClickEngine::ApplyProfile();

    const std::string action = std::string("{\"action\":\"") + row.action + "\",";
    Send(action + R"("value":"true"})");
    EXPECT_TRUE(Profiles()[0].cfg.*row.key);
    // Compares with the flag itself, so it checks both kinds: the second profile must turn on for
    // shared options and stay off for the others.
    EXPECT_EQ(Profiles()[1].cfg.*row.key, row.every_profile);
    if (row.live) {
      EXPECT_TRUE(row.live->load());
    }
    EXPECT_TRUE(SavedAndPushed());

    Send(action + R"("value":true})");  // a JSON true reads as the text true
    EXPECT_TRUE(Profiles()[0].cfg.*row.key);

    // Only the exact text "true" turns a flag on. "True", "1", null and a missing value all turn
    // it off; none of them keeps the old state.
    for (const char* off_text : {R"("value":"True")", R"("value":"1")", R"("value":null)", R"("x":"true")"}) {
      // Turned on again before each bad input, otherwise the flag would already be off and the
      // check would prove nothing.
      Send(action + R"("value":"true"})");
      Send(action + off_text + "}");
      EXPECT_FALSE(Profiles()[0].cfg.*row.key) << off_text;
      EXPECT_FALSE(Profiles()[1].cfg.*row.key) << off_text;
      if (row.live) {
        EXPECT_FALSE(row.live->load()) << off_text;
      }
    }
    // Covers all the commands sent since the last look, because the save and push signals stay up
    // until they are read.
    EXPECT_TRUE(SavedAndPushed());
  }
}

TEST_F(ProfileSettingCommandsTest, AnEveryProfileOptionStaysOnAfterASwitchAndReachesTheFile) {
  Send(R"({"action":"setOSD","value":"true"})");
  // x is no number and becomes 0 while y is still taken as 20, and both profiles get the pair.
  Send(R"({"action":"setOSDPosition","x":"abc","y":"20"})");
  // Had the option been written to the first profile only, applying the second one here would turn
  // the live value off.
  SwitchProfile(1);
  EXPECT_EQ(Store::instance->CurrentIndex(), 1u);
  EXPECT_TRUE(LiveCfg::osd_enabled.load());
  // Needed before the file is read: it stops the save thread, which leaves the pending save
  // written.
  EXPECT_TRUE(SavedAndPushed());

  const nlohmann::json config = nlohmann::json::parse(ReadConfig());
  ASSERT_EQ(config["profiles"].size(), 2u);
  for (const nlohmann::json& profile : config["profiles"]) {
    EXPECT_EQ(profile["cfg"]["osd_enabled"], true);
    EXPECT_EQ(profile["cfg"]["osd_x"], 0);
    EXPECT_EQ(profile["cfg"]["osd_y"], 20);
  }
}

TEST_F(ProfileSettingCommandsTest, OsdPositionFallsBackToZeroPerCoordinate) {
  struct Case {
    const char* fields;
    int32_t x, y;
  };
  // The position is not reset between cases. The third leaves x at 40, so the 0 expected in the
  // last, which sends no x, shows that a missing coordinate is cleared and not kept. The fraction
  // in 40.7 is cut off.
  for (const Case& c : {Case{R"("x":"-1000","y":"-1012")", -1000, -1012}, Case{R"("x":"15","y":"abc")", 15, 0},
                        Case{R"("x":40.7,"y":"7")", 40, 7}, Case{R"("y":"5")", 0, 5}}) {
    Send(std::string(R"({"action":"setOSDPosition",)") + c.fields + "}");
    // The position belongs to every profile, so both are checked.
    for (const Profile& p : Profiles()) {
      EXPECT_EQ(p.cfg.osd_x, c.x) << c.fields;
      EXPECT_EQ(p.cfg.osd_y, c.y) << c.fields;
    }
    EXPECT_TRUE(SavedAndPushed());
  }
}

TEST_F(ProfileSettingCommandsTest, AlwaysOnTopChangesOnlyTheWindowsStacking) {
  // Without a window the option is stored and nothing else happens.
  Send(R"({"action":"setAlwaysOnTop","value":"true"})");
  EXPECT_TRUE(Profiles()[1].cfg.always_on_top);
  EXPECT_TRUE(fake::UiCalls().empty());

  ASSERT_TRUE(platform::InitUi());
  const platform::WindowId window = platform::CreateMainWindow({});
  // The command finds the window to change through InputSender, so without this call it would go
  // on acting as if there were none.
  InputSender::SetOwnWindow(window);
  // Creating the window leaves calls of its own in the list. They are cleared because the check
  // below compares the whole list.
  fake::UiCalls().clear();
  Send(R"({"action":"setAlwaysOnTop","value":"true"})");
  EXPECT_TRUE(fake::GetFakeWindow(window)->on_top);
  Send(R"({"action":"setAlwaysOnTop","value":"false"})");
  EXPECT_FALSE(fake::GetFakeWindow(window)->on_top);
  const std::string id = std::to_string(window);
  // Not moved, sized, shown or activated.
  EXPECT_EQ(fake::UiCalls(), (std::vector<std::string>{"SetAlwaysOnTop " + id + " 1", "SetAlwaysOnTop " + id + " 0"}));
  EXPECT_FALSE(Profiles()[0].cfg.always_on_top);
  EXPECT_FALSE(Profiles()[1].cfg.always_on_top);
}

// The method is kept as a plain number with no limits, so -1 stays -1, unlike key codes, which
// become 254. Text that is no number gives 0, even when another method was set before.
TEST_F(ProfileSettingCommandsTest, InjectionMethodIsStoredAsSentAndOnlyOneIsDirect) {
  struct Case {
    const char* value;
    int32_t stored;
    bool direct;
  };
  // "1" is sent again after "2" to show that direct sending can be turned back on. The following
  // "abc" then has to turn it off.
  for (const Case& c : {Case{"1", 1, true}, Case{"2", 2, false}, Case{"1", 1, true}, Case{"abc", 0, false},
                        Case{"-1", -1, false}, Case{"", 0, false}}) {
    Send(std::string(R"({"action":"setInjectionMethod","value":")") + c.value + "\"}");
    for (const Profile& p : Profiles()) EXPECT_EQ(p.cfg.injection_method, c.stored) << c.value;
    EXPECT_EQ(InputSender::Direct(), c.direct) << c.value;
    EXPECT_EQ(LiveCfg::injection_method.load(), c.stored) << c.value;
    EXPECT_TRUE(SavedAndPushed()) << c.value;
  }
}

TEST_F(ProfileSettingCommandsTest, TargetWindowGoesToEveryProfileAndTheEngine) {
  Send(R"({"action":"setTargetWindow","value":"Game Client.exe"})");
  for (const Profile& p : Profiles()) EXPECT_EQ(p.cfg.target_window_process, "Game Client.exe");
  {
    // The live process name is a string and not an atomic, so it is read under its mutex. The
    // block ends the lock before the next command, which has to write the same string.
    std::lock_guard lock(LiveCfg::target_mutex);
    EXPECT_EQ(LiveCfg::target_window_process, "Game Client.exe");
  }
  EXPECT_TRUE(SavedAndPushed());

  // An empty name is a real value here: it clears the target everywhere instead of being ignored.
  Send(R"({"action":"setTargetWindow","value":""})");
  for (const Profile& p : Profiles()) EXPECT_EQ(p.cfg.target_window_process, "");
  std::lock_guard lock(LiveCfg::target_mutex);
  EXPECT_EQ(LiveCfg::target_window_process, "");
}

TEST_F(ProfileSettingCommandsTest, SafetyLimitFieldsEachChangeTheirPart) {
  struct Case {
    const char* message;
    bool enabled;
    int32_t max;
  };
  // Each case starts from the limit off at 500.
  for (const Case& c : {
           // Both action names accept the same fields. When "enabled" and "value" are sent
           // together, "value" wins. A maximum below 1 is raised to 1, so "0" and "-7" both store
           // 1, while text that is no number keeps 500.
           Case{R"({"action":"setSafetyLimit","enabled":"true"})", true, 500},
           Case{R"({"action":"setSafetyLimitEnabled","value":"true"})", true, 500},
           Case{R"({"action":"setSafetyLimit","enabled":"true","value":"false"})", false, 500},
           Case{R"({"action":"setSafetyLimit","enabled":"false","value":"true"})", true, 500},
           Case{R"({"action":"setSafetyLimit","max":"0"})", false, 1},
           Case{R"({"action":"setSafetyLimit","max":"-7"})", false, 1},
           Case{R"({"action":"setSafetyLimit","max":"abc"})", false, 500},
           Case{R"({"action":"setSafetyLimit","max":"2500","enabled":"true"})", true, 2500},
           Case{R"({"action":"setSafetyLimitEnabled","max":120})", false, 120},
           Case{R"({"action":"setSafetyLimit"})", false, 500},
       }) {
    std::vector<Profile> start = Profiles();
    for (Profile& p : start) {
      // These two fields sit on the profile itself and not in its cfg like the other options.
      p.enable_safety_limit = false;
      p.max_total_cps = 500;
    }
    // Only the profiles go back to the start values. The live ones catch up because each command
    // applies the profile again: the case before the last leaves 120 live, and the last expects
    // 500 although it changes nothing.
    Store::instance->ReplaceProfiles(start);

    Send(c.message);
    for (const Profile& p : Profiles()) {
      EXPECT_EQ(p.enable_safety_limit, c.enabled) << c.message;
      EXPECT_EQ(p.max_total_cps, c.max) << c.message;
    }
    EXPECT_EQ(LiveCfg::safety_limit.load(), c.enabled) << c.message;
    EXPECT_EQ(LiveCfg::max_total_cps.load(), c.max) << c.message;
    EXPECT_TRUE(SavedAndPushed()) << c.message;  // also when nothing changed
  }
}

TEST_F(ProfileSettingCommandsTest, AutoSwitchFollowsTheFlagInEveryGameProfile) {
  Send(R"({"action":"setAutoSwitchProfiles","value":"true"})");
  for (const GameProfile& g : Store::instance->CopyGameProfiles()) EXPECT_TRUE(g.auto_switch);
  EXPECT_TRUE(SavedAndPushed());
  // As with the other flags, any text but "true" means off, so "yes" turns switching off in both
  // rules.
  Send(R"({"action":"setAutoSwitchProfiles","value":"yes"})");
  const std::vector<GameProfile> rules = Store::instance->CopyGameProfiles();
  // Stops the test if a rule is missing, since rules[1] is read below.
  ASSERT_EQ(rules.size(), 2u);
  for (const GameProfile& g : rules) EXPECT_FALSE(g.auto_switch);
  EXPECT_EQ(rules[1].profile_index, 1u);  // nothing else of the rules changes
  EXPECT_TRUE(SavedAndPushed());
}

TEST_F(ProfileSettingCommandsTest, StartKeyCaptureMapsTheTargetAndItsIndex) {
  struct Case {
    const char* fields;
    bool starts;
    int32_t target;
    uint64_t index;
  };
  for (const Case& c : {
           // The index is kept for bind, outputKey, burst and boost, and stored as 0 for the
           // remaining targets, so toggle with 7 gives 0. "abc" reads as 0, and "-1" wraps to the
           // largest unsigned value. Target names must match exactly: "Bind", "bind " with a blank
           // and a missing target start nothing.
           Case{R"("target":"bind","index":"2")", true, KeyCapture::kBind, 2},
           Case{R"("target":"outputKey","index":"1")", true, KeyCapture::kOutputKey, 1},
           Case{R"("target":"toggle","index":"7")", true, KeyCapture::kToggle, 0},
           Case{R"("target":"burst","index":"3")", true, KeyCapture::kBurst, 3},
           Case{R"("target":"boost","index":4)", true, KeyCapture::kBoost, 4},
           Case{R"("target":"emergency","index":"9")", true, KeyCapture::kEmergency, 0},
           Case{R"("target":"profileCycle")", true, KeyCapture::kProfileCycle, 0},
           Case{R"("target":"showWindow","index":"1")", true, KeyCapture::kShowWindow, 0},
           Case{R"("target":"generic","index":"5")", true, KeyCapture::kGeneric, 0},
           Case{R"("target":"burst","index":"abc")", true, KeyCapture::kBurst, 0},
           Case{R"("target":"bind","index":"-1")", true, KeyCapture::kBind, UINT64_MAX},
           Case{R"("target":"Bind","index":"0")", false, 0, 0},
           Case{R"("target":"bind ")", false, 0, 0},
           Case{R"("target":"robloxFarm","index":"4")", true, KeyCapture::kRobloxFarm, 0},
           Case{R"("index":"0")", false, 0, 0},
       }) {
    // A capture left running by the case before would make a refused target look as if it had
    // started.
    KeyCapture::Reset();
    Send(std::string(R"({"action":"startKeyCapture",)") + c.fields + "}");
    EXPECT_EQ(g_key_capture.active.load(), c.starts) << c.fields;
    if (c.starts) {
      // active is atomic and can be read alone, but target and index belong together and are read
      // under the mutex.
      std::lock_guard lock(g_key_capture.mutex);
      EXPECT_EQ(g_key_capture.target, c.target) << c.fields;
      EXPECT_EQ(g_key_capture.index, c.index) << c.fields;
    }
  }
  // Starting and cancelling save nothing and send nothing.
  Send(R"({"action":"cancelKeyCapture"})");
  EXPECT_FALSE(g_key_capture.active.load());
  // Checked after all the cases, so no start and no cancel among them may have asked for a save or
  // a push.
  EXPECT_FALSE(Store::instance->SaveThreadStarted());
  EXPECT_FALSE(StateMessage::push_requested.load());
  EXPECT_TRUE(s_posted.empty());
}

TEST_F(ProfileSettingCommandsTest, ACapturedKeyIsBoundAndReportedOnceAfterTheState) {
  constexpr uint32_t kF6 = 117;
  // The button has to be down before the capture starts, so that the capture sees it as already
  // held and does not take it.
  fake::SetKeyDown(1, true);  // the click on the page that asked for the capture
  Send(R"({"action":"startKeyCapture","target":"toggle","index":"3"})");
  // Complete() looks at the key state once per call. The capture stays active until a call finds a
  // newly pressed key.
  KeyCapture::Complete(*Store::instance);
  EXPECT_TRUE(g_key_capture.active.load());  // the held button is not the key

  fake::SetKeyDown(kF6, true);
  KeyCapture::Complete(*Store::instance);
  fake::SetKeyDown(kF6, false);
  EXPECT_FALSE(g_key_capture.active.load());
  // The target is "toggle", so the index 3 sent with it plays no part and the key goes to the
  // active profile's toggle hotkey.
  EXPECT_EQ(Profiles()[0].cfg.toggle_hotkey, kF6);
  EXPECT_EQ(LiveCfg::toggle_hotkey.load(), static_cast<int32_t>(kF6));

  // The bound key is not posted at once. This call sends the state with its toast first and the
  // keyCaptured message after it, so the page already has the new value when it hears of the
  // capture.
  StateMessage::Send(true);
  ASSERT_EQ(s_posted.size(), 2u);
  const nlohmann::json state = nlohmann::json::parse(s_posted[0]);
  EXPECT_EQ(state["type"], "state");
  ASSERT_EQ(state["toasts"].size(), 1u);
  EXPECT_EQ(state["toasts"][0]["msg"], "Toggle hotkey set to: " + KeyNames::ToString(kF6));
  EXPECT_EQ(s_posted[1], R"({"type":"keyCaptured","vk":117,"name":")" + KeyNames::ToString(kF6) + "\"}");

  // The report is used up by the first send, so this one adds only a state message, making three
  // in all.
  StateMessage::Send(true);
  ASSERT_EQ(s_posted.size(), 3u);  // no second report
  EXPECT_EQ(nlohmann::json::parse(s_posted[2])["type"], "state");
}

TEST_F(ProfileSettingCommandsTest, ACancelledCaptureBindsNothing) {
  Send(R"({"action":"startKeyCapture","target":"emergency"})");
  Send(R"({"action":"cancelKeyCapture","target":"emergency"})");
  // The key goes down only after the cancel, so Complete() sees a new key press but no active
  // capture to give it to.
  fake::SetKeyDown(65, true);
  KeyCapture::Complete(*Store::instance);
  EXPECT_EQ(Profiles()[0].cfg.emergency_stop_key, 0u);
  StateMessage::Send(true);
  // One message means the state alone: a cancel by command sends no keyCaptured report, unlike Esc
  // during a capture.
  ASSERT_EQ(s_posted.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(s_posted[0])["toasts"], nlohmann::json::array());
}

// Esc during the capture of a stored key, with notifications off: the page hears that the capture
// ended (code 0, nothing set) and is told it was cancelled. The farm key takes Esc as a key.
TEST_F(ProfileSettingCommandsTest, EscEndsTheCaptureOnThePageWhateverTheNotifications) {
  // Replaces the hook from SetUp(), which turns notifications on. The cancel toast has to come
  // through all the same.
  g_model_services.notifications_on = [] { return false; };
  struct Case {
    const char* target;
    const char* message;
    nlohmann::json toasts;
  };
  // Esc is code 27. For "toggle" it ends the capture and is reported as code 0 with an empty name;
  // for "robloxFarm" it is an ordinary key, reported as 27 and with no toast.
  for (const Case& c :
       {Case{"toggle", R"({"type":"keyCaptured","vk":0,"name":""})", {"Capture cancelled"}},
        Case{"robloxFarm", R"({"type":"keyCaptured","vk":27,"name":"Esc"})", nlohmann::json::array()}}) {
    // Emptied for each case so that the positions 0 and 1 below are this case's state and capture
    // report.
    s_posted.clear();
    Send(std::string(R"({"action":"startKeyCapture","target":")") + c.target + "\"}");
    fake::SetKeyDown(27, true);
    KeyCapture::Complete(*Store::instance);
    // Released before the next round, because a key already held when a capture starts is not
    // taken, and the second case needs Esc as a new press.
    fake::SetKeyDown(27, false);
    EXPECT_FALSE(g_key_capture.active.load()) << c.target;
    StateMessage::Send(true);
    ASSERT_EQ(s_posted.size(), 2u) << c.target;
    const nlohmann::json state = nlohmann::json::parse(s_posted[0]);
    // Only the message texts are collected, so the comparison does not depend on the other fields
    // of a toast.
    nlohmann::json toasts = nlohmann::json::array();
    for (const auto& toast : state["toasts"]) toasts.push_back(toast["msg"]);
    EXPECT_EQ(toasts, c.toasts) << c.target;
    EXPECT_EQ(s_posted[1], c.message);
  }
  // Compared with a freshly built settings object, so the check holds whatever the default toggle
  // key is.
  EXPECT_EQ(Profiles()[0].cfg.toggle_hotkey, ProfileSettings{}.toggle_hotkey);
}

}  // namespace
