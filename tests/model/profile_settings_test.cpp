/*
 * Pins how ProfileSettings is written to JSON, read back, repaired and copied between profiles.
 * Input text goes through Read into FromJson, and results are mostly judged by what ToJson writes,
 * so a change to a key, a default or a limit shows up here. Fixture and kFixtureCfg are two halves
 * of one check: the first is the record, the second its exact text, and they have to be edited
 * together. Reading and Repair apply different limits, so they are tested apart.
 */
#include "model/profile_settings.h"

#include <gtest/gtest.h>

#include <string>

#include "record_test_util.h"

using record_test::ErrorOf;
using record_test::Json;

namespace {

// Malformed text throws inside parse, before FromJson runs, so a typo in a literal shows up as a
// parse error rather than as a settings failure.
ProfileSettings Read(const char* text) { return ProfileSettings::FromJson(Json::parse(text)); }

// A hand-made record with a value off its default in every kind of field.
ProfileSettings Fixture() {
  ProfileSettings s;
  s.hold_mode = false;
  s.bind_vk = 6;
  s.toggle_hotkey = 119;
  s.emergency_stop_key = 19;
  s.theme = 7;
  s.injection_method = 1;
  // A negative position is kept: -1920 is expected unchanged in the written text.
  s.window_x = -1920;
  s.window_y = 40;
  s.window_width = 1280;
  s.window_pos_saved = true;
  s.ui_scale = 1.25f;
  s.bg_image_path = "bg.png";
  s.bg_image_opacity = 0.3f;
  s.bg_anim_type = "image";
  // Set only to prove it is left out: kFixtureCfg has no such key, so writing it would break the
  // byte comparison.
  s.bg_image_data = "not written";
  s.ui_opacity = 0.9f;
  s.ct_accent = "#12AB34";
  s.text_gradient_a = "caf\xC3\xA9";
  s.ui_fps = 360;
  s.start_page = 11;
  // A zero float has to come out as 0.0, not 0.
  s.custom_accent_g = 0.0f;
  s.seq_pause_hotkey = 254;
  s.osd_x = 15;
  s.target_window_process = "RobloxPlayerBeta.exe";
  s.focus_auto_pause = true;
  return s;
}

// Keys stand in alphabetical order and the indent is two spaces, as dump(2) gives them. Floats are
// widened to double before writing, so 0.3f appears as 0.30000001192092896 while 1.25f, exact in
// binary, stays 1.25. The raw string starts right at the brace because a leading line break would
// count as a difference.
constexpr const char* kFixtureCfg = R"({
  "always_on_top": false,
  "bg_anim_color": "",
  "bg_anim_type": "image",
  "bg_image_opacity": 0.30000001192092896,
  "bg_image_path": "bg.png",
  "bind_vk": 6,
  "color_pick_color_hotkey": 0,
  "color_pick_pos_hotkey": 0,
  "ct_accent": "#12AB34",
  "ct_bg": "",
  "ct_card": "",
  "ct_icon": "",
  "ct_sb": "",
  "ct_tp": "",
  "ct_ts": "",
  "custom_accent_b": 1.0,
  "custom_accent_g": 0.0,
  "custom_accent_r": 0.30000001192092896,
  "emergency_stop_key": 19,
  "focus_auto_pause": true,
  "hide_to_tray_on_minimize": false,
  "hold_mode": false,
  "injection_method": 1,
  "last_page": 0,
  "launch_hidden": false,
  "only_when_roblox": false,
  "osd_enabled": false,
  "osd_show_always": false,
  "osd_x": 15,
  "osd_y": -1010,
  "outputs": [],
  "overlay_opacity": 1.0,
  "profile_cycle_hotkey": 0,
  "remember_window_pos": true,
  "restore_last_page": false,
  "seq_minimize_on_run": false,
  "seq_pause_hotkey": 254,
  "seq_play_all_hotkey": 0,
  "seq_record_hotkey": 0,
  "seq_run_selected_hotkey": 0,
  "seq_stop_all_hotkey": 0,
  "show_window_hotkey": 0,
  "sidebar_collapsed": false,
  "start_minimized": false,
  "start_page": 11,
  "start_with_windows": false,
  "target_window_process": "RobloxPlayerBeta.exe",
  "text_gradient_a": "café",
  "text_gradient_b": "",
  "text_gradient_enabled": false,
  "theme": 7,
  "toggle_hotkey": 119,
  "ui_fps": 360,
  "ui_opacity": 0.8999999761581421,
  "ui_scale": 1.25,
  "use_custom_accent": false,
  "use_rdtsc_timing": true,
  "window_height": 620,
  "window_pos_saved": true,
  "window_width": 1280,
  "window_x": -1920,
  "window_y": 40
})";

}  // namespace

