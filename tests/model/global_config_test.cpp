/*
 * Checks how the global settings record is read from JSON, held to its limits, written back and
 * reset, and how it behaves when one thread writes while another reads. Most tests fill a local
 * GlobalConfig through FromJson and look at the ToJson result, so a limit is seen in its written
 * form. MakeOdd first moves a record away from its defaults, which lets a test tell a field that
 * was reset from one that was left alone. Some tests also use the shared g_global_config, and the
 * fixture resets it around each test.
 */
#include "model/global_config.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "record_test_util.h"

using record_test::ErrorOf;
using record_test::Json;

namespace {

// Resetting on both sides keeps a test from inheriting changes to the shared record and from
// leaving its own behind. TearDown also runs when an ASSERT ends the test body early.
class GlobalConfigTest : public testing::Test {
 protected:
  void SetUp() override { GlobalConfig::Reset(); }
  void TearDown() override { GlobalConfig::Reset(); }
};

// A record whose every field differs from its default, collections filled.
void MakeOdd(GlobalConfig& g) {
  // The values pass through the normal read, so they are converted on the way in: 42.9 is stored
  // as 42. The embedded_bgs keys are given out of order on purpose, because a later test expects
  // a.png to come first.
  g.FromJson(Json::parse(R"({
    "enable_emergency_stop": true, "emergency_stop_key": 19, "current_theme": 4, "global_theme": 5,
    "global_bg_anim_type": "stars", "global_bg_path": "C:\\bg.png", "global_bg_opacity": 7,
    "track_statistics": true, "auto_run_on_launch": false, "show_notifications": true,
    "auto_save_profiles": true, "auto_save_interval": 42.9, "anti_afk_enabled": true,
    "anti_afk_interval_ms": 30000, "anti_afk_nudge_px": 3, "mini_window_visible": true,
    "fps_unlock_enabled": true, "fps_unlock_target": 240, "fps_unlock_auto": true,
    "latency_opt_enabled": true, "latency_opt_auto": true, "icon_opacity": 0.5,
    "monitor_redirect_enabled": true, "monitor_redirect_target": "HDMI-1",
    "cps_osd_monitor_target": "DP-1", "seq_activity_osd_monitor_target": "DP-2",
    "has_launched_before": true, "seq_activity_osd_enabled": true,
    "seq_activity_osd_show_always": true, "seq_activity_osd_x": 10, "seq_activity_osd_y": -1012,
    "start_with_windows": true,
    "window_cps_rules": [{"process_pattern": "game", "max_cps": 20, "enabled": false}],
    "appearance_presets": [{"name": "Night", "theme_id": 3}],
    "embedded_bgs": {"b.png": "BBBB", "a.png": "AAAA"}
  })"));
}

}  // namespace

TEST_F(GlobalConfigTest, DefaultsWriteThirtyFiveKeys) {
  const Json out = GlobalConfig().ToJson();
  // The count makes a new or dropped key show up here even if no other line names it.
  EXPECT_EQ(out.size(), 35u);
  EXPECT_EQ(out.at("seq_activity_osd_x"), -1);
  EXPECT_EQ(out.at("global_bg_anim_type"), "none");
  EXPECT_EQ(out.at("fps_unlock_target"), 144);
  EXPECT_EQ(out.at("window_cps_rules"), Json::array());
  EXPECT_EQ(out.at("embedded_bgs"), Json::object());
  const std::string text = out.dump();
  // A search from the end that may only match at position 0 is a starts-with test. Together with
  // the ends_with check it pins the ascending key order at both ends of the text.
  EXPECT_EQ(text.rfind(R"({"anti_afk_enabled":)", 0), 0u);
  EXPECT_NE(text.find(R"("icon_opacity":1.0,)"), std::string::npos);
  // The default is a float, and 0.55 has no exact float form, so widening it to double writes the
  // longer digits.
  EXPECT_NE(text.find(R"("global_bg_opacity":0.550000011920929,)"), std::string::npos);
  EXPECT_TRUE(text.ends_with(R"(,"window_cps_rules":[]})")) << text;
  EXPECT_EQ(g_global_config.ToJson(), out);
}

TEST_F(GlobalConfigTest, EmptyObjectResetsEverythingToTheDefaults) {
  GlobalConfig g;
  MakeOdd(g);
  // Without this check the test could pass on a MakeOdd that changed nothing.
  ASSERT_NE(g.ToJson(), GlobalConfig().ToJson());
  // A read is not a merge: a key that is missing from the input puts its field back to the default
  // instead of keeping the current value.
  g.FromJson(Json::object());
  EXPECT_EQ(g.ToJson(), GlobalConfig().ToJson());
}

