/*
 * Pins how a whole Profile is written and read: its settings under "cfg", its own outputs, its
 * sequences and its dates. FromJson takes one of two paths, depending on whether "cfg" is present,
 * and the older flat path has other key defaults and no limits. Missing dates are filled from the
 * platform's clock, so the tests run on the fake platform with a fixed day. Fixture and
 * kFixtureProfile belong together and have to be changed together.
 */
#include "model/profile.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/fake/fake_platform.h"
#include "record_test_util.h"

using record_test::ErrorOf;
using record_test::Json;

namespace {

// The fake platform's state outlives a single test, so it is reset on both sides: before, to start
// from a known state, and after, so the fixed date does not reach later tests.
class ProfileTest : public testing::Test {
 protected:
  void SetUp() override {
    platform::fake::Reset();
    // Has to follow Reset, which would otherwise undo it. The date 2026-05-07 is what the tests
    // below expect wherever the input gives none.
    platform::fake::SetLocalTime(platform::LocalTime{2026, 5, 7, 12, 0, 0, 0, 4}, 1778155200);
  }
  void TearDown() override { platform::fake::Reset(); }
};

// Call it from a test body, after SetUp has fixed the clock, because an input without dates takes
// the current day.
Profile Read(const char* text) { return Profile::FromJson(Json::parse(text)); }

// A hand-made profile: default settings but for a few, one output of its own, two sequences.
Profile Fixture() {
  Profile p;
  // The quotes check escaping: the expected text holds them with backslashes.
  p.name = "Farm \"A\"";
  p.cfg.bind_vk = 5;
  p.cfg.ui_scale = 0.75f;
  p.cfg.ct_bg = "#101010";
  Output o;
  o.name = "Jump";
  o.display_name = "Jump!";
  // Sets more than the code: the written output has vk 32, key_name "Space" and kind 1.
  o.SetKey(32);
  o.cps = 25;
  // Fills the name along with the code, so 117 is written with activation_key_name "F6".
  o.SetActivationKey(117);
  // Only red is set; green and blue stay at their default of -1.0 in the expected text.
  o.output_color_r = 0.3f;
  o.sequence_cps_list = {5, 10};
  o.sequence_delay_list = {100, 0};
  o.clipboard_cycle.snippets = {"gg"};
  p.outputs = {o};
  // The second entry has neither id nor steps. Both are written back just as they stand, so no
  // missing fields may be filled in.
  p.sequences = Json::parse(R"([{"id": "s1", "steps": []}, {"name": "two"}])");
  p.enable_safety_limit = true;
  // Negative on purpose: writing must not limit it.
  p.max_total_cps = -5;
  // Both dates are given, which keeps the expected text independent of the clock.
  p.created_date = "2024-01-31";
  p.last_modified = "2026-05-07";
  return p;
}

// Outputs appear in two places: cfg.outputs is the settings' own list, empty here, and the
// top-level outputs is the profile's. Filling one must not fill the other. As the text is compared
// byte for byte, key order, indent and the widened floats (0.3f as 0.30000001192092896) all count.
constexpr const char* kFixtureProfile = R"({
  "cfg": {
    "always_on_top": false,
    "bg_anim_color": "",
    "bg_anim_type": "none",
    "bg_image_opacity": 1.0,
    "bg_image_path": "",
    "bind_vk": 5,
    "color_pick_color_hotkey": 0,
    "color_pick_pos_hotkey": 0,
    "ct_accent": "",
    "ct_bg": "#101010",
    "ct_card": "",
    "ct_icon": "",
    "ct_sb": "",
    "ct_tp": "",
    "ct_ts": "",
    "custom_accent_b": 1.0,
    "custom_accent_g": 0.6000000238418579,
    "custom_accent_r": 0.30000001192092896,
    "emergency_stop_key": 0,
    "focus_auto_pause": false,
    "hide_to_tray_on_minimize": false,
    "hold_mode": true,
    "injection_method": 0,
    "last_page": 0,
    "launch_hidden": false,
    "only_when_roblox": false,
    "osd_enabled": false,
    "osd_show_always": false,
    "osd_x": -1001,
    "osd_y": -1010,
    "outputs": [],
    "overlay_opacity": 1.0,
    "profile_cycle_hotkey": 0,
    "remember_window_pos": true,
    "restore_last_page": false,
    "seq_minimize_on_run": false,
    "seq_pause_hotkey": 0,
    "seq_play_all_hotkey": 0,
    "seq_record_hotkey": 0,
    "seq_run_selected_hotkey": 0,
    "seq_stop_all_hotkey": 0,
    "show_window_hotkey": 0,
    "sidebar_collapsed": false,
    "start_minimized": false,
    "start_page": 0,
    "start_with_windows": false,
    "target_window_process": "",
    "text_gradient_a": "",
    "text_gradient_b": "",
    "text_gradient_enabled": false,
    "theme": 1,
    "toggle_hotkey": 0,
    "ui_fps": 120,
    "ui_opacity": 1.0,
    "ui_scale": 0.75,
    "use_custom_accent": false,
    "use_rdtsc_timing": true,
    "window_height": 620,
    "window_pos_saved": false,
    "window_width": 1000,
    "window_x": 0,
    "window_y": 0
  },
  "created_date": "2024-01-31",
  "enable_safety_limit": true,
  "last_modified": "2026-05-07",
  "max_total_cps": -5,
  "name": "Farm \"A\"",
  "outputs": [
    {
      "activation_key": 117,
      "activation_key_name": "F6",
      "adaptive_cps_enabled": false,
      "adaptive_cps_max": 30,
      "adaptive_cps_min": 10,
      "auto_stop_count": 1000,
      "auto_stop_enabled": false,
      "boost_cps": 30,
      "boost_enabled": false,
      "boost_key": 0,
      "boost_key_name": "None",
      "burst_count": 5,
      "burst_cps": 1000,
      "burst_enabled": false,
      "burst_key": 0,
      "burst_key_name": "None",
      "butterfly_mode": false,
      "chord_modifier": 0,
      "click_mode": 0,
      "clipboard_cycle": {
        "counter": 0,
        "enabled": false,
        "paste": true,
        "snippets": [
          "gg"
        ]
      },
      "cps": 25,
      "cursor_lock": false,
      "display_name": "Jump!",
      "dot_color": "",
      "drag_click_mode": false,
      "drag_reinject_us": 1500,
      "drift_percent": 0,
      "enable_cps_drift": false,
      "enable_humanization": false,
      "enable_jitter": false,
      "enable_micro_drift": false,
      "enable_pattern_randomization": false,
      "enable_rhythm": false,
      "enable_variable_hold": false,
      "enable_warmup_delay": false,
      "enabled": true,
      "group": "",
      "hold_duration_max_us": 8000,
      "hold_duration_min_us": 2000,
      "hold_mode": true,
      "idle_trigger": {
        "delay_ms": 5000,
        "enabled": false,
        "reset_on_resume": true,
        "stop_on_move": true
      },
      "input_variance": {
        "enable_extra_info_rand": false,
        "enable_natural_hold": false,
        "enable_timing_noise": false,
        "natural_hold_max_us": 120000,
        "natural_hold_min_us": 30000,
        "timing_noise_range_us": 500
      },
      "jitter_amount": 2,
      "jitter_percent": 0,
      "key_down_only": false,
      "key_name": "Space",
      "kind": 1,
      "lock_key": 0,
      "micro_drift_pixels": 1,
      "mouse_down_only": false,
      "multi_click_gap_us": 0,
      "name": "Jump",
      "offset_ms": 0,
      "output_color_b": -1.0,
      "output_color_g": -1.0,
      "output_color_r": 0.30000001192092896,
      "region_guard": {
        "enabled": false,
        "h": 200,
        "w": 200,
        "x": 0,
        "y": 0
      },
      "rhythm_clicks": 3,
      "rhythm_pause_ms": 100,
      "scroll_amount": 1,
      "sequence_cps_list": [
        5,
        10
      ],
      "sequence_delay_list": [
        100,
        0
      ],
      "sequence_enabled": false,
      "sequence_step": 0,
      "stagger_delay_ms": 0,
      "vk": 32,
      "warmup_delay_ms": 0
    }
  ],
  "sequences": [
    {
      "id": "s1",
      "steps": []
    },
    {
      "name": "two"
    }
  ]
})";

}  // namespace

