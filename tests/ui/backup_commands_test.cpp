// Full backups and configuration snapshots: what a backup holds, what an import may write, that
// the running program takes what was restored, and that later work is saved over it.
#include <filesystem>
#include <string>
#include <vector>

#include "data_command_fixture.h"
#include "model/shared_helpers.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

std::string B64(const std::string& bytes) { return Base64Encode(std::vector<uint8_t>(bytes.begin(), bytes.end())); }
std::string Bytes(const nlohmann::json& b64) {
  const std::vector<uint8_t> bytes = Base64Decode(b64.get<std::string>());
  return std::string(bytes.begin(), bytes.end());
}

class BackupCommandsTest : public DataCommandTest {
 protected:
  // A backup file with the given JSON text, imported through the dialog.
  void ImportBackupText(const std::string& text) {
    WriteFile(Picked("in.qmbak"), text);
    Choose(Picked("in.qmbak"));
    Send(R"({"action":"backupImport"})");
  }
};

TEST_F(BackupCommandsTest, ARestoreIsLoadedAtOnceAndLaterWorkIsSavedOverIt) {
  Store::instance->AddProfile(Named("Second"));
  AddSequence(MakeSequence("s1", {Step(SeqActionType::Delay)}));
  SyncSequencesToProfile();
  Background::SetActive("R0lG", "gif");

  Choose(Picked("all.qmbak"));
  Send(R"({"action":"backupExport"})");
  EXPECT_EQ(LastDialog().title, "Export Full Backup");
  EXPECT_EQ(LastDialog().suggested_name, "tavrin-backup.qmbak");
  EXPECT_EQ(ToastTexts(),
            std::vector<std::string>{
                "Backup saved. It holds account logins in readable form, keep the file private. / success"});
  EXPECT_TRUE(LogHas("Full backup exported"));
  const std::string text = ReadFile(Picked("all.qmbak"));
  EXPECT_EQ(text.find('\n'), std::string::npos);  // compact
  const nlohmann::json backup = nlohmann::json::parse(text);
  EXPECT_EQ(backup["app"], "tavrin");
  EXPECT_EQ(backup["version"], 1);
  EXPECT_TRUE(backup["created"].is_number_integer());
  std::vector<std::string> members;
  for (const auto& [name, value] : backup["files"].items()) members.push_back(name);
  EXPECT_EQ(members, (std::vector<std::string>{"bg_active.dat", "bg_active.meta", "config.json", "sequences.json"}));
  EXPECT_EQ(backup["files"]["bg_active.dat"], B64("R0lG"));

  // Everything changes, and is saved.
  Send(R"({"action":"renameProfile","index":"0","name":"Changed"})");
  Send(R"({"action":"deleteProfile","index":"1"})");
  g_seq_library.ReplaceFromJson(nlohmann::json::array());
  SyncSequencesToProfile();
  Background::SetActive("QUJD", "png");
  Store::instance->StopSaveThread();

  posted().clear();
  ImportBackupText(text);
  EXPECT_EQ(ToastTexts(), std::vector<std::string>{"Backup imported (4 file(s)). The restored settings and "
                                                   "sequences are in use. / success"});
  EXPECT_TRUE(LogHas("Backup imported: 4 file(s)"));
  // The running program holds the backup's profiles, sequences and picture, and the page is told.
  EXPECT_EQ(ProfileNames(), (std::vector<std::string>{"Default Profile", "Second"}));
  ASSERT_EQ(g_seq_library.Count(), 1u);
  EXPECT_TRUE(g_seq_library.FindById("s1"));
  EXPECT_EQ(Background::CurrentId(), Background::HashId("R0lG"));
  const std::vector<std::string> states = PostedOfType("state");
  ASSERT_FALSE(states.empty());
  EXPECT_NE(states.back().find("\"Second\""), std::string::npos);
  // Nothing is saved until something changes: the restored bytes stay as they are.
  EXPECT_FALSE(Store::instance->SavePending());
  EXPECT_EQ(ReadFile(Data("config.json")), Bytes(backup["files"]["config.json"]));
  EXPECT_EQ(ReadFile(Data("sequences.json")), Bytes(backup["files"]["sequences.json"]));

  // Later work is saved over them, and a start reads it with everything else of the backup.
  Send(R"({"action":"seqRename","id":"s1","name":"Renamed after the restore"})");
  Store::instance->StopSaveThread();
  SaveSequencesAtExit();
  Store::instance = Store::Load();
  g_seq_library.LoadFile();
  TakeProfileSequencesAtStart();
  Background::Reset();
  EXPECT_EQ(ProfileNames(), (std::vector<std::string>{"Default Profile", "Second"}));
  ASSERT_EQ(g_seq_library.Count(), 1u);
  EXPECT_EQ(g_seq_library.FindById("s1")->name, "Renamed after the restore");
  EXPECT_EQ(Background::CurrentId(), Background::HashId("R0lG"));
  EXPECT_EQ(Background::active_ext, "gif");
}

