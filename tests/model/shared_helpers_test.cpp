/*
 * Checks the model's small helpers: the data folder, text conversion, JSON escaping, base64, the
 * date text and the monitor functions. The pure conversions run from tables of input and expected
 * output and need no set-up. The rest read the fake platform and the global config, so they run on
 * a fixture: a test plants folders, a time, monitors or a redirect target there, then calls the
 * helper and compares.
 */
#include "model/shared_helpers.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "model/global_config.h"
#include "platform/fake/fake_platform.h"

namespace {

std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

// The fake platform and the global config outlive a test, so both are reset before it, to drop
// what others left, and after it, so that nothing planted here reaches the tests that follow.
class SharedHelpersTest : public testing::Test {
 protected:
  void SetUp() override {
    platform::fake::Reset();
    GlobalConfig::Reset();
  }
  void TearDown() override {
    platform::fake::Reset();
    GlobalConfig::Reset();
  }
};

}  // namespace

TEST_F(SharedHelpersTest, DataDirIsTheDataFolderAndCreatesNothing) {
  EXPECT_EQ(GetDataDir(), getenv("TAVRIN_DATA_DIR"));

  // The variable must be set before this runs: a std::string cannot be built from the null that
  // getenv returns for an unset name.
  const std::string data = std::string(getenv("TAVRIN_DATA_DIR")) + "/not-made-yet";
  platform::fake::FolderPaths().data = data;
  EXPECT_EQ(GetDataDir(), data);
  EXPECT_FALSE(std::filesystem::exists(data));

  platform::fake::FolderPaths().data = "";
  EXPECT_EQ(GetDataDir(), "/tmp/Tavrin");
}

TEST(Utf8Wide, ConversionsAndReplacement) {
  struct Case {
    std::string utf8;
    std::u16string wide;
  };
  const Case kCases[] = {
      {"", u""},
      {"plain", u"plain"},
      {"caf\xC3\xA9", u"caf\u00E9"},
      {"\xE2\x82\xAC", u"\u20AC"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      // Ill-formed input: one U+FFFD per maximal ill-formed subsequence.
      {"\xFF", u"\uFFFD"},
      {"\x80x", u"\uFFFDx"},
      {"\xC0\x80", u"\uFFFD\uFFFD"},                      // overlong
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // an encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xE2\x82", u"\uFFFD"},                            // cut short at the end
      {"\xE2\x82x", u"\uFFFDx"},                          // cut short by a new character
      {"\xF0\x9F\x98"
       "\xC3\xA9",
       u"\uFFFD\u00E9"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Utf8ToWide(c.utf8), c.wide) << c.utf8;
  }
  // Well-formed text comes back unchanged.
  for (const char* text : {"", "plain", "caf\xC3\xA9", "\xE2\x82\xAC \xF0\x9F\x98\x80"}) {
    EXPECT_EQ(WideToUtf8(Utf8ToWide(text)), text);
  }
  // Unpaired surrogates become U+FFFD.
  EXPECT_EQ(WideToUtf8(std::u16string{0xD800}), "\xEF\xBF\xBD");
  EXPECT_EQ(WideToUtf8(std::u16string{0xDC00, u'a'}),
            "\xEF\xBF\xBD"
            "a");
  // 0xD83D opens a pair, but 'a' cannot close it: the first unit is replaced and 'a' survives
  // rather than being swallowed.
  EXPECT_EQ(WideToUtf8(std::u16string{0xD83D, u'a'}),
            "\xEF\xBF\xBD"
            "a");
}

TEST(JsonEscape, EachByteOnItsOwn) {
  struct Case {
    std::string in, out;
  };
  const Case kCases[] = {
      {"", ""},
      {"\"\\\r\n\t\x01\xC3\xA9", "\\\"\\\\\\r\\n\\t\\u0001\xC3\xA9"},
      {std::string("a\0b", 3), "a\\u0000b"},
      {"/\b\f\x1F\x7F", "/\\u0008\\u000c\\u001f\x7F"},
      {"\xFF\xFE", "\xFF\xFE"},
  };
  for (const Case& c : kCases) EXPECT_EQ(JsonEscape(c.in), c.out);
}

TEST(Base64, EncodeAndDecode) {
  struct Case {
    std::string bytes, text;
  };
  const Case kCases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xFF\xFE\x00\x3E", 4), "//4APg=="},
  };
  // In the last case FF FE 00 splits into the six-bit values 63, 63, 56 and 0, which give "//4A";
  // the lone 3E splits into 15 and 32, "Pg", and two padding signs fill the group.
  for (const Case& c : kCases) {
    EXPECT_EQ(Base64Encode(Bytes(c.bytes)), c.text);
    EXPECT_EQ(Base64Decode(c.text), Bytes(c.bytes)) << c.text;
  }
  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  // The lengths run 0, 37, 74 and so on up to 222. As 37 leaves 1 when divided by 3, they pass in
  // turn through endings with no, two and one padding signs.
  for (size_t n = 0; n <= all.size(); n += 37) {
    const std::vector<uint8_t> part(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_EQ(Base64Decode(Base64Encode(part)), part) << n;
  }
}

// A rejected text gives an empty result, not the bytes decoded so far: "Zm9v!" holds a good group
// for "foo" and still yields nothing. The result alone does not tell it from an empty text.
TEST(Base64, DecodingRules) {
  struct Case {
    const char* text;
    std::string bytes;  // "" for a rejected or empty text
  };
  const Case kCases[] = {
      {"Zm8", "fo"},  // padding left out
      {"Zg", "f"},
      {"Zm9v\r\nYmFy", "foobar"},  // line breaks, spaces and tabs are ignored
      {" Zm 9v\tYg = = ", "foob"},
      {"\r\n", ""},
      {"Zm9v!", ""},   // anything else rejects the whole text
      {"Zm9v-_", ""},  // the URL alphabet is not base64 here
      {"Z", ""},       // one dangling digit holds no byte
      {"Zm9vY", ""},
      {"Zg=", ""},  // padding must complete the group
      {"Zg===", ""},
      {"Zm9v=", ""},
      {"Zm9v====", ""},
      {"Zg==Zg==", ""},  // nothing after padding
      {"=", ""},
  };
  for (const Case& c : kCases) EXPECT_EQ(Base64Decode(c.text), Bytes(c.bytes)) << c.text;
}

TEST_F(SharedHelpersTest, TodayDateIsTheLocalDate) {
  platform::fake::SetLocalTime(platform::LocalTime{2026, 3, 4, 23, 59, 59, 0, 3}, 1772668799);
  EXPECT_EQ(TodayDate(), "2026-03-04");
  // A date worked out from the 0 passed beside it could not fall in the year 987, so the text must
  // come from the local fields. The year is padded to four digits.
  platform::fake::SetLocalTime(platform::LocalTime{987, 12, 31, 0, 0, 0, 0, 0}, 0);
  EXPECT_EQ(TodayDate(), "0987-12-31");
}

TEST_F(SharedHelpersTest, MonitorLabelsFollowTheEnumerationOrder) {
  // The numbers are left, top, right and bottom edges, so sizes are differences: 0 - (-1280) =
  // 1280 wide, and 1200 - 800 = 400 by 300.
  platform::fake::SetMonitors(
      {{"HDMI-1", -1280, 0, 0, 1024, false}, {"DP-1", 0, 0, 800, 600, true}, {"DP-2", 800, 0, 1200, 300, false}});
  const std::vector<MonitorInfo> list = ListMonitors();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].label, "Monitor 1 (1280x1024)");
  EXPECT_EQ(list[1].label, "Monitor 2 (800x600) - Primary");
  EXPECT_EQ(list[2].label, "Monitor 3 (400x300)");
  EXPECT_EQ(list[0].device, "HDMI-1");
  EXPECT_EQ(list[0].rect.left, -1280);
  EXPECT_TRUE(list[1].primary);

  platform::fake::SetMonitors({}, platform::kErrNoDisplay);
  EXPECT_TRUE(ListMonitors().empty());
}

