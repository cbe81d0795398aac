// What the start-up and the saves do with a damaged data folder, a kill between the two files'
// writes, and a folder that cannot be written: nothing that could not be read is ever lost.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ordinary_user.h"
#include "platform/posix/files_testing.h"
#include "store_fixture.h"

using nlohmann::json;

namespace {

std::string Nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::vector<std::string> LibraryNames() {
  std::vector<std::string> out;
  for (const Sequence& s : g_seq_library.CopyAll()) out.push_back(s.name);
  return out;
}

// What the program's start-up does with the data folder, then the saves of its exit.
void StartAndExit() {
  DataFiles::RemoveStaleTemporaries();
  g_seq_library.LoadFile();
  Store::instance = Store::Load();
  TakeProfileSequencesAtStart();
  SaveSequencesAtExit();
}

}  // namespace

TEST_F(StoreTest, DamagedDataFoldersKeepTheOriginalBytes) {
  const std::string one = R"([{"id":"s1","name":"One"}])";
  const std::string two = R"([{"id":"s1","name":"One"},{"id":"s2","name":"Two"}])";
  const std::string config_with_one = R"({"profiles":[{"name":"A","sequences":)" + one + "}]}";
  struct Case {
    const char* name;
    std::string config;     // "" for none
    std::string sequences;  // "" for none
    const char* kept_file;
    const char* kind;
    std::vector<std::string> library;  // after the start
  };
  const Case kCases[] = {
      {"config nested 100000 deep",
       R"({"profiles":[{"name":"A","sequences":)" + Nested(100000) + "}]}",
       "",
       "config.json",
       "unreadable",
       {}},
      {"config nested 30000 deep in a setting",
       R"({"global_config":)" + Nested(30000) + "}",
       "",
       "config.json",
       "unreadable",
       {}},
      {"sequences nested deep", "", "[" + Nested(50000) + "]", "sequences.json", "unreadable", {}},
      {"sequences.json ahead of the profile", config_with_one, two, "sequences.json", "replaced", {"One"}},
      // Kept once, as unreadable: it used to be kept a second time as replaced, with a log line
      // blaming the active profile.
      {"sequences.json cut short beside the profile's sequences",
       config_with_one,
       two.substr(0, two.size() / 2),
       "sequences.json",
       "unreadable",
       {"One"}},
      {"a profile sequence that cannot be read",
       R"({"profiles":[{"name":"A","sequences":[{"id":"s1","name":"One"},{"id":"s2","name":5}]}]})",
       one,
       "config.json",
       "unreadable",
       {"One"}},
  };
  for (const Case& c : kCases) {
    Restart();
    std::filesystem::remove_all(DataPath(""));
    std::filesystem::remove(dir.path() + "/Tavrin_diagnostic.log");
    if (!c.config.empty()) WriteData("config.json", c.config);
    if (!c.sequences.empty()) WriteData("sequences.json", c.sequences);
    testing::internal::CaptureStderr();
    StartAndExit();
    testing::internal::GetCapturedStderr();

    EXPECT_EQ(LibraryNames(), c.library) << c.name;
    const std::vector<std::string> kept = Kept(c.kept_file, c.kind);
    ASSERT_EQ(kept.size(), 1u) << c.name;
    EXPECT_EQ(ReadData(kept[0]), c.kept_file == std::string("config.json") ? c.config : c.sequences) << c.name;
    EXPECT_NE(Diag().find(kept[0]), std::string::npos) << c.name;
    EXPECT_EQ(Kept(c.kept_file, "unreadable").size() + Kept(c.kept_file, "replaced").size(), 1u) << c.name;
    EXPECT_EQ(Diag().find("holds other sequences") != std::string::npos, c.kind == std::string("replaced")) << c.name;
    // The user is told, by name of the copy: a line of the activity log and a toast to come.
    const std::vector<DataFiles::KeptNotice> notices = DataFiles::TakeKeptNotices();
    ASSERT_EQ(notices.size(), 1u) << c.name;
    EXPECT_NE(notices[0].text.find(kept[0]), std::string::npos) << notices[0].text;
    EXPECT_EQ(notices[0].error, c.kind == std::string("unreadable")) << c.name;
    EXPECT_NE(g_activity_log.DumpText().find(notices[0].text), std::string::npos) << c.name;
    // What was written in its place reads back whole, and a second start keeps nothing more.
    StartAndExit();
    EXPECT_EQ(Kept(c.kept_file, c.kind).size(), 1u) << c.name;
    EXPECT_EQ(LibraryNames(), c.library) << c.name;
  }
}

