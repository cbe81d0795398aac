/*
 * Fixes the JSON form of two small records, the game profile and the appearance preset: defaults
 * for missing keys, conversion of odd numbers, errors for wrong kinds and a round trip that
 * changes nothing. Tests read a JSON literal through FromJson and often write it back with ToJson.
 * Expected text lists the keys alphabetically, since the library's default object type sorts them,
 * whatever order the fields are set in.
 */
#include "model/game_profile.h"

#include <gtest/gtest.h>

#include "model/appearance_preset.h"
#include "record_test_util.h"

using record_test::ErrorOf;
using record_test::Json;

namespace {
GameProfile ReadGame(const char* text) { return GameProfile::FromJson(Json::parse(text)); }
AppearancePreset ReadPreset(const char* text) { return AppearancePreset::FromJson(Json::parse(text)); }
}  // namespace

TEST(GameProfile, EmptyObjectGivesTheDefaultsAndWritesEightKeys) {
  const GameProfile g = ReadGame("{}");
  EXPECT_EQ(g.ToJson().dump(), R"({"auto_activate":false,"auto_switch":false,"enabled":true,"game_exe":"","name":"",)"
                               R"("process_name":"","profile_index":0,"profile_name":""})");
  // The defaults exist twice, in a newly made record and in the reader's fallbacks; the two must
  // agree.
  EXPECT_EQ(GameProfile().ToJson(), g.ToJson());
}

TEST(GameProfile, MissingKeysNeverBorrowFromSimilarOnes) {
  // A lone "name" must not fill "profile_name", nor "auto_switch" turn on "auto_activate".
  const GameProfile named = ReadGame(R"({"name": "Rule"})");
  EXPECT_EQ(named.name, "Rule");
  EXPECT_EQ(named.profile_name, "");
  const GameProfile switching = ReadGame(R"({"auto_switch": true})");
  EXPECT_TRUE(switching.auto_switch);
  EXPECT_FALSE(switching.auto_activate);
}

TEST(GameProfile, ProcessNameKeepsItsBytes) {
  const GameProfile ascii = ReadGame(R"({"process_name": "RobloxPlayerBeta.exe"})");
  EXPECT_EQ(ascii.process_name, u"RobloxPlayerBeta.exe");
  EXPECT_EQ(ascii.game_exe, "");
  EXPECT_EQ(ascii.ToJson().at("process_name"), "RobloxPlayerBeta.exe");

  const GameProfile accented = ReadGame("{\"process_name\": \"\xC3\xA9.exe\"}");
  // Each UTF-8 byte takes a 16-bit unit of its own: the accented letter is the two units C3 and
  // A9, not the single unit E9. Writing turns the units back into the same bytes.
  EXPECT_EQ(accented.process_name, (std::u16string{0xC3, 0xA9, u'.', u'e', u'x', u'e'}));
  EXPECT_EQ(accented.ToJson().at("process_name").get<std::string>(), "\xC3\xA9.exe");
}

TEST(GameProfile, NumbersAndWrongKinds) {
  // A negative index becomes 0, a fraction is cut off and true counts as 1.
  EXPECT_EQ(ReadGame(R"({"profile_index": -1})").profile_index, 0u);
  EXPECT_EQ(ReadGame(R"({"profile_index": 2.7})").profile_index, 2u);
  EXPECT_EQ(ReadGame(R"({"profile_index": true})").profile_index, 1u);
  struct Case {
    const char* input;
    const char* error;
  };
  // Error 302 is a value of the wrong kind under a key; 306 is a root that is not an object. The
  // library's full messages are compared, so a change in its wording fails these cases.
  const Case kCases[] = {
      {R"({"enabled": 1})", "[json.exception.type_error.302] type must be boolean, but is number"},
      {R"({"process_name": 5})", "[json.exception.type_error.302] type must be string, but is number"},
      {R"({"profile_index": "0"})", "[json.exception.type_error.302] type must be number, but is string"},
      {R"([{"name": "x"}])", "[json.exception.type_error.306] cannot use value() with array"},
      {R"(true)", "[json.exception.type_error.306] cannot use value() with boolean"},
  };
  for (const Case& c : kCases) EXPECT_EQ(ErrorOf([&] { ReadGame(c.input); }), c.error) << c.input;
}

TEST(GameProfile, RoundTrip) {
  GameProfile g;
  g.name = "Rule \"1\"";
  // Written as bytes, the first two units form one valid character. An invalid sequence would make
  // dump() throw.
  g.process_name = {0xC3, 0xA9, u'x'};
  g.profile_name = "PvP";
  g.auto_switch = true;
  g.auto_activate = true;
  g.enabled = false;
  // The largest 64-bit value would be lost if it passed through a signed or floating-point type.
  g.profile_index = 18446744073709551615ull;
  g.game_exe = "game.exe";
  const std::string first = g.ToJson().dump();
  const GameProfile back = GameProfile::FromJson(Json::parse(first));
  EXPECT_EQ(back.process_name, g.process_name);
  EXPECT_EQ(back.ToJson().dump(), first);
}

TEST(AppearancePreset, EmptyObjectGivesTheDefaults) {
  const AppearancePreset p = ReadPreset("{}");
  // The opacity default is a float, so 0.55 shows its rounding once widened to double.
  EXPECT_EQ(p.ToJson().dump(), R"({"bg_anim_type":"none","bg_opacity":0.550000011920929,"bg_path":"","ct_accent":"",)"
                               R"("ct_bg":"","ct_card":"","ct_sb":"","ct_tp":"","ct_ts":"","name":"Preset","theme":"",)"
                               R"("theme_id":1})");
  EXPECT_EQ(AppearancePreset().ToJson(), p.ToJson());
}

TEST(AppearancePreset, ImageDataIsNeitherReadNorWritten) {
  const AppearancePreset p = ReadPreset(R"({"bg_image_data": "AAAA", "bg_opacity": 3})");
  EXPECT_TRUE(p.bg_image_data.empty());
  // Opacity has no upper limit here: 3 stays 3.
  EXPECT_FLOAT_EQ(p.bg_opacity, 3.0f);
  AppearancePreset with_data;
  with_data.bg_image_data = "AAAA";
  EXPECT_FALSE(with_data.ToJson().contains("bg_image_data"));
}

TEST(AppearancePreset, WrongKindsAndRoundTrip) {
  EXPECT_EQ(ErrorOf([] { ReadPreset(R"({"theme_id": "1"})"); }),
            "[json.exception.type_error.302] type must be number, but is string");
  EXPECT_EQ(ErrorOf([] { ReadPreset(R"({"theme": 1})"); }),
            "[json.exception.type_error.302] type must be string, but is number");
  EXPECT_EQ(ErrorOf([] { ReadPreset(R"("Preset")"); }),
            "[json.exception.type_error.306] cannot use value() with string");

  AppearancePreset p;
  // The fields get values that differ from the defaults, so a key missed in reading or writing
  // would change the second text.
  p.name = "Night";
  p.theme = "midnight";
  p.theme_id = -4;
  p.bg_anim_type = "stars";
  p.bg_path = "bg.jpg";
  // The rounded float is written with enough digits to read back as the same float, which keeps
  // the text stable.
  p.bg_opacity = 0.3f;
  p.ct_bg = "#000000";
  p.ct_sb = "#111111";
  p.ct_card = "#222222";
  p.ct_tp = "#333333";
  p.ct_ts = "#444444";
  p.ct_accent = "#555555";
  const std::string first = p.ToJson().dump();
  EXPECT_EQ(AppearancePreset::FromJson(Json::parse(first)).ToJson().dump(), first);
}
