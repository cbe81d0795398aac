// A config.json written by hand from the records' tables, every key present with odd values, read
// record by record and written back: what comes out is the input with exactly the predicted
// changes, and a second round changes nothing more.
#include <gtest/gtest.h>

#include "model/game_profile.h"
#include "model/global_config.h"
#include "model/profile.h"
#include "platform/fake/fake_platform.h"

using Json = nlohmann::json;

namespace {

constexpr const char* kConfigJson = R"({
  "current": 0,
  "global_config": {
    "enable_emergency_stop": true, "emergency_stop_key": -7, "current_theme": 99, "global_theme": -2,
    "global_bg_anim_type": "matrix", "global_bg_path": "bg/b\u00e9.png", "global_bg_opacity": 7.5,
    "track_statistics": true, "auto_run_on_launch": false, "show_notifications": true,
    "auto_save_profiles": true, "auto_save_interval": 99999, "anti_afk_enabled": true,
    "anti_afk_interval_ms": -5, "anti_afk_nudge_px": 50, "mini_window_visible": true,
    "fps_unlock_enabled": true, "fps_unlock_target": 10, "fps_unlock_auto": true,
    "latency_opt_enabled": true, "latency_opt_auto": true, "icon_opacity": 0.05,
    "monitor_redirect_enabled": true, "monitor_redirect_target": "HDMI-1",
    "cps_osd_monitor_target": "DP-1", "seq_activity_osd_monitor_target": "",
    "has_launched_before": true, "seq_activity_osd_enabled": true, "seq_activity_osd_show_always": true,
    "seq_activity_osd_x": -1002, "seq_activity_osd_y": 4000, "start_with_windows": true,
    "window_cps_rules": [{"process_pattern": "Game.EXE", "max_cps": -1, "enabled": false},
                         {"process_pattern": "x", "max_cps": 0}],
    "appearance_presets": [{"name": "Dusk", "theme": "t", "theme_id": -1, "bg_anim_type": "image",
                            "bg_path": "p", "bg_opacity": 3, "bg_image_data": "QUJD", "ct_bg": "#1",
                            "ct_sb": "#2", "ct_card": "#3", "ct_tp": "#4", "ct_ts": "#5", "ct_accent": "#6"}],
    "embedded_bgs": {"z.png": "Wg==", "a.png": ""},
    "unknown_key": 1
  },
  "profiles": [
    {
      "name": "Main", "enable_safety_limit": true, "max_total_cps": -5,
      "created_date": "2019-12-31", "last_modified": "not a date",
      "toggle_hotkey": 50,
      "sequences": [{"id": "s20260101000000000001", "steps": [{"type": 0}]}],
      "cfg": {
        "hold_mode": false, "bind_vk": 300, "only_when_roblox": true, "hide_to_tray_on_minimize": true,
        "toggle_hotkey": -1, "emergency_stop_key": 255, "theme": 15, "injection_method": 9,
        "launch_hidden": true, "start_minimized": true, "always_on_top": true,
        "remember_window_pos": false, "window_x": -3000, "window_y": -20, "window_width": 640,
        "window_height": 300, "window_pos_saved": true, "ui_scale": 3, "use_rdtsc_timing": false,
        "start_with_windows": true, "sidebar_collapsed": true, "bg_image_path": "b.png",
        "bg_image_opacity": -0.5, "bg_anim_type": "waves", "bg_image_data": "ignored",
        "ui_opacity": 1.7, "overlay_opacity": 0.25, "ct_bg": "#a", "ct_sb": "#b", "ct_card": "#c",
        "ct_tp": "#d", "ct_ts": "#e", "ct_accent": "#f", "ct_icon": "#0", "bg_anim_color": "#9",
        "text_gradient_enabled": true, "text_gradient_a": "#1", "text_gradient_b": "#2",
        "ui_fps": 5, "last_page": 44, "start_page": 14, "restore_last_page": true,
        "use_custom_accent": true, "custom_accent_r": 0.3, "custom_accent_g": -1, "custom_accent_b": 0.5,
        "profile_cycle_hotkey": 1000, "show_window_hotkey": 36, "seq_play_all_hotkey": 255,
        "seq_stop_all_hotkey": 254, "seq_run_selected_hotkey": 4.9, "seq_record_hotkey": true,
        "seq_pause_hotkey": 0, "color_pick_pos_hotkey": 7, "color_pick_color_hotkey": 8,
        "seq_minimize_on_run": true, "osd_enabled": true, "osd_show_always": true,
        "osd_x": -1002, "osd_y": -5, "target_window_process": "game.exe", "focus_auto_pause": true,
        "outputs": [{
          "name": "Spam", "group": "g", "dot_color": "#fff", "display_name": "", "kind": 2, "vk": 65,
          "key_name": "Unknown", "enabled": false, "cps": -5, "hold_mode": false, "activation_key": 0,
          "activation_key_name": "F6", "lock_key": 20, "jitter_percent": 80, "drift_percent": 51,
          "offset_ms": -201, "enable_jitter": true, "enable_humanization": true,
          "enable_pattern_randomization": true, "enable_cps_drift": true, "jitter_amount": 0,
          "burst_enabled": true, "burst_count": 0, "burst_cps": 2500000, "burst_key": 65,
          "burst_key_name": "", "boost_enabled": true, "boost_key": 66, "boost_key_name": "Boost",
          "boost_cps": 0, "click_mode": 5, "multi_click_gap_us": 600000, "mouse_down_only": true,
          "key_down_only": true, "drag_click_mode": true, "drag_reinject_us": 50, "butterfly_mode": true,
          "scroll_amount": 300, "auto_stop_enabled": true, "auto_stop_count": 0, "stagger_delay_ms": 20000,
          "output_color_r": 0.5, "output_color_g": -1, "output_color_b": 2, "chord_modifier": 7,
          "enable_micro_drift": true, "micro_drift_pixels": 9, "enable_variable_hold": true,
          "hold_duration_min_us": 60000, "hold_duration_max_us": 5000, "adaptive_cps_enabled": true,
          "adaptive_cps_min": 0, "adaptive_cps_max": 0, "sequence_enabled": true,
          "sequence_cps_list": [10, -4, "x", 20.9], "sequence_delay_ms": 50, "sequence_step": 3,
          "warmup_delay_ms": 40000, "enable_warmup_delay": true, "enable_rhythm": true,
          "rhythm_clicks": 0, "rhythm_pause_ms": 5,
          "anti_detect": {"enable_extra_info_rand": true, "enable_timing_noise": true,
                          "timing_noise_range_us": 9000, "enable_natural_hold": true,
                          "natural_hold_min_us": 600000, "natural_hold_max_us": 1},
          "region_guard": {"enabled": true, "x": -5, "y": 7, "w": 0, "h": -3},
          "idle_trigger": {"enabled": true, "delay_ms": 100, "stop_on_move": false, "reset_on_resume": false},
          "clipboard_cycle": {"enabled": true, "snippets": ["a", 5, "{counter}"], "paste": false, "counter": -9},
          "cursor_lock": true
        }]
      },
      "outputs": null
    },
    {
      "name": "Old", "bind_vk": 300, "hold_mode": false, "only_when_roblox": true,
      "hide_to_tray_on_minimize": true, "toggle_hotkey": 118, "emergency_stop_key": 27, "theme": 40,
      "injection_method": 1, "launch_hidden": true, "use_rdtsc_timing": false, "ui_fps": 5,
      "outputs": {"only": {"name": "Flat", "vk": 2}}
    }
  ],
  "game_profiles": [
    {"name": "Rule", "process_name": "R\u00e9.exe", "profile_name": "Main", "auto_switch": true,
     "auto_activate": false, "enabled": false, "profile_index": -1, "game_exe": "re.exe"}
  ]
})";

