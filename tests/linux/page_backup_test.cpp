// The whole program in this process with the real page, as page_end_to_end_test.cpp runs it. A
// user with the Xvfb mouse backs the settings up from the Data page of Settings through the real
// save dialog, changes a setting, and restores the backup through the real open dialog. The
// restored config.json holds what was backed up, and neither a save asked for on the page nor the
// save at exit puts the running program's settings back over it: the restart is what loads it.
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
  std::string backed_up;      // config.json as the backup carries it
  bool held_at_exit = false;  // the safety-limit switch the running program held when it ended
};

void BackUpChangeAndRestore(const std::string& display, const fs::path& data, const fs::path& folder,
                            Outcome& outcome) {
  PageUser user(display);
  ASSERT_TRUE(user.ok()) << "the Xvfb devices cannot be opened";
  ASSERT_TRUE(WaitFor(
      [] { return Shown("[data-testid=\"waiting\"]").empty() && !Shown("[data-testid=\"nav-Settings\"]").empty(); },
      30s))
      << "the page never showed the program's state";
  const fs::path config = data / "config.json";

  ASSERT_TRUE(user.ClickOn("[data-testid=\"nav-Settings\"]"));
  ASSERT_TRUE(WaitFor([] { return !Shown(kSafety, "aria-checked").empty(); }));
  const bool before = Shown(kSafety, "aria-checked") == "true";

  // Back up: the save dialog proposes the program's own name; the file goes where the user says.
  const fs::path backup = folder / "before-change.qmbak";
  OpenSettingsPage(user, "Data");
  ASSERT_TRUE(user.ClickOn("[data-testid=\"data-backup-export\"]"));
  const std::optional<DialogSeen> save = AnswerFileDialog(backup);
  ASSERT_TRUE(save.has_value()) << "no save dialog came up";
  EXPECT_TRUE(save->saving);
  EXPECT_EQ(save->title, "Export Full Backup");
  EXPECT_EQ(save->name, "tavrin-backup.qmbak");
  ASSERT_TRUE(WaitFor([&] { return !ConfigInBackup(backup).empty(); }))
      << "the backup holds no config.json: " << ReadFile(backup).substr(0, 200);
  outcome.backed_up = ConfigInBackup(backup);
  ASSERT_EQ(SafetyLimitIn(outcome.backed_up), before) << outcome.backed_up;

  // A change after the backup, saved to config.json.
  OpenSettingsPage(user, "General");
  ASSERT_TRUE(user.ClickOn(kSafety));
  ASSERT_TRUE(WaitFor([&] { return Shown(kSafety, "aria-checked") == (before ? "false" : "true"); }));
  OpenSettingsPage(user, "Data");
  ASSERT_TRUE(user.ClickOn("[data-testid=\"data-save\"]"));
  ASSERT_TRUE(WaitFor([&] { return SafetyLimitIn(ReadFile(config)) == !before; }))
      << "the change never reached config.json: " << ReadFile(config);

  // Restore the backup through the open dialog: config.json is the backed-up file again.
  ASSERT_TRUE(user.ClickOn("[data-testid=\"data-backup-import\"]"));
  const std::optional<DialogSeen> open = AnswerFileDialog(backup);
  ASSERT_TRUE(open.has_value()) << "no open dialog came up";
  EXPECT_FALSE(open->saving);
  EXPECT_EQ(open->title, "Import Backup");
  ASSERT_TRUE(WaitFor([&] { return ReadFile(config) == outcome.backed_up; }))
      << "config.json after the restore: " << ReadFile(config);

  // The program still holds the changed setting; saving it must leave the restored file alone.
  OpenSettingsPage(user, "General");
  EXPECT_EQ(Shown(kSafety, "aria-checked"), before ? "false" : "true");
  outcome.held_at_exit = !before;
  OpenSettingsPage(user, "Data");
  ASSERT_TRUE(user.ClickOn("[data-testid=\"data-save\"]"));
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(ReadFile(config), outcome.backed_up) << "a save wrote over the restored config.json";

  ASSERT_TRUE(user.ClickOn("[data-testid=\"win-close\"]"));
}

TEST(PageBackup, ARestoredBackupOutlivesTheSavesOfTheRunThatRestoredIt) {
  UiSession& session = UiSession::Get();
  const fs::path data = std::getenv("TAVRIN_DATA_DIR");
  const fs::path folder = fs::path(std::getenv("HOME")) / "backups";
  fs::create_directories(folder);
  DataFiles::ResetRestored();
  SaveProfileForUser();
  EngineStartup();

  Outcome outcome;
  EXPECT_EQ(
      RunProgramWithUser(session.display(), [&] { BackUpChangeAndRestore(session.display(), data, folder, outcome); }),
      0);
  ASSERT_FALSE(outcome.backed_up.empty());

  // The exit's save left it too, and the next start loads the backed-up setting.
  EXPECT_EQ(ReadFile(data / "config.json"), outcome.backed_up);
  const std::unique_ptr<Store> next = Store::Load();
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->CopyCurrentProfile().enable_safety_limit, !outcome.held_at_exit);
  next->StopSaveThread();
  DataFiles::ResetRestored();
}

}  // namespace