TEST_F(BackupCommandsTest, WithoutAPictureOnlyTheTwoSettingsFilesGo) {
  Choose(Picked("b.qmbak"));
  Send(R"({"action":"backupExport"})");
  const nlohmann::json backup = nlohmann::json::parse(ReadFile(Picked("b.qmbak")));
  EXPECT_EQ(backup["files"].size(), 2u);
  EXPECT_TRUE(backup["files"].contains("config.json"));
  EXPECT_TRUE(backup["files"].contains("sequences.json"));

  // A cancelled dialog does nothing at all.
  Send(R"({"action":"backupExport"})");
  Send(R"({"action":"backupImport"})");
  EXPECT_EQ(ToastTexts().size(), 1u);
}

TEST_F(BackupCommandsTest, HostileMembersWriteNothingOutsideTheDataFolder) {
  const std::vector<std::string> data_before = Entries(dir.path() + "/Tavrin");
  const std::vector<std::string> around_before = Entries(dir.path());
  const std::string ok = B64("written");
  const nlohmann::json files = {{"..\\x", ok},
                                {"a/b", ok},
                                {"x..y", ok},
                                {"/etc/x", ok},
                                {"..", ok},
                                {".", ok},
                                {"", ok},
                                {std::string("a\0b", 3), ok},
                                {"number", 5},
                                {"empty", ""},
                                {"notes.txt", B64("hello")}};
  ImportBackupText(nlohmann::json{{"app", "tavrin"}, {"files", files}}.dump());

  EXPECT_EQ(ToastTexts(),
            std::vector<std::string>{
                "Backup imported (1 file(s)). The restored settings and sequences are in use. / success"});
  std::vector<std::string> expected = data_before;
  expected.push_back("notes.txt");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Entries(dir.path() + "/Tavrin"), expected);
  EXPECT_EQ(Entries(dir.path()), around_before);
  EXPECT_EQ(ReadFile(Data("notes.txt")), "hello");
}

TEST_F(BackupCommandsTest, FilesThatAreNoBackupAreRefusedBeforeAnythingIsWritten) {
  struct Case {
    std::string text;
    std::string toast;
  };
  const std::string files = R"("files":{"notes.txt":")" + B64("x") + R"("})";
  const Case cases[] = {
      {"{" + files + "}", "Import failed: not a Tavrin backup file / error"},
      {R"({"app":"other",)" + files + "}", "Import failed: not a Tavrin backup file / error"},
      {"[1]", "Import failed: not a Tavrin backup file / error"},
      {R"({"app":"quennel-macro",)" + files + "}",
       "Backup imported (1 file(s)). The restored settings and sequences are in use. / success"},
      {R"({"app":"tavrin","files":[1]})",
       "Backup imported (0 file(s)). The restored settings and sequences are in use. / success"},
  };
  for (const Case& c : cases) {
    fs::remove(Data("notes.txt"));
    ImportBackupText(c.text);
    EXPECT_EQ(ToastTexts(), std::vector<std::string>{c.toast}) << c.text;
    EXPECT_EQ(fs::exists(Data("notes.txt")), c.toast.find("(1 file") != std::string::npos) << c.text;
  }
  ImportBackupText("{not json");
  const std::vector<std::string> toasts = ToastTexts();
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0].rfind("Import failed: [json.exception.parse_error", 0), 0u) << toasts[0];
  EXPECT_TRUE(LogHas("Backup import failed: "));
}

// A restored settings file that holds no settings is not loaded: the program keeps what it has,
// its saves leave the file alone, and the next start judges it (and keeps it aside).
TEST_F(BackupCommandsTest, ARestoredFileThatIsNoSettingsWaitsForTheNextStart) {
  const std::string config = "[not settings]";
  Send(R"({"action":"renameProfile","index":"0","name":"Mine"})");
  ImportBackupText(nlohmann::json{{"app", "tavrin"}, {"files", {{"config.json", B64(config)}}}}.dump());
  EXPECT_EQ(ToastTexts(), std::vector<std::string>{"Backup imported (1 file(s)). Restart the app to load the "
                                                   "restored settings. / success"});
  EXPECT_EQ(ProfileNames(), std::vector<std::string>{"Mine"});
  Send(R"({"action":"renameProfile","index":"0","name":"Mine again"})");
  Store::instance->StopSaveThread();
  EXPECT_EQ(ReadFile(Data("config.json")), config);
}

