// Full backups and configuration snapshots: what a backup holds, what an import may write, that
// the running program takes what was restored, and that later work is saved over it.
#include <filesystem>
#include <string>
#include <vector>

#include "data_command_fixture.h"
#include "model/shared_helpers.h"
#include "store/config_snapshot.h"
#include "ui/field_limits.h"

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

// Only the four files a backup is made of are restored: any other member, a plain name of a file
// the user keeps in the data folder or not, is passed over.
TEST_F(BackupCommandsTest, OnlyTheFilesABackupIsMadeOfAreRestored) {
  const std::string id = Background::HashId("cGljdHVyZQ==");
  const std::string stamp = "20260301-101010";
  const std::vector<std::pair<std::string, std::string>> kept = {
      {"triggers.json", R"([{"name":"mine"}])"},
      {"stats.json", R"({"allTimeClicks":123456})"},
      {"ui_prefs.json", R"({"theme":"mine"})"},
      {"config.json.unreadable-" + stamp, "the settings a start could not read"},
      {"bg_lib_" + id + ".dat", "cGljdHVyZQ=="},
      {"bg_library.manifest", id + "\tpng\r\n"},
  };
  for (const auto& [name, bytes] : kept) WriteFile(Data(name), bytes);
  const std::vector<std::string> data_before = Entries(dir.path() + "/Tavrin");
  const std::vector<std::string> around_before = Entries(dir.path());
  const std::string ok = B64("written");
  nlohmann::json files = {{"..\\x", ok},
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
  for (const auto& [name, bytes] : kept) files[name] = B64(name == "stats.json" ? R"({"allTimeClicks":0})" : "[]");
  // A member of an empty text says nothing, as in a backup made without that file.
  files["bg_active.meta"] = "";
  ImportBackupText(nlohmann::json{{"app", "tavrin"}, {"files", files}}.dump());

  EXPECT_EQ(ToastTexts(),
            std::vector<std::string>{
                "Backup imported (0 file(s)). The restored settings and sequences are in use. / success"});
  EXPECT_EQ(Entries(dir.path() + "/Tavrin"), data_before);
  EXPECT_EQ(Entries(dir.path()), around_before);
  for (const auto& [name, bytes] : kept) EXPECT_EQ(ReadFile(Data(name)), bytes) << name;
}

TEST_F(BackupCommandsTest, FilesThatAreNoBackupAreRefusedBeforeAnythingIsWritten) {
  struct Case {
    std::string text;
    std::string toast;
  };
  const std::string files = R"("files":{"bg_active.meta":")" + B64("gif\r\n") + R"("})";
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
    fs::remove(Data("bg_active.meta"));
    ImportBackupText(c.text);
    EXPECT_EQ(ToastTexts(), std::vector<std::string>{c.toast}) << c.text;
    EXPECT_EQ(fs::exists(Data("bg_active.meta")), c.toast.find("(1 file") != std::string::npos) << c.text;
  }
  ImportBackupText("{not json");
  const std::vector<std::string> toasts = ToastTexts();
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0].rfind("Import failed: [json.exception.parse_error", 0), 0u) << toasts[0];
  EXPECT_TRUE(LogHas("Backup import failed: "));
}

