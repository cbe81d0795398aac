/*
 * Feeds JSON message texts into the page channel and checks which command family's handler gets
 * each one. The dispatch tests replace the handlers with recorders that append to one shared list,
 * so a command's route can be read back without running the command itself. Other tests install
 * handlers that throw, to see that an error stays inside the channel and what the log says about
 * it. The remaining tests need no handlers: they cover how a message field becomes text and how
 * that text becomes a number or a flag.
 */
#include "ui/command_dispatch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/diag_log.h"
#include "platform/fake/fake_platform.h"
#include "temp_dir.h"
#include "ui/command_frame.h"
#include "ui/webview2_bridge.h"

namespace {

struct Call {
  CommandFamily family;
  std::string action;
  std::string message;
};
// Record is a free function with no object to hold results, so they collect here. SetUp empties
// the list; a test that sends several messages clears it itself when it needs a count per message.
std::vector<Call> s_calls;

// A handler is not told its family, so each family gets its own instantiation with F fixed at
// compile time. The action and message are copied as text because both arguments are only borrowed
// for the call.
template <CommandFamily F>
void Record(std::string_view action, const nlohmann::json& message) {
  s_calls.push_back({F, std::string(action), message.dump()});
}

// The fold expression calls SetCommandHandler once per index, from 0 up to the count. This relies
// on the families being numbered from 0 without gaps.
template <size_t... I>
void InstallRecorders(std::index_sequence<I...>) {
  (SetCommandHandler(static_cast<CommandFamily>(I), &Record<static_cast<CommandFamily>(I)>), ...);
}

class CommandDispatchTest : public testing::Test {
 protected:
  void SetUp() override {
    // Saving must come before installing, otherwise TearDown would put the recorders back in place
    // of the real handlers.
    for (size_t f = 0; f < kCommandFamilyCount; ++f) saved_[f] = GetCommandHandler(static_cast<CommandFamily>(f));
    InstallRecorders(std::make_index_sequence<kCommandFamilyCount>{});
    s_calls.clear();
  }
  // Also undoes the null and throwing handlers that single tests set for kOutput.
  void TearDown() override {
    for (size_t f = 0; f < kCommandFamilyCount; ++f) SetCommandHandler(static_cast<CommandFamily>(f), saved_[f]);
  }
  CommandHandler saved_[kCommandFamilyCount]{};
};

TEST_F(CommandDispatchTest, EveryCommandReachesItsFamilyOnce) {
  std::set<std::string_view> seen;
  size_t page_start = 0;
  for (const CommandName& command : Commands()) {
    EXPECT_TRUE(seen.insert(command.name).second) << "listed twice: " << command.name;
    if (command.family == CommandFamily::kBackgroundPageStart) ++page_start;
    s_calls.clear();
    WebView2Bridge::HandleRawMessage("{\"action\":\"" + std::string(command.name) + "\",\"value\":\"1\"}");
    ASSERT_EQ(s_calls.size(), 1u) << command.name;
    EXPECT_EQ(s_calls[0].family, command.family) << command.name;
    EXPECT_EQ(s_calls[0].action, command.name);
    // The exact comparison works because the text sent is already compact and its keys are in
    // alphabetical order, which is how nlohmann's default object type writes them back.
    EXPECT_EQ(s_calls[0].message, "{\"action\":\"" + std::string(command.name) + "\",\"value\":\"1\"}");
  }
  // Both totals are fixed on purpose: adding or removing a command means changing them here. As a
  // repeated name fails above, the set's size is the number of distinct names.
  EXPECT_EQ(seen.size(), 201u);
  EXPECT_EQ(page_start, 13u);
  // A few families by sample, against the names their handlers expect.
  EXPECT_EQ(FamilyOf("start"), CommandFamily::kWindowApp);
  EXPECT_EQ(FamilyOf("setSafetyLimitEnabled"), CommandFamily::kProfileSettings);
  EXPECT_EQ(FamilyOf("seqUndoEdit"), CommandFamily::kUndoRedo);
  EXPECT_EQ(FamilyOf("getTriggers"), CommandFamily::kTrigger);
  EXPECT_EQ(FamilyOf("setTextGradient"), CommandFamily::kAppearance);
}

TEST_F(CommandDispatchTest, NearMissesAndBrokenTextsDoNothing) {
  for (const char* text : {R"({"action":"Start"})", R"({"action":""})", R"({"action":"start "})",
                           R"({"action":" start"})", R"({"Action":"start"})", R"({"action":null})",
                           R"({"action":"start" /* comment */})", R"(["start"])", R"("start")", "start", "",
                           R"({"action":"start")", "{\"action\":\"sta\\u0000rt\"}", R"({"action":["start"]})"}) {
    WebView2Bridge::HandleRawMessage(text);
    EXPECT_TRUE(s_calls.empty()) << text;
  }
  // A message after broken ones is handled as usual.
  WebView2Bridge::HandleRawMessage(R"({"action":"start"})");
  EXPECT_EQ(s_calls.size(), 1u);
}

TEST_F(CommandDispatchTest, AFamilyNotInstalledDoesNothingAndErrorsStayInTheChannel) {
  SetCommandHandler(CommandFamily::kOutput, nullptr);
  WebView2Bridge::HandleRawMessage(R"({"action":"addOutput"})");
  EXPECT_TRUE(s_calls.empty());

  SetCommandHandler(CommandFamily::kOutput,
                    [](std::string_view, const nlohmann::json&) { throw std::runtime_error("boom"); });
  EXPECT_NO_THROW(WebView2Bridge::OnWebMessage(R"({"action":"addOutput"})"));
  WebView2Bridge::OnWebMessage(R"({"action":"stop"})");
  // The one call is "stop"; the throwing handler had replaced the recorder for kOutput.
  EXPECT_EQ(s_calls.size(), 1u);
}

TEST_F(CommandDispatchTest, BrokenMessagesAndFailingCommandsLeaveOneLineWithoutTheirValues) {
  testing_support::TempDir dir;
  platform::fake::Reset();
  platform::fake::FolderPaths().runtime = dir / "runtime";
  std::filesystem::create_directories(dir / "runtime");
  DiagLog::Reset();

  // A number field the command cannot read, then a field of the wrong JSON type.
  SetCommandHandler(CommandFamily::kOutput, [](std::string_view, const nlohmann::json& m) {
    (void)std::stoi(m.at("value").get<std::string>());
  });
  // std::stoi throws on this text, which the log reports as a field that is not a number. Below,
  // get<int>() on a string raises nlohmann's type error 302, and only that number is logged.
  WebView2Bridge::OnWebMessage(R"({"action":"setOutputCPS","value":"secret-one"})");
  SetCommandHandler(CommandFamily::kOutput,
                    [](std::string_view, const nlohmann::json& m) { (void)m.at("value").get<int>(); });
  WebView2Bridge::OnWebMessage(R"({"action":"setOutputCPS","value":"secret-two"})");
  // The closing brace is left out, so parsing fails. The log gives just the length of the text, 40
  // bytes, and not its content.
  WebView2Bridge::OnWebMessage(R"({"action":"start","value":"secret-three")");
  // Messages that parse and commands that succeed leave nothing.
  WebView2Bridge::OnWebMessage(R"({"action":"stop"})");
  WebView2Bridge::OnWebMessage(R"({"action":"noSuchCommand","value":"secret-four"})");
  DiagLog::Reset();

  std::vector<std::string> lines;
  std::istringstream log(testing_support::ReadFile(dir / "runtime/Tavrin_diagnostic.log"));
  // Cuts the prefix before the level, up to and including the first "] ", so that the comparison
  // does not depend on it.
  for (std::string line; std::getline(log, line);) lines.push_back(line.substr(line.find("] [") + 2));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[ERROR] Page command \"setOutputCPS\" failed: a field that is not a number",
                       "[ERROR] Page command \"setOutputCPS\" failed: JSON error 302",
                       "[WARNING] Page message ignored: not JSON (40 bytes)",
                   }));
  EXPECT_EQ(s_calls.size(), 1u);  // the channel went on
  platform::fake::Reset();
}

