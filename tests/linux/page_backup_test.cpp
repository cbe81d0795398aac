// The whole program in this process with the real page, as page_end_to_end_test.cpp runs it. A
// user with the Xvfb mouse and keyboard backs the settings and sequences up from the Data page of
// Settings through the real save dialog, changes a setting, and restores the backup through the
// real open dialog. The page shows the restored setting at once with the restore's toast, a
// sequence renamed afterwards is saved over the restored files, and the next start has the rename
// with everything else of the backup. The dialogs open in the home folder, then where the last
// file went.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/engine_startup.h"
#include "file_dialog_answer.h"
#include "model/shared_helpers.h"
#include "page_user.h"
#include "store/data_files.h"
#include "store/store.h"
#include "ui_session.h"

// Last: the X headers define names such as None and Status as macros.
#include <X11/keysym.h>

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;
using namespace testing_support;

const std::string kSafety = "[data-testid=\"cfg-safety\"]";

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The current profile's safety-limit switch as config.json text holds it.
std::optional<bool> SafetyLimitIn(const std::string& config) {
  const nlohmann::json root = nlohmann::json::parse(config, nullptr, false);
  if (!root.is_object() || !root.contains("profiles") || !root["profiles"].is_array()) return std::nullopt;
  const size_t current = root.value("current", size_t{0});
  if (current >= root["profiles"].size()) return std::nullopt;
  const nlohmann::json& profile = root["profiles"][current];
  if (!profile.contains("enable_safety_limit")) return std::nullopt;
  return profile["enable_safety_limit"].get<bool>();
}

// The config.json that a backup file carries, decoded; "" when it carries none.
std::string ConfigInBackup(const fs::path& backup) {
  const nlohmann::json root = nlohmann::json::parse(ReadFile(backup), nullptr, false);
  if (!root.is_object() || !root.contains("files") || !root["files"].contains("config.json")) return "";
  const std::vector<uint8_t> bytes = Base64Decode(root["files"]["config.json"].get<std::string>());
  return std::string(bytes.begin(), bytes.end());
}

void OpenSettingsPage(PageUser& user, const std::string& tab) {
  ASSERT_TRUE(user.ClickOn("[data-testid=\"settings-tab-" + tab + "\"]")) << tab;
  ASSERT_TRUE(WaitFor([&] { return Shown("[data-testid=\"settings-tab-" + tab + "\"]", "aria-selected") == "true"; }));
}

struct Outcome {
  std::string backed_up;  // config.json as the backup carries it
  bool backed_up_safety = false;
};

// The sequence's name field: everything in it replaced by what is typed.
void RenameSequence(PageUser& user, const std::vector<unsigned long>& keysyms) {
  ASSERT_TRUE(user.ClickOn("[data-testid=\"seq-name\"]"));
  user.Type({XK_a}, {XK_Control_L});
  user.Type(keysyms);
  user.Type({XK_Return});
}