// A backup with a member the program could not load used to be written in part and reported as
// imported; the settings file then waited for a restart while every save skipped it without a
// word, and the start reset every setting. Now each member is read as the program reads it first:
// one that does not load fails the whole restore, and the data folder stays exactly as it was.
TEST_F(BackupCommandsTest, AMemberTheProgramCouldNotLoadFailsTheWholeRestore) {
  const std::string good_config = nlohmann::json{{"profiles", {{{"name", "From the backup"}}}}}.dump();
  const std::string good_sequences = R"([{"id":"b1","name":"Backed up"}])";
  struct Case {
    const char* member;
    nlohmann::json value;
    std::string why;  // what the toast says after the member's name
  };
  const Case kCases[] = {
      {"config.json", B64("{garbage"), "could not be read: [json.exception.parse_error.101]"},
      {"config.json", B64(std::string(150, '[') + std::string(150, ']')), "nested deeper than 100 levels"},
      {"config.json", B64(std::string(100'000, '[') + std::string(100'000, ']')), "nested deeper than 100 levels"},
      {"config.json", B64("[]"), "could not be read: [json.exception.type_error.306]"},
      {"config.json", B64(R"({"profiles":[{"name":"One"},{"name":5}]})"),
       "could not be read: profiles: number 2: [json.exception.type_error"},
      {"config.json", B64(R"({"current":"x"})"), "could not be read: current: "},
      {"config.json", 5, "is not base64 text"},
      {"config.json", "%%%", "is not base64 text"},
      {"sequences.json", B64("{}"), "could not be read: the root is object, not a list of sequences"},
      {"sequences.json", B64(R"([{"name":"ok"},{"name":7}])"), "could not be read: [json.exception.type_error"},
      {"sequences.json", B64(R"([{"name":"ok"},3])"), "could not be read: an element is not an object"},
      {"bg_active.dat", B64("not base64!"), "could not be read: the picture is not base64 text"},
      {"bg_active.meta", B64(std::string(1000, 'x')), "could not be read: more than a line naming the picture's type"},
  };
  Send(R"({"action":"renameProfile","index":"0","name":"Mine"})");
  Store::instance->StopSaveThread();
  AddSequence(MakeSequence("s1", {Step(SeqActionType::Delay)}));
  SyncSequencesToProfile();
  Store::instance->StopSaveThread();
  SaveSequencesAtExit();
  WriteFile(Data("bg_active.dat"), "UjBsRw==");
  WriteFile(Data("bg_active.meta"), "gif\r\n");
  const std::vector<std::string> entries_before = Entries(dir.path() + "/Tavrin");
  std::vector<std::string> bytes_before;
  for (const std::string& name : entries_before) {
    bytes_before.push_back(fs::is_regular_file(Data(name)) ? ReadFile(Data(name)) : "");
  }
  for (const Case& c : kCases) {
    // Every other member is good, and not one of them is written either.
    nlohmann::json files = {{"config.json", B64(good_config)},
                            {"sequences.json", B64(good_sequences)},
                            {"bg_active.dat", B64("QUJD")},
                            {"bg_active.meta", B64("png\r\n")}};
    files[c.member] = c.value;
    ImportBackupText(nlohmann::json{{"app", "tavrin"}, {"files", files}}.dump());
    const std::vector<std::string> toasts = ToastTexts();
    ASSERT_EQ(toasts.size(), 1u) << c.member << " " << c.why;
    EXPECT_EQ(toasts[0].rfind(std::string("Import failed: the backup's ") + c.member + " ", 0), 0u) << toasts[0];
    EXPECT_NE(toasts[0].find(c.why), std::string::npos) << toasts[0];
    EXPECT_NE(toasts[0].find("Nothing was restored. / error"), std::string::npos) << toasts[0];
    EXPECT_EQ(Entries(dir.path() + "/Tavrin"), entries_before) << toasts[0];
    for (size_t i = 0; i < entries_before.size(); ++i) {
      if (!fs::is_regular_file(Data(entries_before[i]))) continue;
      EXPECT_EQ(ReadFile(Data(entries_before[i])), bytes_before[i]) << entries_before[i] << " after " << toasts[0];
    }
    EXPECT_EQ(ProfileNames(), std::vector<std::string>{"Mine"});
    EXPECT_TRUE(g_seq_library.FindById("s1"));
  }
  EXPECT_TRUE(LogHas("Backup import failed: the backup's config.json could not be read: "));
  // No save is held back afterwards: the next change reaches config.json.
  Send(R"({"action":"renameProfile","index":"0","name":"Mine again"})");
  Store::instance->StopSaveThread();
  EXPECT_NE(ReadFile(Data("config.json")).find("\"Mine again\""), std::string::npos);
}

// A restore used to write triggers, statistics or any plainly named file over the user's, and
// replaced sequences.json and the active picture without a copy. Every file it replaces is kept:
// config.json as a snapshot, the others beside themselves, each named in the log.
TEST_F(BackupCommandsTest, ARestoreKeepsEveryFileItReplaces) {
  WriteFile(Data("config.json"), R"({"profiles":[{"name":"Mine"}]})");
  WriteFile(Data("sequences.json"), R"([{"id":"m1","name":"My sequence"}])");
  WriteFile(Data("bg_active.dat"), "UjBsRw==");
  WriteFile(Data("bg_active.meta"), "gif\r\n");
  const std::string config = R"({"profiles":[{"name":"Restored"}]})";
  ImportBackupText(nlohmann::json{{"app", "tavrin"},
                                  {"files",
                                   {{"config.json", B64(config)},
                                    {"sequences.json", B64("[]")},
                                    {"bg_active.dat", B64("QUJD")},
                                    // The same bytes as the file: nothing to keep.
                                    {"bg_active.meta", B64("gif\r\n")}}}}
                         .dump());
  EXPECT_EQ(ToastTexts(), std::vector<std::string>{"Backup imported (4 file(s)). The restored settings and "
                                                   "sequences are in use. / success"});
  EXPECT_EQ(ReadFile(Data("config.json")), config);
  EXPECT_EQ(ReadFile(Data("snapshots/config-20260314-090503.json")), R"({"profiles":[{"name":"Mine"}]})");
  EXPECT_EQ(ReadFile(Data("sequences.json.replaced-20260314-090503")), R"([{"id":"m1","name":"My sequence"}])");
  EXPECT_EQ(ReadFile(Data("bg_active.dat.replaced-20260314-090503")), "UjBsRw==");
  EXPECT_FALSE(fs::exists(Data("bg_active.meta.replaced-20260314-090503")));
  EXPECT_TRUE(LogHas("Kept the replaced config.json as snapshot config-20260314-090503.json"));
  EXPECT_TRUE(LogHas("Kept the replaced sequences.json as sequences.json.replaced-20260314-090503"));
  EXPECT_TRUE(LogHas("Kept the replaced bg_active.dat as bg_active.dat.replaced-20260314-090503"));

  // A second restore in the same second keeps the snapshot of the first: what it replaces goes
  // beside config.json.
  ImportBackupText(nlohmann::json{{"app", "tavrin"}, {"files", {{"config.json", B64("{}")}}}}.dump());
  EXPECT_EQ(ReadFile(Data("snapshots/config-20260314-090503.json")), R"({"profiles":[{"name":"Mine"}]})");
  EXPECT_EQ(ReadFile(Data("config.json.replaced-20260314-090503")), config);

  // Without settings to replace there is nothing to keep.
  fs::remove_all(Data("snapshots"));
  fs::remove(Data("config.json"));
  ImportBackupText(nlohmann::json{{"app", "tavrin"}, {"files", {{"config.json", B64("{}")}}}}.dump());
  EXPECT_TRUE(!fs::exists(Data("snapshots")) || Entries(Data("snapshots")).empty());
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

  WriteFile(Data("config.json"), R"({"profiles":[{"name":"Current"}]})");
  for (const char* name : {"", "../config.json", "a\\b", "..", "missing.json"}) {
    Send(nlohmann::json{{"action", "restoreConfigSnapshot"}, {"name", name}}.dump());
  }
  EXPECT_EQ(ToastTexts(), std::vector<std::string>{"Snapshot not found / error"});
  EXPECT_EQ(ReadFile(Data("config.json")), R"({"profiles":[{"name":"Current"}]})");

  // A snapshot that holds no settings is refused: config.json stays, and so do the saves.
  Send(R"({"action":"restoreConfigSnapshot","name":"config-20260313-235959.json"})");
  const std::vector<std::string> refused = ToastTexts();
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].rfind("Restore failed: config-20260313-235959.json could not be read: "
                             "[json.exception.parse_error.101]",
                             0),
            0u)
      << refused[0];
  EXPECT_EQ(ReadFile(Data("config.json")), R"({"profiles":[{"name":"Current"}]})");
  EXPECT_FALSE(fs::exists(Data("snapshots/config-20260314-090503.json")));
  Send(R"({"action":"renameProfile","index":"0","name":"Changed"})");
  Store::instance->StopSaveThread();
  EXPECT_NE(ReadFile(Data("config.json")).find("\"Changed\""), std::string::npos);
  const std::string before_restore = ReadFile(Data("config.json"));

  WriteFile(Data("snapshots/config-20260315-000001.json"), R"({"profiles":[{"name":"Snapshot"}]})");
  Send(R"({"action":"restoreConfigSnapshot","name":"config-20260315-000001.json"})");
  EXPECT_EQ(ToastTexts(),
            std::vector<std::string>{"Settings restored from config-20260315-000001.json. They are in use. / success"});
  EXPECT_TRUE(LogHas("Config restored from snapshot config-20260315-000001.json"));
  EXPECT_EQ(ProfileNames(), std::vector<std::string>{"Snapshot"});
  // The settings the restore replaced are a snapshot in turn (the fake clock's time).
  EXPECT_EQ(ReadFile(Data("snapshots/config-20260314-090503.json")), before_restore);
  EXPECT_TRUE(LogHas("Kept the replaced config.json as snapshot config-20260314-090503.json"));
  Send(R"({"action":"renameProfile","index":"0","name":"After"})");
  Store::instance->StopSaveThread();
  EXPECT_NE(ReadFile(Data("config.json")).find("\"After\""), std::string::npos);
}