// A restore used to replace config.json with no copy of the settings it replaced.
TEST_F(BackupCommandsTest, ABackupImportKeepsTheReplacedSettingsAsASnapshot) {
  WriteFile(Data("config.json"), R"({"profiles":[{"name":"Mine"}]})");
  ImportBackupText(nlohmann::json{{"app", "tavrin"}, {"files", {{"config.json", B64(R"({"profiles":[]})")}}}}.dump());
  EXPECT_EQ(ReadFile(Data("config.json")), R"({"profiles":[]})");
  EXPECT_EQ(ReadFile(Data("snapshots/config-20260314-090503.json")), R"({"profiles":[{"name":"Mine"}]})");
  // Without settings to replace there is nothing to keep.
  fs::remove_all(Data("snapshots"));
  fs::remove(Data("config.json"));
  ImportBackupText(nlohmann::json{{"app", "tavrin"}, {"files", {{"config.json", B64("{}")}}}}.dump());
  EXPECT_TRUE(Entries(Data("snapshots")).empty());
}

TEST_F(BackupCommandsTest, SnapshotsAreListedNewestFirstAndRestoredOverConfig) {
  Send(R"({"action":"getConfigSnapshots"})");
  EXPECT_EQ(PostedOfType("cfgSnapshots"), std::vector<std::string>{R"({"type":"cfgSnapshots","items":[]})"});

  fs::create_directories(Data("snapshots/folder.json"));
  WriteFile(Data("snapshots/config-20260313-235959.json"), "older");
  WriteFile(Data("snapshots/config-20260314-000001.json"), R"({"profiles":[]})");
  WriteFile(Data("snapshots/notes.txt"), "not a snapshot");
  posted().clear();
  Send(R"({"action":"getConfigSnapshots"})");
  EXPECT_EQ(posted(), std::vector<std::string>{R"({"type":"cfgSnapshots","items":["config-20260314-000001.json",)"
                                               R"("config-20260313-235959.json"]})"});

  WriteFile(Data("config.json"), "current");
  for (const char* name : {"", "../config.json", "a\\b", "..", "missing.json"}) {
    Send(nlohmann::json{{"action", "restoreConfigSnapshot"}, {"name", name}}.dump());
  }
  EXPECT_EQ(ToastTexts(), std::vector<std::string>{"Snapshot not found / error"});
  EXPECT_EQ(ReadFile(Data("config.json")), "current");

  // A snapshot that holds no settings waits for the next start; one that does is in use at once.
  Send(R"({"action":"restoreConfigSnapshot","name":"config-20260313-235959.json"})");
  EXPECT_EQ(ToastTexts(),
            std::vector<std::string>{
                "Settings restored from config-20260313-235959.json. Restart the app to load them. / success"});
  EXPECT_TRUE(LogHas("Config restored from snapshot config-20260313-235959.json"));
  // The settings the restore replaced are a snapshot in turn (the fake clock's time).
  EXPECT_EQ(ReadFile(Data("snapshots/config-20260314-090503.json")), "current");
  EXPECT_TRUE(LogHas("Kept the replaced config.json as snapshot config-20260314-090503.json"));
  Send(R"({"action":"renameProfile","index":"0","name":"Changed"})");
  Store::instance->StopSaveThread();
  EXPECT_EQ(ReadFile(Data("config.json")), "older");

  WriteFile(Data("snapshots/config-20260315-000001.json"), R"({"profiles":[{"name":"Snapshot"}]})");
  Send(R"({"action":"restoreConfigSnapshot","name":"config-20260315-000001.json"})");
  EXPECT_EQ(ToastTexts(),
            std::vector<std::string>{"Settings restored from config-20260315-000001.json. They are in use. / success"});
  EXPECT_EQ(ProfileNames(), std::vector<std::string>{"Snapshot"});
  Send(R"({"action":"renameProfile","index":"0","name":"After"})");
  Store::instance->StopSaveThread();
  EXPECT_NE(ReadFile(Data("config.json")).find("\"After\""), std::string::npos);
}

}  // namespace