TEST(ProfileSettings, WritesTheFixtureByteForByte) {
  const Json out = Fixture().ToJson();
  // A field newly written by ToJson changes this count and also needs its line in kFixtureCfg.
  EXPECT_EQ(out.size(), 62u);
  EXPECT_EQ(out.dump(2), kFixtureCfg);
}

TEST(ProfileSettings, EmptyObjectGivesTheDefaults) {
  const ProfileSettings s = Read("{}");
  // Compares written forms, so a field that ToJson leaves out, such as bg_image_data, is not
  // covered by this line.
  EXPECT_EQ(s.ToJson(), ProfileSettings().ToJson());
  // Literal values are needed as well: the comparison above would still pass if a default changed,
  // since both sides would change together.
  EXPECT_EQ(s.theme, 1);
  EXPECT_EQ(s.window_width, 1000);
  EXPECT_EQ(s.window_height, 620);
  EXPECT_EQ(s.ui_fps, 120);
  EXPECT_EQ(s.osd_x, -1001);
  EXPECT_EQ(s.osd_y, -1010);
  EXPECT_TRUE(s.hold_mode && s.remember_window_pos && s.use_rdtsc_timing);
  EXPECT_EQ(s.bg_anim_type, "none");
  EXPECT_TRUE(s.outputs.empty());
  // Searches the text because JSON values compare by number: 1 equals 1.0 there, and only the dump
  // shows that a float field is written as 1.0.
  const std::string text = s.ToJson().dump();
  EXPECT_NE(text.find(R"("custom_accent_r":0.30000001192092896)"), std::string::npos);
  EXPECT_NE(text.find(R"("custom_accent_g":0.6000000238418579)"), std::string::npos);
  EXPECT_NE(text.find(R"("ui_scale":1.0)"), std::string::npos);
  EXPECT_NE(text.find(R"("outputs":[])"), std::string::npos);
}

TEST(ProfileSettings, ReadingLimitsValues) {
  struct Case {
    const char* input;
    const char* key;
    Json expect;
  };
  // A value past a limit goes to the nearest end: theme 15 becomes 12 and -3 becomes 0. Fractions
  // are cut, not rounded (4.9 gives 4), and true counts as 1 in a number field. Key codes stop at
  // 254, even for 4294967295. injection_method and last_page come back as given. The float limits
  // used here are exact in binary, so plain equality works after widening.
  const Case kCases[] = {
      {R"({"theme": 15})", "theme", 12},
      {R"({"theme": -3})", "theme", 0},
      {R"({"theme": 4.9})", "theme", 4},
      {R"({"theme": true})", "theme", 1},
      {R"({"ui_fps": 5})", "ui_fps", 10},
      {R"({"ui_fps": 500})", "ui_fps", 360},
      {R"({"start_page": 14})", "start_page", 11},
      {R"({"start_page": -1})", "start_page", 0},
      {R"({"window_width": 640})", "window_width", 800},
      {R"({"window_height": 300})", "window_height", 400},
      {R"({"ui_scale": 0.2})", "ui_scale", 0.5},
      {R"({"ui_scale": 3})", "ui_scale", 2.0},
      {R"({"ui_opacity": 1.7})", "ui_opacity", 1.0},
      {R"({"ui_opacity": -0.5})", "ui_opacity", 0.0},
      {R"({"overlay_opacity": 2})", "overlay_opacity", 1.0},
      {R"({"bg_image_opacity": -1})", "bg_image_opacity", 0.0},
      {R"({"custom_accent_b": 9})", "custom_accent_b", 1.0},
      {R"({"bind_vk": 300})", "bind_vk", 254},
      {R"({"bind_vk": -1})", "bind_vk", 0},
      {R"({"toggle_hotkey": 255})", "toggle_hotkey", 254},
      {R"({"emergency_stop_key": 1000})", "emergency_stop_key", 254},
      {R"({"seq_pause_hotkey": 255})", "seq_pause_hotkey", 254},
      {R"({"color_pick_color_hotkey": 4294967295})", "color_pick_color_hotkey", 254},
      {R"({"profile_cycle_hotkey": 120})", "profile_cycle_hotkey", 120},
      {R"({"osd_x": -5, "osd_y": 70000})", "osd_x", -5},
      {R"({"injection_method": 7})", "injection_method", 7},
      {R"({"last_page": 99})", "last_page", 99},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Read(c.input).ToJson().at(c.key), c.expect) << c.input;
  }
}

