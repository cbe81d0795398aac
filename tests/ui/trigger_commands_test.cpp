// The trigger commands: the desktop's state for the page's window, idle and pixel triggers, the
// key chords handed to the hotkey tick, and triggers.json.
#include "ui/trigger_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "model/shared_helpers.h"
#include "platform/fake/fake_platform.h"
#include "platform/fake/fake_screen.h"
#include "platform/timing.h"
#include "seq_command_fixture.h"
#include "sequence/seq_play.h"
#include "sequence/seq_play_testing.h"
#include "sequence/sequence_hotkeys.h"
#include "store/data_files.h"
#include "temp_dir.h"

namespace {

using testing_support::ReadFile;
using testing_support::SeqCommandTest;
namespace fake = platform::fake;

// The page sends its lists as base64, which carries quotes and non-ASCII bytes through the message
// unchanged.
std::string B64(std::string_view text) { return Base64Encode(std::vector<uint8_t>(text.begin(), text.end())); }

class TriggerCommandsTest : public SeqCommandTest {
 protected:
  void SetUp() override {
    SeqCommandTest::SetUp();
    std::filesystem::create_directories(GetDataDir());
    std::filesystem::remove(TriggersPath());
    // The last input is set to the present moment, so the idle time starts at 0 unless a test
    // moves it back.
    fake::SetLastInputTick(static_cast<uint32_t>(platform::TickCountMs()));
  }
  void TearDown() override {
    std::filesystem::remove(TriggersPath());
    SeqHotkeys::ResetPoll();
    SeqCommandTest::TearDown();
  }
  static std::string TriggersPath() { return DataFiles::PathOf(WebView2Bridge::kTriggersFile); }

  // Sends one evaluation request and returns its parsed answer. Older messages are cleared first,
  // so the count of 1 covers this request alone. Without an answer it returns a null value,
  // because back() on an empty list is undefined.
  static nlohmann::json State(const std::string& pixels) {
    posted().clear();
    Send(nlohmann::json{{"action", "evalTriggers"}, {"pixels", pixels}}.dump());
    EXPECT_EQ(posted().size(), 1u);
    return posted().empty() ? nlohmann::json() : nlohmann::json::parse(posted().back());
  }

  // Writes the chords as one comparable text: the letters C, S and A for the modifiers, then the
  // key code, the sequence and a space. Ctrl with key 75 for s1 becomes "C75:s1 ".
  static std::string Chords() {
    std::string out;
    for (const SeqHotkeys::TriggerChord& c : SeqHotkeys::TriggerChords()) {
      out += std::string(c.ctrl ? "C" : "") + (c.shift ? "S" : "") + (c.alt ? "A" : "") + std::to_string(c.vk) + ":" +
             c.seq_id + " ";
    }
    return out;
  }
  static void SetChords(std::string_view list) {
    Send(nlohmann::json{{"action", "setTriggerChords"}, {"b64", B64(list)}}.dump());
  }
};

TEST_F(TriggerCommandsTest, StateOfTheDesktop) {
  // Added bottom first: "Editor" ends on top. A minimised window is listed, a withdrawn or
  // untitled one is not.
  fake::AddWindow({.id = 11, .title = "Browser"});
  fake::AddWindow({.id = 12, .title = "Hidden", .visible = false});
  fake::AddWindow({.id = 13, .title = "Player", .minimized = true});
  fake::AddWindow({.id = 14, .title = ""});
  fake::AddWindow({.id = 15, .title = "Editor \"main\""});
  fake::SetForegroundWindow(15);
  // 65,500 ms of idle time is reported as 65, since part seconds are dropped.
  fake::SetLastInputTick(static_cast<uint32_t>(platform::TickCountMs()) - 65'500);

  posted().clear();
  Send(R"({"action":"evalTriggers","pixels":""})");
  // The next check reads element 0, so the test must stop if nothing was posted.
  ASSERT_EQ(posted().size(), 1u);
  // The message has no spaces, and its keys come in this order.
  EXPECT_EQ(posted()[0], R"({"type":"triggerState","fgTitle":"Editor \"main\"","idleSec":65,)"
                         R"("titles":["Editor \"main\"","Player","Browser"],"pixels":[]})");

  // Without a foreground window the title is an empty text; the key stays in the message.
  fake::SetForegroundWindow(0);
  EXPECT_EQ(State("")["fgTitle"], "");
}

