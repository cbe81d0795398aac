// Every record kind of the stored files, read from a hand-written file of odd values and written
// back, and written from its defaults: the text must match records.expected.json to the byte, so
// that a change to how the records list their keys cannot change a stored file unnoticed.
// Rewrite the expected file only for a change of the file formats that is meant:
//   TAVRIN_UPDATE_CONTRACT=1 build/debug/tests/model/tavrin_model_tests --gtest_filter='RecordRoundTrip*'
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "model/appearance_preset.h"
#include "model/game_profile.h"
#include "model/global_config.h"
#include "model/output.h"
#include "model/profile.h"
#include "model/profile_settings.h"
#include "model/sequence_store.h"
#include "platform/fake/fake_platform.h"
#include "sequence_fixtures.h"
#include "temp_dir.h"

using Json = nlohmann::json;

namespace {

const std::string kExpectedPath = std::string(TAVRIN_MODEL_FIXTURES) + "/records.expected.json";

template <class Record>
Json ReadBack(const Json& in) {
  return Record::FromJson(in).ToJson();
}

Json GlobalReadBack(const Json& in) {
  GlobalConfig g;
  g.FromJson(in);
  return g.ToJson();
}

// What the program writes for each record of the input file, and for each kind's defaults, both
// as constructed and as read from an empty object.
Json WrittenRecords() {
  const Json in = sequence_fixtures::Load("records.json");
  const Json empty = Json::object();
  Json out = Json::object();

  out["global_config"] = GlobalReadBack(in["global_config"]);
  out["global_config_from_empty"] = GlobalReadBack(empty);
  out["global_config_default"] = GlobalConfig().ToJson();

  for (const Json& p : in["profiles"]) out["profiles"].push_back(ReadBack<Profile>(p));
  out["profile_settings_from_empty"] = ReadBack<ProfileSettings>(empty);
  out["profile_settings_default"] = ProfileSettings().ToJson();
  ProfileSettings repaired;
  repaired.Repair();
  out["profile_settings_repaired"] = repaired.ToJson();
  out["output_from_empty"] = ReadBack<Output>(empty);
  out["output_default"] = Output().ToJson();

  for (const Json& g : in["game_profiles"]) out["game_profiles"].push_back(ReadBack<GameProfile>(g));
  out["game_profile_from_empty"] = ReadBack<GameProfile>(empty);
  out["game_profile_default"] = GameProfile().ToJson();

  out["appearance_preset_from_empty"] = ReadBack<AppearancePreset>(empty);
  out["appearance_preset_default"] = AppearancePreset().ToJson();

  for (const Json& s : in["sequences"]) out["sequences"].push_back(ReadBack<Sequence>(s));
  for (const Json& s : sequence_fixtures::Load("sequences.json"))
    out["sequence_fixtures"].push_back(ReadBack<Sequence>(s));
  out["sequence_default"] = Sequence().ToJson();
  return out;
}

}  // namespace

TEST(RecordRoundTrip, WritesTheExpectedTextToTheByte) {
  platform::fake::Reset();
  const std::string written = WrittenRecords().dump(2) + "\n";
  if (std::getenv("TAVRIN_UPDATE_CONTRACT")) {
    std::ofstream(kExpectedPath, std::ios::binary) << written;
    GTEST_SKIP() << "rewrote " << kExpectedPath;
  }
  const std::string expected = testing_support::ReadFile(kExpectedPath);
  EXPECT_EQ(written, expected) << Json::diff(Json::parse(expected), Json::parse(written)).dump(1);
}