// A number that its field cannot hold used to fail the whole file: every profile after it, and
// every sequence, was gone at the next start.
TEST_F(StoreTest, AFloatOutOfRangeFailsItsFieldNotTheFile) {
  WriteData("config.json", R"({"current":1,"profiles":[{"name":"A","cfg":{"ui_scale":1e39,"theme":4}},)"
                           R"({"name":"B","cfg":{"bg_image_opacity":-1e39},"sequences":[{"id":"s1","name":"One"}]}]})");
  StartAndExit();
  const std::vector<Profile> profiles = Store::instance->CopyProfiles();
  EXPECT_EQ(Names(profiles), (std::vector<std::string>{"A", "B"}));
  EXPECT_FLOAT_EQ(profiles[0].cfg.ui_scale, ProfileSettings().ui_scale);
  EXPECT_EQ(profiles[0].cfg.theme, 4);
  EXPECT_EQ(LibraryNames(), std::vector<std::string>{"One"});
  EXPECT_TRUE(Kept("config.json").empty());
}

// One wrong value in one profile costs that profile only: the profiles after it stay, the active
// profile and the game rules still point at theirs, and the user is told which one was left out.
TEST_F(StoreTest, AProfileThatCannotBeReadIsLeftOutAndTheOthersKept) {
  struct Case {
    const char* name;
    std::string profiles;
    std::vector<std::string> kept;
    uint64_t current;  // the index of what was the third profile, 0 when it was left out
    std::string toast;
  };
  const std::string fast = R"({"name":"Second","cfg":{"outputs":[{"cps":"fast"}]}})";
  const Case kCases[] = {
      {"the second of three",
       R"([{"name":"First"},)" + fast + R"(,{"name":"Third"}])",
       {"First", "Third"},
       1,
       "The profile \"Second\" in config.json could not be read and was left out; the other profiles are kept"},
      {"two, one without a name",
       R"([{"name":"First"},)" + fast + R"(,{"name":7},{"name":"Third"}])",
       {"First", "Third"},
       0,
       "2 profiles in config.json could not be read and were left out: \"Second\", number 3; the other profiles "
       "are kept"},
      {"every one",
       "[" + fast + "]",
       {"Default Profile"},
       0,
       "The profile \"Second\" in config.json could not be read and was left out"},
  };
  for (const Case& c : kCases) {
    Restart();
    std::filesystem::remove_all(DataPath(""));
    // The third profile of the file is active, and a game rule switches to it.
    const std::string config =
        R"({"current":2,"game_profiles":[{"name":"g","profile_index":2}],"profiles":)" + c.profiles + "}";
    WriteData("config.json", config);
    testing::internal::CaptureStderr();
    StartAndExit();
    testing::internal::GetCapturedStderr();

    const std::vector<Profile> profiles = Store::instance->CopyProfiles();
    ASSERT_EQ(Names(profiles), c.kept) << c.name;
    EXPECT_EQ(Store::instance->CurrentIndex(), c.current) << c.name;
    EXPECT_EQ(Store::instance->CopyGameProfiles().at(0).profile_index, c.current) << c.name;
    const json toasts = json::parse(DrainToJson(g_toast_manager));
    ASSERT_EQ(toasts.size(), 1u) << c.name << ": " << toasts.dump();
    EXPECT_EQ(toasts[0]["msg"], c.toast) << c.name;
    EXPECT_EQ(toasts[0]["type"], "error") << c.name;
    // The file as it was is kept, and the user is told of that too; the next save keeps the others.
    const std::vector<std::string> kept = Kept("config.json");
    ASSERT_EQ(kept.size(), 1u) << c.name;
    EXPECT_EQ(ReadData(kept[0]), config) << c.name;
    EXPECT_EQ(DataFiles::TakeKeptNotices().size(), 1u) << c.name;
    EXPECT_NE(g_activity_log.DumpText().find(c.toast + ": profiles: "), std::string::npos) << c.name;
    ASSERT_TRUE(Store::instance->SaveNow());
    Store::instance = Store::Load();
    EXPECT_EQ(Names(Store::instance->CopyProfiles()), c.kept) << c.name;
    EXPECT_EQ(Kept("config.json").size(), 1u) << c.name;
  }
}