// The input object with the changes that reading predicts, for comparison with what is written.
Json PredictedOutput(const Json& in) {
  // Starting from a copy means that a key not mentioned below is expected back with its value
  // unchanged, such as "lock_key" or "boost_key_name".
  Json o = in;
  // The block comes back under "input_variance", set further down, so the old key must be gone
  // from the output.
  o.erase("anti_detect");
  // The single delay is replaced by "sequence_delay_list", which holds one delay for each
  // remaining step.
  o.erase("sequence_delay_ms");
  o["display_name"] = "Spam";           // empty: the name
  o["kind"] = 2;                        // a wheel kind stays whatever the key
  o["key_name"] = "A";                  // "Unknown": the code's own name
  o["cps"] = 1;                         // -5 goes to the lower limit, never the upper
  o["activation_key_name"] = "Global";  // no activation key
  // 80 and 51 both stop at 50. The drift of 51 and the offset of -201 are the first whole numbers
  // past their limits, so a limit that is off by one would show.
  o["jitter_percent"] = 50;
  o["drift_percent"] = 50;
  o["offset_ms"] = -200;
  o["jitter_amount"] = 1;
  o["burst_count"] = 1;
  o["burst_cps"] = 1000000;
  // An empty name is filled in from key 65. The boost key's name, "Boost", is not empty and
  // therefore stays, although it does not match key 66.
  o["burst_key_name"] = "A";
  o["boost_cps"] = 1;
  // A mode outside the range falls back to 0 instead of moving to the nearest limit: 5 gives 0.
  o["click_mode"] = 0;
  o["multi_click_gap_us"] = 500000;
  o["drag_reinject_us"] = 100;
  o["scroll_amount"] = 10;
  o["auto_stop_count"] = 1;
  o["stagger_delay_ms"] = 10000;
  // Colour parts have no range limit, so -1 and 2 survive. The decimals show that they are written
  // as floating point, though this comparison would accept whole numbers too.
  o["output_color_g"] = -1.0;
  o["output_color_b"] = 2.0;
  o["chord_modifier"] = 3;
  o["micro_drift_pixels"] = 5;
  o["hold_duration_min_us"] = 50000;
  o["hold_duration_max_us"] = 50000;  // follows the limited minimum
  o["adaptive_cps_min"] = 1;
  o["adaptive_cps_max"] = 1;
  // From [10, -4, "x", 20.9] the negative entry rises to 0, the string is dropped and the fraction
  // is cut off, which leaves three steps.
  o["sequence_cps_list"] = {10, 0, 20};
  // Three steps remain after the string is dropped, so the old delay of 50 is repeated three
  // times, not four.
  o["sequence_delay_list"] = {50, 50, 50};
  // The stored step 3 lies past the last index of the three-step list, which is 2.
  o["sequence_step"] = 0;
  o["warmup_delay_ms"] = 30000;
  o["rhythm_clicks"] = 1;
  o["rhythm_pause_ms"] = 10;
  // The limits apply inside the block as well: the noise range goes from 9000 to 5000 and the
  // minimum hold from 600000 to 500000. The maximum of 1 is then below that minimum and is raised
  // to it.
  o["input_variance"] = {{"enable_extra_info_rand", true}, {"enable_timing_noise", true},
                         {"timing_noise_range_us", 5000},  {"enable_natural_hold", true},
                         {"natural_hold_min_us", 500000},  {"natural_hold_max_us", 500000}};
  // Only the size has a lower limit, 0 and -3 both becoming 1. The position keeps its negative x
  // of -5, which a monitor left of the main one can need.
  o["region_guard"]["w"] = 1;
  o["region_guard"]["h"] = 1;
  o["idle_trigger"]["delay_ms"] = 500;
  // The number 5 among the snippets is dropped, not turned into text. The counter of -9 beside
  // them has no limit.
  o["clipboard_cycle"]["snippets"] = {"a", "{counter}"};
  return o;
}

