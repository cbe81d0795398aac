/*
 * Checks how one output record is read from JSON, corrected, written back and changed through its
 * key setters. Most cases read a short text and inspect one field of the written form, so a single
 * case covers the read, the correction and the write. Missing keys take defaults, numbers move to
 * the nearest limit, and a plain field of the wrong kind fails the whole read. Lists and
 * sub-records are more tolerant of a wrong kind, and the tables below show where. Names, kind and
 * the upper ends of ranges depend on other fields, so the order in which corrections are applied
 * matters.
 */
#include "model/output.h"

#include <gtest/gtest.h>

#include <string>

#include "record_test_util.h"

using record_test::ErrorOf;
using record_test::Json;

namespace {

// Parsing errors and read errors both come out of this helper as exceptions, so the inputs must be
// valid JSON for a case to test the record itself.
Output Read(const char* text) { return Output::FromJson(Json::parse(text)); }

// One field of the written form after reading the input.
struct FieldCase {
  const char* input;
  const char* pointer;  // JSON pointer into Output::ToJson
  Json expect;
};

void CheckFields(const std::vector<FieldCase>& cases) {
  for (const FieldCase& c : cases) {
    const Json out = Read(c.input).ToJson();
    // Looking up a path that does not exist throws, so a misspelled pointer ends the test instead
    // of quietly comparing with null.
    EXPECT_EQ(out.at(Json::json_pointer(c.pointer)), c.expect) << c.input << " " << c.pointer;
  }
}

// The written form of a default output, key for key as config.json holds it.
constexpr const char* kDefaultOutput = R"({
  "activation_key": 0,
  "activation_key_name": "Global",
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
    "snippets": []
  },
  "cps": 10,
  "cursor_lock": false,
  "display_name": "Output",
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
  "key_name": "Left Mouse",
  "kind": 0,
  "lock_key": 0,
  "micro_drift_pixels": 1,
  "mouse_down_only": false,
  "multi_click_gap_us": 0,
  "name": "Output",
  "offset_ms": 0,
  "output_color_b": -1.0,
  "output_color_g": -1.0,
  "output_color_r": -1.0,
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
  "sequence_cps_list": [],
  "sequence_delay_list": [],
  "sequence_enabled": false,
  "sequence_step": 0,
  "stagger_delay_ms": 0,
  "vk": 1,
  "warmup_delay_ms": 0
})";

}  // namespace

TEST(Output, EmptyObjectAndDefaultRecordWriteTheSameDefaults) {
  const Json from_empty = Read("{}").ToJson();
  // Only top-level keys are counted; each sub-record, such as region_guard, counts as one.
  EXPECT_EQ(from_empty.size(), 67u);
  // The comparison is made on text, so it also fixes the key order, the indentation and the number
  // format, for example -1.0 for a colour and not -1.
  EXPECT_EQ(from_empty.dump(2), kDefaultOutput);
  // The constructor and the read of an empty object must agree, or a new record would change the
  // first time it is saved and loaded.
  EXPECT_EQ(Output().ToJson().dump(2), kDefaultOutput);
}

TEST(Output, NamesFollowEarlierKeys) {
  // A name is filled from its key only when it is missing, empty or, for key_name, "Unknown"; a
  // name such as "Left Mouse" or "Mine" is kept. Code 65 gives "A", and code 7 has no table name,
  // so it becomes "Key(7)". Key 0 is different: it forces "Global" or "None" even over a name in
  // the input, so a record without a key cannot show the name of one.
  CheckFields({
      {R"({"name": "Jump"})", "/display_name", "Jump"},
      {R"({"name": "Jump", "display_name": ""})", "/display_name", "Jump"},
      {R"({"key_name": "Unknown", "vk": 65})", "/key_name", "A"},
      {R"({"key_name": "Unknown", "vk": 7})", "/key_name", "Key(7)"},
      {R"({"key_name": "", "vk": 2})", "/key_name", "Mouse2"},
      {R"({"key_name": "Left Mouse", "vk": 1})", "/key_name", "Left Mouse"},
      {R"({"activation_key": 0, "activation_key_name": "F6"})", "/activation_key_name", "Global"},
      {R"({"activation_key": 117})", "/activation_key_name", "F6"},
      {R"({"activation_key": 117, "activation_key_name": ""})", "/activation_key_name", "F6"},
      {R"({"activation_key": 117, "activation_key_name": "Mine"})", "/activation_key_name", "Mine"},
      {R"({"burst_key": 0, "burst_key_name": "Q"})", "/burst_key_name", "None"},
      {R"({"burst_key": 81})", "/burst_key_name", "Q"},
      {R"({"boost_key": 0, "boost_key_name": "Q"})", "/boost_key_name", "None"},
      {R"({"boost_key": 82, "boost_key_name": ""})", "/boost_key_name", "R"},
  });
}