TEST_F(StoreTest, AProfileSequenceThatCannotBeReadIsLoggedWhenDropped) {
  WriteData("config.json", R"({"profiles":[{"name":"A","sequences":[{"name":"One"},{"name":[]}]}]})");
  StartAndExit();
  EXPECT_NE(g_activity_log.DumpText().find("1 sequence(s) of profile \"A\" could not be read and were left out"),
            std::string::npos);
}

TEST_F(StoreTest, UnreadableFilesAreMovedAsideBeforeAnythingReplacesThem) {
  const std::string config = R"({"profiles":[{"name":"Mine","sequences":[{"id":"s1","name":"One"}]}]})";
  const std::string sequences = R"([{"id":"s1","name":"One"}])";
  WriteData("config.json", config);
  WriteData("sequences.json", sequences);
  ASSERT_EQ(chmod(DataPath("config.json").c_str(), 0), 0);
  ASSERT_EQ(chmod(DataPath("sequences.json").c_str(), 0), 0);
  // The child owns the data folder and the diagnostic log's folder, as a user owns theirs.
  testing_support::HandToOrdinaryUser(DataPath(""), dir.path());

  EXPECT_EQ(testing_support::RunAsOrdinaryUser(StartAndExit), 0);
  for (const auto& [name, bytes] : {std::pair{"config.json", config}, std::pair{"sequences.json", sequences}}) {
    const std::vector<std::string> kept = Kept(name);
    ASSERT_EQ(kept.size(), 1u) << name;
    EXPECT_EQ(ReadData(kept[0]), bytes) << name;
    EXPECT_NE(Diag().find("Kept unreadable " + std::string(name) + " as " + kept[0] + ": Permission denied"),
              std::string::npos)
        << Diag();
    EXPECT_TRUE(std::filesystem::exists(DataPath(name))) << name;  // a fresh file took its place
  }
}

TEST_F(StoreTest, AKillBetweenTheTwoWritesLosesNoSequence) {
  WriteData("config.json", R"({"profiles":[{"name":"A","sequences":[{"id":"s1","name":"Old"}]}]})");
  WriteData("sequences.json", R"([{"id":"s1","name":"Old"}])");
  StartAndExit();

  // An edit whose save is killed between the two files, whichever is written second.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    platform::testing_hooks::before_rename = [](const std::string& target) {
      if (target.ends_with("/sequences.json")) _exit(9);
    };
    g_seq_library.Create();
    SyncSequencesToProfile();
    Store::instance->Save();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_EQ(WEXITSTATUS(status), 9);

  g_seq_library.Reset();
  StartAndExit();
  EXPECT_EQ(LibraryNames(), (std::vector<std::string>{"Old", "Sequence 2"}));
  EXPECT_EQ(json::parse(ReadData("sequences.json")).size(), 2u);  // the two files agree again
}

// Every writer of the data folder leaves a temporary when it is killed before its rename (a 67 MB
// one for a large picture): those of the side files, the pictures and the kept copies went too.
TEST_F(StoreTest, StaleTemporariesOfOurFilesAreRemovedAtStart) {
  const std::vector<std::string> ours = {"config.json.tmp-a1B2c3",
                                         "sequences.json.tmp-XyZ789",
                                         "bg_image.dat.tmp-000000",
                                         "triggers.json.tmp-Ab12Cd",
                                         "stats.json.tmp-Ab12Cd",
                                         "ui_prefs.json.tmp-Ab12Cd",
                                         "custom_font.dat.tmp-Ab12Cd",
                                         "bg_library.manifest.tmp-Ab12Cd",
                                         "bg_active.dat.tmp-Ab12Cd",
                                         "bg_active.meta.tmp-Ab12Cd",
                                         "bg_lib_0123456789abcdef.dat.tmp-Ab12Cd",
                                         "bg_lib_0123456789abcdef.meta.tmp-Ab12Cd",
                                         "config.json.unreadable-20260314-090503.tmp-Ab12Cd",
                                         "sequences.json.replaced-20260314-090503-2.tmp-Ab12Cd"};
  const std::vector<std::string> others = {"notes.txt.tmp-a1B2c3",
                                           "config.json.tmp-toolong1",
                                           "config.json.unreadable-20260314-090503",
                                           "config.json",
                                           "bg_lib_0123456789ABCDEF.dat.tmp-Ab12Cd",
                                           "bg_lib_0123.dat.tmp-Ab12Cd",
                                           "config.json.unreadable-yesterday.tmp-Ab12Cd",
                                           "notes.txt.replaced-20260314-090503.tmp-Ab12Cd"};
  for (const std::string& name : ours) WriteData(name, "partial");
  for (const std::string& name : others) WriteData(name, "{}");
  DataFiles::RemoveStaleTemporaries();
  for (const std::string& name : ours) EXPECT_FALSE(std::filesystem::exists(DataPath(name))) << name;
  for (const std::string& name : others) EXPECT_TRUE(std::filesystem::exists(DataPath(name))) << name;
}

