/*
 * Checks how a frame rate target gets into the client's settings files, from the edit of one key
 * in a text to the search for the files to change. SetJsonKey and WithUnlock take text and return
 * text, while ApplyIn works on the installations under a folder, here a temporary one. Expected
 * results are mostly exact strings, because the user's own layout must survive an edit. Where only
 * the content counts, the result is parsed and compared by key.
 */
#include "model/fps_unlock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "temp_dir.h"

namespace fs = std::filesystem;
using testing_support::PutFile;
using testing_support::ReadFile;
using testing_support::TempDir;

namespace {

// The quotes are part of each key, so a search for the To240 name cannot stop inside the longer
// To2402 name.
const std::string kFps = "\"DFIntTaskSchedulerTargetFps\"";
const std::string kTo240 = "\"FFlagTaskSchedulerLimitTargetFpsTo240\"";
const std::string kTo2402 = "\"FFlagTaskSchedulerLimitTargetFpsTo2402\"";

// What a file made from nothing holds. The commas stand on lines of their own because each key is
// inserted before the closing brace, after the line break that the previous insertion left there.
std::string Fresh(int target) {
  return "{\n  " + kFps + ": " + std::to_string(target) + "\n,\n  " + kTo240 + ": false\n,\n  " + kTo2402 +
         ": false\n}";
}

}  // namespace

TEST(FpsUnlock, SetJsonKeyEditsTheTextInPlace) {
  struct Case {
    std::string text, key, value, expected;
  };
  // A present key has only its value replaced, and the space around it stays: "60  ," becomes "144
  // ,". A missing key gets a comma in front only if the object already holds something, so "{}"
  // and a blank object get none.
  const Case kCases[] = {
      {"{\"K\": 60, \"a\": 1}", "\"K\"", "144", "{\"K\": 144, \"a\": 1}"},
      {"{\"K\":\t\"60\"}", "\"K\"", "144", "{\"K\":\t144}"},  // the quotes go with the old value
      {"{\"K\": 60  ,\n\"a\":1}", "\"K\"", "144", "{\"K\": 144  ,\n\"a\":1}"},
      {"{\"K\": \"60", "\"K\"", "1", "{\"K\": 1"},  // an unclosed string runs to the end
      {"{\"K\":", "\"K\"", "1", "{\"K\":1"},
      {"{\"K\": true\r\n}", "\"K\"", "false", "{\"K\": false\r\n}"},
      // Missing keys go before the last brace; what follows it is dropped.
      {"{}", "\"K\"", "1", "{\n  \"K\": 1\n}"},
      {"{ \r\n\t}", "\"K\"", "1", "{ \r\n\t\n  \"K\": 1\n}"},
      {"{\"a\":1}\ntrailer", "\"K\"", "2", "{\"a\":1,\n  \"K\": 2\n}"},
      {"{\"K\" }", "\"K\"", "3", "{\"K\" ,\n  \"K\": 3\n}"},  // no ":" after the key
      {"{}\"K\"", "\"K\"", "4", "{\n  \"K\": 4\n}"},          // the key at the very end
      {"no brace", "\"K\"", "5", "{\n  \"K\": 5\n}"},
      // The To2402 entry does not answer to the To240 key: its closing quote differs.
      {"{\n  " + kTo2402 + ": true\n}", kTo240, "false", "{\n  " + kTo2402 + ": true\n,\n  " + kTo240 + ": false\n}"},
  };
  for (const Case& c : kCases) EXPECT_EQ(FpsUnlock::SetJsonKey(c.text, c.key, c.value), c.expected) << c.text;
}

// The flat edit kept the user's layout but garbled a settings object whose text quoted a key's
// name inside a value (or named a key twice): the client then read no settings at all.
TEST(FpsUnlock, TheUnlockKeepsEverySettingsObjectWhole) {
  // Edited in place: the layout stays as it was.
  EXPECT_EQ(FpsUnlock::WithUnlock("{\"a\":  1, " + kFps + ": 60}", 144),
            "{\"a\":  1, " + kFps + ": 144,\n  " + kTo240 + ": false\n,\n  " + kTo2402 + ": false\n}");
  // In each text a plain search would find the wrong place: the name quoted inside a string, the
  // same key twice, or the key in a nested object. The braces inside strings would mislead a
  // search for the object's end.
  const std::string kCases[] = {
      R"({"note":"\"DFIntTaskSchedulerTargetFps\": 5","b":[1,{"c":"}"}]})",
      R"({"DFIntTaskSchedulerTargetFps":1,"b":2,"DFIntTaskSchedulerTargetFps":3})",
      R"({"FFlagTaskSchedulerLimitTargetFpsTo240":"true}", "x": {"DFIntTaskSchedulerTargetFps": 7}})",
  };
  TempDir dir;
  const fs::path file = fs::path(dir.path()) / "Roblox/ClientSettings/ClientAppSettings.json";
  for (const std::string& text : kCases) {
    PutFile(file.string(), text);
    FpsUnlock::ApplyIn(dir.path(), 240);
    const nlohmann::json before = nlohmann::json::parse(text);
    // The last argument turns off exceptions, so broken output gives a discarded value that fails
    // the assertion below instead of ending the test with a throw.
    const nlohmann::json after = nlohmann::json::parse(ReadFile(file.string()), nullptr, false);
    ASSERT_TRUE(after.is_object()) << text;
    EXPECT_EQ(after["DFIntTaskSchedulerTargetFps"], 240) << text;
    EXPECT_EQ(after["FFlagTaskSchedulerLimitTargetFpsTo240"], false) << text;
    EXPECT_EQ(after["FFlagTaskSchedulerLimitTargetFpsTo2402"], false) << text;
    for (const auto& [key, value] : before.items()) {
      // Looks at top-level names only. The frame rate key nested under "x" is thus compared as
      // part of that value and must keep its 7.
      if (!key.starts_with("DFInt") && !key.starts_with("FFlag")) {
        EXPECT_EQ(after[key], value) << text;
      }
    }
  }
}