TEST(Output, KindRule) {
  // Kinds 2 and 3 are kept whatever the key is. For other values the stored kind is ignored and
  // worked out from vk: the mouse codes 2, 4 and 6 give 0, while 65 gives 1. Code 3 lies among the
  // mouse codes but is the Break key, so it gives 1 as well. A kind of 9 or -1 is treated the same
  // way and causes no error.
  CheckFields({
      {R"({"vk": 65})", "/kind", 1},
      {R"({"kind": 1, "vk": 2})", "/kind", 0},
      {R"({"kind": 3, "vk": 65})", "/kind", 3},
      {R"({"kind": 2, "vk": 1})", "/kind", 2},
      {R"({"kind": 9, "vk": 4})", "/kind", 0},
      {R"({"kind": -1, "vk": 6})", "/kind", 0},
      {R"({"kind": 0, "vk": 3})", "/kind", 1},
  });
}

// Limiting happens in two steps: the number is first held to the range of its field's type and
// then to the limits of the setting. A cps of -5 therefore becomes 0 and then 1, where a wrapped
// value would have ended at 1000000.
TEST(Output, NumbersAreConvertedAndLimited) {
  // A click_mode of 258 shows why the first step matters: cut to a byte it would be 2, a mode that
  // survives a read. Pairs depend on each other, so the minimum is settled first and the maximum
  // is raised to it if needed. An adaptive minimum of 50 lifts the default maximum of 30 to 50,
  // and a minimum of 2000000 becomes 1000000 and takes the maximum with it. A sequence_step of 7
  // is written as 0, so the step in the input has no effect.
  CheckFields({
      {R"({"cps": 0})", "/cps", 1},
      {R"({"cps": 2500000})", "/cps", 1000000},
      {R"({"cps": 12.9})", "/cps", 12},
      {R"({"cps": -5})", "/cps", 1},  // the nearest end of its own sign, never the fastest
      {R"({"cps": true})", "/cps", 1},
      {R"({"jitter_percent": 51, "drift_percent": 99})", "/jitter_percent", 50},
      {R"({"drift_percent": 99})", "/drift_percent", 50},
      {R"({"offset_ms": -900})", "/offset_ms", -200},
      {R"({"offset_ms": 201})", "/offset_ms", 200},
      {R"({"jitter_amount": 0})", "/jitter_amount", 1},
      {R"({"jitter_amount": 11})", "/jitter_amount", 10},
      {R"({"burst_count": 0})", "/burst_count", 1},
      {R"({"burst_count": 5001})", "/burst_count", 5000},
      {R"({"burst_cps": 0})", "/burst_cps", 1},
      {R"({"boost_cps": 0})", "/boost_cps", 1},
      {R"({"boost_cps": 1000001})", "/boost_cps", 1000000},
      {R"({"click_mode": 5})", "/click_mode", 0},
      {R"({"click_mode": 258})", "/click_mode", 0},  // the byte's end, then any other mode is single
      {R"({"multi_click_gap_us": 600000})", "/multi_click_gap_us", 500000},
      {R"({"drag_reinject_us": 50})", "/drag_reinject_us", 100},
      {R"({"drag_reinject_us": 100001})", "/drag_reinject_us", 100000},
      {R"({"scroll_amount": 300})", "/scroll_amount", 10},
      {R"({"scroll_amount": -3})", "/scroll_amount", 1},
      {R"({"scroll_amount": 0})", "/scroll_amount", 1},
      {R"({"auto_stop_count": 0})", "/auto_stop_count", 1},
      {R"({"auto_stop_count": -1})", "/auto_stop_count", 1},
      {R"({"stagger_delay_ms": 10001})", "/stagger_delay_ms", 10000},
      {R"({"chord_modifier": 7})", "/chord_modifier", 3},
      {R"({"micro_drift_pixels": 0})", "/micro_drift_pixels", 1},
      {R"({"micro_drift_pixels": 6})", "/micro_drift_pixels", 5},
      {R"({"hold_duration_min_us": 9000, "hold_duration_max_us": 5000})", "/hold_duration_max_us", 9000},
      {R"({"hold_duration_min_us": 60000})", "/hold_duration_min_us", 50000},
      // The maximum follows the minimum as limited, not as read.
      {R"({"hold_duration_min_us": 60000, "hold_duration_max_us": 1})", "/hold_duration_max_us", 50000},
      {R"({"hold_duration_min_us": 50, "hold_duration_max_us": 1})", "/hold_duration_max_us", 100},
      {R"({"hold_duration_max_us": 200000})", "/hold_duration_max_us", 100000},
      {R"({"warmup_delay_ms": 40000})", "/warmup_delay_ms", 30000},
      {R"({"rhythm_clicks": 0})", "/rhythm_clicks", 1},
      {R"({"rhythm_clicks": 1001})", "/rhythm_clicks", 1000},
      {R"({"rhythm_pause_ms": 1})", "/rhythm_pause_ms", 10},
      {R"({"rhythm_pause_ms": 20000})", "/rhythm_pause_ms", 10000},
      {R"({"adaptive_cps_min": 0, "adaptive_cps_max": 0})", "/adaptive_cps_max", 1},
      {R"({"adaptive_cps_min": 50})", "/adaptive_cps_max", 50},
      {R"({"adaptive_cps_min": 2000000, "adaptive_cps_max": 0})", "/adaptive_cps_max", 1000000},
      {R"({"output_color_r": 0.3})", "/output_color_r", 0.30000001192092896},
      {R"({"sequence_step": 7})", "/sequence_step", 0},
  });
}