TEST_F(ProfileTest, WritesTheFixtureByteForByte) {
  const Json out = Fixture().ToJson();
  // Counts the top-level keys only; the settings' keys are nested under "cfg".
  EXPECT_EQ(out.size(), 8u);
  EXPECT_EQ(out.dump(2), kFixtureProfile);
}
TEST_F(ProfileTest, EmptyObjectGivesTheDefaults) {
  const Profile p = Read("{}");
  EXPECT_EQ(p.name, "Default Profile");
  // Without "cfg" the object is read in the older flat layout, whose key defaults differ.
  ProfileSettings flat_defaults;
  // These three are the key defaults of the flat layout; a default ProfileSettings has 0 in each.
  flat_defaults.bind_vk = 6;
  flat_defaults.toggle_hotkey = 119;
  flat_defaults.emergency_stop_key = 19;
  EXPECT_EQ(p.cfg.ToJson(), flat_defaults.ToJson());
  EXPECT_TRUE(p.cfg.outputs.empty());
  // An input without outputs still yields one in the profile's list, while cfg.outputs stays
  // empty. A failure must stop the test here because the next lines index the element.
  ASSERT_EQ(p.outputs.size(), 1u);
  EXPECT_EQ(p.outputs[0].name, "Left Click");
  EXPECT_EQ(p.outputs[0].key_name, "Left Mouse");
  EXPECT_EQ(p.outputs[0].display_name, "Output");
  EXPECT_EQ(p.sequences.ToJson(), Json::array());
  EXPECT_FALSE(p.enable_safety_limit);
  EXPECT_EQ(p.max_total_cps, 10000);
  // Neither date was in the input, so both are the fake clock's day.
  EXPECT_EQ(p.created_date, "2026-05-07");
  EXPECT_EQ(p.last_modified, "2026-05-07");
  // A default-built Profile has to write the same name, output, limit and dates as one read from
  // an empty object. Only its settings need replacing, because the flat path changes three key
  // codes.
  Profile made;
  made.cfg = flat_defaults;
  EXPECT_EQ(p.ToJson(), made.ToJson());
}