TEST(ProfileSettings, WrongKindsFailTheRead) {
  struct Case {
    const char* input;
    const char* error;
  };
  // Error 302 means a value of the wrong kind, 306 that an object was needed. A bare 3 or "abc"
  // under outputs is walked by the library as a single element, which then fails as an output. In
  // the last row the first element is fine, yet the second one fails the whole read.
  const Case kCases[] = {
      {R"(5)", "[json.exception.type_error.306] cannot use value() with number"},
      {R"({"theme": "3"})", "[json.exception.type_error.302] type must be number, but is string"},
      {R"({"osd_enabled": 1})", "[json.exception.type_error.302] type must be boolean, but is number"},
      {R"({"ct_bg": 1})", "[json.exception.type_error.302] type must be string, but is number"},
      {R"({"outputs": [{"cps": "1"}]})", "[json.exception.type_error.302] type must be number, but is string"},
      {R"({"outputs": 3})", "[json.exception.type_error.306] cannot use value() with number"},
      {R"({"outputs": "abc"})", "[json.exception.type_error.306] cannot use value() with string"},
      {R"({"outputs": [{}, []]})", "[json.exception.type_error.306] cannot use value() with array"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(ErrorOf([&] { Read(c.input); }), c.error) << c.input;
  }
  // A number out of the field's range would be written back as null: it fails that field alone.
  const ProfileSettings out_of_range = Read(R"({"ui_scale": 1e300, "ui_opacity": -1e39, "theme": 3})");
  // Both inputs are beyond what a float can hold. The field falls back to its default, not to the
  // nearest limit: ui_scale 1e300 gives the default, whereas 3 would give 2.0.
  EXPECT_FLOAT_EQ(out_of_range.ui_scale, ProfileSettings().ui_scale);
  EXPECT_FLOAT_EQ(out_of_range.ui_opacity, ProfileSettings().ui_opacity);
  EXPECT_EQ(out_of_range.theme, 3);
}

TEST(ProfileSettings, OutputsAreTakenAsTheLibraryWalksThem) {
  struct Case {
    const char* input;
    std::vector<std::string> names;
  };
  // Null has no elements, so it acts like an empty list. An object is walked in key order, not in
  // the order of the text: "a" comes before "z", hence "first" before "second".
  const Case kCases[] = {
      {R"({})", {}},
      {R"({"outputs": []})", {}},
      {R"({"outputs": null})", {}},
      {R"({"outputs": [{"name": "a"}, {"name": "b"}]})", {"a", "b"}},
      {R"({"outputs": {"z": {"name": "second"}, "a": {"name": "first"}}})", {"first", "second"}},
  };
  for (const Case& c : kCases) {
    std::vector<std::string> names;
    for (const Output& o : Read(c.input).outputs) names.push_back(o.name);
    EXPECT_EQ(names, c.names) << c.input;
  }
}

TEST(ProfileSettings, RepairAddsTheFirstOutputAndLimitsOnlyItsFields) {
  ProfileSettings s;
  s.theme = 40;
  s.ui_fps = 1000;
  s.bind_vk = 300;
  s.window_height = 100;
  s.ui_scale = 9.0f;
  s.Repair();
  // Repair leaves theme and ui_fps alone, although reading would have limited them to 12 and 360.
  EXPECT_EQ(s.theme, 40);
  EXPECT_EQ(s.ui_fps, 1000);
  EXPECT_EQ(s.bind_vk, 254u);
  EXPECT_EQ(s.window_height, 400);
  EXPECT_FLOAT_EQ(s.ui_scale, 2.0f);
  // Must stop the test on failure, since the lines below index the first element.
  ASSERT_EQ(s.outputs.size(), 1u);
  EXPECT_EQ(s.outputs[0].name, "Default Click");
  EXPECT_EQ(s.outputs[0].display_name, "Output 1");
  EXPECT_EQ(s.outputs[0].key_name, "Mouse1");
  EXPECT_EQ(s.outputs[0].kind, 0);
  EXPECT_EQ(s.outputs[0].cps, 10u);
}

TEST(ProfileSettings, RepairClampsOutputsAndFreesTheBurstKey) {
  struct Case {
    uint32_t vk, activation_key, burst_key, expect_burst_key;
  };
  // A burst key that clashes is cleared: 5 matches the output's own vk while activation_key is 0,
  // and 65 matches activation_key. 66 matches neither and stays.
  const Case kCases[] = {
      {5, 0, 5, 0},
      {1, 65, 65, 0},
      {1, 65, 66, 66},
      {0, 0, 0, 0},
  };
  for (const Case& c : kCases) {
    ProfileSettings s;
    Output o;
    o.vk = c.vk;
    o.activation_key = c.activation_key;
    o.burst_key = c.burst_key;
    o.burst_key_name = "Mine";
    o.cps = 0;
    s.outputs.push_back(o);
    s.Repair();
    // The one output given is kept and no default is added; that happens only for an empty list.
    ASSERT_EQ(s.outputs.size(), 1u);
    EXPECT_EQ(s.outputs[0].burst_key, c.expect_burst_key) << c.vk << " " << c.burst_key;
    // The name follows the key: whenever the key ends as 0 the name becomes "None", even in the
    // last row, where the key was 0 from the start.
    EXPECT_EQ(s.outputs[0].burst_key_name, c.expect_burst_key ? "Mine" : "None");
    EXPECT_EQ(s.outputs[0].cps, 1u);
  }
}

TEST(ProfileSettings, RoundTripKeepsEverythingButTheImageData) {
  ProfileSettings s = Fixture();
  Output o;
  o.name = "x";
  // Two identical outputs, so that dropping duplicates on either path would show.
  s.outputs = {o, o};
  const Json first = s.ToJson();
  const ProfileSettings back = ProfileSettings::FromJson(first);
  EXPECT_TRUE(back.bg_image_data.empty());
  EXPECT_EQ(back.ToJson().dump(), first.dump());
}

TEST(ProfileSettings, CarryOverTakesTheLookAndLeavesTheEngineSettings) {
  ProfileSettings from = Fixture();
  from.theme = 5;
  from.window_width = 1200;
  from.window_height = 800;
  from.toggle_hotkey = 119;
  from.outputs.resize(3);

  // Fields not set here keep their defaults, which differ from the fixture's values, so the checks
  // below can tell a copied field from an untouched one.
  ProfileSettings to;
  to.theme = 1;
  to.toggle_hotkey = 120;
  to.target_window_process = "game.exe";
  to.outputs.resize(1);
  to.CarryOverFrom(from);

  EXPECT_EQ(to.theme, 5);
  EXPECT_EQ(to.window_width, 1200);
  EXPECT_EQ(to.window_height, 800);
  // Copied in memory although it is never written to JSON; passing the settings through ToJson and
  // FromJson instead would lose it.
  EXPECT_EQ(to.bg_image_data, "not written");
  EXPECT_EQ(to.osd_x, 15);
  EXPECT_EQ(to.ct_accent, "#12AB34");
  EXPECT_EQ(to.toggle_hotkey, 120u);
  EXPECT_EQ(to.outputs.size(), 1u);
  EXPECT_EQ(to.target_window_process, "game.exe");
  // From here on the source holds other values (bind_vk 6, injection_method 1, seq_pause_hotkey
  // 254), so the defaults prove that nothing was copied.
  EXPECT_EQ(to.bind_vk, 0u);
  EXPECT_EQ(to.injection_method, 0);
  EXPECT_TRUE(to.hold_mode);
  EXPECT_FALSE(to.focus_auto_pause);
  EXPECT_EQ(to.seq_pause_hotkey, 0u);
}