Json PredictedCfg(const Json& in) {
  Json c = in;
  // Image data in the settings is not written back; the path and the opacity are.
  c.erase("bg_image_data");
  c["outputs"] = Json::array({PredictedOutput(in["outputs"][0])});
  // Key codes stay within 0 to 254: 300, 255 and 1000 come down to 254, and -1 goes up to 0. Codes
  // already inside, such as 36 and 254, need no entry here.
  c["bind_vk"] = 254;
  c["toggle_hotkey"] = 0;
  c["emergency_stop_key"] = 254;
  // The theme goes from 15 to 12, while the "injection_method" of 9 has no entry because it is
  // expected back as it stands.
  c["theme"] = 12;
  // The window size has a minimum of 800 by 400. Its position has none, so -3000 and -20 are kept.
  c["window_width"] = 800;
  c["window_height"] = 400;
  c["ui_scale"] = 2.0;
  c["bg_image_opacity"] = 0.0;
  c["ui_opacity"] = 1.0;
  c["ui_fps"] = 10;
  // The start page is limited, 14 to 11, but the last page of 44 is not.
  c["start_page"] = 11;
  // The value is held as a float, and 0.3 has no exact binary form: widened to double it reads
  // 0.30000001192092896. A plain 0.3 would fail the comparison. The blue part, 0.5, is exact and
  // needs no entry.
  c["custom_accent_r"] = 0.30000001192092896;
  c["custom_accent_g"] = 0.0;
  c["profile_cycle_hotkey"] = 254;
  c["seq_play_all_hotkey"] = 254;
  // Numeric settings accept other JSON kinds: 4.9 is cut to 4, and for the next key true counts as
  // 1.
  c["seq_run_selected_hotkey"] = 4;
  c["seq_record_hotkey"] = 1;
  return c;
}