TEST_F(ProfileTest, FlatLayoutOfOlderFiles) {
  struct Case {
    const char* input;
    uint32_t bind_vk, toggle_hotkey, emergency_stop_key;
    int32_t theme;
  };
  // The presence of "cfg" alone picks the path. An empty one gives 0 for the three keys, where no
  // "cfg" gives 6, 119 and 19. Once it is there, the outer keys are ignored: toggle_hotkey 50
  // beside "cfg" reads as 0, inside it as 50. On the flat path bind_vk 300 and theme 40 pass
  // unchanged, where the settings reader would give 254 and 12.
  const Case kCases[] = {
      {R"({})", 6, 119, 19, 1},
      {R"({"cfg": {}})", 0, 0, 0, 1},
      // No limits on this path: the store's repair limits the key codes later.
      {R"({"theme": 40, "bind_vk": 300})", 300, 119, 19, 40},
      {R"({"cfg": {}, "toggle_hotkey": 50, "theme": 3})", 0, 0, 0, 1},
      {R"({"cfg": {"toggle_hotkey": 50}})", 0, 50, 0, 1},
  };
  for (const Case& c : kCases) {
    const Profile p = Read(c.input);
    EXPECT_EQ(p.cfg.bind_vk, c.bind_vk) << c.input;
    EXPECT_EQ(p.cfg.toggle_hotkey, c.toggle_hotkey) << c.input;
    EXPECT_EQ(p.cfg.emergency_stop_key, c.emergency_stop_key) << c.input;
    EXPECT_EQ(p.cfg.theme, c.theme) << c.input;
  }

  const Profile flat = Read(R"({"hold_mode": false, "only_when_roblox": true, "hide_to_tray_on_minimize": true,
      "injection_method": 1, "launch_hidden": true, "use_rdtsc_timing": false, "ui_fps": 5,
      "start_minimized": true, "outputs": [{"name": "x"}]})");
  // The six flat keys checked here are each given a value off their default, so a key that was
  // skipped would show. Together with theme and the three key codes in the table above they make
  // up the ten.
  EXPECT_FALSE(flat.cfg.hold_mode);
  EXPECT_TRUE(flat.cfg.only_when_roblox);
  EXPECT_TRUE(flat.cfg.hide_to_tray_on_minimize);
  EXPECT_EQ(flat.cfg.injection_method, 1);
  EXPECT_TRUE(flat.cfg.launch_hidden);
  EXPECT_FALSE(flat.cfg.use_rdtsc_timing);
  EXPECT_EQ(flat.cfg.ui_fps, 120);  // only the ten flat keys are read
  // Given as true in the input but not a flat key, so the default stays.
  EXPECT_FALSE(flat.cfg.start_minimized);
  EXPECT_TRUE(flat.cfg.outputs.empty());  // the outputs stay in the profile's own list
  ASSERT_EQ(flat.outputs.size(), 1u);
  EXPECT_EQ(flat.outputs[0].name, "x");
}

