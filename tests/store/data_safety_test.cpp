// What the start-up and the saves do with a damaged data folder, a kill between the two files'
// writes, and a folder that cannot be written: nothing that could not be read is ever lost.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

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

// Runs work in a child process as an ordinary user (root reads files of any mode); the child's
// exit status.
int RunAsOrdinaryUser(const std::function<void()>& work) {
  const pid_t child = fork();
  if (child == 0) {
    if (geteuid() == 0 && (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)) _exit(3);
    work();
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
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
      {"float out of range",
       R"({"profiles":[{"name":"A","cfg":{"ui_scale":1e39}}]})",
       "",
       "config.json",
       "unreadable",
       {}},
      {"sequences nested deep", "", "[" + Nested(50000) + "]", "sequences.json", "unreadable", {}},
      {"sequences.json ahead of the profile", config_with_one, two, "sequences.json", "replaced", {"One"}},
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
    // What was written in its place reads back whole, and a second start keeps nothing more.
    StartAndExit();
    EXPECT_EQ(Kept(c.kept_file, c.kind).size(), 1u) << c.name;
    EXPECT_EQ(LibraryNames(), c.library) << c.name;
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
  if (geteuid() == 0) {
    ASSERT_EQ(chown(dir.path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown(DataPath("").c_str(), 65534, 65534), 0);
    // The test's own temporary folders around it must let the child pass.
    for (std::filesystem::path p = std::filesystem::path(dir.path()).parent_path(); p != p.root_path();
         p = p.parent_path()) {
      struct stat st {};
      if (stat(p.c_str(), &st) == 0) chmod(p.c_str(), (st.st_mode & 07777) | 0111);
    }
  }

  EXPECT_EQ(RunAsOrdinaryUser(StartAndExit), 0);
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

TEST_F(StoreTest, StaleTemporariesOfOurFilesAreRemovedAtStart) {
  const std::vector<std::string> ours = {"config.json.tmp-a1B2c3", "sequences.json.tmp-XyZ789",
                                         "bg_image.dat.tmp-000000"};
  const std::vector<std::string> others = {"notes.txt.tmp-a1B2c3", "config.json.tmp-toolong1",
                                           "config.json.unreadable-20260314-090503", "config.json"};
  for (const std::string& name : ours) WriteData(name, "partial");
  for (const std::string& name : others) WriteData(name, "{}");
  DataFiles::RemoveStaleTemporaries();
  for (const std::string& name : ours) EXPECT_FALSE(std::filesystem::exists(DataPath(name))) << name;
  for (const std::string& name : others) EXPECT_TRUE(std::filesystem::exists(DataPath(name))) << name;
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
