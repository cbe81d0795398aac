// The page's side files: stored as sent, given back as sent, removed by an empty value.
#include "ui/ui_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/shared_helpers.h"
#include "seq_command_fixture.h"
#include "store/data_files.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

// The data folder is shared by the whole test program, so each test gets an empty one and leaves
// an empty one. That is what lets a test compare the full listing of the folder.
class UiFilesTest : public SeqCommandTest {
 protected:
  // The base class goes first, so whatever its set-up puts into the data folder is wiped too.
  void SetUp() override {
    SeqCommandTest::SetUp();
    fs::remove_all(GetDataDir());
    fs::create_directories(GetDataDir());
  }
  // The wipe comes after the base class has finished, and the folder is made again because later
  // code in the same process may expect it to exist.
  void TearDown() override {
    SeqCommandTest::TearDown();
    fs::remove_all(GetDataDir());
    fs::create_directories(GetDataDir());
  }
  static std::string Path(const char* name) { return DataFiles::PathOf(name); }
  // The order of a directory_iterator is unspecified. Compare the result as a whole only when at
  // most one name is expected; otherwise search it, as the settings test does with a prefix.
  static std::vector<std::string> Listing() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(GetDataDir())) names.push_back(entry.path().filename().string());
    return names;
  }
};

TEST_F(UiFilesTest, PreferencesRoundTripAndRemoval) {
  // The two-byte character shows that the text travels as bytes: any re-encoding on the way would
  // break the comparison with the file.
  const std::string prefs = "{\"accent\":\"#3366FF\",\"name\":\"caf\xC3\xA9\"}";
  const std::string b64 = Base64Encode(std::vector<uint8_t>(prefs.begin(), prefs.end()));
  Send(nlohmann::json{{"action", "saveUiPrefs"}, {"data", b64}}.dump());
  EXPECT_EQ(ReadFile(Path(UiFiles::kUiPrefsFile)), prefs);
  EXPECT_EQ(Listing(), std::vector<std::string>{UiFiles::kUiPrefsFile}) << "no temporary file is left";

  Send(R"({"action":"getUiPrefs"})");
  // The count covers everything since the test began, so it also shows that saving posts nothing.
  // One request is answered by two messages, the preferences and then the background library.
  ASSERT_EQ(posted().size(), 2u);
  EXPECT_EQ(posted()[0], "{\"type\":\"uiPrefsReady\",\"b64\":\"" + b64 + "\"}");
  EXPECT_EQ(posted()[1], "{\"type\":\"bgLibrary\",\"active\":\"\",\"items\":[]}");

  // A text that is not base64 keeps the stored preferences; an empty one removes them.
  for (const char* bad : {"not base64!", " ", "A"}) {
    // A single space is not the empty value, so it must not remove the file. "A" uses a valid
    // base64 character but carries just 6 bits, too few for one byte.
    Send(nlohmann::json{{"action", "saveUiPrefs"}, {"data", bad}}.dump());
    EXPECT_EQ(ReadFile(Path(UiFiles::kUiPrefsFile)), prefs) << bad;
  }
  Send(R"({"action":"saveUiPrefs","data":""})");
  EXPECT_FALSE(fs::exists(Path(UiFiles::kUiPrefsFile)));
  // With the file gone the answer shrinks from two messages to one: there is no uiPrefsReady with
  // an empty text.
  posted().clear();
  Send(R"({"action":"getUiPrefs"})");
  ASSERT_EQ(posted().size(), 1u);
  EXPECT_EQ(posted()[0].find("{\"type\":\"bgLibrary\""), 0u);
}

