/*
 * Pins how a whole sequence record is read and written, apart from the details of its steps.
 * Reading brings numbers into range, drops steps it cannot read and counts them, and throws when a
 * top-level key has the wrong kind. Writing does none of this and puts out the fields as they
 * stand. The tests use small inline JSON texts and mostly check the written record, or the fields
 * where the written form does not show the rule.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/sequence_store.h"

using nlohmann::json;

namespace {

Sequence Read(const char* text) { return Sequence::FromJson(json::parse(text)); }

std::string ReadError(const json& j) {
  try {
    // Only the error is of interest, so the record is discarded.
    Sequence::FromJson(j);
  } catch (const json::exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace

TEST(Sequence, AnEmptyObjectGivesTheDefaults) {
  const Sequence s = Read("{}");
  EXPECT_EQ(s.id, "");
  EXPECT_EQ(s.name, "New Sequence");
  EXPECT_EQ(s.group, "");
  EXPECT_EQ(s.trigger_key_name, "None");
  EXPECT_EQ(s.repeat_count, 1u);
  EXPECT_TRUE(s.enabled);
  EXPECT_TRUE(s.actions.empty());
  EXPECT_TRUE(s.base_delays.empty());
  EXPECT_EQ(s.skipped_steps, 0);
  // And it writes back what a default record writes.
  EXPECT_EQ(s.ToJson(), Sequence{}.ToJson());
}

// Only the named key of each row is compared. Fractions are cut and then held to the range, so
// loop_mode 2.9 gives 2 and 300 gives 255. An origin has no lower limit at zero: base_res_y stays
// -5.
TEST(Sequence, ReaderLimits) {
  struct Case {
    const char* input;
    const char* key;
    json expect;
  };
  const Case kCases[] = {
      {R"({"repeat_count":0})", "repeat_count", 1},
      {R"({"repeat_count":-3})", "repeat_count", 1},
      {R"({"loop_mode":300})", "loop_mode", 255},
      {R"({"loop_mode":2.9})", "loop_mode", 2},
      {R"({"loop_mode":-1})", "loop_mode", 0},
      {R"({"activation_mode":2})", "activation_mode", 2},
      {R"({"trigger_key":true})", "trigger_key", 1},
      {R"({"schedule_hour":25})", "schedule_hour", 23},
      {R"({"schedule_hour":-1})", "schedule_hour", 0},
      {R"({"schedule_minute":75})", "schedule_minute", 59},
      {R"({"max_runtime_sec":-10})", "max_runtime_sec", 0},
      {R"({"base_res_monitors":-2})", "base_res_monitors", 0},
      {R"({"base_res_x":-1920,"base_res_y":-5})", "base_res_y", -5},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Read(c.input).ToJson()[c.key], c.expect) << c.input;
  }
}

// The size survives only when base_scheme is at least 2 and base_res_x is present, where 0 counts
// as present. Otherwise both width and height are read as 0. A negative width is raised to 0 by
// itself and leaves the height at 1080.
TEST(Sequence, BaseResolutionKeptOnlyForTheCurrentSchemeWithAnOrigin) {
  struct Case {
    const char* input;
    int32_t width, height;
  };
  const Case kCases[] = {
      {R"({"base_scheme":2,"base_res_x":0,"base_res_width":1920,"base_res_height":1080})", 1920, 1080},
      {R"({"base_scheme":3,"base_res_x":5,"base_res_width":800,"base_res_height":600})", 800, 600},
      {R"({"base_scheme":1,"base_res_x":0,"base_res_width":1920,"base_res_height":1080})", 0, 0},
      {R"({"base_scheme":-4,"base_res_x":0,"base_res_width":1920,"base_res_height":1080})", 0, 0},
      {R"({"base_scheme":2,"base_res_width":1920,"base_res_height":1080})", 0, 0},
      {R"({"base_scheme":2,"base_res_x":0,"base_res_width":-5,"base_res_height":1080})", 0, 1080},
  };
  for (const auto& c : kCases) {
    const Sequence s = Read(c.input);
    EXPECT_EQ(s.base_res_width, c.width) << c.input;
    EXPECT_EQ(s.base_res_height, c.height) << c.input;
  }
}

// One bad step does not cost the whole sequence: the unknown type name and the bare 7 are both
// left out and counted. An "actions" value that is not an array gives no steps and counts nothing.
TEST(Sequence, UnreadableStepsAreDroppedAndCounted) {
  const Sequence s = Read(R"({"actions":[{"type":"KeyPress","vk":65},{"type":"NoSuchStep"},7]})");
  ASSERT_EQ(s.actions.size(), 1u);
  EXPECT_EQ(s.actions[0].type, SeqActionType::KeyPress);
  EXPECT_EQ(s.actions[0].vk, 65u);
  EXPECT_EQ(s.skipped_steps, 2);

  const Sequence not_array = Read(R"({"actions":{}})");
  EXPECT_TRUE(not_array.actions.empty());
  EXPECT_EQ(not_array.skipped_steps, 0);

  // A copy keeps the count; a record read back from its own output has none.
  const Sequence copy = s;
  EXPECT_EQ(copy.skipped_steps, 2);
  // Dropped steps are not written, so after a save nothing in the text tells that they were there.
  EXPECT_EQ(Sequence::FromJson(s.ToJson()).skipped_steps, 0);
}

// The list is kept only if it has one entry for each kept step; any other length empties it. [1,
// 2, 3] fits the three steps of the text but not the two that remain, so it goes. Inside a list of
// the right length, an entry that is not a number becomes 0, and true counts as such here, unlike
// in trigger_key.
TEST(Sequence, BaseDelaysFollowTheKeptSteps) {
  struct Case {
    const char* base_delays;
    std::vector<int32_t> expect;
  };
  const Case kCases[] = {
      {R"([100, "x"])", {100, 0}}, {R"([1.9, true])", {1, 0}}, {R"([100])", {}}, {R"([1, 2, 3])", {}}, {R"([])", {}},
      {R"({"a": 1})", {}},         {R"("100,200")", {}},
  };
  for (const auto& c : kCases) {
    // Two steps kept, one dropped: the list must match the kept steps.
    const std::string text = std::string(R"({"actions":[{"type":"LoopEnd"},{"type":"Nope"},{"type":"LoopEnd"}],)") +
                             R"("base_delays":)" + c.base_delays + "}";
    const Sequence s = Read(text.c_str());
    // Without exactly two kept steps the expected lists below would mean nothing.
    ASSERT_EQ(s.actions.size(), 2u);
    EXPECT_EQ(s.base_delays, c.expect) << c.base_delays;
  }
}

// Stricter than "actions" and "base_delays", where a value of the wrong kind is read as an empty
// list.
TEST(Sequence, TopLevelKeysOfTheWrongKindFailTheRead) {
  struct Case {
    json input;
    const char* error;
  };
  const Case kCases[] = {
      {json::parse(R"({"repeat_count":"3"})"), "type must be number, but is string"},
      {json::parse(R"({"id":5})"), "type must be string, but is number"},
      {json::parse(R"({"enabled":1})"), "type must be boolean, but is number"},
      {json::parse(R"({"name":null})"), "type must be string, but is null"},
      {json::parse(R"({"schedule_hour":[1]})"), "type must be number, but is array"},
      {json::array(), "cannot use value() with array"},
      {json("s1"), "cannot use value() with string"},
      {json(3), "cannot use value() with number"},
  };
  for (const auto& c : kCases) {
    EXPECT_NE(ReadError(c.input).find(c.error), std::string::npos) << c.input.dump() << ": " << ReadError(c.input);
  }
}

TEST(Sequence, DefaultRecordWritesItsTwentySixKeys) {
  const json written = Sequence{}.ToJson();
  EXPECT_EQ(written.size(), 26u);
  EXPECT_EQ(written["actions"], json::array());
  EXPECT_EQ(written["base_delays"], json::array());
  EXPECT_EQ(written["name"], "New Sequence");
  EXPECT_EQ(written["trigger_key_name"], "None");
  EXPECT_EQ(written["repeat_count"], 1);
  EXPECT_EQ(written["enabled"], true);
  // The count describes one read and is no part of the stored record.
  EXPECT_FALSE(written.contains("skipped_steps"));
  const std::string text = written.dump();
  // Keys are written in sorted order, so the first and last of them show a change of order or a
  // new key at either end.
  EXPECT_EQ(text.rfind("{\"actions\":[],", 0), 0u) << text;
  EXPECT_TRUE(text.ends_with(",\"warn_destructive\":false}")) << text;
}

// The limits belong to the reader alone. Reading this output again would give repeat_count 1 and
// schedule_hour 23, and would empty the delays, since three entries do not match zero steps.
TEST(Sequence, WritingAppliesNoLimits) {
  Sequence s;
  s.repeat_count = 0;
  s.schedule_hour = 99;
  s.base_res_width = -1;
  s.base_delays = {1, 2, 3};  // no steps: the mismatch is written as it is
  const json written = s.ToJson();
  EXPECT_EQ(written["repeat_count"], 0);
  EXPECT_EQ(written["schedule_hour"], 99);
  EXPECT_EQ(written["base_res_width"], -1);
  EXPECT_EQ(written["base_delays"], json::array({1, 2, 3}));
}
