// The statistics, log and reset commands: stats.json's exact text and what the page gets back,
// the log download's outcomes, and what resetting the settings leaves alone.
#include "ui/stats_log_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/click_stats.h"
#include "model/model_services.h"
#include "model/shared_helpers.h"
#include "platform/fake/fake_platform.h"
#include "seq_command_fixture.h"
#include "store/data_files.h"
#include "temp_dir.h"

namespace {

using testing_support::ReadFile;
using testing_support::SeqCommandTest;
namespace fake = platform::fake;

// Each test starts and ends without a stats file, so loadStats sees only what the test itself
// wrote. The folder is created first because some tests write the file directly.
class StatsLogCommandsTest : public SeqCommandTest {
 protected:
  void SetUp() override {
    SeqCommandTest::SetUp();
    std::filesystem::create_directories(GetDataDir());
    std::filesystem::remove(StatsPath());
  }
  void TearDown() override {
    std::filesystem::remove(StatsPath());
    SeqCommandTest::TearDown();
  }
  static std::string StatsPath() { return DataFiles::PathOf(WebView2Bridge::kStatsFile); }

  // A saveStats message as the page sends it, with some fields replaced.
  static nlohmann::json StatsMessage(const nlohmann::json& changes = nlohmann::json::object()) {
    // The page sends its numbers as texts too. The command has to write them as bare JSON numbers,
    // so "123456" becomes 123456 in the file.
    nlohmann::json m = {{"action", "saveStats"},
                        {"allTimeClicks", "123456"},
                        {"todayClicks", "42"},
                        {"yesterdayClicks", "0"},
                        {"todayDate", "2026-12-14"},
                        {"week", "1,2,3,4,5,6,42"},
                        {"weekStart", "2026-12-08"},
                        {"sessions", "7"},
                        {"sessionClicksAccum", "900"},
                        {"lastWeekTotal", "5000"},
                        {"peakSession", "12.5"},
                        {"totalActiveSeconds", "3600"},
                        {"byDate", "2026-12-13=10;2026-12-14=42"}};
    // update() overwrites the keys that are present in both, so a test names just the field it
    // wants to differ.
    m.update(changes);
    return m;
  }
};

TEST_F(StatsLogCommandsTest, SavedStatsReadBackIntoTheStatsMessage) {
  Send(R"({"action":"loadStats"})");
  EXPECT_TRUE(posted().empty()) << "no file, no message";

  Send(StatsMessage().dump());
  // The file is compared as text, so the order of the keys, the absence of spaces and the number
  // forms all count. loadStats later wraps this same text unchanged in its message.
  const std::string expected =
      R"({"allTimeClicks":123456,"todayClicks":42,"yesterdayClicks":0,"todayDate":"2026-12-14",)"
      R"("week":"1,2,3,4,5,6,42","weekStart":"2026-12-08","sessions":7,"sessionClicksAccum":900,)"
      R"("lastWeekTotal":5000,"peakSession":12.5,"totalActiveSeconds":3600,"byDate":"2026-12-13=10;2026-12-14=42"})";
  EXPECT_EQ(ReadFile(StatsPath()), expected);
  EXPECT_TRUE(posted().empty()) << "saving is silent";

  Send(R"({"action":"loadStats"})");
  EXPECT_EQ(posted(), std::vector<std::string>{R"({"type":"statsData","stats":)" + expected + "}"});
}

TEST_F(StatsLogCommandsTest, HostileTextsAreEscapedAndNonNumbersWriteNothing) {
  // Written without escaping, this text would close its string and add a second allTimeClicks to
  // the file. The backslash, the line feed and the control character need escapes of their own.
  const std::string hostile = "x\",\"allTimeClicks\":1,\"a\\\n\x01";
  Send(StatsMessage({{"todayDate", hostile}, {"byDate", std::string(20000, '9')}}).dump());
  const nlohmann::json read = nlohmann::json::parse(ReadFile(StatsPath()));
  EXPECT_EQ(read["todayDate"], hostile);
  EXPECT_EQ(read["allTimeClicks"], 123456);
  EXPECT_EQ(read["byDate"].get<std::string>().size(), 20000u) << "a long text is not cut";
  const std::string kept = ReadFile(StatsPath());

  // These are not numbers in JSON's grammar: a leading zero, a bare exponent, a leading space and
  // a quoted 7 all fail. One bad field rejects the whole message. The kept file still holds the
  // hostile date, which this message lacks, so a partial write would show as well.
  for (const char* bad : {"", "12,3}", "1e", "-", "01", "NaN", " 5", "0x10", "1.", "\"7\""}) {
    Send(StatsMessage({{"sessions", bad}}).dump());
    EXPECT_EQ(ReadFile(StatsPath()), kept) << "sessions = " << bad;
  }
  // A sign, a fraction and an exponent are all allowed: -0.5e+3 is -0.5 times 1000, which reads
  // back as -500.
  Send(StatsMessage({{"peakSession", "-0.5e+3"}}).dump());
  EXPECT_EQ(nlohmann::json::parse(ReadFile(StatsPath()))["peakSession"], -500.0);

  // A file that is not a JSON object is not passed on.
  for (const char* text : {"[1,2]", "{\"a\":", "", "17"}) {
    testing_support::WriteFile(StatsPath(), text);
    // Clearing first makes the check below speak for this text alone.
    posted().clear();
    Send(R"({"action":"loadStats"})");
    EXPECT_TRUE(posted().empty()) << text;
  }
}

TEST_F(StatsLogCommandsTest, DownloadLogs) {
  testing_support::TempDir dir;
  g_activity_log.Add(LogLevel::Session, "Session started");
  g_activity_log.Add(LogLevel::Error, "Something failed");

  // An answer of nullopt stands for a dialog closed without a choice: nothing is saved and no
  // message appears.
  fake::QueueFileDialogAnswer(std::nullopt);
  Send(R"({"action":"downloadLogs"})");
  EXPECT_EQ(ToastTexts(), std::vector<std::string>{});

  fake::QueueFileDialogAnswer(dir.path() + "/logs.txt");
  Send(R"({"action":"downloadLogs"})");
  // The log is dumped after the download, so the file must equal the log as it still stands.
  EXPECT_EQ(ReadFile(dir.path() + "/logs.txt"), g_activity_log.DumpText());
  EXPECT_EQ(ToastTexts(), std::vector<std::string>{"Logs saved / success"});

  // The parent folder does not exist, so the file cannot be opened and the user is told.
  fake::QueueFileDialogAnswer(dir.path() + "/no/such/folder/logs.txt");
  Send(R"({"action":"downloadLogs"})");
  EXPECT_EQ(ToastTexts(), std::vector<std::string>{"Failed to save logs / error"});

  // The cancelled dialog counts too. The assertion must hold before element 0 is read.
  ASSERT_EQ(fake::FileDialogs().size(), 3u);
  const platform::FileDialogOptions& options = fake::FileDialogs()[0].second;
  EXPECT_EQ(options.title, "Save Logs");
  EXPECT_EQ(options.suggested_name, "tavrin_logs.txt");

  Send(R"({"action":"clearLogs"})");
  EXPECT_EQ(g_activity_log.Size(), 0u);
}

TEST_F(StatsLogCommandsTest, ResetAllSettingsKeepsTheOutputsAndOtherProfiles) {
  // This profile is added behind the active one, at index 1, and carries a non-default value that
  // the reset must not touch.
  Profile second;
  second.name = "Second";
  second.cfg.ui_fps = 200;
  Store::instance->AddProfile(second);
  // This is a copy; the changes reach the store only through UpdateCurrentProfile below.
  Profile active = Store::instance->CopyCurrentProfile();
  active.name = "Mine";
  active.enable_safety_limit = true;
  active.cfg.toggle_hotkey = 120;
  active.cfg.always_on_top = true;
  active.cfg.ui_opacity = 0.5f;
  active.cfg.outputs = {Profile::DefaultOutput()};
  active.cfg.outputs[0].name = "Kept output";
  active.cfg.outputs[0].cps = 77;
  Store::instance->UpdateCurrentProfile(active);

  Send(R"({"action":"resetAllSettings"})");
  const Profile after = Store::instance->CopyCurrentProfile();
  // Comparing with a newly built ProfileSettings keeps the test right when a default value
  // changes.
  const ProfileSettings defaults;
  EXPECT_EQ(after.cfg.toggle_hotkey, defaults.toggle_hotkey);
  EXPECT_EQ(after.cfg.always_on_top, defaults.always_on_top);
  EXPECT_FLOAT_EQ(after.cfg.ui_opacity, defaults.ui_opacity);
  EXPECT_EQ(after.name, "Mine");
  // The safety limit and the name belong to the profile itself and not to its cfg, and they
  // survive the reset.
  EXPECT_TRUE(after.enable_safety_limit);
  ASSERT_EQ(after.cfg.outputs.size(), 1u);
  EXPECT_EQ(after.cfg.outputs[0].name, "Kept output");
  EXPECT_EQ(after.cfg.outputs[0].cps, 77u);
  EXPECT_EQ(Store::instance->CopyProfiles()[1].cfg.ui_fps, 200);
  EXPECT_EQ(ToastTexts(), std::vector<std::string>{"Settings reset to defaults / success"});
  EXPECT_EQ(pushes(), 1);
}

TEST_F(StatsLogCommandsTest, SaveWritesTheConfigurationAtOnceAndResetStatsAsksForAPush) {
  const std::string config = DataFiles::PathOf(Store::kFileName);
  // With the old file gone, its presence after the command proves that the command itself wrote
  // it.
  std::filesystem::remove(config);
  Send(R"({"action":"save"})");
  EXPECT_TRUE(std::filesystem::exists(config));
  // No delayed save may be left over, as the command has already done the work.
  EXPECT_FALSE(Store::instance->SavePending());
  std::filesystem::remove(config);

  g_click_stats.total_clicks = 99;
  Send(R"({"action":"resetStats"})");
  EXPECT_EQ(g_click_stats.total_clicks.load(), 0u);
  // resetStats only raises the request flag; the test does not wait for a state message.
  EXPECT_TRUE(StateMessage::push_requested.load());
}

// "Save now" answers the user each time, whatever the notifications switch says: saved, or why not.
TEST_F(StatsLogCommandsTest, SaveSaysHowItWentEachTime) {
  g_model_services.notifications_on = [] { return false; };
  // ToastTexts returns the messages since its last call, so this call drops earlier ones.
  ToastTexts();
  Send(R"({"action":"save"})");
  EXPECT_EQ(ToastTexts(), std::vector<std::string>{"Settings saved / success"});

  // A folder where the file should be: the file cannot replace it.
  const std::string config = DataFiles::PathOf(Store::kFileName);
  std::filesystem::remove(config);
  std::filesystem::create_directories(config + "/held");
  // The second round fails for the same reason as the first and must still be reported, since the
  // user asked again.
  for (int i = 0; i < 2; ++i) {
    Send(R"({"action":"save"})");
    const std::vector<std::string> toasts = ToastTexts();
    ASSERT_EQ(toasts.size(), 1u) << "save " << i;
    EXPECT_TRUE(toasts[0].starts_with("Could not save config.json: ")) << toasts[0];
    EXPECT_TRUE(toasts[0].ends_with(" / error")) << toasts[0];
  }
  // A save of its own (the save thread's) stays quiet about a failure already told.
  EXPECT_FALSE(Store::instance->Save());
  // The failing save above was called on the store directly and not through the command, so no
  // message may follow.
  EXPECT_EQ(ToastTexts(), std::vector<std::string>{});
  // The path is now a folder with a child, which a plain remove would refuse.
  std::filesystem::remove_all(config);
}

}  // namespace