// The page saves the seven settings it knows. What else the file holds (a newer version's
// settings, keys added by hand) stays in it; a setting whose value the page could not use (another
// kind of value) comes back reset, and the file as it was is kept for the user first.
TEST_F(UiFilesTest, ThePageSavingItsSettingsKeepsTheRestOfTheFile) {
  // The keys are deliberately not in alphabetical order. nlohmann::json sorts keys when it writes,
  // so a file equal to this text byte for byte cannot have been parsed and written again.
  const std::string sent = R"({"theme":"dusk","font":"system","fontSize":13,"osdAccent":"#4D99FF","osdBg":"#0E1218",)"
                           R"("osdText":"#E6EDF3","autostartOff":false})";
  // Empty fields steer the checks: an empty added asks for the exact bytes sent, an empty reset
  // for neither a copy nor a notice.
  struct Case {
    const char* what;
    std::string stored;    // "" for none
    nlohmann::json added;  // what the saved file holds beside the page's settings
    std::string reset;     // the settings named in the notice of the copy, "" for no copy
  };
  // In the last case a number, a text and a null stand where a text, a number and a boolean
  // belong. osdBg holds a text, so it is replaced without being named, and the names come sorted,
  // not in file order.
  const Case kCases[] = {
      {"none stored", "", nlohmann::json::object(), ""},
      {"only the page's settings", R"({"theme":"midnight","fontSize":14})", nlohmann::json::object(), ""},
      {"a newer version's settings",
       R"({"theme":"midnight","density":"compact","panels":{"left":true,"width":240}})",
       {{"density", "compact"}, {"panels", {{"left", true}, {"width", 240}}}},
       ""},
      {"values the page could not use",
       R"({"theme":5,"fontSize":"large","autostartOff":null,"osdBg":"#000000","mine":"keep me"})",
       {{"mine", "keep me"}},
       "autostartOff, fontSize, theme"},
  };
  for (const Case& c : kCases) {
    fs::remove_all(GetDataDir());
    fs::create_directories(GetDataDir());
    // Drops notices left from before, so those taken after the save belong to this case.
    DataFiles::TakeKeptNotices();
    if (!c.stored.empty()) WriteFile(Path(UiFiles::kUiPrefsFile), c.stored);
    Send(nlohmann::json{{"action", "saveUiPrefs"},
                        {"data", Base64Encode(std::vector<uint8_t>(sent.begin(), sent.end()))}}
             .dump());

    const std::string saved = ReadFile(Path(UiFiles::kUiPrefsFile));
    if (c.added.empty()) {
      EXPECT_EQ(saved, sent) << c.what << ": stored as the page sent it";
    } else {
      // The merged file is compared as parsed JSON, which leaves key order out of it. update()
      // works on top-level keys, so "panels" must come back as one whole object.
      nlohmann::json expected = nlohmann::json::parse(sent);
      expected.update(c.added);
      EXPECT_EQ(nlohmann::json::parse(saved), expected) << c.what;
    }
    std::vector<std::string> copies;
    for (const std::string& name : Listing()) {
      // The end of the copy's name is not fixed here, so it is found by its prefix, and the notice
      // is then checked against the name found.
      if (name.starts_with("ui_prefs.json.replaced-")) copies.push_back(name);
    }
    const std::vector<DataFiles::KeptNotice> notices = DataFiles::TakeKeptNotices();
    if (c.reset.empty()) {
      EXPECT_TRUE(copies.empty()) << c.what;
      EXPECT_TRUE(notices.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(copies.size(), 1u) << c.what;
    EXPECT_EQ(ReadFile(Path(copies[0].c_str())), c.stored) << c.what;
    ASSERT_EQ(notices.size(), 1u) << c.what;
    EXPECT_EQ(notices[0].text, "ui_prefs.json held settings the page could not use (" + c.reset + "); it is kept as " +
                                   copies[0] + " in the data folder")
        << c.what;
    EXPECT_FALSE(notices[0].error) << c.what;
  }
}

TEST_F(UiFilesTest, FontIsKeptAsSentAndEscapedOnTheWayBack) {
  Send(R"({"action":"getCustomFont"})");
  EXPECT_TRUE(posted().empty());

  // A quote, a backslash and a line break all need escaping in JSON. The file must hold them raw,
  // the message escaped, and parsing the message must give the first text back.
  const std::string font = "data:font/woff2;base64,AA\"quote\\back\nline";
  Send(nlohmann::json{{"action", "setCustomFont"}, {"data", font}}.dump());
  EXPECT_EQ(ReadFile(Path(UiFiles::kCustomFontFile)), font);
  Send(R"({"action":"getCustomFont"})");
  ASSERT_EQ(posted().size(), 1u);
  EXPECT_EQ(posted()[0], "{\"type\":\"fontReady\",\"data\":\"data:font/woff2;base64,AA\\\"quote\\\\back\\nline\"}");
  EXPECT_EQ(nlohmann::json::parse(posted()[0])["data"], font);

  Send(R"({"action":"setCustomFont","data":""})");
  EXPECT_FALSE(fs::exists(Path(UiFiles::kCustomFontFile)));

  // Nothing goes before the page is ready.
  Send(nlohmann::json{{"action", "setCustomFont"}, {"data", font}}.dump());
  // The font was stored again just before, so the silence comes from the ready flag and not from a
  // missing file.
  WebView2Bridge::ready = false;
  posted().clear();
  Send(R"({"action":"getCustomFont"})");
  Send(R"({"action":"getUiPrefs"})");
  EXPECT_TRUE(posted().empty());
}

// The empty result stands for an empty file, a missing one, a folder and a file past the limit
// alike; a caller cannot tell them apart. The limit counts bytes of the file, not of the base64
// text: "abc" passes at 3 though its result has 4 characters, and at 2 nothing comes back, not a
// shortened "YWI=".
TEST_F(UiFilesTest, ReadFileBase64) {
  TempDir dir;
  WriteFile(dir / "empty", "");
  WriteFile(dir / "abc", "abc");
  EXPECT_EQ(UiFiles::ReadFileBase64(dir / "empty"), "");
  EXPECT_EQ(UiFiles::ReadFileBase64(dir / "missing"), "");
  EXPECT_EQ(UiFiles::ReadFileBase64(dir.path()), "") << "a folder";
  EXPECT_EQ(UiFiles::ReadFileBase64(dir / "abc"), "YWJj");
  EXPECT_EQ(UiFiles::ReadFileBase64(dir / "abc", 3), "YWJj");
  EXPECT_EQ(UiFiles::ReadFileBase64(dir / "abc", 2), "") << "past the limit";
}

}  // namespace