TEST_F(SharedHelpersTest, MapToTargetMonitor) {
  // The factors are target size over primary size: 400 / 800 and 300 / 600, both 0.5. The offset
  // 800, 0 is the target's corner, with the primary's at 0, 0.
  platform::fake::SetMonitors({{"DP-1", 0, 0, 800, 600, true}, {"DP-2", 800, 0, 1200, 300, false}});
  struct Case {
    const char* target;
    bool mapped;
    float sx, sy;
    int32_t ox, oy;
  };
  const Case kCases[] = {
      {"DP-2", true, 0.5f, 0.5f, 800, 0},  {"DP-1", false, 1.0f, 1.0f, 0, 0},  // the primary itself
      {"HDMI-9", false, 1.0f, 1.0f, 0, 0}, {"", false, 1.0f, 1.0f, 0, 0},
      {"DP-", false, 1.0f, 1.0f, 0, 0},  // names match whole, byte for byte
  };
  for (const Case& c : kCases) {
    g_global_config.monitor_redirect_target = c.target;
    float sx = 1.0f, sy = 1.0f;
    int32_t ox = 0, oy = 0;
    EXPECT_EQ(MapToTargetMonitor(sx, sy, ox, oy), c.mapped) << c.target;
    EXPECT_FLOAT_EQ(sx, c.sx) << c.target;
    EXPECT_FLOAT_EQ(sy, c.sy) << c.target;
    EXPECT_EQ(ox, c.ox) << c.target;
    EXPECT_EQ(oy, c.oy) << c.target;
  }

  // Scale factors a caller brings are multiplied, not replaced.
  g_global_config.monitor_redirect_target = "DP-2";
  float sx = 2.0f, sy = 4.0f;
  int32_t ox = 7, oy = 7;
  EXPECT_TRUE(MapToTargetMonitor(sx, sy, ox, oy));
  EXPECT_FLOAT_EQ(sx, 1.0f);
  EXPECT_FLOAT_EQ(sy, 2.0f);

  // No primary, or a primary without size: nothing changes.
  for (const platform::Monitor& primary :
       {platform::Monitor{"DP-1", 0, 0, 800, 600, false}, platform::Monitor{"DP-1", 0, 0, 0, 600, true}}) {
    // The second primary is 0 wide, and its width is the divisor of the x factor.
    platform::fake::SetMonitors({primary, {"DP-2", 800, 0, 1200, 300, false}});
    sx = sy = 1.0f;
    ox = oy = 0;
    EXPECT_FALSE(MapToTargetMonitor(sx, sy, ox, oy));
    EXPECT_FLOAT_EQ(sx, 1.0f);
    EXPECT_EQ(ox, 0);
  }
}