TEST(Output, SubRecords) {
  // A sub-record that is not an object counts as missing and takes its defaults. The key
  // anti_detect is read only when input_variance is not an object: an empty object still wins and
  // gives false, while [1] does not. The hold maximum follows the limited minimum, so 90000 leaves
  // the default 120000 alone, 200000 raises it to 200000, and 600000 brings both to 500000.
  // Snippets that are not strings are dropped and the rest keep their order. Signed values such as
  // x and counter may be negative.
  CheckFields({
      {R"({"idle_trigger": {"delay_ms": 100}})", "/idle_trigger/delay_ms", 500},
      {R"({"idle_trigger": {"delay_ms": 100}})", "/idle_trigger/stop_on_move", true},
      {R"({"idle_trigger": {"delay_ms": -1}})", "/idle_trigger/delay_ms", 500},
      {R"({"idle_trigger": 5})", "/idle_trigger/delay_ms", 5000},
      {R"({"region_guard": {"w": 0}})", "/region_guard/w", 1},
      {R"({"region_guard": {"w": 0}})", "/region_guard/h", 200},
      {R"({"region_guard": {"h": -4, "x": -30}})", "/region_guard/x", -30},
      {R"({"region_guard": {"h": -4}})", "/region_guard/h", 1},
      {R"({"anti_detect": {"enable_timing_noise": true}})", "/input_variance/enable_timing_noise", true},
      {R"({"anti_detect": {"enable_timing_noise": true}, "input_variance": {}})", "/input_variance/enable_timing_noise",
       false},
      {R"({"anti_detect": {"enable_timing_noise": true}, "input_variance": [1]})",
       "/input_variance/enable_timing_noise", true},
      {R"({"input_variance": {"timing_noise_range_us": 9000}})", "/input_variance/timing_noise_range_us", 5000},
      {R"({"input_variance": {"natural_hold_min_us": 10}})", "/input_variance/natural_hold_min_us", 1000},
      {R"({"input_variance": {"natural_hold_min_us": 600000, "natural_hold_max_us": 1}})",
       "/input_variance/natural_hold_max_us", 500000},
      {R"({"input_variance": {"natural_hold_min_us": 90000}})", "/input_variance/natural_hold_max_us", 120000},
      {R"({"input_variance": {"natural_hold_min_us": 200000}})", "/input_variance/natural_hold_max_us", 200000},
      {R"({"clipboard_cycle": {"snippets": ["a", 1, null, "b"], "counter": -3}})", "/clipboard_cycle/snippets",
       Json::array({"a", "b"})},
      {R"({"clipboard_cycle": {"counter": -3}})", "/clipboard_cycle/counter", -3},
      {R"({"clipboard_cycle": {"snippets": "a"}})", "/clipboard_cycle/snippets", Json::array()},
      {R"({"clipboard_cycle": []})", "/clipboard_cycle/paste", true},
  });
}

