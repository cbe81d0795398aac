/*
 * Pins how one sequence step is read from JSON, written back and looked up by key. The type names
 * come first, in both directions, then the order in which "type" and "type_num" choose a type,
 * then the rules for values: a sparse object is read and written, and the result must equal a
 * default step with the expected keys laid over it. Wrong kinds must throw, with the error text
 * matched in part. The last tests walk the field list itself, so that the tables which name fields
 * by key cannot drift away from it.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "model/seq_action_fields.h"
#include "model/seq_action_types.h"
#include "model/sequence_store.h"
#include "sequence_fixtures.h"

using nlohmann::json;
using sequence_fixtures::DefaultStep;
using sequence_fixtures::FullStep;

namespace {

// The error text that reading the step raised, or "" when it read.
std::string ReadError(const json& j, bool* recognised = nullptr) {
  // The step is thrown away, since only the error matters here. The flag, when given, keeps
  // whatever FromJson stored in it before throwing.
  try {
    SeqAction::FromJson(j, recognised);
  } catch (const json::exception& e) {
    // Returned as a string of its own, because the exception and its text end with the handler.
    return e.what();
  }
  return "";
}

}  // namespace

TEST(SeqActionType, EveryNameMapsToItsCodeAndBack) {
  // The index is the type code, which is also the number written as "type_num", so an entry's
  // place matters as much as its spelling. A list longer than the count does not compile; a
  // shorter one would leave null pointers at its end.
  const char* const kNames[kSeqActionTypeCount] = {
      "Delay",
      "MouseMove",
      "MouseLeftClick",
      "MouseRightClick",
      "MouseMiddleClick",
      "MouseLeftDown",
      "MouseLeftUp",
      "MouseRightDown",
      "MouseRightUp",
      "MouseScroll",
      "KeyPress",
      "KeyDown",
      "KeyUp",
      "TypeText",
      "ColorDetect",
      "ImageDetect",
      "TextDetect",
      "MouseDoubleClick",
      "Webhook",
      "RunSequence",
      "IfSkip",
      "ScrollToColor",
      "MultiKeyCombo",
      "PixelChange",
      "LoopBegin",
      "LoopEnd",
      "FocusProcess",
      "KillProcess",
      "RandomDelay",
      "WaitForWindow",
      "WaitForProcessExit",
      "MouseJitter",
      "SaveMousePos",
      "RestoreMousePos",
      "ClickAtColor",
      "SetClipboard",
      "PasteClipboard",
      "WaitForColor",
      "WaitForImage",
      "FindAndClick",
      "LoopBreak",
      "LoopContinue",
      "StopSequence",
      "SetVar",
      "IncrVar",
      "IfVar",
      "RandomVar",
      "SoundBeep",
      "LaunchProgram",
      "WindowAction",
      "ShowTooltip",
      "ProcessWindowAction",
  };
  for (int code = 0; code < kSeqActionTypeCount; ++code) {
    // Delay is code 0, so a lookup that reports success without storing a type could pass only for
    // the first name.
    SeqActionType type = SeqActionType::Delay;
    EXPECT_TRUE(SeqActionTypeFromName(kNames[code], type)) << kNames[code];
    EXPECT_EQ(static_cast<int>(type), code) << kNames[code];
    EXPECT_STREQ(SeqActionTypeName(static_cast<SeqActionType>(code)), kNames[code]);
  }
  // The loop would still pass if a type were inserted in the middle of both the enum and this
  // list. The literal 51 would not: it fails as soon as the later codes shift, and with them the
  // meaning of stored numbers.
  EXPECT_EQ(static_cast<int>(SeqActionType::ProcessWindowAction), 51);
  // Codes outside the table are written under the first name.
  EXPECT_STREQ(SeqActionTypeName(static_cast<SeqActionType>(52)), "Delay");
  EXPECT_STREQ(SeqActionTypeName(static_cast<SeqActionType>(255)), "Delay");
}

TEST(SeqActionType, NamesMatchByteForByteAndAMissLeavesTheOutput) {
  for (const char* name : {"keypress", "KEYPRESS", " KeyPress", "KeyPress ", "", "Key Press", "Wait"}) {
    // SoundBeep is neither the first type nor close to a name tried here, so a miss that reset the
    // output to Delay would show.
    SeqActionType type = SeqActionType::SoundBeep;
    EXPECT_FALSE(SeqActionTypeFromName(name, type)) << name;
    EXPECT_EQ(type, SeqActionType::SoundBeep) << name;
  }
}

TEST(SeqActionType, NamesCanBeLookedUpFromSeveralThreadsAtFirstUse) {
  std::vector<std::thread> threads;
  // Sized before a thread starts, so no element moves while the threads write. Each thread adds to
  // its own element only, which is why no lock is needed.
  std::vector<int> found(4, 0);
  for (size_t t = 0; t < found.size(); ++t) {
    // The index is captured by value because the loop variable changes while the thread may still
    // be running.
    threads.emplace_back([&found, t] {
      SeqActionType type = SeqActionType::Delay;
      for (int i = 0; i < 100; ++i) found[t] += SeqActionTypeFromName("LoopEnd", type) ? 1 : 0;
    });
  }
  // The counts may be read only after every join, which orders the threads' writes before the
  // reads below.
  for (auto& thread : threads) thread.join();
  for (const int count : found) EXPECT_EQ(count, 100);
}

// A "type" string that is in the table wins outright. Failing that, a "type_num" that is a number
// decides alone, good or bad, and only when it is absent or not a number does a numeric "type"
// count. So "KeyUp" with type_num 3 stays KeyUp, while "Wait" with type_num 22 becomes
// MultiKeyCombo.
TEST(SeqAction, TypeResolutionOrder) {
  struct Case {
    const char* text;
    SeqActionType type;
    // Delay is both a real type and the fallback, so only this flag tells them apart: type_num
    // -0.5 is cut to code 0 and recognised, while an empty object gives the same type
    // unrecognised.
    bool recognised;
  };
  const Case kCases[] = {
      {R"({"type":"KeyPress","vk":65})", SeqActionType::KeyPress, true},
      {R"({"type":"keypress"})", SeqActionType::Delay, false},
      {R"({"type":"Wait","type_num":22})", SeqActionType::MultiKeyCombo, true},
      {R"({"type":"KeyUp","type_num":3})", SeqActionType::KeyUp, true},
      // An out-of-range "type_num" ends the search even when "type" holds a good number.
      {R"({"type_num":52,"type":5})", SeqActionType::Delay, false},
      {R"({"type_num":-1})", SeqActionType::Delay, false},
      // The code is taken as a 32-bit number first, so 2^32 + 1 is past every type.
      {R"({"type_num":4294967297})", SeqActionType::Delay, false},
      {R"({"type_num":51.9})", SeqActionType::ProcessWindowAction, true},
      {R"({"type_num":-0.5,"type":9})", SeqActionType::Delay, true},
      {R"({"type":7})", SeqActionType::MouseRightDown, true},
      {R"({"type":7.5})", SeqActionType::MouseRightDown, true},
      {R"({"type":-7})", SeqActionType::Delay, false},
      {R"({"type_num":"3","type":3})", SeqActionType::MouseRightClick, true},
      {R"({"type_num":"3"})", SeqActionType::Delay, false},
      {R"({"type_num":true})", SeqActionType::Delay, false},
      {R"({"type_num":true,"type":12})", SeqActionType::KeyUp, true},
      {R"({"type":true})", SeqActionType::Delay, false},
      {R"({"type":null,"type_num":null})", SeqActionType::Delay, false},
      {R"({})", SeqActionType::Delay, false},
  };
  for (const auto& c : kCases) {
    // Starts as the opposite of what is expected, so a read that never stores the flag fails in
    // either case.
    bool recognised = !c.recognised;
    const SeqAction step = SeqAction::FromJson(json::parse(c.text), &recognised);
    EXPECT_EQ(step.type, c.type) << c.text;
    EXPECT_EQ(recognised, c.recognised) << c.text;
  }
}

// The inputs name no type, which leaves the step a Delay but does not stop its other keys from
// being read. The whole written step is compared, so a rule that also disturbed a neighbouring key
// would fail too.
TEST(SeqAction, ReaderRulesBringValuesIntoRange) {
  struct Case {
    const char* input;
    const char* written;  // the keys that differ from a default step
  };
  // Out-of-range numbers move to the nearest end and are not replaced by the default:
  // mouse_pos_slot 7 becomes 1 and -2 becomes 0, and wait_timeout_ms 50 becomes 100.
  const Case kCases[] = {
      {R"({"scroll_amount":0})", R"({"scroll_amount":1})"},
      {R"({"scroll_amount":65})", R"({"scroll_amount":64})"},
      {R"({"detect_scan_w":5000,"detect_scan_h":-1})", R"({"detect_scan_w":4096,"detect_scan_h":1})"},
      {R"({"detect_poll_ms":5})", R"({"detect_poll_ms":10})"},
      {R"({"detect_poll_ms":1001})", R"({"detect_poll_ms":1000})"},
      {R"({"detect_hits_required":0})", R"({"detect_hits_required":1})"},
      {R"({"detect_hits_required":25})", R"({"detect_hits_required":20})"},
      {R"({"beep_freq":20,"beep_dur_ms":-4})", R"({"beep_freq":37,"beep_dur_ms":1})"},
      {R"({"beep_freq":40000})", R"({"beep_freq":32767})"},
      {R"({"loop_count":-3})", R"({"loop_count":0})"},
      {R"({"proc_win_pre_delay":-1})", R"({"proc_win_pre_delay":0})"},
      {R"({"wait_timeout_ms":50})", R"({"wait_timeout_ms":100})"},
      {R"({"mouse_pos_slot":7})", R"({"mouse_pos_slot":1})"},
      {R"({"mouse_pos_slot":-2})", R"({"mouse_pos_slot":0})"},
      {R"({"find_click_type":2,"find_click_btn":3})", R"({"find_click_type":1,"find_click_btn":2})"},
      // Both colours are held to 0..255.
      {R"({"detect_r":300,"detect_g":-1,"detect_b":255.9})", R"({"detect_r":255,"detect_g":0,"detect_b":255})"},
      {R"({"cac_r":300,"cac_g":-5,"cac_b":true})", R"({"cac_r":255,"cac_g":0,"cac_b":1})"},
      {R"({"img_w":0,"img_h":1025,"img_action":6})", R"({"img_w":1,"img_h":1024,"img_action":5})"},
      {R"({"px_threshold":0,"px_pct":101,"px_timeout_ms":99})",
       R"({"px_threshold":1,"px_pct":100,"px_timeout_ms":100})"},
      {R"({"tooltip_dur_ms":0,"win_w":0,"win_h":-1})", R"({"tooltip_dur_ms":100,"win_w":1,"win_h":1})"},
      // Values the rules let through stay as they are.
      {R"({"delay_ms":-50,"detect_tolerance":999,"ocr_w":-1})",
       R"({"delay_ms":-50,"detect_tolerance":999,"ocr_w":-1})"},
      // Integers: fractions cut toward zero, negatives are 0 in the unsigned fields, booleans count.
      {R"({"x":-2.9,"vk":-1,"proc_pid":-1,"play_seq_repeat_n":true})",
       R"({"x":-2,"vk":0,"proc_pid":0,"play_seq_repeat_n":1})"},
      // The older cursor flag only sets the default of the position mode and is never written.
      {R"({"detect_follow_cursor":true})", R"({"detect_pos_mode":1})"},
      {R"({"detect_follow_cursor":true,"detect_pos_mode":2})", R"({"detect_pos_mode":2})"},
      {R"({"detect_follow_cursor":false,"detect_pos_mode":0})", R"({})"},
      // The combo lists are taken only when they are arrays.
      {R"({"combo_vks":"65,66","combo_vk_names":{"a":"A"}})", R"({})"},
      {R"({"combo_vks":[17,65],"combo_vk_names":["Ctrl","A"]})",
       R"({"combo_vks":[17,65],"combo_vk_names":["Ctrl","A"]})"},
      {R"({"combo_vks":[-1, 2.5]})", R"({"combo_vks":[0, 2]})"},
      // Unknown keys are ignored.
      {R"({"no_such_key":[1,2,3]})", R"({})"},
  };
  for (const auto& c : kCases) {
    const json written = SeqAction::FromJson(json::parse(c.input)).ToJson();
    EXPECT_EQ(written, FullStep(json::parse(c.written))) << c.input << "\n"
                                                         << json::diff(FullStep(json::parse(c.written)), written);
  }
}

// A missing key gives the default, but a key that is present with null is an error. "type" and
// "type_num" are the exception: the resolution test above reads them with wrong kinds and nulls
// without a throw.
TEST(SeqAction, KeysOfTheWrongKindFailTheWholeRead) {
  struct Case {
    json input;
    const char* error;
  };
  const Case kCases[] = {
      {json::parse(R"({"type":"Delay","delay_ms":"100"})"), "type must be number, but is string"},
      {json::parse(R"({"absolute_pos":1})"), "type must be boolean, but is number"},
      {json::parse(R"({"vk_name":65})"), "type must be string, but is number"},
      {json::parse(R"({"x":null})"), "type must be number, but is null"},
      {json::parse(R"({"smooth":null})"), "type must be boolean, but is null"},
      {json::parse(R"({"detect_follow_cursor":1})"), "type must be boolean, but is number"},
      {json::parse(R"({"combo_vks":[17,"A"]})"), "type must be number, but is string"},
      {json::parse(R"({"combo_vk_names":["A",65]})"), "type must be string, but is number"},
      // The variables take numbers only.
      {json::parse(R"({"var_value":true})"), "type must be number, but is boolean"},
      {json::parse(R"({"var_cmp":"5"})"), "type must be number, but is string"},
      {json::parse(R"({"var_max":false})"), "type must be number, but is boolean"},
      {json::array(), "cannot use value() with array"},
      {json(7), "cannot use value() with number"},
      {json("KeyPress"), "cannot use value() with string"},
      {json(), "cannot use value() with null"},
  };
  for (const auto& c : kCases) {
    // Searched for rather than compared, because the JSON library puts its own exception name and
    // number in front of this text.
    EXPECT_NE(ReadError(c.input).find(c.error), std::string::npos) << c.input.dump() << ": " << ReadError(c.input);
  }
}

// The type is resolved before the other keys are read, so the flag can be true although no step
// came back. A caller must not take it as proof that the read succeeded.
TEST(SeqAction, TheRecognisedFlagIsSetBeforeTheOtherKeysFail) {
  bool recognised = false;
  EXPECT_NE(ReadError(json::parse(R"({"type":"KeyPress","vk":"A"})"), &recognised), "");
  EXPECT_TRUE(recognised);

  // Starts true, so the false below must have been stored by the read before it threw.
  recognised = true;
  EXPECT_NE(ReadError(json::array({1, 2}), &recognised), "");
  EXPECT_FALSE(recognised);
}

TEST(SeqAction, SixtyFourBitVariablesStayExact) {
  // 9007199254740993 is 2^53 + 1, the first whole number a double cannot hold; a detour through
  // double would turn it into 9007199254740992. The minimum and maximum are the two ends of the
  // signed 64-bit range.
  const json in = json::parse(R"({"type":"SetVar","var_value":9007199254740993,"var_min":-9223372036854775808,)"
                              R"("var_max":9223372036854775807,"var_cmp":-9007199254740993})");
  const SeqAction step = SeqAction::FromJson(in);
  EXPECT_EQ(step.var_value, 9007199254740993LL);
  EXPECT_EQ(step.var_min, INT64_MIN);
  EXPECT_EQ(step.var_max, INT64_MAX);
  EXPECT_EQ(step.var_cmp, -9007199254740993LL);
  // The digits are looked for in the text as well, since the text is what a file holds, and a
  // correct reader does not prove that the writer is exact.
  const std::string text = step.ToJson().dump();
  for (const char* digits : {"\"var_value\":9007199254740993", "\"var_min\":-9223372036854775808",
                             "\"var_max\":9223372036854775807", "\"var_cmp\":-9007199254740993"}) {
    EXPECT_NE(text.find(digits), std::string::npos) << digits;
  }
  // A fraction is still cut toward zero.
  EXPECT_EQ(SeqAction::FromJson(json::parse(R"({"var_min":-5.9})")).var_min, -5);
}

TEST(SeqAction, DefaultStepWritesEveryKeyWithItsDefault) {
  const json written = SeqAction{}.ToJson();
  // The 119 fields of the list plus "type" and "type_num". A new field changes this number, the
  // count in the field list test and default_step.json together.
  EXPECT_EQ(written.size(), 121u);
  EXPECT_EQ(written, DefaultStep()) << json::diff(DefaultStep(), written);
  const std::string text = written.dump();
  // The library's default object sorts its keys, so "absolute_pos" comes first and "y" last. These
  // two checks pin the order in the text, which comparing JSON objects does not show. A search
  // from the end limited to position 0 is a test for a prefix.
  EXPECT_EQ(text.rfind("{\"absolute_pos\":true,", 0), 0u);
  EXPECT_TRUE(text.ends_with(",\"y\":0}")) << text;
  EXPECT_EQ(text.find("detect_follow_cursor"), std::string::npos);
}

// Name and number are written separately, so they can disagree. Reading this step back would give
// a plain Delay, because a known name wins over "type_num".
TEST(SeqAction, AnUnknownTypeCodeIsWrittenAsDelayWithItsCode) {
  SeqAction step;
  step.type = static_cast<SeqActionType>(60);
  const json written = step.ToJson();
  EXPECT_EQ(written["type"], "Delay");
  EXPECT_EQ(written["type_num"], 60);
}

// The page's step list finds each field's key by the field itself; every key of the list must
// lead back to its own field, and nothing else may pass for one.
TEST(SeqActionFields, EveryFieldIsFoundUnderItsOwnKey) {
  SeqAction step;
  size_t count = 0;
  // The list hands out references into this very step, so a field's address is enough to identify
  // it.
  SeqActionFields::ForEach(step, [&](const char* key, const auto& field) {
    ++count;
    const void* address = &field;
    // An entry may arrive as a wrapper with a value member. The wrapper's own address means
    // nothing to KeyOf, so the address is taken from the value inside.
    if constexpr (requires { field.value; }) address = &field.value;
    EXPECT_STREQ(SeqActionFields::KeyOf(step, address), key);
  });
  EXPECT_EQ(count, 119u);  // the written keys but "type" and "type_num"
  // The type is read and written apart from the list, so its address must give null and not the
  // key of some neighbour.
  EXPECT_EQ(SeqActionFields::KeyOf(step, &step.type), nullptr);
}

// The type table's state keys and the bounds are taken by key; a key that is no field of the list
// (or a reader bound on a field the reader cannot bound) would be dropped without a word.
TEST(SeqActionFields, TheTablesNameOnlyFieldsOfTheList) {
  std::map<std::string, bool> is_int32;  // every key of the list, and whether its field is 32-bit
  const SeqAction probe;
  SeqActionFields::ForEach(probe, [&](const char* key, const auto& field) {
    // The field arrives as a const reference, and without stripping that the comparison with
    // int32_t would be false for every field.
    is_int32[key] = std::is_same_v<std::remove_cvref_t<decltype(field)>, int32_t>;
  });
  std::set<std::string_view> bounded;
  for (const SeqActionFields::Limits& limits : SeqActionFields::kLimits) {
    // A second row for the same key makes insert report false.
    EXPECT_TRUE(bounded.insert(limits.key).second) << limits.key;
    const auto field = is_int32.find(std::string(limits.key));
    // Stops the test here, because the iterator is dereferenced below and must not be the end.
    ASSERT_NE(field, is_int32.end()) << limits.key;
    // A default range means no bound. A row whose reader range differs from it at either end must
    // therefore name a 32-bit field; other rows may name a field of any kind.
    const SeqActionFields::Range none;
    const bool reader_bound = limits.reader.min != none.min || limits.reader.max != none.max;
    EXPECT_TRUE(!reader_bound || field->second) << limits.key;
  }
  for (const SeqActionTypes::Row& row : SeqActionTypes::kRows) {
    // A new set for each row: types may share a state key, but one row must not list it twice.
    std::set<std::string_view> keys;
    SeqActionTypes::ForEachKey(row.state_keys, [&](std::string_view key) {
      EXPECT_TRUE(keys.insert(key).second) << row.name << " " << key;
      EXPECT_TRUE(is_int32.contains(std::string(key))) << row.name << " " << key;
    });
  }
}