TEST_F(GlobalConfigTest, ReadingLimitsValues) {
  struct Case {
    const char* input;
    const char* key;
    Json expect;
  };
  // Whole-number fields drop the fraction and then move to the nearest limit, so 42.9 gives 42 and
  // 1 gives 5. The low limit of icon_opacity is the float 0.1, which is written as
  // 0.10000000149011612. Not each field is limited: an opacity of 7 for the background and a
  // negative window position come back unchanged, and true reads as 1 in a number field.
  const Case kCases[] = {
      {R"({"auto_save_interval": 1})", "auto_save_interval", 5},
      {R"({"auto_save_interval": 99999})", "auto_save_interval", 3600},
      {R"({"auto_save_interval": 42.9})", "auto_save_interval", 42},
      {R"({"anti_afk_interval_ms": -5})", "anti_afk_interval_ms", 0},
      {R"({"anti_afk_interval_ms": 400000})", "anti_afk_interval_ms", 300000},
      {R"({"anti_afk_nudge_px": 50})", "anti_afk_nudge_px", 20},
      {R"({"fps_unlock_target": 10})", "fps_unlock_target", 30},
      {R"({"fps_unlock_target": 20000})", "fps_unlock_target", 10000},
      {R"({"icon_opacity": 0})", "icon_opacity", 0.10000000149011612},
      {R"({"icon_opacity": 5})", "icon_opacity", 1.0},
      {R"({"global_bg_opacity": 7})", "global_bg_opacity", 7.0},
      {R"({"seq_activity_osd_x": -1000})", "seq_activity_osd_x", -1000},
      {R"({"global_theme": true})", "global_theme", 1},
  };
  for (const Case& c : kCases) {
    // A fresh record for each case keeps one input from affecting the next.
    GlobalConfig g;
    g.FromJson(Json::parse(c.input));
    EXPECT_EQ(g.ToJson().at(c.key), c.expect) << c.input;
  }
}

TEST_F(GlobalConfigTest, WindowCpsRules) {
  struct Case {
    const char* input;
    Json expect;
  };
  // Each rule takes its own defaults for missing keys: enabled, 1000 for max_cps and an empty
  // pattern. Both 0 and -1 end at the low limit 1, and 2000000 ends at 1000000. A value that is
  // not an array gives no rules and raises no error.
  const Case kCases[] = {
      {R"([{"process_pattern": "game"}])", R"([{"enabled":true,"max_cps":1000,"process_pattern":"game"}])"},
      {R"([{"max_cps": 0}, {"max_cps": 2000000}, {"max_cps": -1}])",
       R"([{"enabled":true,"max_cps":1,"process_pattern":""},
           {"enabled":true,"max_cps":1000000,"process_pattern":""},
           {"enabled":true,"max_cps":1,"process_pattern":""}])"},
      {R"({})", "[]"},
      {R"(5)", "[]"},
  };
  for (const Case& c : kCases) {
    GlobalConfig g;
    g.FromJson(Json{{"window_cps_rules", Json::parse(c.input)}});
    // The expected text is parsed before comparing, so its line breaks and spacing do not matter.
    EXPECT_EQ(g.ToJson().at("window_cps_rules"), Json::parse(c.expect.get<std::string>())) << c.input;
  }
}

TEST_F(GlobalConfigTest, CollectionsOfOtherKindsStayEmpty) {
  GlobalConfig g;
  MakeOdd(g);
  // The collections were filled by MakeOdd, so finding them empty proves that the read clears them
  // rather than skipping a value of the wrong kind.
  g.FromJson(Json::parse(R"({"window_cps_rules": {}, "appearance_presets": "x", "embedded_bgs": []})"));
  EXPECT_TRUE(g.window_cps_rules.empty());
  EXPECT_TRUE(g.appearance_presets.empty());
  EXPECT_TRUE(g.embedded_bgs.empty());
}