TEST(FpsUnlock, WritesEveryInstalledTarget) {
  TempDir dir;
  const fs::path local = dir.path();
  const fs::path versions = local / "Roblox/Versions";
  const auto now = fs::file_time_type::clock::now();
  PutFile((versions / "version-old/RobloxPlayerBeta.exe").string(), "");
  PutFile((versions / "version-new/RobloxPlayerBeta.exe").string(), "");
  // This folder and the next lack the player program and must be passed over, however recent they
  // are. Of the two that have it, only the newer gets the settings.
  fs::create_directories(versions / "version-newest-but-empty");
  fs::create_directories(versions / "version-no-player");
  // The times are set after the folders are filled, because adding an entry updates a folder's
  // modification time.
  fs::last_write_time(versions / "version-old", now - std::chrono::hours(48));
  fs::last_write_time(versions / "version-new", now - std::chrono::hours(1));
  fs::last_write_time(versions / "version-no-player", now);
  // The Modifications folder alone is enough for a launcher to count as installed; the settings
  // folder inside it is then created.
  fs::create_directories(local / "Bloxstrap/Modifications");
  const std::string kept = "{\"FFlagOther\": true, " + kFps + ": 60}";
  PutFile((local / "AppleStrap/Modifications/ClientSettings/ClientAppSettings.json").string(), kept);

  FpsUnlock::ApplyIn(local.string(), 144);

  EXPECT_EQ(ReadFile((versions / "version-new/ClientSettings/ClientAppSettings.json").string()), Fresh(144));
  EXPECT_FALSE(fs::exists(versions / "version-old/ClientSettings"));
  EXPECT_FALSE(fs::exists(versions / "version-no-player/ClientSettings"));
  EXPECT_EQ(ReadFile((local / "Bloxstrap/Modifications/ClientSettings/ClientAppSettings.json").string()), Fresh(144));
  EXPECT_FALSE(fs::exists(local / "Fishstrap"));  // a launcher that is not installed stays so
  EXPECT_EQ(ReadFile((local / "AppleStrap/Modifications/ClientSettings/ClientAppSettings.json").string()),
            "{\"FFlagOther\": true, " + kFps + ": 144,\n  " + kTo240 + ": false\n,\n  " + kTo2402 + ": false\n}");
  EXPECT_EQ(ReadFile((local / "Roblox/ClientSettings/ClientAppSettings.json").string()), Fresh(144));

  // Again with another target: only the value changes.
  FpsUnlock::ApplyIn(local.string(), 240);
  EXPECT_EQ(ReadFile((local / "Roblox/ClientSettings/ClientAppSettings.json").string()), Fresh(240));
  // After two runs no temporary file may be left beside the real ones.
  for (const auto& entry : fs::recursive_directory_iterator(local)) {
    EXPECT_EQ(entry.path().string().find(".tmp-"), std::string::npos) << entry.path();
  }
}

TEST(FpsUnlock, FilesItCannotReadWholeAreLeftAlone) {
  TempDir dir;
  const fs::path local = dir.path();
  const fs::path big = local / "Bloxstrap/Modifications/ClientSettings/ClientAppSettings.json";
  // The nine characters around the filler bring the file just over 1 MiB, and it must come back
  // untouched.
  const std::string big_text = "{\"a\": \"" + std::string(1048576, 'x') + "\"}";
  PutFile(big.string(), big_text);
  const fs::path folder_in_the_way = local / "Fishstrap/Modifications/ClientSettings/ClientAppSettings.json";
  // A folder stands where the settings file belongs. It must remain a folder, with nothing put
  // inside.
  fs::create_directories(folder_in_the_way);
  const fs::path empty = local / "Roblox/ClientSettings/ClientAppSettings.json";
  PutFile(empty.string(), "");
  const fs::path no_brace = local / "AppleStrap/Modifications/ClientSettings/ClientAppSettings.json";
  PutFile(no_brace.string(), "not json at all");

  FpsUnlock::ApplyIn(local.string(), 144);

  EXPECT_EQ(ReadFile(big.string()), big_text);
  EXPECT_TRUE(fs::is_directory(folder_in_the_way));
  EXPECT_TRUE(fs::is_empty(folder_in_the_way));
  // An empty file and a text without a brace hold no settings to keep, so both are written as new.
  EXPECT_EQ(ReadFile(empty.string()), Fresh(144));
  EXPECT_EQ(ReadFile(no_brace.string()), Fresh(144));
}

TEST(FpsUnlock, ApplyNeedsTheCompatibilityFolder) {
  TempDir dir;
  const char* saved = std::getenv("WINEPREFIX");
  // Copied because the setenv call below may invalidate the pointer that getenv returned.
  const std::string kept = saved ? saved : "";
  setenv("WINEPREFIX", dir.path().c_str(), 1);
  FpsUnlock::Apply(144);  // drive_c/users/<login>/AppData/Local is missing: nothing is made
  EXPECT_TRUE(fs::is_empty(dir.path()));
  // Puts the variable back as it was, telling unset from empty. The check above is an EXPECT, so a
  // failure still reaches this line.
  if (saved) setenv("WINEPREFIX", kept.c_str(), 1);
  else unsetenv("WINEPREFIX");
}
