/*
 * Checks the typed reads from JSON objects, the parse functions with their nesting limit, and the
 * form in which floats and keys are written. A read can end in three ways that callers must tell
 * apart: a missing key gives the caller's default, a whole number out of range gives the nearest
 * end of the field's range and is noted by RangeRepairs, and a value of the wrong kind throws.
 * Floating fields follow a rule of their own, since a number too large for a float has no useful
 * nearest value.
 */
#include "model/json_read.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "model/range_repairs.h"

using JsonRead::Json;

namespace {

// The error text that a read raised, or "" when it did not throw.
template <class F>
std::string ErrorOf(F&& read) {
  try {
    read();
  } catch (const Json::exception& e) {
    // Catching the library's base class covers its parse, type and range errors alike. Any other
    // exception passes through and fails the test.
    return e.what();
  }
  return "";
}

}  // namespace

TEST(JsonRead, MissingKeyKeepsTheDefault) {
  const Json obj = Json::parse(R"({"other": 1})");
  EXPECT_EQ(JsonRead::Get<int32_t>(obj, "n", 42), 42);
  EXPECT_EQ(JsonRead::Get<bool>(obj, "b", true), true);
  // A string literal as the default needs no template argument.
  EXPECT_EQ(JsonRead::Get(obj, "s", "dflt"), "dflt");
  EXPECT_FLOAT_EQ(JsonRead::Get<float>(obj, "f", 0.5f), 0.5f);
}

// A whole number past its field's range becomes the end of the range on its own side: -1 read as
// 4294967295 made a negative rate the fastest and a Delay of 1e308 ms a negative one.
TEST(JsonRead, NumbersAreTruncatedAndHeldToTheirFieldsRange) {
  // Several inputs are chosen so that a plain cast would give a believable wrong answer:
  // 4294967301 is 2^32 + 5 and would wrap to 5, and -4294967297 would wrap to -1.
  const Json obj = Json::parse(R"({
    "neg": -1, "frac": 2.9, "negfrac": -2.9, "big": 4294967301, "t": true, "f": false,
    "huge": 1e300, "tiny": -1e300, "u64max": 18446744073709551615, "i64min": -9223372036854775808,
    "bigneg": -4294967297, "i32max": 2147483647, "i32min": -2147483648, "u32max": 4294967295,
    "u64frac": 18446744073709549568.0, "past_u64": 18446744073709551616.0, "halfneg": -0.5
  })");
  // The collector has to exist before the first read, so that it can gather the keys of the values
  // that were moved into range.
  const RangeRepairs::Collect repairs;
  EXPECT_EQ(JsonRead::Get<uint32_t>(obj, "neg", 7), 0u);
  EXPECT_EQ(JsonRead::Get<uint8_t>(obj, "neg", 7), 0);
  EXPECT_EQ(JsonRead::Get<int32_t>(obj, "frac", 0), 2);
  EXPECT_EQ(JsonRead::Get<int32_t>(obj, "negfrac", 0), -2);
  // The same -2.9 is in range for a signed field, where it gives -2, but below the range of an
  // unsigned one, where it gives 0 and is noted.
  EXPECT_EQ(JsonRead::Get<uint32_t>(obj, "negfrac", 7), 0u);
  // The fraction is dropped before the range is tested, so -0.5 counts as 0. That is in range, and
  // "halfneg" is therefore absent from the noted keys below.
  EXPECT_EQ(JsonRead::Get<uint32_t>(obj, "halfneg", 7), 0u);
  EXPECT_EQ(JsonRead::Get<int32_t>(obj, "big", 0), INT32_MAX);
  EXPECT_EQ(JsonRead::Get<int32_t>(obj, "t", 7), 1);
  EXPECT_EQ(JsonRead::Get<int32_t>(obj, "f", 7), 0);
  EXPECT_DOUBLE_EQ(JsonRead::Get<double>(obj, "t", 7), 1.0);
  EXPECT_EQ(JsonRead::Get<int32_t>(obj, "huge", 0), INT32_MAX);
  EXPECT_EQ(JsonRead::Get<uint32_t>(obj, "huge", 0), UINT32_MAX);
  EXPECT_EQ(JsonRead::Get<int64_t>(obj, "huge", 0), INT64_MAX);
  EXPECT_EQ(JsonRead::Get<uint64_t>(obj, "huge", 0), UINT64_MAX);
  EXPECT_EQ(JsonRead::Get<int64_t>(obj, "tiny", 0), INT64_MIN);
  EXPECT_EQ(JsonRead::Get<int32_t>(obj, "tiny", 0), INT32_MIN);
  EXPECT_EQ(JsonRead::Get<uint32_t>(obj, "tiny", 7), 0u);
  EXPECT_EQ(JsonRead::Get<uint64_t>(obj, "u64max", 0), UINT64_MAX);
  // The largest unsigned value has the same bits as -1 in a signed field, so the range test has to
  // respect the sign of both types.
  EXPECT_EQ(JsonRead::Get<int64_t>(obj, "u64max", 0), INT64_MAX);
  EXPECT_EQ(JsonRead::Get<int64_t>(obj, "i64min", 0), INT64_MIN);
  EXPECT_EQ(JsonRead::Get<uint64_t>(obj, "i64min", 7), 0u);
  EXPECT_EQ(JsonRead::Get<int32_t>(obj, "bigneg", 0), INT32_MIN);
  // This is 2^64 - 2048, the largest double below 2^64, and it must convert exactly. The next case
  // is 2^64 itself, the first value that no longer fits.
  EXPECT_EQ(JsonRead::Get<uint64_t>(obj, "u64frac", 0), 18446744073709549568u);
  EXPECT_EQ(JsonRead::Get<uint64_t>(obj, "past_u64", 0), UINT64_MAX);
  // The ends themselves are in range, and nothing in range is noted.
  EXPECT_EQ(JsonRead::Get<int32_t>(obj, "i32max", 0), INT32_MAX);
  EXPECT_EQ(JsonRead::Get<int32_t>(obj, "i32min", 0), INT32_MIN);
  EXPECT_EQ(JsonRead::Get<uint32_t>(obj, "u32max", 0), UINT32_MAX);
  // A key is listed once, in the order of its first repair, although "neg" and "huge" were read
  // several times.
  EXPECT_EQ(repairs.Keys(), (std::vector<std::string>{"neg", "negfrac", "big", "huge", "tiny", "u64max", "i64min",
                                                      "bigneg", "past_u64"}));
}