TEST_F(GlobalConfigTest, AFailedReadKeepsWhatWasReadAndNothingAfter) {
  GlobalConfig g;
  MakeOdd(g);
  const Json before = g.ToJson();

  // icon_opacity comes after latency_opt_auto: the fields before it take the new (default)
  // values, the later ones and the three collections keep theirs.
  EXPECT_EQ(ErrorOf([&] { g.FromJson(Json::parse(R"({"global_theme": 9, "icon_opacity": "0.5"})")); }),
            "[json.exception.type_error.302] type must be number, but is string");
  EXPECT_EQ(g.global_theme, 9);
  EXPECT_FALSE(g.enable_emergency_stop);
  EXPECT_EQ(g.global_bg_path, "");
  EXPECT_FALSE(g.latency_opt_auto);
  // The failing field itself is not written either; 0.5 is still the value from MakeOdd.
  EXPECT_FLOAT_EQ(g.icon_opacity, 0.5f);
  EXPECT_TRUE(g.monitor_redirect_enabled);
  EXPECT_EQ(g.monitor_redirect_target, "HDMI-1");
  EXPECT_TRUE(g.start_with_windows);
  EXPECT_EQ(g.window_cps_rules.size(), 1u);
  EXPECT_EQ(g.appearance_presets.size(), 1u);
  EXPECT_EQ(g.embedded_bgs.size(), 2u);

  // A wrong element leaves its collection partly filled and the later ones untouched.
  MakeOdd(g);
  EXPECT_EQ(ErrorOf([&] { g.FromJson(Json::parse(R"({"window_cps_rules": [{"max_cps": 5}, 5]})")); }),
            "[json.exception.type_error.306] cannot use value() with number");
  // The old rule is cleared first, then the rule with max_cps 5 is added, and the bare number 5
  // stops the read. One rule is left, and it is the new one.
  ASSERT_EQ(g.window_cps_rules.size(), 1u);
  EXPECT_EQ(g.window_cps_rules[0].max_cps, 5u);
  EXPECT_EQ(g.appearance_presets.size(), 1u);

  MakeOdd(g);
  EXPECT_EQ(ErrorOf([&] { g.FromJson(Json::parse(R"({"appearance_presets": [{"theme_id": "x"}]})")); }),
            "[json.exception.type_error.302] type must be number, but is string");
  // The input has no window_cps_rules, and that collection is read before the presets, so it has
  // already been emptied when the preset fails. The failing preset is not added.
  EXPECT_TRUE(g.window_cps_rules.empty());
  EXPECT_TRUE(g.appearance_presets.empty());
  EXPECT_EQ(g.embedded_bgs.size(), 2u);

  MakeOdd(g);
  EXPECT_EQ(ErrorOf([&] { g.FromJson(Json::parse(R"({"embedded_bgs": {"a": "A", "b": 1}})")); }),
            "[json.exception.type_error.302] type must be string, but is number");
  // Object keys are visited in ascending order, so "a" is stored before "b" raises the error.
  EXPECT_EQ(g.embedded_bgs, (std::map<std::string, std::string>{{"a", "A"}}));

  // Not an object: nothing changes.
  MakeOdd(g);
  EXPECT_EQ(ErrorOf([&] { g.FromJson(Json::array()); }),
            "[json.exception.type_error.306] cannot use value() with array");
  EXPECT_EQ(g.ToJson(), before);
}

TEST_F(GlobalConfigTest, WriteReadWriteIsStable) {
  GlobalConfig g;
  MakeOdd(g);
  const std::string first = g.ToJson().dump(2);
  GlobalConfig back;
  back.FromJson(Json::parse(first));
  EXPECT_EQ(back.ToJson().dump(2), first);
  EXPECT_EQ(back.auto_save_interval, 42);
  // The map sorts by key, so the order in the input text is lost and the written order stays the
  // same.
  EXPECT_EQ(back.embedded_bgs.begin()->first, "a.png");
}

TEST_F(GlobalConfigTest, ResetRestoresTheGlobalDefaults) {
  MakeOdd(g_global_config);
  GlobalConfig::Reset();
  EXPECT_EQ(g_global_config.ToJson(), GlobalConfig().ToJson());
  // Both names must lead to one object, or a reset through the class would not be seen by code
  // that uses g_global_config.
  EXPECT_EQ(&g_global_config, &GlobalConfig::Instance());
}

// Readers on other threads take scalars without the lock and strings under it in shared mode,
// while the UI thread writes; the thread sanitizer run checks that this is race-free.
TEST_F(GlobalConfigTest, OtherThreadsReadWhileTheUiThreadWrites) {
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    int seen = 0;
    while (!stop.load()) {
      seen += g_global_config.track_statistics ? 1 : 0;
      // The lock is held to the end of the pass because ToJson walks the strings and the rule
      // list, whose storage the writer may replace.
      std::shared_lock guard(GlobalConfig::lock);
      seen += static_cast<int>(g_global_config.monitor_redirect_target.size());
      seen += static_cast<int>(g_global_config.ToJson().size());
    }
    EXPECT_GE(seen, 0);
  });
  for (int i = 0; i < 200; ++i) {
    g_global_config.track_statistics = (i % 2) == 0;
    g_global_config.fps_unlock_target = i;
    // The two scalar writes above happen before the lock is taken, so they must be race-free by
    // themselves. The string and the list need the exclusive lock, which is released at the end of
    // each pass so the reader can get in.
    std::unique_lock guard(GlobalConfig::lock);
    g_global_config.monitor_redirect_target = std::string(static_cast<size_t>(i % 7), 'x');
    g_global_config.window_cps_rules.push_back({"p", 5, true});
  }
  // The flag must be set before the join, because the reader loops until it sees it.
  stop = true;
  reader.join();
  // SetUp left the list empty and each of the 200 passes adds one rule.
  EXPECT_EQ(g_global_config.window_cps_rules.size(), 200u);
}