Json PredictedGlobal(const Json& in) {
  // As in the other predictions, what is not changed here must come back as it was: the theme
  // numbers 99 and -2 and the emergency key of -7 have no limits at this level.
  Json g = in;
  g.erase("unknown_key");
  g["global_bg_opacity"] = 7.5;  // no limit on this one
  g["auto_save_interval"] = 3600;
  g["anti_afk_interval_ms"] = 0;
  g["anti_afk_nudge_px"] = 20;
  g["fps_unlock_target"] = 30;
  // 0.05 rises to the lower limit of 0.1, which is held as a float and so widens to this value.
  g["icon_opacity"] = 0.10000000149011612;
  g["window_cps_rules"][0]["max_cps"] = 1;
  // The second rule leaves out "enabled" and gets true, and its 0 rises to 1. The first rule keeps
  // its stored false.
  g["window_cps_rules"][1] = {{"process_pattern", "x"}, {"max_cps", 1}, {"enabled", true}};
  g["appearance_presets"][0].erase("bg_image_data");
  g["appearance_presets"][0]["bg_opacity"] = 3.0;
  return g;
}

// The fake platform and the global configuration are shared by the whole process. Resetting them
// on both sides keeps earlier tests from affecting these and these from affecting later ones.
class ConfigFileTest : public testing::Test {
 protected:
  void SetUp() override {
    platform::fake::Reset();
    GlobalConfig::Reset();
  }
  void TearDown() override {
    platform::fake::Reset();
    GlobalConfig::Reset();
  }
};

}  // namespace

TEST_F(ConfigFileTest, HandWrittenFileReadsAndWritesBackAsPredicted) {
  const Json file = Json::parse(kConfigJson);

  GlobalConfig global;
  global.FromJson(file["global_config"]);
  // Json values are compared, so neither key order nor spacing matters, and a whole number equals
  // the same value in floating point.
  EXPECT_EQ(global.ToJson(), PredictedGlobal(file["global_config"]));

  const Json& main_in = file["profiles"][0];
  const Profile main = Profile::FromJson(main_in);
  // The dates and the sequence list have no prediction of their own: even "not a date" must come
  // back as written.
  Json main_expect = main_in;
  main_expect.erase("toggle_hotkey");  // beside "cfg", the flat keys are ignored
  main_expect["cfg"] = PredictedCfg(main_in["cfg"]);
  main_expect["outputs"] = Json::array({Profile::DefaultOutput().ToJson()});  // null: the default
  EXPECT_EQ(main.ToJson(), main_expect);

  // The flat profile moves its ten settings under "cfg", unlimited, and nothing else.
  const Profile old = Profile::FromJson(file["profiles"][1]);
  // Begins with the defaults, so a setting outside the ten must not be carried over: the flat
  // profile's "ui_fps" of 5 is expected to be ignored.
  ProfileSettings old_cfg;
  old_cfg.bind_vk = 300;
  old_cfg.hold_mode = false;
  old_cfg.only_when_roblox = true;
  old_cfg.hide_to_tray_on_minimize = true;
  old_cfg.toggle_hotkey = 118;
  old_cfg.emergency_stop_key = 27;
  old_cfg.theme = 40;
  old_cfg.injection_method = 1;
  old_cfg.launch_hidden = true;
  old_cfg.use_rdtsc_timing = false;
  EXPECT_EQ(old.ToJson().at("cfg"), old_cfg.ToJson());
  // The flat profile's "outputs" is an object, not an array; its one member still counts as an
  // output.
  ASSERT_EQ(old.outputs.size(), 1u);
  EXPECT_EQ(old.outputs[0].name, "Flat");
  EXPECT_EQ(old.outputs[0].kind, 0);
  EXPECT_EQ(old.outputs[0].key_name, "Left Mouse");  // a stored name stays, whatever the code

  const GameProfile rule = GameProfile::FromJson(file["game_profiles"][0]);
  Json rule_expect = file["game_profiles"][0];
  // An index of -1 becomes 0. The accented process name must come through unchanged.
  rule_expect["profile_index"] = 0;
  EXPECT_EQ(rule.ToJson(), rule_expect);

  // A second round changes nothing more, except that the flat profile's settings, now under
  // "cfg", meet the limits of that layout.
  const std::string once = main.ToJson().dump(2);
  // Comparing text is stricter than comparing Json values: it would also show 2 turning into 2.0.
  EXPECT_EQ(Profile::FromJson(Json::parse(once)).ToJson().dump(2), once);
  // The written form has a "cfg" block, so this reading applies the limits that the flat layout
  // skipped: 300 becomes 254 and 40 becomes 12.
  const Profile old_again = Profile::FromJson(old.ToJson());
  EXPECT_EQ(old_again.cfg.bind_vk, 254u);
  EXPECT_EQ(old_again.cfg.theme, 12);
  old_cfg.bind_vk = 254;
  old_cfg.theme = 12;
  EXPECT_EQ(old_again.ToJson().at("cfg"), old_cfg.ToJson());
  GlobalConfig again;
  again.FromJson(global.ToJson());
  EXPECT_EQ(again.ToJson().dump(2), global.ToJson().dump(2));
}