// The two lists are compared as fields and not in their written form. The delay list is filled up
// so that each cps entry has a delay, but it is not cut when it is longer.
TEST(Output, CpsSequenceLists) {
  struct Case {
    const char* input;
    std::vector<uint32_t> cps, delay;
  };
  // Entries that are not numbers are dropped, which shortens the list, while a negative number
  // stays in place as 0: [10, -4, "x", 20.9] gives 10, 0, 20. Missing delays are 0 if a delay list
  // is present, otherwise the value of sequence_delay_ms. In the large case 4294967306 is 2^32 +
  // 10 and would wrap to 10, but it becomes 2147483647. With no cps entries the single delay has
  // nothing to fill, so both lists stay empty.
  const Case kCases[] = {
      {R"({"sequence_cps_list": [10, -4, "x", 20.9]})", {10, 0, 20}, {0, 0, 0}},
      {R"({"sequence_cps_list": [10, -4, "x", 20.9], "sequence_delay_ms": 50})", {10, 0, 20}, {50, 50, 50}},
      {R"({"sequence_cps_list": [10, -4, 20], "sequence_delay_list": [5]})", {10, 0, 20}, {5, 0, 0}},
      {R"({"sequence_cps_list": [1, 2], "sequence_delay_list": [1, 2, 3, 4]})", {1, 2}, {1, 2, 3, 4}},
      // A present delay list wins over the older single delay, even when it is empty.
      {R"({"sequence_cps_list": [1, 2], "sequence_delay_list": [], "sequence_delay_ms": 9})", {1, 2}, {0, 0}},
      // Booleans are not numbers here; a value past the signed 32-bit range is its largest.
      {R"({"sequence_cps_list": [true, 4294967306, 3000000000]})", {2147483647, 2147483647}, {0, 0}},
      {R"({"sequence_cps_list": {"a": 1}, "sequence_delay_ms": 7})", {}, {}},
      {R"({"sequence_delay_list": [3]})", {}, {3}},
  };
  for (const Case& c : kCases) {
    const Output o = Read(c.input);
    EXPECT_EQ(o.sequence_cps_list, c.cps) << c.input;
    EXPECT_EQ(o.sequence_delay_list, c.delay) << c.input;
  }
}

TEST(Output, WrongKindsFailTheRead) {
  struct Case {
    const char* input;
    const char* error;
  };
  // A sub-record of the wrong kind is tolerated, but a wrong field inside a real one fails the
  // read. The older keys are checked as strictly as the current ones, and sequence_delay_ms must
  // be a number even when there is no list for it to fill.
  const Case kCases[] = {
      {R"("text")", "[json.exception.type_error.306] cannot use value() with string"},
      {R"([])", "[json.exception.type_error.306] cannot use value() with array"},
      {R"(null)", "[json.exception.type_error.306] cannot use value() with null"},
      {R"({"cps": "10"})", "[json.exception.type_error.302] type must be number, but is string"},
      {R"({"enabled": 1})", "[json.exception.type_error.302] type must be boolean, but is number"},
      {R"({"name": null})", "[json.exception.type_error.302] type must be string, but is null"},
      {R"({"sequence_delay_ms": "5"})", "[json.exception.type_error.302] type must be number, but is string"},
      {R"({"region_guard": {"w": "1"}})", "[json.exception.type_error.302] type must be number, but is string"},
      {R"({"idle_trigger": {"enabled": 0}})", "[json.exception.type_error.302] type must be boolean, but is number"},
      {R"({"anti_detect": {"enable_timing_noise": "yes"}})",
       "[json.exception.type_error.302] type must be boolean, but is string"},
      {R"({"clipboard_cycle": {"paste": "no"}})",
       "[json.exception.type_error.302] type must be boolean, but is string"},
  };
  for (const Case& c : kCases) {
    // The full message is compared here, including the library's error number, so a failure of a
    // different type with similar words does not pass.
    EXPECT_EQ(ErrorOf([&] { Read(c.input); }), c.error) << c.input;
  }
}