void BackUpChangeAndRestore(const std::string& display, const fs::path& folder, Outcome& outcome) {
  PageUser user(display);
  ASSERT_TRUE(user.ok()) << "the Xvfb devices cannot be opened";
  OpenNewSequence(user);
  if (testing::Test::HasFatalFailure()) return;

  ASSERT_TRUE(user.ClickOn("[data-testid=\"nav-Settings\"]"));
  ASSERT_TRUE(WaitFor([] { return !Shown(kSafety, "aria-checked").empty(); }));
  const bool before = Shown(kSafety, "aria-checked") == "true";
  outcome.backed_up_safety = before;

  // Back up: the save dialog opens in the home folder and proposes the program's own name; the
  // file goes where the user says, and the page says it was saved.
  const fs::path backup = folder / "before-change.qmbak";
  OpenSettingsPage(user, "Data");
  ASSERT_TRUE(user.ClickOn("[data-testid=\"data-backup-export\"]"));
  const std::optional<DialogSeen> save = AnswerFileDialog(backup);
  ASSERT_TRUE(save.has_value()) << "no save dialog came up";
  EXPECT_TRUE(save->saving);
  EXPECT_EQ(save->title, "Export Full Backup");
  EXPECT_EQ(save->name, "tavrin-backup.qmbak");
  EXPECT_EQ(save->folder, std::getenv("HOME"));
  ASSERT_TRUE(WaitFor([&] { return !ConfigInBackup(backup).empty(); }))
      << "the backup holds no config.json: " << ReadFile(backup).substr(0, 200);
  outcome.backed_up = ConfigInBackup(backup);
  ASSERT_EQ(SafetyLimitIn(outcome.backed_up), before) << outcome.backed_up;
  EXPECT_TRUE(WaitFor([] { return Shown("[data-testid=\"toasts\"]").find("Backup saved") != std::string::npos; }, 3s))
      << "the export's toast never reached the page: " << Shown("[data-testid=\"toasts\"]");

  // A change after the backup.
  OpenSettingsPage(user, "General");
  ASSERT_TRUE(user.ClickOn(kSafety));
  ASSERT_TRUE(WaitFor([&] { return Shown(kSafety, "aria-checked") == (before ? "false" : "true"); }));

  // Restore the backup through the open dialog, which opens where the backup went: the page shows
  // the backed-up setting again, and says that it is in use.
  OpenSettingsPage(user, "Data");
  ASSERT_TRUE(user.ClickOn("[data-testid=\"data-backup-import\"]"));
  const std::optional<DialogSeen> open = AnswerFileDialog(backup);
  ASSERT_TRUE(open.has_value()) << "no open dialog came up";
  EXPECT_FALSE(open->saving);
  EXPECT_EQ(open->title, "Import Backup");
  EXPECT_EQ(open->folder, folder.string());
  EXPECT_TRUE(WaitFor([] { return Shown("[data-testid=\"toasts\"]").find("in use") != std::string::npos; }, 3s))
      << "the restore's toast never reached the page: " << Shown("[data-testid=\"toasts\"]");
  OpenSettingsPage(user, "General");
  EXPECT_TRUE(WaitFor([&] { return Shown(kSafety, "aria-checked") == (before ? "true" : "false"); }))
      << "the page still shows the setting from before the restore";

  // Later work: a sequence renamed after the restore.
  ASSERT_TRUE(user.ClickOn("[data-testid=\"nav-Sequences\"]"));
  ASSERT_TRUE(WaitFor([] { return !Shown("[data-testid^=\"seq-row-\"]").empty(); }));
  ASSERT_TRUE(user.ClickOn("[data-testid^=\"seq-row-\"] .name"));
  RenameSequence(user, {XK_l, XK_a, XK_t, XK_e, XK_r});
  EXPECT_TRUE(WaitFor([] { return Shown("[data-testid^=\"seq-row-\"] .name") == "later"; }))
      << Shown("[data-testid^=\"seq-row-\"] .name");

  ASSERT_TRUE(user.ClickOn("[data-testid=\"win-close\"]"));
}

TEST(PageBackup, ARestoreIsInUseAtOnceAndLaterWorkIsSavedOverIt) {
  UiSession& session = UiSession::Get();
  const fs::path data = std::getenv("TAVRIN_DATA_DIR");
  const fs::path folder = fs::path(std::getenv("HOME")) / "backups";
  fs::create_directories(folder);
  DataFiles::ResetRestored();
  SaveProfileForUser();
  EngineStartup();

  Outcome outcome;
  EXPECT_EQ(RunProgramWithUser(session.display(), [&] { BackUpChangeAndRestore(session.display(), folder, outcome); }),
            0);
  ASSERT_FALSE(outcome.backed_up.empty());

  // The next start: the rename made after the restore, and the backup's setting.
  const std::unique_ptr<Store> next = Store::Load();
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->CopyCurrentProfile().enable_safety_limit, outcome.backed_up_safety);
  const nlohmann::json sequences = nlohmann::json::parse(ReadFile(data / "sequences.json"), nullptr, false);
  ASSERT_TRUE(sequences.is_array() && sequences.size() == 1) << sequences.dump();
  EXPECT_EQ(sequences[0]["name"], "later");
  const nlohmann::json in_profile = next->CopyCurrentProfile().sequences.ToJson();
  ASSERT_TRUE(in_profile.is_array() && in_profile.size() == 1) << in_profile.dump();
  EXPECT_EQ(in_profile[0]["name"], "later");
  next->StopSaveThread();
  DataFiles::ResetRestored();
}