// A snapshot that is not a regular file answered "Restore failed: Success"; one of gigabytes was
// read whole before anything was checked; and a snapshot refused for one profile did not say
// which, while the start-up's toast for the same file does. Each now says what is wrong with it,
// and nothing is restored.
TEST_F(BackupCommandsTest, ASnapshotThatCannotBeRestoredSaysWhy) {
  WriteFile(Data("config.json"), R"({"profiles":[{"name":"Current"}]})");
  fs::create_directories(Data("snapshots/config-20260316-000000.json"));
  WriteFile(Data("snapshots/config-20260317-000000.json"), "{}");
  fs::resize_file(Data("snapshots/config-20260317-000000.json"), ConfigSnapshot::kMaxBytes + 1);
  WriteFile(Data("snapshots/config-20260318-000000.json"),
            R"({"profiles":[{"name":"Home"},{"name":"Work","enable_safety_limit":"yes"}]})");
  struct Case {
    const char* name;
    std::string why;  // what follows "Restore failed: <name> "
  };
  const Case kCases[] = {
      {"config-20260316-000000.json", "is not a regular file"},
      {"config-20260317-000000.json", "is " + WebView2Bridge::SizeText(ConfigSnapshot::kMaxBytes + 1) +
                                          ", more than the " + WebView2Bridge::SizeText(ConfigSnapshot::kMaxBytes) +
                                          " a snapshot may be"},
      {"config-20260318-000000.json", "could not be read: profiles: \"Work\": [json.exception.type_error"},
  };
  for (const Case& c : kCases) {
    Send(nlohmann::json{{"action", "restoreConfigSnapshot"}, {"name", c.name}}.dump());
    const std::vector<std::string> toasts = ToastTexts();
    ASSERT_EQ(toasts.size(), 1u) << c.name;
    EXPECT_EQ(toasts[0].rfind("Restore failed: " + std::string(c.name) + " " + c.why, 0), 0u) << toasts[0];
    EXPECT_NE(toasts[0].find(". Nothing was restored. / error"), std::string::npos) << toasts[0];
    EXPECT_EQ(ReadFile(Data("config.json")), R"({"profiles":[{"name":"Current"}]})") << c.name;
  }
}

}  // namespace