TEST(JsonRead, FloatingFieldsRefuseNumbersTheyCannotHold) {
  // Written back, an infinity would become null and fail the whole file at the next start; read,
  // such a number fails its own field only, which keeps its value.
  // (The parser itself refuses numbers beyond a double's range, such as 1e400.)
  const Json obj = Json::parse(R"({"f39": 1e39, "fneg": -1e39, "fmax": 3.4e38, "d308": 1e308})");
  // The largest float is about 3.4e38, so 1e39 would turn into infinity. Get falls back to the
  // default passed in.
  EXPECT_FLOAT_EQ(JsonRead::Get<float>(obj, "f39", 0.5f), 0.5f);
  EXPECT_FLOAT_EQ(JsonRead::Get<float>(obj, "fneg", 0.5f), 0.5f);
  EXPECT_FLOAT_EQ(JsonRead::GetNumberOnly<float>(obj, "d308", 2.0f), 2.0f);
  float field = 1.25f;
  // Read has no separate default; the field's present value plays that part and stays 1.25.
  JsonRead::Read(obj, "f39", field);
  EXPECT_FLOAT_EQ(field, 1.25f);
  // Convert has neither a default nor a field to keep, so it can only report the failure by
  // throwing.
  EXPECT_THROW(JsonRead::Convert<float>(obj["f39"]), Json::out_of_range);
  EXPECT_FLOAT_EQ(JsonRead::Get<float>(obj, "fmax", 0), 3.4e38f);
  // A double can hold both numbers, so the refusal depends on the type asked for and not on the
  // text.
  EXPECT_DOUBLE_EQ(JsonRead::Get<double>(obj, "d308", 0), 1e308);
  EXPECT_DOUBLE_EQ(JsonRead::Get<double>(obj, "f39", 0), 1e39);
}