TEST_F(TriggerCommandsTest, IdleTimeAcrossTheTickCountersWrapAndWithoutAnAnswer) {
  // The expected seconds rely on the fake clock standing still: one more millisecond would turn
  // 3,999 into 4,000 and the result into 4.
  const auto now = static_cast<uint32_t>(platform::TickCountMs());
  fake::SetLastInputTick(now - 3'999);
  EXPECT_EQ(State("")["idleSec"], 3);
  // The last input came before the 32-bit counter wrapped.
  fake::SetLastInputTick(now - 4'000'000'000u);
  // Unsigned 32-bit subtraction gives the right distance across the wrap. 4,000,000,000 ms still
  // fits below 2^32 but not into a signed 32-bit number, so a signed step on the way would break
  // this.
  EXPECT_EQ(State("")["idleSec"], 4'000'000);
  // With false the platform has no answer, and the idle time counts as 0.
  fake::SetLastInputTick(0, false);
  EXPECT_EQ(State("")["idleSec"], 0);
}

TEST_F(TriggerCommandsTest, LongTitlesAreCutAtACharacterBoundary) {
  // 254 bytes, then a three-byte character that would end past byte 255.
  const std::string long_title = std::string(254, 'a') + "\xE2\x82\xAC" + "tail";
  fake::AddWindow({.id = 21, .title = long_title});
  fake::SetForegroundWindow(21);
  const nlohmann::json state = State("");
  // The limit is 255 bytes. The character would take bytes 255 to 257, so it is dropped whole, and
  // the list of titles is cut in the same way.
  EXPECT_EQ(state["fgTitle"], std::string(254, 'a'));
  EXPECT_EQ(state["titles"], nlohmann::json::array({std::string(254, 'a')}));
}

TEST_F(TriggerCommandsTest, PixelList) {
  fake::SetScreenPixel(10, 20, 0x12AB34);
  fake::SetScreenPixel(30, 40, 0xFF0001);
  struct Case {
    const char* pixels;
    const char* expected;
  };
  // Entries are separated by semicolons. One without a comma, or with nothing before it, is
  // skipped. Coordinates are read from the front of their text, so "20px" gives 20, while "x,y"
  // has no digits and counts as the point 0,0.
  const Case kCases[] = {
      {"10,20;30,40", R"([{"x":10,"y":20,"hex":"#12AB34"},{"x":30,"y":40,"hex":"#FF0001"}])"},
      {"10,20;", R"([{"x":10,"y":20,"hex":"#12AB34"}])"},
      {"5", "[]"},
      {",5", "[]"},
      {";;", "[]"},
      {" 10,20px;x,y", R"([{"x":10,"y":20,"hex":"#12AB34"},{"x":0,"y":0,"hex":"#000000"}])"},
  };
  for (const Case& c : kCases) EXPECT_EQ(State(c.pixels)["pixels"], nlohmann::json::parse(c.expected)) << c.pixels;
}

TEST_F(TriggerCommandsTest, ChordListIsReplacedOnlyByAListThatReads) {
  SetChords(
      R"([{"ctrl":true,"vk":75,"seqId":"s1"},{"vk":0,"seqId":"s2"},{"vk":76},{"shift":true,"alt":true,"vk":77,"seqId":"s3"}])");
  // Two of the four entries are left out: one has key code 0 and one names no sequence.
  EXPECT_EQ(Chords(), "C75:s1 SA77:s3 ");

  struct Case {
    std::string b64;
    const char* after;
  };
  // Two of these lists begin with a good entry for s9. It must not be taken on its own: a list
  // replaces the old one as a whole or not at all.
  const Case kKept[] = {
      {B64(R"([{"vk":"65","seqId":"s9"}])"), "a key of the wrong kind"},
      {B64(R"([{"vk":65,"seqId":"s9"},5])"), "an element that is not an object"},
      {B64(R"([{"vk":65,"seqId":"s9"})"), "not JSON"},
      {"!!not base64!!", "bad base64"},
      {"", "no bytes"},
  };
  for (const Case& c : kKept) {
    Send(nlohmann::json{{"action", "setTriggerChords"}, {"b64", c.b64}}.dump());
    EXPECT_EQ(Chords(), "C75:s1 SA77:s3 ") << c.after;
  }
  for (const char* clearing : {R"([{"vk":0,"seqId":"s1"}])", "{}", "[]"}) {
    // A chord is set first, so that the empty result below can only come from the clearing list.
    // Such a list reads well but holds no usable chord, which differs from one that cannot be
    // read.
    SetChords(R"([{"vk":65,"seqId":"s9"}])");
    SetChords(clearing);
    EXPECT_EQ(Chords(), "") << clearing;
  }
}

TEST_F(TriggerCommandsTest, AChordPressStartsItsSequence) {
  SeqAction delay = testing_support::Step(SeqActionType::Delay);
  delay.delay_ms = 1;
  AddSequence(testing_support::MakeSequence("chorded", {delay}));
  SetChords(R"([{"ctrl":true,"vk":75,"seqId":"chorded"}])");
  fake::AdvanceNanos(1'000'000'000);
  // Key code 17 is Ctrl. The chord's modifier is held down before its key.
  fake::SetAsyncKeyDown(17, true);
  fake::SetAsyncKeyDown(75, true);
  // The key state alone starts nothing; the run begins with the poll that sees the chord.
  EXPECT_EQ(SeqPlay::FindRun("chorded"), nullptr);
  SeqHotkeys::Poll();
  // A run stays in the table until it is reaped, however short it is.
  EXPECT_NE(SeqPlay::FindRun("chorded"), nullptr);
  // The run has to be finished before the test lets go of the keys and the fixture is taken down.
  ASSERT_TRUE(SeqPlay::QuiesceForTesting());
  fake::SetAsyncKeyDown(75, false);
  fake::SetAsyncKeyDown(17, false);
}

TEST_F(TriggerCommandsTest, SavedTriggersComeBackAsTheyWere) {
  Send(R"({"action":"getTriggers"})");
  // With no file the page still gets an answer, with an empty list text.
  EXPECT_EQ(posted(), std::vector<std::string>{R"({"type":"triggersData","b64":""})"});

  // The title holds a two-byte character. The file is compared byte for byte, so the list must be
  // stored as sent and not parsed and written anew.
  const std::string list = "[{\"kind\":\"window\",\"title\":\"Caf\xC3\xA9\"}]";
  Send(nlohmann::json{{"action", "saveTriggers"}, {"b64", B64(list)}}.dump());
  EXPECT_EQ(ReadFile(TriggersPath()), list);
  // Text that is not base64 keeps the stored list.
  Send(R"({"action":"saveTriggers","b64":"%%%"})");
  EXPECT_EQ(ReadFile(TriggersPath()), list);
  posted().clear();
  Send(R"({"action":"getTriggers"})");
  EXPECT_EQ(posted(), std::vector<std::string>{R"({"type":"triggersData","b64":")" + B64(list) + R"("})"});

  Send(R"({"action":"saveTriggers","b64":""})");
  // An empty text is accepted here and stored as an empty list, whereas the chord command keeps
  // its old list in that case.
  EXPECT_EQ(ReadFile(TriggersPath()), "[]");
  // None of the trigger commands sent above asks for a state push.
  EXPECT_EQ(pushes(), 0);
}

}  // namespace