TEST_F(ProfileTest, OutputsAndSequences) {
  struct Case {
    const char* input;
    std::vector<std::string> outputs;
    Json sequences;
  };
  // An empty or null outputs list is replaced by the default output, and an object is read by its
  // values. Sequences are treated more loosely: anything but an array becomes an empty array
  // without an error, and an array is kept as it is, even with a bare 2 among its elements.
  const Case kCases[] = {
      {R"({"outputs": [{"name": "a"}, {"name": "b"}]})", {"a", "b"}, Json::array()},
      {R"({"outputs": []})", {"Left Click"}, Json::array()},
      {R"({"outputs": null})", {"Left Click"}, Json::array()},
      {R"({"outputs": {"k": {"name": "m"}}})", {"m"}, Json::array()},
      {R"({"sequences": {"a": 1}})", {"Left Click"}, Json::array()},
      {R"({"sequences": null})", {"Left Click"}, Json::array()},
      {R"({"sequences": "x"})", {"Left Click"}, Json::array()},
      {R"({"sequences": [{"id": 1}, 2, {"id": "c"}]})", {"Left Click"}, Json::parse(R"([{"id": 1}, 2, {"id": "c"}])")},
  };
  for (const Case& c : kCases) {
    const Profile p = Read(c.input);
    std::vector<std::string> names;
    for (const Output& o : p.outputs) names.push_back(o.name);
    EXPECT_EQ(names, c.outputs) << c.input;
    EXPECT_EQ(p.sequences.ToJson(), c.sequences) << c.input;
  }
}

TEST_F(ProfileTest, ScalarsAreKeptAsRead) {
  // Zero and negative totals are kept; neither is taken as missing and replaced by the default
  // 10000.
  EXPECT_EQ(Read(R"({"max_total_cps": 0})").max_total_cps, 0);
  EXPECT_EQ(Read(R"({"max_total_cps": -5})").max_total_cps, -5);
  EXPECT_EQ(Read(R"({"created_date": "2020-02-29"})").created_date, "2020-02-29");
  // A missing last_modified comes from the clock, not from the created_date beside it.
  EXPECT_EQ(Read(R"({"created_date": "2020-02-29"})").last_modified, "2026-05-07");
}

TEST_F(ProfileTest, WrongKindsFailTheRead) {
  struct Case {
    const char* input;
    const char* error;
  };
  // One bad value fails the whole read, however deep it sits. The theme rows show that both
  // layouts refuse a string for a number with the same error, so the flat path is loose about
  // ranges but not about kinds.
  const Case kCases[] = {
      {R"([])", "[json.exception.type_error.306] cannot use value() with array"},
      {R"("profile")", "[json.exception.type_error.306] cannot use value() with string"},
      {R"({"created_date": 20240131})", "[json.exception.type_error.302] type must be string, but is number"},
      {R"({"cfg": 1})", "[json.exception.type_error.306] cannot use value() with number"},
      {R"({"cfg": {"theme": "3"}})", "[json.exception.type_error.302] type must be number, but is string"},
      {R"({"theme": "3"})", "[json.exception.type_error.302] type must be number, but is string"},
      {R"({"outputs": [{"vk": "A"}]})", "[json.exception.type_error.302] type must be number, but is string"},
      {R"({"outputs": 4})", "[json.exception.type_error.306] cannot use value() with number"},
      {R"({"enable_safety_limit": "yes"})", "[json.exception.type_error.302] type must be boolean, but is string"},
  };
  for (const Case& c : kCases) EXPECT_EQ(ErrorOf([&] { Read(c.input); }), c.error) << c.input;
}

TEST_F(ProfileTest, WriteReadWriteIsStable) {
  Profile p = Fixture();
  // Fills the settings' list as well as the profile's own, so mixing the two up on either path
  // would change the second dump.
  p.cfg.outputs = {Output(), Profile::DefaultOutput()};
  p.cfg.bg_image_data = "never written";
  const std::string first = p.ToJson().dump(2);
  // Goes through text rather than the Json object, so number formatting and escaping are part of
  // the check too.
  const Profile back = Profile::FromJson(Json::parse(first));
  EXPECT_TRUE(back.cfg.bg_image_data.empty());
  // Holds only if a float survives the trip: 0.3f is written as 0.30000001192092896 and must read
  // back as the same float.
  EXPECT_EQ(back.ToJson().dump(2), first);

  // A null sequences value is written as null and read back as an empty array.
  p.sequences = Json(nullptr);
  // Writing does not tidy the value; only reading does. For null sequences the first write and a
  // write after reading therefore differ, null against [].
  EXPECT_TRUE(p.ToJson().at("sequences").is_null());
  EXPECT_EQ(Profile::FromJson(p.ToJson()).sequences.ToJson(), Json::array());
}