// A hand-made backup whose settings cannot be read, carrying files no backup is made of: the
// restore is refused with a toast that names the file and why, nothing in the data folder
// changes, and the next change of a setting is saved as usual.
void RestoreARefusedBackup(const std::string& display, const fs::path& backup, std::optional<bool>& changed_to) {
  PageUser user(display);
  ASSERT_TRUE(user.ok()) << "the Xvfb devices cannot be opened";
  ASSERT_TRUE(WaitFor(
      [] { return Shown("[data-testid=\"waiting\"]").empty() && !Shown("[data-testid=\"nav-Settings\"]").empty(); },
      30s))
      << "the page never showed the program's state";
  ASSERT_TRUE(user.ClickOn("[data-testid=\"nav-Settings\"]"));
  ASSERT_TRUE(WaitFor([] { return !Shown(kSafety, "aria-checked").empty(); }));
  OpenSettingsPage(user, "Data");
  ASSERT_TRUE(user.ClickOn("[data-testid=\"data-backup-import\"]"));
  ASSERT_TRUE(AnswerFileDialog(backup).has_value()) << "no open dialog came up";
  EXPECT_TRUE(WaitFor(
      [] {
        return Shown("[data-testid=\"toasts\"]").find("the backup's config.json could not be read") !=
               std::string::npos;
      },
      3s))
      << "the refusal never reached the page: " << Shown("[data-testid=\"toasts\"]");
  EXPECT_EQ(Shown("[data-testid=\"toasts\"]").find("Backup imported"), std::string::npos);

  OpenSettingsPage(user, "General");
  const bool before = Shown(kSafety, "aria-checked") == "true";
  ASSERT_TRUE(user.ClickOn(kSafety));
  ASSERT_TRUE(WaitFor([&] { return Shown(kSafety, "aria-checked") == (before ? "false" : "true"); }));
  changed_to = !before;
  ASSERT_TRUE(user.ClickOn("[data-testid=\"win-close\"]"));
}

TEST(PageBackup, ABackupThatCannotBeLoadedChangesNothingAndSavesGoOn) {
  UiSession& session = UiSession::Get();
  const fs::path data = std::getenv("TAVRIN_DATA_DIR");
  const fs::path folder = fs::path(std::getenv("HOME")) / "backups";
  fs::create_directories(folder);
  DataFiles::ResetRestored();
  SaveProfileForUser();
  EngineStartup();
  const std::string triggers = R"([{"id":"t1","kind":"idle","idleSec":300}])";
  std::ofstream(data / "triggers.json", std::ios::binary) << triggers;
  std::ofstream(data / "stats.json", std::ios::binary) << R"({"allTimeClicks":123456})";
  const auto b64 = [](const std::string& text) {
    return Base64Encode(std::vector<uint8_t>(text.begin(), text.end()));
  };
  const fs::path backup = folder / "hand-made.qmbak";
  std::ofstream(backup, std::ios::binary) << nlohmann::json{{"app", "tavrin"},
                                                            {"files",
                                                             {{"config.json", b64(std::string(150, '[') + "]")},
                                                              {"triggers.json", b64("[]")},
                                                              {"stats.json", b64(R"({"allTimeClicks":0})")}}}}
                                                 .dump();

  std::optional<bool> changed_to;
  EXPECT_EQ(RunProgramWithUser(session.display(), [&] { RestoreARefusedBackup(session.display(), backup, changed_to); }),
            0);
  ASSERT_TRUE(changed_to.has_value());
  // The change after the refusal was saved, and nothing of the backup was written.
  EXPECT_EQ(SafetyLimitIn(ReadFile(data / "config.json")), changed_to) << ReadFile(data / "config.json");
  EXPECT_EQ(nlohmann::json::parse(ReadFile(data / "triggers.json"), nullptr, false), nlohmann::json::parse(triggers));
  const nlohmann::json stats = nlohmann::json::parse(ReadFile(data / "stats.json"), nullptr, false);
  EXPECT_EQ(stats.value("allTimeClicks", nlohmann::json()), 123456) << stats.dump();
  DataFiles::ResetRestored();
}

}  // namespace