// A data file that is a link used to be replaced by a regular file, leaving what it led to stale.
// A pipe in its place hung the start; it is not read, and the first save replaces it.
TEST_F(StoreTest, LinksAreWrittenThroughAndPipesAreNotRead) {
  std::filesystem::create_directories(dir.path() + "/dotfiles");
  testing_support::WriteFile(dir.path() + "/dotfiles/config.json", R"({"profiles":[{"name":"Linked"}]})");
  std::filesystem::create_directories(DataPath(""));
  std::filesystem::create_symlink(dir.path() + "/dotfiles/config.json", DataPath("config.json"));
  std::filesystem::create_symlink(dir.path() + "/nowhere.json", DataPath("sequences.json"));
  StartAndExit();
  EXPECT_EQ(Names(Store::instance->CopyProfiles()), std::vector<std::string>{"Linked"});
  EXPECT_TRUE(std::filesystem::is_symlink(DataPath("config.json")));
  EXPECT_NE(testing_support::ReadFile(dir.path() + "/dotfiles/config.json").find("\n  \"profiles\": ["),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::is_symlink(DataPath("sequences.json")));
  EXPECT_NE(Diag().find("Replaced the link sequences.json (to " + dir.path() + "/nowhere.json) by a regular file"),
            std::string::npos)
      << Diag();

  Restart();
  std::filesystem::remove_all(DataPath(""));
  std::filesystem::create_directories(DataPath(""));
  ASSERT_EQ(mkfifo(DataPath("config.json").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(DataPath("sequences.json").c_str(), 0600), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(10);
    StartAndExit();
    _exit(std::filesystem::is_regular_file(DataPath("config.json")) &&
                  std::filesystem::is_regular_file(DataPath("sequences.json"))
              ? 0
              : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the start waited on a pipe";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A kill between the two files' writes leaves a newer sequences.json, kept at the next start: 250
// kills left 63 copies. The newest few stay.
TEST_F(StoreTest, OnlyTheNewestCopiesOfAReplacedFileStay) {
  const std::vector<std::string> old_copies = {
      "sequences.json.replaced-20260301-100000", "sequences.json.replaced-20260302-100000",
      "sequences.json.replaced-20260303-100000", "sequences.json.replaced-20260304-100000",
      "sequences.json.replaced-20260305-100000", "sequences.json.replaced-20260306-100000"};
  for (const std::string& name : old_copies) WriteData(name, "[]");
  WriteData("config.json.replaced-20260301-100000", "{}");  // another file's copy
  const std::string kept = DataFiles::KeepReplaced("sequences.json", "[1]", "test");
  EXPECT_EQ(kept, "sequences.json.replaced-20260314-090503");
  std::vector<std::string> left = Kept("sequences.json", "replaced");
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{
                      "sequences.json.replaced-20260303-100000", "sequences.json.replaced-20260304-100000",
                      "sequences.json.replaced-20260305-100000", "sequences.json.replaced-20260306-100000", kept}));
  EXPECT_EQ(Kept("config.json", "replaced").size(), 1u);
}

TEST_F(StoreTest, AFailingSaveShowsOneErrorToastUntilItSucceedsAgain) {
  const auto count = [](const std::string& text, const std::string& file) {
    size_t n = 0;
    for (size_t at = text.find("Could not save " + file); at != std::string::npos;
         at = text.find("Could not save " + file, at + 1)) {
      ++n;
    }
    return n;
  };
  std::filesystem::create_directories(DataPath("config.json"));  // a folder where the file belongs
  std::filesystem::create_directories(DataPath("sequences.json"));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(Store::instance->SaveWithSequences());
  EXPECT_FALSE(Store::instance->SaveWithSequences());
  const std::string failing = DrainToJson(g_toast_manager);
  EXPECT_EQ(count(failing, "config.json"), 1u) << failing;
  EXPECT_EQ(count(failing, "sequences.json"), 1u) << failing;

  std::filesystem::remove(DataPath("config.json"));
  EXPECT_TRUE(Store::instance->Save());
  EXPECT_EQ(count(DrainToJson(g_toast_manager), "config.json"), 0u);
  std::filesystem::remove(DataPath("config.json"));
  std::filesystem::create_directories(DataPath("config.json"));
  EXPECT_FALSE(Store::instance->Save());
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(count(DrainToJson(g_toast_manager), "config.json"), 1u);  // failing again after a success is news
}

namespace {

// The data folder's disk refuses changes for the rest of the scope.
class DiskScope {
 public:
  explicit DiskScope(platform::testing_hooks::Disk disk) { platform::testing_hooks::disk = disk; }
  ~DiskScope() { platform::testing_hooks::disk = platform::testing_hooks::Disk::kNormal; }
  DiskScope(const DiskScope&) = delete;
  DiskScope& operator=(const DiskScope&) = delete;
};

}  // namespace

// A file that could not be read, on a disk that could not take a copy of it (full, or read-only at
// start), used to be saved over: once the disk took writes again, the next change wrote the
// defaults in its place and the user's profiles were nowhere. The saves now leave it alone until a
// copy is kept, and the user is told at once which file, why, and that it is not being saved.
TEST_F(StoreTest, AFileThatCouldNotBeReadIsNotSavedOverUntilACopyIsKept) {
  using platform::testing_hooks::Disk;
  const std::string config =
      R"({"current":1,"profiles":[{"name":"Home"},{"name":"Mine","sequences":[{"id":"s1","name":"One"}]}]})";
  const std::string sequences = R"([{"id":"s1","name":"One"},{"id":"s2","name":"Two"}])";
  struct Case {
    std::string file;
    Disk disk;
    int error;
  };
  const Case kCases[] = {{"config.json", Disk::kFull, ENOSPC},
                         {"config.json", Disk::kReadOnly, EROFS},
                         {"sequences.json", Disk::kFull, ENOSPC},
                         {"sequences.json", Disk::kReadOnly, EROFS}};
  for (const Case& c : kCases) {
    Restart();
    std::filesystem::remove_all(DataPath(""));
    const bool config_cut = c.file == "config.json";
    const std::string damaged =
        (config_cut ? config : sequences).substr(0, (config_cut ? config : sequences).size() / 2);
    WriteData("config.json", config_cut ? damaged : config);
    WriteData("sequences.json", config_cut ? sequences : damaged);
    const std::string label = c.file + ", " + platform::ErrorText(c.error);
    testing::internal::CaptureStderr();
    {
      const DiskScope refusing(c.disk);
      StartAndExit();
      // A change while the disk still refuses: not one save replaces the file.
      Store::instance->AddProfile(Named("Added"));
      g_seq_library.Create();
      SyncSequencesToProfile();
      Store::instance->StopSaveThread();
      g_seq_library.Save();
    }
    EXPECT_EQ(ReadData(c.file), damaged) << label;
    EXPECT_TRUE(Kept(c.file).empty()) << label;
    std::vector<DataFiles::KeptNotice> notices = DataFiles::TakeKeptNotices();
    ASSERT_EQ(notices.size(), 1u) << label;
    EXPECT_EQ(notices[0].text, c.file + " could not be read, and no copy of it could be kept (" +
                                   platform::ErrorText(c.error) + "). The program is not saving " + c.file +
                                   " until it can keep one.");
    EXPECT_TRUE(notices[0].error) << label;
    EXPECT_NE(g_activity_log.DumpText().find(notices[0].text), std::string::npos) << label;

    // The disk takes writes again: the next save keeps the file first, then replaces it.
    EXPECT_TRUE(Store::instance->SaveWithSequences()) << label;
    testing::internal::GetCapturedStderr();
    const std::vector<std::string> kept = Kept(c.file);
    ASSERT_EQ(kept.size(), 1u) << label;
    EXPECT_EQ(ReadData(kept[0]), damaged) << label;
    notices = DataFiles::TakeKeptNotices();
    ASSERT_EQ(notices.size(), 1u) << label;
    EXPECT_NE(notices[0].text.find(kept[0]), std::string::npos) << label;
    EXPECT_NE(ReadData(c.file), damaged) << label;
    EXPECT_FALSE(DataFiles::IsHeld(c.file)) << label;
  }
}