// Strings come back without quotes, null and missing fields as empty text, and everything else as
// compact JSON with sorted keys. A message that is not an object gives empty text instead of
// throwing.
TEST(FieldText, EachKindOfValue) {
  const nlohmann::json message =
      nlohmann::json::parse(R"({"s":"30","n":30,"f":1.5,"t":true,"z":null,"o":{"b":1,"a":2},"a":[1,"x"],"u":"é"})");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"s", "30"},         {"n", "30"}, {"f", "1.5"},   {"t", "true"}, {"z", ""}, {"o", R"({"a":2,"b":1})"},
      {"a", R"([1,"x"])"}, {"u", "é"},  {"missing", ""}};
  for (const auto& [key, text] : cases) EXPECT_EQ(WebView2Bridge::FieldText(message, key), text) << key;
  EXPECT_EQ(WebView2Bridge::FieldText(nlohmann::json::array({1}), "0"), "");
  EXPECT_EQ(WebView2Bridge::FieldText(nlohmann::json("x"), "x"), "");
}

TEST(FieldConversions, IntegerIndexAndSixtyFourBit) {
  using WebView2Bridge::ToIndex;
  using WebView2Bridge::ToInt;
  using WebView2Bridge::ToInt64;
  struct Case {
    const char* text;
    bool ok;
    // Ignored when ok is false; the zeros in those rows are only fillers.
    int32_t value;
  };
  // Leading whitespace and one sign are accepted, and reading stops at the first character that is
  // no digit, so "1.9" gives 1. Without a digit directly after the sign, or outside 32 bits, the
  // conversion throws instead of clamping.
  for (const Case& c : std::initializer_list<Case>{{"30", true, 30},
                                                   {"+5", true, 5},
                                                   {" -3", true, -3},
                                                   {"\t\n 7", true, 7},
                                                   {"12abc", true, 12},
                                                   {"12px", true, 12},
                                                   {"2147483647", true, 2147483647},
                                                   {"-2147483648", true, INT32_MIN},
                                                   {"1.9", true, 1},
                                                   {"abc", false, 0},
                                                   {"", false, 0},
                                                   {"-", false, 0},
                                                   {"+-1", false, 0},
                                                   {"- 1", false, 0},
                                                   {"2147483648", false, 0},
                                                   {"99999999999", false, 0},
                                                   {"99999999999999999999999", false, 0}}) {
    if (c.ok) {
      EXPECT_EQ(ToInt(c.text), c.value) << c.text;
    } else {
      EXPECT_ANY_THROW(ToInt(c.text)) << c.text;
    }
  }
  // A negative index wraps modulo 2^32, so "-1" becomes 4294967295 and does not throw. Callers
  // therefore need a check against the list's size.
  EXPECT_EQ(ToIndex("-1"), 4294967295u);
  EXPECT_EQ(ToIndex("4294967295"), 4294967295u);
  EXPECT_EQ(ToIndex(" +3x"), 3u);
  EXPECT_ANY_THROW(ToIndex("4294967296"));
  EXPECT_ANY_THROW(ToIndex("x"));
  EXPECT_EQ(ToInt64("-9223372036854775808"), INT64_MIN);
  // ToInt rejects this same text, as it does not fit in 32 bits.
  EXPECT_EQ(ToInt64("99999999999"), 99999999999);
  EXPECT_ANY_THROW(ToInt64("9223372036854775808"));
  EXPECT_EQ(WebView2Bridge::ToUInt64("18446744073709551615"), UINT64_MAX);
}

