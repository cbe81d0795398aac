/*
 * Tests Store: the profile list with its indices, the repair of profiles on commit and load,
 * reading damaged config files, and saving, both directly and on the save thread. Data goes from
 * the setters through a repair into the store, from there by Save to config.json, sequences.json
 * and bg_image.dat, and back through Store::Load. Several tests close that circle and compare
 * texts byte for byte. The save thread runs beside the test, so a test that counts saves or
 * compares files steers or stops it first. Hooks placed before a save and before the rename let
 * tests hold or end a save at a known point.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <latch>
#include <thread>

#include "platform/posix/files_testing.h"
#include "store/store_testing.h"
#include "store_fixture.h"

using nlohmann::json;

TEST_F(StoreTest, NewStoreHoldsOneDefaultProfile) {
  Store& s = *Store::instance;
  const std::vector<Profile> profiles = s.CopyProfiles();
  ASSERT_EQ(profiles.size(), 1u);
  EXPECT_EQ(profiles[0].name, "Default Profile");
  // The live outputs of a fresh Store are still empty. The repair adds the first one when a
  // profile is committed or loaded.
  EXPECT_TRUE(profiles[0].cfg.outputs.empty());
  EXPECT_EQ(s.CurrentIndex(), 0u);
  EXPECT_TRUE(s.CopyGameProfiles().empty());
}

// Every deletion position against every active position: the indices that point into the list
// follow the profiles they named, and the invariants hold.
TEST_F(StoreTest, DeleteProfileAtKeepsIndicesPointingAtTheirProfiles) {
  for (uint64_t active = 0; active < 4; ++active) {
    // Deletes at 0 to 3 hit a profile, while 4 and 5 lie past the end and must change nothing.
    for (uint64_t del = 0; del < 6; ++del) {
      Store& s = *Store::instance;
      // The round before may have left only three profiles, so the list is refilled first; an
      // active index of 3 exists only with four.
      s.ReplaceProfiles({Named("P0"), Named("P1"), Named("P2"), Named("P3")});
      s.SetCurrentIndex(active);
      std::vector<GameProfile> rules(4);
      // Rule i names profile i, so each rule shows afterwards where its own profile went.
      for (uint64_t i = 0; i < 4; ++i) rules[i].profile_index = i;
      s.ReplaceGameProfiles(rules);

      DeleteProfileAt(del);
      const auto names = Names(s.CopyProfiles());
      const std::string where = "active " + std::to_string(active) + " delete " + std::to_string(del);
      if (del >= 4) {
        EXPECT_EQ(names.size(), 4u) << where;
        EXPECT_EQ(s.CurrentIndex(), active) << where;
        continue;
      }
      ASSERT_EQ(names.size(), 3u) << where;
      std::string expect_active;
      // If the active profile goes, the next one takes its place: deleting P1 makes P2 active. The
      // last one has no successor, so deleting P3 makes P2 active as well.
      if (active == del) expect_active = del == 3 ? "P2" : "P" + std::to_string(del + 1);
      else expect_active = "P" + std::to_string(active);
      EXPECT_EQ(names[s.CurrentIndex()], expect_active) << where;
      const auto after = s.CopyGameProfiles();
      for (uint64_t i = 0; i < 4; ++i) {
        // Rules past the gap move down by one, and a rule whose profile was deleted falls back to
        // profile 0. Deleting index 1 turns 0, 1, 2, 3 into 0, 0, 1, 2.
        const uint64_t expect = i == del ? 0 : (i > del ? i - 1 : i);
        EXPECT_EQ(after[i].profile_index, expect) << where << " rule " << i;
      }
    }
  }
  Store::instance->ReplaceProfiles({Named("Only")});
  DeleteProfileAt(0);
  // The last profile cannot be deleted, so the list is never empty and the current index always
  // has a target.
  EXPECT_EQ(Store::instance->CopyProfiles().size(), 1u);
}

TEST_F(StoreTest, CommitRepairsTheProfile) {
  struct Case {
    uint32_t cps;
    uint32_t stored;
  };
  // The rate is held between 1 and 1000000. The value is unsigned, so -5 arrives as 4294967291 and
  // ends at the upper limit, not the lower one.
  constexpr Case kCases[] = {
      {0, 1}, {1, 1}, {1000000, 1000000}, {2000000, 1000000}, {static_cast<uint32_t>(-5), 1000000}};
  for (const Case& c : kCases) {
    Profile p;
    p.outputs[0].cps = c.cps;
    Store::instance->UpdateCurrentProfile(p);
    EXPECT_EQ(Store::instance->CopyCurrentProfile().outputs[0].cps, c.stored) << c.cps;
  }
  Profile p;
  // With this list empty and two live outputs in cfg, the commit fills it from cfg, names
  // included.
  p.outputs.clear();
  p.cfg.outputs = {Profile::DefaultOutput(), Profile::DefaultOutput()};
  p.cfg.outputs[1].name = "Second";
  Store::instance->UpdateCurrentProfile(p);
  const Profile stored = Store::instance->CopyCurrentProfile();
  ASSERT_EQ(stored.outputs.size(), 2u);
  EXPECT_EQ(stored.outputs[1].name, "Second");

  std::vector<GameProfile> rules(2);
  // Only one profile exists, so index 7 points nowhere and is stored as 0.
  rules[0].profile_index = 7;
  // Only the UTF-16 name is set; storing the rule fills game_exe with the same name in UTF-8.
  rules[1].process_name = u"game.exe";
  Store::instance->ReplaceGameProfiles(rules);
  const auto r = Store::instance->CopyGameProfiles();
  EXPECT_EQ(r[0].profile_index, 0u);
  EXPECT_EQ(r[1].game_exe, "game.exe");
}

TEST_F(StoreTest, SummariesAndSettingsCopy) {
  Profile p;
  p.sequences = json::object();
  p.cfg.outputs = {Profile::DefaultOutput()};
  Store::instance->UpdateCurrentProfile(p);
  Profile q = Named("Q");
  q.sequences = json::parse(R"([{"name":"a"},{"name":"b"}])");
  Store::instance->AddProfile(q);
  const auto sums = Store::instance->ProfileSummaries();
  ASSERT_EQ(sums.size(), 2u);
  EXPECT_EQ(sums[0].sequence_count, 0u);
  EXPECT_EQ(sums[0].output_count, 1u);
  EXPECT_EQ(sums[1].sequence_count, 2u);
  EXPECT_EQ(sums[1].created_date, "2026-03-14");
  Store::instance->SetCurrentIndex(1);
  // The settings copy leaves the sequences out, while the full copy of the same profile on the
  // next line has both.
  EXPECT_EQ(Store::instance->CopyCurrentSettings().sequences.ToJson(), json::array());
  EXPECT_EQ(Store::instance->CopyCurrentProfile().sequences.size(), 2u);
}

// Each section of the file is read on its own: one that cannot be read costs only itself (and an
// unreadable profile only that profile), and the file is kept as it was.
TEST_F(StoreTest, LoadFailurePathsKeepTheUnreadableFile) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> profiles;  // names after loading
    uint64_t current;
    size_t game_profiles;
    bool kept;
  };
  const std::string good = R"({"name":"A"})";
  // In the case with a bad third profile, current is 3 and names "D". Dropping index 2 moves "D"
  // to 2, and current has to follow it. An index past the end, such as 9 with two profiles,
  // becomes 0. That and an empty profile list are repaired without keeping a copy, since
  // everything in those files could be read.
  const Case kCases[] = {
      {"empty", "", {"Default Profile"}, 0, 0, true},
      {"array", "[]", {"Default Profile"}, 0, 0, true},
      {"not json", "{oops", {"Default Profile"}, 0, 0, true},
      {"string current", R"({"current":"1","profiles":[)" + good + "]}", {"A"}, 0, 0, true},
      {"bad third profile",
       R"({"current":3,"profiles":[{"name":"A"},{"name":"B"},{"name":5},{"name":"D"}],"game_profiles":[{"name":"g"}]})",
       {"A", "B", "D"},
       2,
       1,
       true},
      {"unreadable global setting",
       R"({"current":1,"global_config":{"icon_opacity":null},"profiles":[{"name":"A"},{"name":"B"}],)"
       R"("game_profiles":[{"name":"g","profile_index":1}]})",
       {"A", "B"},
       1,
       1,
       true},
      {"empty profiles", R"({"profiles":[]})", {"Default Profile"}, 0, 0, false},
      {"current out of range", R"({"current":9,"profiles":[{"name":"A"},{"name":"B"}]})", {"A", "B"}, 0, 0, false},
  };
  for (const Case& c : kCases) {
    Restart();
    // Comes after Restart, which ends the old save thread, so no late save can put a file back.
    // The folder is shared by all cases and would still hold the copies of earlier ones.
    std::filesystem::remove_all(dir.path() + "/Tavrin");
    WriteData("config.json", c.text);
    testing::internal::CaptureStderr();
    // The result stays local. Store::instance remains the empty Store from Restart and takes no
    // part in the checks.
    auto store = Store::Load();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Names(store->CopyProfiles()), c.profiles) << c.name;
    EXPECT_EQ(store->CurrentIndex(), c.current) << c.name;
    EXPECT_EQ(store->CopyGameProfiles().size(), c.game_profiles) << c.name;
    // The fix-ups ran: every profile has at least one live output.
    for (const Profile& p : store->CopyProfiles()) EXPECT_FALSE(p.cfg.outputs.empty()) << c.name;
    EXPECT_EQ(Kept("config.json").size(), c.kept ? 1u : 0u) << c.name;
    // The message has to start the error output exactly when a copy is kept, so the files that
    // were merely repaired must load without it.
    EXPECT_EQ(err.find("Failed to load config: ") == 0, c.kept) << c.name << ": " << err;
    if (c.kept) {
      // The copy must hold the original bytes, because the loaded store no longer has the parts
      // that could not be read.
      EXPECT_EQ(ReadData(Kept("config.json")[0]), c.text) << c.name;
      EXPECT_NE(Diag().find("Kept unreadable config.json as config.json.unreadable-20260314-090503: "),
                std::string::npos)
          << c.name;
    }
  }
}

TEST_F(StoreTest, FirstStartShowsTheOutputsEveryLaterStartLoads) {
  WriteData("bg_image.dat", "PNGDATA");
  auto first = Store::Load();
  const std::vector<Profile> profiles = first->CopyProfiles();
  ASSERT_EQ(profiles.size(), 1u);
  // Load has already run the repair, although there was no file to read, so the single output
  // exists from the first start on.
  ASSERT_EQ(profiles[0].cfg.outputs.size(), 1u);
  EXPECT_TRUE(profiles[0].cfg.bg_image_data.empty());  // no file: the background is not read

  // The first start's save, read by the next start, gives the same live outputs, no more.
  ASSERT_TRUE(first->Save());
  // If the repair added its output to one that had been saved, this start would show two.
  const std::vector<Profile> second = Store::Load()->CopyProfiles();
  ASSERT_EQ(second.size(), 1u);
  ASSERT_EQ(second[0].cfg.outputs.size(), 1u);
  EXPECT_EQ(second[0].cfg.outputs[0].ToJson(), profiles[0].cfg.outputs[0].ToJson());
  EXPECT_EQ(second[0].outputs.size(), profiles[0].outputs.size());
}

TEST_F(StoreTest, SaveWritesSortedPrettyJsonAndReadsBackTheSame) {
  Store& s = *Store::instance;
  Profile a = Named("Ärger \"quoted\"");
  a.cfg.outputs = {Profile::DefaultOutput()};
  s.UpdateCurrentProfile(a);
  Profile second = Named("Second");
  second.cfg.outputs = {Profile::DefaultOutput()};  // already as the load's repair leaves it
  s.AddProfile(second);
  std::vector<GameProfile> rules(1);
  rules[0].name = "g";
  rules[0].profile_index = 1;
  s.ReplaceGameProfiles(rules);
  ASSERT_TRUE(s.Save());
  const std::string text = ReadData("config.json");
  // The keys come out in alphabetical order, so "current" opens the file, followed by the game
  // profiles, the global config and the profiles.
  EXPECT_EQ(text.rfind("{\n  \"current\": 0,\n  \"game_profiles\": [\n    {\n", 0), 0u);
  EXPECT_LT(text.find("\"game_profiles\""), text.find("\"global_config\""));
  EXPECT_LT(text.find("\"global_config\""), text.find("\"profiles\""));
  // C3 84 is the UTF-8 form of the first letter. Only the quotes are escaped.
  EXPECT_NE(text.find("\xC3\x84rger \\\"quoted\\\""), std::string::npos);  // UTF-8, not escaped
  EXPECT_NE(text.back(), '\n');

  // The file is read and written again without any change in between, so a field lost or altered
  // on the way would show up as a difference in the text.
  Store::instance = Store::Load();
  ASSERT_TRUE(Store::instance->Save());
  EXPECT_EQ(ReadData("config.json"), text);
}

// The saves write the sequences piece by piece from the library's snapshot; the text must be the
// library's own dump of the whole document, to the byte.
TEST_F(StoreTest, TheSavedTextsAreTheDumpsOfTheWholeDocuments) {
  Store& s = *Store::instance;
  // Filled with values that are easy to get wrong when text is written by hand: quotes, a
  // backslash, a tab, a line break, a control character, negative numbers and letters outside
  // ASCII.
  Sequence rich;
  rich.id = "s1";
  rich.name = "Ärger \"quoted\" \\ tab\t";
  rich.base_delays = {5, -7};
  for (int i = 0; i < 3; ++i) {
    SeqAction a;
    a.type = static_cast<SeqActionType>(i * 17);
    a.text_to_type = std::string("line\nnext \x01 ") + std::to_string(i);
    a.combo_vks = {17, static_cast<uint32_t>(65 + i)};
    a.combo_vk_names = {"Ctrl", std::string(1, static_cast<char>('A' + i))};
    // This is -(2^53 + 1), which a double cannot hold exactly, so a detour through floating point
    // would change the digits.
    a.var_value = -9007199254740993LL;
    rich.actions.push_back(a);
  }
  Sequence empty;
  empty.id = "s2";
  g_seq_library.Append(rich);
  g_seq_library.Append(empty);
  g_seq_library.Append(rich);  // the same id twice: kept as it is
  SyncSequencesToProfile();
  Profile kept = Named("Kept as read");
  // These entries are partly unreadable as sequences, yet a profile that is not active must be
  // written back with just this content.
  kept.sequences = json::parse(R"([5, {"name": 7}, {"id": "x", "actions": [{"type": "Delay"}]}, []])");
  s.AddProfile(kept);
  s.AddProfile(Named("None"));
  std::vector<GameProfile> rules(2);
  rules[1].name = "g";
  s.ReplaceGameProfiles(rules);
  // The saves the set-up asked for end here, so that none of them lands after the ones below.
  s.StopSaveThread(false);

  // ConfigText builds the text in pieces, ToJsonLocked builds the whole document. Each is the
  // check on the other, so a new field has to reach both.
  EXPECT_EQ(s.ConfigText(), s.ToJsonLocked().dump(2));
  ASSERT_TRUE(s.SaveWithSequences());
  EXPECT_EQ(ReadData("config.json"), s.ToJsonLocked().dump(2));
  EXPECT_EQ(ReadData("sequences.json"), g_seq_library.ToJson().dump(2));
  // Without the old file in place, the text read below can only come from the library's own Save.
  std::filesystem::remove(DataPath("sequences.json"));
  ASSERT_TRUE(g_seq_library.Save());
  EXPECT_EQ(ReadData("sequences.json"), g_seq_library.ToJson().dump(2));
  // The empty list is a case of its own: the dump is "[]" with no line break inside, which a
  // piecewise writer has to match.
  g_seq_library.ReplaceFromJson(json::array());
  ASSERT_TRUE(g_seq_library.Save());
  EXPECT_EQ(ReadData("sequences.json"), "[]");

  // A text that is not UTF-8 fails the save as a dump of the whole would, and the file stays.
  rich.actions[1].ocr_text = "bad \xFF";
  g_seq_library.Append(rich);
  // Puts the bad text into the active profile. Until then only the library holds it, and the save
  // of config.json would not meet it.
  SyncSequencesToProfile();
  const std::string before = ReadData("config.json");
  testing::internal::CaptureStderr();
  // The byte FF never occurs in UTF-8, and the JSON library's dump throws on it by default. Save
  // has to turn that into false and a message, leaving the file untouched.
  EXPECT_FALSE(s.Save());
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("Failed to save config: ", 0), 0u);
  EXPECT_EQ(ReadData("config.json"), before);
}

TEST_F(StoreTest, BackgroundImageFileIsShared) {
  Store& s = *Store::instance;
  Profile a = Named("A");
  a.cfg.bg_image_data = "first";
  s.UpdateCurrentProfile(a);
  Profile b = Named("B");
  b.cfg.bg_image_data = "second";
  s.AddProfile(b);
  ASSERT_TRUE(s.Save());
  // All profiles share one image file, so the last profile with data decides what it holds:
  // "second" replaces "first".
  EXPECT_EQ(ReadData("bg_image.dat"), "second");
  const std::vector<Profile> loaded = Store::Load()->CopyProfiles();
  // Profile A comes back with the image of B, since loading gives both the content of the one
  // file.
  EXPECT_EQ(loaded[0].cfg.bg_image_data, "second");
  EXPECT_EQ(loaded[1].cfg.bg_image_data, "second");

  Store plain;
  // The default profile of this Store has no image data, and a save without data leaves the file
  // as it is.
  ASSERT_TRUE(plain.Save());
  EXPECT_EQ(ReadData("bg_image.dat"), "second");  // never deleted or emptied
}

TEST_F(StoreTest, SaveThreadCoalescesRequestsMadeDuringASave) {
  Store& s = *Store::instance;
  std::latch entered(1), release(1);
  std::atomic<int> saves{0};
  // Runs before each save. Only the first one, which finds the counter at 0, reports its arrival
  // and then waits for release.
  StoreTesting::before_save = [&] {
    if (saves.fetch_add(1) == 0) {
      entered.count_down();
      release.wait();
    }
  };
  s.EnsureSaveThread();
  // Without this wait the requests below could arrive before the first save has begun and be
  // merged into it, which would change the count.
  entered.wait();  // the first save holds save_mutex now
  s.EnsureSaveThread();
  s.EnsureSaveThread();
  s.EnsureSaveThread();
  release.count_down();
  s.StopSaveThread();  // the pending request is saved by the thread, then once more here
  // One save held in the hook, one for the three requests made meanwhile, and the final one from
  // StopSaveThread make 3.
  EXPECT_EQ(saves.load(), 3);
  EXPECT_FALSE(s.SavePending());

  Store other;
  int direct = 0;
  // The hook may be replaced now because the thread that called it has ended.
  StoreTesting::before_save = [&] { ++direct; };
  other.StopSaveThread();  // no thread: exactly one save
  // The hook refers to a local variable, so it must be gone before the test returns and TearDown
  // possibly saves again.
  StoreTesting::before_save = nullptr;
  EXPECT_EQ(direct, 1);
}

TEST_F(StoreTest, ACrashInTheMiddleOfASaveLeavesThePreviousFile) {
  ASSERT_TRUE(Store::instance->Save());
  const std::string before = ReadData("config.json");
  Store::instance->AddProfile(Named("Unsaved"));
  // The crash happens in a child process, so the test itself lives on to look at the files it
  // leaves behind.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Ends the child when the new content is written but not yet renamed over config.json. _exit
    // skips destructors, so the child does not clean up the temporary folder that the parent still
    // needs.
    platform::testing_hooks::before_rename = [](const std::string&) { _exit(9); };
    Store::instance->Save();
    // Keeps the child from running on into the parent's checks if the hook is never reached. The
    // status is then 0, not 9, and the test fails.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 9);
  EXPECT_EQ(ReadData("config.json"), before);
  // A new start has to find the old state in full: the default profile is there, "Unsaved" is not.
  EXPECT_EQ(Names(Store::Load()->CopyProfiles()), std::vector<std::string>{"Default Profile"});
}

TEST_F(StoreTest, SaveFailureIsReportedAndNotCountedAsSaved) {
  std::filesystem::create_directories(dir.path() + "/Tavrin");
  std::filesystem::create_directories(DataPath("config.json"));  // a folder where the file belongs
  testing::internal::CaptureStderr();
  // The caller has to learn of the failure from the return value. The checks below add that it
  // also reaches the error output and the diagnostic log.
  EXPECT_FALSE(Store::instance->Save());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("Failed to save config: ", 0), 0u) << err;
  EXPECT_NE(Diag().find("[ERROR] Failed to save config: "), std::string::npos);
}
