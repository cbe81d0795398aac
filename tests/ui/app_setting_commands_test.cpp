// The application-wide settings commands: what each stores in g_global_config, its limits, and
// that every change is saved and notified while a command that names no rule does nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "model/global_config.h"
#include "platform/fake/fake_platform.h"
#include "platform/screen.h"
#include "seq_command_fixture.h"
#include "ui/shell_services.h"

namespace {

using testing_support::SeqCommandTest;

// Each test sends page messages through the base fixture and reads the result from
// g_global_config. G() hands out a const reference, so every check sees the value as the last
// command left it.
class AppSettingCommandsTest : public SeqCommandTest {
 protected:
  void TearDown() override {
    // A test's hook may capture its locals by reference, so it must not outlive the test.
    g_shell_services.set_autostart = nullptr;
    SeqCommandTest::TearDown();
  }
  static const GlobalConfig& G() { return g_global_config; }
  static void Rules(std::vector<WindowCpsRule> rules) { g_global_config.window_cps_rules = std::move(rules); }
  // Writes the rules in list order as pattern, colon, rate and then + for enabled or - for
  // disabled, each followed by a space: game.exe at 1, switched off, gives "game.exe:1- ". One
  // comparison thus covers the order, the fields and the number of rules.
  static std::string RulesText() {
    std::string out;
    for (const WindowCpsRule& r : G().window_cps_rules) {
      out += r.process_pattern + ":" + std::to_string(r.max_cps) + (r.enabled ? "+" : "-") + " ";
    }
    return out;
  }
};

// The rows run in order on one config, and each row gives all four values expected after its
// message, so a setter that touched a neighbour's field would fail its own row.
TEST_F(AppSettingCommandsTest, NumbersAreLimitedAndTextsThatAreNoNumberKeepTheValue) {
  struct Case {
    const char* message;
    int32_t interval, nudge, auto_save;
    float icon;
  };
  g_global_config.auto_save_interval = 10000;  // outside the limits, as a hand-edited file may hold
  // The rows show limits of 1000 to 300000 for the interval, 1 to 20 for the nudge, 5 to 3600 for
  // the saving and 0.1 to 1 for the icon. The text "often" keeps the stored 10000, yet the limit
  // still brings that down to 3600. The nudge starts at 0, below its own limit, and stays there
  // until its own field is sent; Nudge_px with a capital names no field.
  const Case kCases[] = {
      {R"({"action":"setAntiAfk","field":"interval_ms","value":"500"})", 1000, 0, 10000, 1.0f},
      {R"({"action":"setAntiAfk","field":"interval_ms","value":"999999"})", 300000, 0, 10000, 1.0f},
      {R"({"action":"setAntiAfk","field":"interval_ms","value":"soon"})", 300000, 0, 10000, 1.0f},
      {R"({"action":"setAntiAfk","field":"nudge_px","value":"0"})", 300000, 1, 10000, 1.0f},
      {R"({"action":"setAntiAfk","field":"nudge_px","value":"50"})", 300000, 20, 10000, 1.0f},
      {R"({"action":"setAntiAfk","field":"Nudge_px","value":"3"})", 300000, 20, 10000, 1.0f},
      {R"({"action":"setAutoSaveInterval","value":"often"})", 300000, 20, 3600, 1.0f},
      {R"({"action":"setAutoSaveInterval","value":"1"})", 300000, 20, 5, 1.0f},
      {R"({"action":"setAutoSaveInterval","value":"90"})", 300000, 20, 90, 1.0f},
      {R"({"action":"setIconOpacity","value":"0"})", 300000, 20, 90, 0.1f},
      {R"({"action":"setIconOpacity","value":"clear"})", 300000, 20, 90, 0.1f},
      {R"({"action":"setIconOpacity","value":"2.5"})", 300000, 20, 90, 1.0f},
      {R"({"action":"setIconOpacity","value":"0.45"})", 300000, 20, 90, 0.45f},
  };
  int expected_pushes = 0;
  for (const Case& c : kCases) {
    Send(c.message);
    // Every setter saves and notifies, also when nothing changed.
    EXPECT_EQ(pushes(), ++expected_pushes) << c.message;
    EXPECT_EQ(G().anti_afk_interval_ms, c.interval) << c.message;
    EXPECT_EQ(G().anti_afk_nudge_px, c.nudge) << c.message;
    EXPECT_EQ(G().auto_save_interval, c.auto_save) << c.message;
    EXPECT_FLOAT_EQ(G().icon_opacity, c.icon) << c.message;
  }
  // Shows only that saving was set off; what reaches the disk is not looked at here.
  EXPECT_TRUE(Store::instance->SaveThreadStarted());
}

TEST_F(AppSettingCommandsTest, FlagsAndTextsGoToTheirOwnFields) {
  std::vector<bool> autostart_calls;
  // Called with true while the setting still reads false, then with false while it reads true, so
  // !on is right in both calls.
  g_shell_services.set_autostart = [&](bool on) {
    // The entry is changed before the setting is stored.
    EXPECT_EQ(G().start_with_windows, !on);
    autostart_calls.push_back(on);
    return true;
  };
  Send(R"({"action":"setAntiAfk","field":"enabled","value":"true"})");
  Send(R"({"action":"setTrackStatistics","value":"true"})");
  Send(R"({"action":"setAutoRunOnLaunch","value":"True"})");  // only "true" is true
  Send(R"({"action":"setShowNotifications","value":"true"})");
  Send(R"({"action":"setAutoSaveProfiles","value":"true"})");
  Send(R"({"action":"setStartWithWindows","value":"true"})");
  Send(R"({"action":"setStartWithWindows","value":"false"})");
  // The backslashes in the raw literal are JSON escapes, which the parser halves. The check
  // further down spells the same name with C++ escapes, so both mean two backslashes, a dot, one
  // backslash and DISPLAY2.
  Send(R"({"action":"setMonitorRedirect","enabled":"true","target":"\\\\.\\DISPLAY2"})");
  Send(R"({"action":"setCpsOsdMonitor","target":"HDMI-1"})");
  Send(R"({"action":"setSeqActivityOsdMonitor","target":"DP-2"})");
  EXPECT_TRUE(G().anti_afk_enabled);
  EXPECT_TRUE(G().track_statistics);
  EXPECT_FALSE(G().auto_run_on_launch);
  EXPECT_TRUE(G().show_notifications);
  EXPECT_TRUE(G().auto_save_profiles);
  EXPECT_FALSE(G().start_with_windows);
  EXPECT_EQ(autostart_calls, (std::vector<bool>{true, false}));
  // The three monitor targets have different names, so a command that wrote into another one's
  // field would show.
  EXPECT_TRUE(G().monitor_redirect_enabled);
  EXPECT_EQ(G().monitor_redirect_target, "\\\\.\\DISPLAY2");
  EXPECT_EQ(G().cps_osd_monitor_target, "HDMI-1");
  EXPECT_EQ(G().seq_activity_osd_monitor_target, "DP-2");
  // Ten messages give ten notifications, including the "True" that is read as false.
  EXPECT_EQ(pushes(), 10);

  Send(R"({"action":"setMonitorRedirect","enabled":"false"})");  // the target may be empty
  EXPECT_FALSE(G().monitor_redirect_enabled);
  // Leaving out the target clears the stored one, unlike the sequence display's fields, which keep
  // their value when not given.
  EXPECT_EQ(G().monitor_redirect_target, "");
}

TEST_F(AppSettingCommandsTest, SequenceDisplayFieldsChangeOnlyWhenGiven) {
  Send(R"({"action":"setSeqActivityOsd","enabled":"true","show_always":"true"})");
  Send(R"({"action":"setSeqActivityOsd","enabled":"false"})");
  EXPECT_FALSE(G().seq_activity_osd_enabled);
  EXPECT_TRUE(G().seq_activity_osd_show_always);
  Send(R"({"action":"setSeqActivityOsdPosition","x":"-1002","y":"40"})");
  // Each coordinate is read on its own: "left" keeps the -1002 from the message before, while the
  // -7 beside it is taken. Negative values are stored as they are.
  Send(R"({"action":"setSeqActivityOsdPosition","x":"left","y":"-7"})");
  EXPECT_EQ(G().seq_activity_osd_x, -1002);
  EXPECT_EQ(G().seq_activity_osd_y, -7);

  Send(R"({"action":"getSeqActivityOsd"})");
  // Compared as text, so the order of the keys and the unquoted flags and numbers are checked too.
  EXPECT_EQ(posted(), std::vector<std::string>{
                          R"({"type":"seqActivityOsd","enabled":false,"show_always":true,"x":-1002,"y":-7})"});
  EXPECT_EQ(pushes(), 4);  // the query changes nothing
}

// Follows one list through adding, switching, editing and removing. The whole list is checked
// along the way, because an index means the position at that moment.
TEST_F(AppSettingCommandsTest, WindowRateRules) {
  Send(R"({"action":"addWindowCpsRule"})");  // as the page sends it
  // A given rate of 0 is raised to 1, whereas the rule before, sent without a rate, gets 100.
  Send(R"({"action":"addWindowCpsRule","pattern":"game.exe","max_cps":"0"})");
  Send(R"({"action":"addWindowCpsRule","pattern":"editor","max_cps":"250"})");
  EXPECT_EQ(RulesText(), ":100+ game.exe:1+ editor:250+ ");
  EXPECT_EQ(pushes(), 3);

  Send(R"({"action":"toggleWindowCpsRule","index":"1"})");
  EXPECT_EQ(RulesText(), ":100+ game.exe:1- editor:250+ ");
  // Only the fields in the message change: the pattern and the rate stay when enabled comes alone.
  Send(R"({"action":"editWindowCpsRule","index":"2","enabled":"false"})");
  EXPECT_EQ(RulesText(), ":100+ game.exe:1- editor:250- ");
  Send(R"({"action":"editWindowCpsRule","index":"2","pattern":"ide","max_cps":"0","enabled":"true"})");
  EXPECT_EQ(RulesText(), ":100+ game.exe:1- ide:1+ ");
  Send(R"({"action":"editWindowCpsRule","index":"2","max_cps":"fast"})");
  EXPECT_EQ(RulesText(), ":100+ game.exe:1- ide:1+ ");
  // Three adds, one toggle and three edits make 7; the edit with the rate "fast" counts although
  // it changed nothing.
  EXPECT_EQ(pushes(), 7);

  // An index past the end: nothing at all, no save and no notification.
  for (const char* action : {"removeWindowCpsRule", "toggleWindowCpsRule", "editWindowCpsRule"}) {
    // The enabled field gives the edit something to store, so its silence comes from the index and
    // not from an empty message.
    Send(std::string(R"({"action":")") + action + R"(","index":"5","enabled":"false"})");
  }
  EXPECT_EQ(RulesText(), ":100+ game.exe:1- ide:1+ ");
  EXPECT_EQ(pushes(), 7);

  // An index that is no number names the first rule.
  Send(R"({"action":"removeWindowCpsRule","index":"first"})");
  EXPECT_EQ(RulesText(), "game.exe:1- ide:1+ ");
  // The removal before moved the rest up: index 1 was game.exe and is now ide.
  Send(R"({"action":"removeWindowCpsRule","index":"1"})");
  EXPECT_EQ(RulesText(), "game.exe:1- ");
  EXPECT_EQ(pushes(), 9);
}

// "nan" and "inf" read as numbers, but a stored NaN makes every later state message unreadable to
// the page and the next save write null. Every float setter refuses them like any text that is no
// number, and one too large for a float; what is stored stays finite.
TEST_F(AppSettingCommandsTest, FloatSettersRefuseNanAndInfinity) {
  // Gives the profile exactly one output, so setOutputCPS has an index 0 to name and the check of
  // its rate below has an element to read.
  Profile profile = Store::instance->CopyCurrentProfile();
  profile.cfg.outputs = {Profile::DefaultOutput()};
  Store::instance->UpdateCurrentProfile(std::move(profile));
  // Each % marks a place for the value under test. The accent message has three, which is why the
  // replacement below loops until none is left.
  const char* kSetters[] = {
      R"({"action":"setIconOpacity","value":"%"})",
      R"({"action":"setCustomAccent","r":"%","g":"%","b":"%"})",
      R"({"action":"setUIOpacity","value":"%"})",
      R"({"action":"setOverlayOpacity","value":"%"})",
      R"({"action":"setUIScale","value":"%"})",
      R"({"action":"setBgOpacity","value":"%"})",
      R"({"action":"bgUploadBegin","ext":"png","opacity":"%"})",
      R"({"action":"setBgImage","data":"data:image/png;base64,AAAA","opacity":"%"})",
      R"({"action":"setOutputCPS","index":"0","value":"%"})",
  };
  // 1e309 is past the range of a double. -1e39 fits a double but not a float, which ends near
  // 3.4e38, so it catches a setter that checks only before narrowing.
  for (const char* value : {"nan", "NaN", "-nan", "inf", "-inf", "infinity", "1e309", "-1e39"}) {
    for (std::string message : kSetters) {
      for (size_t at = message.find('%'); at != std::string::npos; at = message.find('%')) {
        message.replace(at, 1, value);
      }
      // As the page's channel does: a command that fails ends there.
      WebView2Bridge::OnWebMessage(message);
    }
  }
  EXPECT_TRUE(std::isfinite(G().icon_opacity));
  EXPECT_TRUE(std::isfinite(Background::upload_opacity));
  // The JSON library writes a NaN or an infinity as null, so looking for that word covers every
  // number in the config, not just the fields checked by name.
  const std::string config = Store::instance->ToJsonLocked().dump();
  EXPECT_EQ(config.find("null"), std::string::npos) << config;
  EXPECT_EQ(Store::instance->CopyCurrentProfile().cfg.outputs.at(0).cps, Profile::DefaultOutput().cps);
  posted().clear();
  StateMessage::Send(true);
  ASSERT_FALSE(posted().empty());
  // accept() only tells whether the text parses; a bare nan in it would be refused.
  EXPECT_TRUE(nlohmann::json::accept(posted().back())) << posted().back().substr(0, 400);
}

// A negative rate would wrap to a limit above every rate; the rules keep to 1..1000000.
TEST_F(AppSettingCommandsTest, WindowRateRulesKeepTheirRateWithinItsLimits) {
  // Taken as an unsigned 32-bit number, -5 would be 4294967291, and a limit applied after that
  // would give 1000000. The expected 1 shows that the sign is still there when the limit is
  // applied.
  Send(R"({"action":"addWindowCpsRule","pattern":"a","max_cps":"-5"})");
  Send(R"({"action":"addWindowCpsRule","pattern":"b","max_cps":"-2147483648"})");
  Send(R"({"action":"addWindowCpsRule","pattern":"c","max_cps":"2000000"})");
  EXPECT_EQ(RulesText(), "a:1+ b:1+ c:1000000+ ");
  // Editing keeps the same limits as adding: c goes from the top to the bottom and a from the
  // bottom to the top.
  Send(R"({"action":"editWindowCpsRule","index":"2","max_cps":"-1"})");
  Send(R"({"action":"editWindowCpsRule","index":"0","max_cps":"1000001"})");
  EXPECT_EQ(RulesText(), "a:1000000+ b:1+ c:1+ ");
}

TEST_F(AppSettingCommandsTest, MonitorListEscapesNamesAndCarriesTheTargets) {
  // The four numbers are edges, not a position and a size: the second monitor runs from 1920 to
  // 3840, and its label gives the width 1920. The quotes in its name have to be escaped in the
  // answer.
  platform::fake::SetMonitors({{"\\\\.\\DISPLAY1", 0, 0, 1920, 1080, true}, {"DP-\"2\"", 1920, 0, 3840, 1080, false}});
  g_global_config.monitor_redirect_enabled = true;
  g_global_config.monitor_redirect_target = "DP-\"2\"";
  g_global_config.seq_activity_osd_monitor_target = "\\\\.\\DISPLAY1";
  Send(R"({"action":"getMonitors"})");
  // The delimiter j is needed because the second label ends in a bracket followed by a quote,
  // which would close a plain raw string early. The pieces join into one message.
  EXPECT_EQ(
      posted(),
      std::vector<std::string>{
          R"j({"type":"monitorList","monitors":[{"device":"\\\\.\\DISPLAY1","label":"Monitor 1 (1920x1080) - Primary","primary":true},)j"
          R"j({"device":"DP-\"2\"","label":"Monitor 2 (1920x1080)","primary":false}],"enabled":true,)j"
          R"("target":"DP-\"2\"","cpsTarget":"","seqTarget":"\\\\.\\DISPLAY1"})"});
  EXPECT_EQ(pushes(), 0);
}

}  // namespace