TEST(Output, WriteReadWriteIsStable) {
  // The values are set directly and lie inside their ranges, many of them exactly on a limit. A
  // read that treated a limit as out of range, or lost a field, would change the second text.
  Output o;
  // The quotes must be escaped in the written text and restored by the parser.
  o.name = "Spam \"E\"";
  // The two bytes form one UTF-8 character. The library refuses to write invalid UTF-8 by default,
  // so the bytes have to be a valid sequence.
  o.group = "g\xC3\xA9";
  o.dot_color = "#ff0000";
  o.display_name = "Shown";
  // Code 69 is a keyboard key, so the setter moves kind to 1, in agreement with what the read
  // derives from vk.
  o.SetKey(69);
  o.enabled = false;
  o.cps = 1000000;
  o.hold_mode = false;
  o.SetActivationKey(117);
  o.lock_key = 20;
  o.jitter_percent = 50;
  o.drift_percent = 3;
  o.offset_ms = -200;
  o.enable_jitter = o.enable_humanization = o.enable_pattern_randomization = o.enable_cps_drift = true;
  o.jitter_amount = 10;
  o.burst_enabled = true;
  o.burst_count = 5000;
  o.burst_cps = 1;
  o.burst_key = 81;
  // The name is given together with the key and matches the one a read derives from code 81.
  o.burst_key_name = "Q";
  o.boost_enabled = true;
  o.boost_key = 82;
  o.boost_key_name = "R";
  o.boost_cps = 77;
  o.click_mode = 2;
  o.multi_click_gap_us = 500000;
  o.mouse_down_only = o.key_down_only = o.drag_click_mode = o.butterfly_mode = true;
  o.drag_reinject_us = 100;
  o.scroll_amount = 10;
  o.auto_stop_enabled = true;
  // This is the largest unsigned 64-bit value. It survives only if it stays a whole number
  // throughout, because a double would round it up to 2^64.
  o.auto_stop_count = 18446744073709551615ull;
  o.stagger_delay_ms = 10000;
  // 0.3f is written as 0.30000001192092896, which narrows back to the same float, so the second
  // write gives the same digits.
  o.output_color_r = 0.3f;
  o.output_color_g = 0.0f;
  o.output_color_b = 1.0f;
  o.chord_modifier = 3;
  o.enable_micro_drift = o.enable_variable_hold = o.adaptive_cps_enabled = o.sequence_enabled = true;
  o.micro_drift_pixels = 5;
  // The two ends of the allowed range are used together, which keeps the minimum below the maximum
  // so that neither is moved.
  o.hold_duration_min_us = 100;
  o.hold_duration_max_us = 100000;
  o.adaptive_cps_min = 1;
  o.adaptive_cps_max = 1000000;
  // 2147483647 is the largest entry that a read leaves unchanged; anything above it would be
  // lowered and break the comparison.
  o.sequence_cps_list = {1, 2147483647};
  // One delay more than there are cps entries, so that trimming the list on read would be noticed.
  o.sequence_delay_list = {0, 5, 6};
  o.warmup_delay_ms = 30000;
  o.enable_warmup_delay = o.enable_rhythm = o.cursor_lock = true;
  o.rhythm_clicks = 1000;
  o.rhythm_pause_ms = 10;
  // These brace lists fill the members in the order of their declaration, so reordering members of
  // a sub-record changes what each value means here. The last two numbers are the lowest and
  // highest natural hold.
  o.input_variance = {true, true, 5000, true, 1000, 500000};
  o.region_guard = {true, -10, -20, 1, 1};
  o.idle_trigger = {true, 3600000, false, false};
  // The negative counter must come back as it is, since this field has no lower limit at 0.
  o.clipboard_cycle = {true, {"one", "{counter}"}, false, -7};

  const std::string first = o.ToJson().dump();
  const std::string second = Output::FromJson(Json::parse(first)).ToJson().dump();
  // Comparing the two texts covers each written field without naming it, including any that is
  // added later.
  EXPECT_EQ(first, second);
}

TEST(Output, KeySetters) {
  Output keyboard;
  keyboard.SetKey(65);
  EXPECT_EQ(keyboard.kind, 1);
  // The same record goes from a keyboard key to a mouse button, so kind must be worked out anew at
  // each call, and the name with it.
  keyboard.SetKey(2);
  EXPECT_EQ(keyboard.kind, 0);
  EXPECT_EQ(keyboard.key_name, "Mouse2");

  Output wheel;
  wheel.kind = 2;
  wheel.SetKey(2);
  // Code 2 alone would give kind 0. The setter respects a kind of 2 just as the read does, so
  // choosing a key does not turn the record into a mouse button.
  EXPECT_EQ(wheel.kind, 2);

  Output o;
  o.SetActivationKey(117);
  EXPECT_EQ(o.activation_key_name, "F6");
  // Clearing the key must also replace the old name: "F6" beside key 0 would be rewritten to
  // "Global" by the next read.
  o.SetActivationKey(0);
  EXPECT_EQ(o.activation_key, 0u);
  EXPECT_EQ(o.activation_key_name, "Global");
  EXPECT_EQ(o.key_name, "Left Mouse");  // nothing else changes
}
