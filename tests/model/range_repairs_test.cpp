// Numbers out of their fields' ranges in a stored file: each record brings them to the nearest end
// of the field's range on their own side (a negative rate read as the fastest, a key of -1 as key
// 4294967295 and a Delay of 1e308 ms as -1 ms were what the files got before), and the keys that
// needed it are noted once each for the start's log.
#include "model/range_repairs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "model/global_config.h"
#include "model/output.h"
#include "model/profile.h"
#include "model/sequence_store.h"
#include "platform/fake/fake_platform.h"

using Json = nlohmann::json;

namespace {

// The written form of a record read from the input.
Json OutputRead(const Json& in) { return Output::FromJson(in).ToJson(); }
Json StepRead(const Json& in) { return SeqAction::FromJson(in).ToJson(); }
Json SequenceRead(const Json& in) { return Sequence::FromJson(in).ToJson(); }
Json SettingsRead(const Json& in) { return ProfileSettings::FromJson(in).ToJson(); }
Json GlobalRead(const Json& in) {
  GlobalConfig g;
  g.FromJson(in);
  return g.ToJson();
}

TEST(RangeRepairs, ANumberOutOfRangeGoesToTheNearestEndOfItsField) {
  struct Case {
    std::function<Json(const Json&)> read;
    const char* input;
    const char* pointer;  // into the written form
    Json expect;
  };
  const Case kCases[] = {
      // A negative rate is the slowest, not the fastest; a huge one the fastest.
      {OutputRead, R"({"cps": -5})", "/cps", 1},
      {OutputRead, R"({"cps": -1e300})", "/cps", 1},
      {OutputRead, R"({"cps": 1e300})", "/cps", 1000000},
      {OutputRead, R"({"cps": 4294967297})", "/cps", 1000000},
      {OutputRead, R"({"burst_cps": -3, "boost_cps": -3, "adaptive_cps_min": -3})", "/burst_cps", 1},
      {OutputRead, R"({"burst_cps": -3, "boost_cps": -3, "adaptive_cps_min": -3})", "/boost_cps", 1},
      {OutputRead, R"({"burst_cps": -3, "boost_cps": -3, "adaptive_cps_min": -3})", "/adaptive_cps_min", 1},
      {OutputRead, R"({"idle_trigger": {"delay_ms": -1}})", "/idle_trigger/delay_ms", 500},
      {OutputRead, R"({"offset_ms": 1e12})", "/offset_ms", 200},
      {OutputRead, R"({"sequence_cps_list": [-5, 3e10, 7]})", "/sequence_cps_list", Json::parse("[0, 2147483647, 7]")},
      // A key field has no row: the end of its type's range, 0 ("Global") for a negative.
      {OutputRead, R"({"activation_key": -1})", "/activation_key", 0},
      {OutputRead, R"({"activation_key": -1})", "/activation_key_name", "Global"},
      // A Delay never becomes negative, nor a run's count of passes the largest there is.
      {StepRead, R"({"type": "Delay", "delay_ms": 1e308})", "/delay_ms", INT32_MAX},
      {StepRead, R"({"type": "Delay", "delay_ms": -1e308})", "/delay_ms", INT32_MIN},
      {StepRead, R"({"type": "RunSequence", "play_seq_repeat_n": -2})", "/play_seq_repeat_n", 0},
      {StepRead, R"({"type": "ColorDetect", "detect_r": 300, "detect_g": -1})", "/detect_r", 255},
      {StepRead, R"({"type": "ColorDetect", "detect_r": 300, "detect_g": -1})", "/detect_g", 0},
      {StepRead, R"({"type": "MultiKeyCombo", "combo_vks": [-1, 65]})", "/combo_vks", Json::parse("[0, 65]")},
      {SequenceRead, R"({"repeat_count": -5})", "/repeat_count", 1},
      {SequenceRead, R"({"trigger_key": -1})", "/trigger_key", 0},
      // A hotkey of -1 is no hotkey, not the highest key.
      {SettingsRead, R"({"toggle_hotkey": -1})", "/toggle_hotkey", 0},
      {SettingsRead, R"({"toggle_hotkey": 4294967295})", "/toggle_hotkey", 254},
      {GlobalRead, R"({"window_cps_rules": [{"max_cps": -1}]})", "/window_cps_rules/0/max_cps", 1},
      // In range, a number reads as it always has.
      {OutputRead, R"({"cps": 12.9})", "/cps", 12},
      {StepRead, R"({"type": "Delay", "delay_ms": -5})", "/delay_ms", -5},
      {OutputRead, R"({"activation_key": 4294967295})", "/activation_key", 4294967295u},
  };
  platform::fake::Reset();
  for (const Case& c : kCases) {
    const Json written = c.read(Json::parse(c.input));
    EXPECT_EQ(written.at(Json::json_pointer(c.pointer)), c.expect) << c.input << " " << c.pointer;
  }
}

TEST(RangeRepairs, EachKeyThatNeededItIsNotedOnceAndOnlyWhileCollecting) {
  platform::fake::Reset();
  const Json profile = Json::parse(R"({
    "name": "p", "max_total_cps": -5,
    "cfg": {"toggle_hotkey": -1, "ui_fps": 5, "theme": 3,
            "outputs": [{"cps": -5, "activation_key": -1, "jitter_percent": 7},
                        {"cps": 0, "region_guard": {"w": -4}},
                        {"cps": 20}]}
  })");
  (void)Profile::FromJson(profile);  // nothing collects: nothing is kept
  std::vector<std::string> keys;
  {
    const RangeRepairs::Collect outer;
    {
      const RangeRepairs::Collect inner;
      (void)Profile::FromJson(profile);
      keys = inner.Keys();
    }
    EXPECT_TRUE(outer.Keys().empty()) << "the inner collection took the notes";
  }
  // max_total_cps has no bounds to read within; the fields in range are not named.
  EXPECT_EQ(keys, (std::vector<std::string>{"toggle_hotkey", "ui_fps", "cps", "activation_key", "w"}));

  // A sequence's steps and lists are named by their keys too.
  const RangeRepairs::Collect steps;
  (void)Sequence::FromJson(Json::parse(R"({"repeat_count": 0, "base_delays": [5e9],
      "actions": [{"type": "Delay", "delay_ms": 1e308}, {"type": "Delay", "delay_ms": -3e9},
                  {"type": "MultiKeyCombo", "combo_vks": [-1]}, {"type": "ClickAtColor", "cac_r": 256}]})"));
  EXPECT_EQ(steps.Keys(), (std::vector<std::string>{"repeat_count", "delay_ms", "combo_vks", "cac_r", "base_delays"}));
}

}  // namespace