TEST(JsonRead, ParseRefusesNestingBeyondTheLimit) {
  // A depth of 3 gives "[[[]]]", which is valid JSON, so the depth alone can make it fail.
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_NO_THROW(JsonRead::Parse(nested(JsonRead::kMaxDepth)));
  EXPECT_THROW(JsonRead::Parse(nested(JsonRead::kMaxDepth + 1)), Json::parse_error);
  // Far too deep to copy or write: refused before anything is built.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_THROW(JsonRead::Parse(deep), Json::parse_error);
  EXPECT_THROW(JsonRead::ParseFirst(deep), Json::parse_error);
  // This form reports trouble through a discarded value instead of an exception, and it does so
  // for excess depth as well as for broken text.
  EXPECT_TRUE(JsonRead::ParseOrDiscarded(deep).is_discarded());
  EXPECT_TRUE(JsonRead::ParseOrDiscarded("{").is_discarded());
  // Objects count like arrays; the first value ends the read of ParseFirst.
  std::string objects;
  // The loop runs to kMaxDepth inclusive and so opens one object too many. The closing braces
  // below match that number, which keeps the text valid apart from its depth.
  for (int i = 0; i <= JsonRead::kMaxDepth; ++i) objects += R"({"a":)";
  objects += "1" + std::string(JsonRead::kMaxDepth + 1, '}');
  EXPECT_THROW(JsonRead::Parse(objects), Json::parse_error);
  // ParseFirst ignores whatever follows the first value, even an unclosed brace, while Parse
  // demands that the text ends there.
  EXPECT_EQ(JsonRead::ParseFirst("[1,2] trailing {"), Json::parse("[1,2]"));
  EXPECT_THROW(JsonRead::Parse("[1,2] trailing"), Json::parse_error);
}

TEST(JsonRead, SixtyFourBitIntegersStayExact) {
  const Json obj = Json::parse(R"({"a": 9007199254740993, "b": -9007199254740993})");
  // This number is 2^53 + 1, which a double would round to 9007199254740992, so a whole number
  // must not pass through a double on its way to the field.
  EXPECT_EQ(JsonRead::Get<int64_t>(obj, "a", 0), 9007199254740993LL);
  EXPECT_EQ(JsonRead::Get<int64_t>(obj, "b", 0), -9007199254740993LL);
}

TEST(JsonRead, WrongKindsFailWithTheLibrarysOwnText) {
  const Json obj = Json::parse(R"({"s": "5", "n": 5, "b": true, "z": null, "a": [1]})");
  struct Case {
    std::string error;
    std::string expect;
  };
  // The reads run while the table is built. A key that is present with null is a wrong kind, not a
  // missing key. A boolean is accepted by a numeric Get but refused by GetNumberOnly.
  const Case kCases[] = {
      {ErrorOf([&] { JsonRead::Get<int32_t>(obj, "s", 0); }), "type must be number, but is string"},
      {ErrorOf([&] { JsonRead::Get<float>(obj, "s", 0); }), "type must be number, but is string"},
      {ErrorOf([&] { JsonRead::Get<int32_t>(obj, "z", 0); }), "type must be number, but is null"},
      {ErrorOf([&] { JsonRead::Get<uint8_t>(obj, "a", 0); }), "type must be number, but is array"},
      {ErrorOf([&] { JsonRead::Get<bool>(obj, "n", false); }), "type must be boolean, but is number"},
      {ErrorOf([&] { JsonRead::Get<std::string>(obj, "n", ""); }), "type must be string, but is number"},
      {ErrorOf([&] { JsonRead::Get<std::string>(obj, "b", ""); }), "type must be string, but is boolean"},
      {ErrorOf([&] { JsonRead::GetNumberOnly<int64_t>(obj, "b", 0); }), "type must be number, but is boolean"},
      {ErrorOf([&] { JsonRead::GetNumberOnly<int64_t>(obj, "s", 0); }), "type must be number, but is string"},
      {ErrorOf([&] { JsonRead::Get<int32_t>(Json("text"), "n", 0); }), "cannot use value() with string"},
      {ErrorOf([&] { JsonRead::Get<int32_t>(Json::array(), "n", 0); }), "cannot use value() with array"},
      {ErrorOf([&] { JsonRead::Get<int32_t>(Json(), "n", 0); }), "cannot use value() with null"},
  };
  for (const Case& c : kCases) {
    // Only part of the message is compared, because the library puts its own error number in
    // front. A read that did not throw gives an empty text and fails here too.
    EXPECT_NE(c.error.find(c.expect), std::string::npos) << c.error << " / " << c.expect;
  }
  EXPECT_EQ(JsonRead::GetNumberOnly<int64_t>(obj, "n", 0), 5);
}

TEST(JsonRead, WrittenObjectsListKeysAscendingAndWidenFloats) {
  Json out = Json::object();
  out["zeta"] = 1;
  out["alpha"] = JsonRead::Widen(0.3f);
  out["mid"] = JsonRead::Widen(-1.0f);
  out["Upper"] = true;
  // Keys are ordered by byte value, so the capital U comes before the small a. A widened float
  // shows its exact double digits, and -1.0 keeps its decimal point.
  EXPECT_EQ(out.dump(), R"({"Upper":true,"alpha":0.30000001192092896,"mid":-1.0,"zeta":1})");
}