TEST(FieldConversions, FloatAndFlag) {
  using WebView2Bridge::ToFloat;
  EXPECT_FLOAT_EQ(ToFloat("1.5"), 1.5f);
  EXPECT_FLOAT_EQ(ToFloat(" +2.25x"), 2.25f);
  EXPECT_FLOAT_EQ(ToFloat("-1e2"), -100.0f);
  EXPECT_FLOAT_EQ(ToFloat("0.55"), 0.55f);
  EXPECT_FLOAT_EQ(ToFloat("3"), 3.0f);
  EXPECT_ANY_THROW(ToFloat("abc"));
  EXPECT_ANY_THROW(ToFloat(""));
  // Overflow throws; it does not turn into infinity.
  EXPECT_ANY_THROW(ToFloat("1e999"));
  // A comma is never the decimal separator, whatever the user's locale says.
  EXPECT_FLOAT_EQ(ToFloat("1,5"), 1.0f);

  // Only the exact text "true" counts, and anything else is false without an error. FieldText
  // writes a JSON true as "true", so the boolean and the string both switch a flag on.
  EXPECT_TRUE(WebView2Bridge::ToFlag("true"));
  for (const char* text : {"True", "1", "", "true ", "yes"}) EXPECT_FALSE(WebView2Bridge::ToFlag(text)) << text;
}

}  // namespace
