#include "ui/backup_commands.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "model/activity_log.h"
#include "model/global_config.h"
#include "model/json_read.h"
#include "model/shared_helpers.h"
#include "model/toast_queue.h"
#include "platform/files.h"
#include "platform/timing.h"
#include "store/config_snapshot.h"
#include "store/data_files.h"
#include "store/profile_switch.h"
#include "store/seq_library.h"
#include "store/store.h"
#include "ui/background.h"
#include "ui/command_frame.h"
#include "ui/field_limits.h"
#include "ui/file_dialogs.h"
#include "ui/shell_services.h"
#include "ui/state_json.h"
#include "ui/state_message.h"
#include "ui/ui_queue.h"

namespace WebView2Bridge {

bool IsPlainFileName(std::string_view name) {
  return !name.empty() && name != "." && name.find_first_of(std::string_view("\\/\0", 3)) == std::string_view::npos &&
         name.find("..") == std::string_view::npos;
}

}  // namespace WebView2Bridge

namespace {

constexpr const char* kBackupFiles[] = {"config.json", "sequences.json", "bg_active.dat", "bg_active.meta"};

const platform::FileFilter kBackupFilter = {"Tavrin Backup (*.qmbak)", {"*.qmbak"}};

std::string Bytes(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

void BackupExport() {
  const std::optional<std::string> path =
      WebView2Bridge::AskSavePath("Export Full Backup", {kBackupFilter}, "tavrin-backup.qmbak");
  if (!path) return;
  try {
    if (Store::instance) Store::instance->Save();
    g_seq_library.Save();
    nlohmann::json root = {{"app", "tavrin"}, {"version", 1}, {"created", platform::WallClockSeconds()}};
    nlohmann::json files = nlohmann::json::object();
    for (const char* name : kBackupFiles) {
      std::string content;
      if (platform::ReadWholeFile(DataFiles::PathOf(name), content) != platform::ReadResult::Ok) continue;
      if (!content.empty()) files[name] = Base64Encode(std::vector<uint8_t>(content.begin(), content.end()));
    }
    root["files"] = std::move(files);
    const std::string text = root.dump();
    // An import would refuse it.
    if (text.size() > WebView2Bridge::kMaxBackupBytes) {
      throw std::runtime_error("the backup would be " + WebView2Bridge::SizeText(text.size()) + ", more than the " +
                               WebView2Bridge::SizeText(WebView2Bridge::kMaxBackupBytes) + " a backup may be");
    }
    WebView2Bridge::WriteViaTemp(*path, text);
    g_activity_log.Add(LogLevel::Config, "Full backup exported");
    ToastQueue::Success("Backup saved. It holds account logins in readable form, keep the file private.");
  } catch (const std::exception& e) {
    LogError(std::string("Backup export failed: ") + e.what());
    ToastQueue::Error(std::string("Backup failed: ") + e.what());
  }
}

// What is wrong with a backup member's content for the program's reader of that file: "" when
// it loads whole.
std::string MemberProblem(std::string_view name, std::string_view bytes) {
  if (name == Store::kFileName) return Store::FileProblem(bytes);
  if (name == SeqLibrary::kFileName) return SeqLibrary::FileProblem(bytes);
  return Background::ActiveFileProblem(name, bytes);
}

std::runtime_error Unrestorable(std::string_view what) {
  return std::runtime_error(std::string(what) + ". Nothing was restored.");
}

// The files of a backup, each read and checked as the program reads it; throws, with nothing
// written, for a file that is no backup or a member the program could not load.
std::vector<DataFiles::RestoredFile> ReadBackup(const std::string& path) {
  std::string text;
  int error = 0;
  switch (platform::ReadRegularFile(path, text, WebView2Bridge::kMaxBackupBytes, true, &error)) {
    case platform::ReadResult::Ok: break;
    case platform::ReadResult::TooLarge: {
      // Decided by its size: reading and parsing it whole froze the page for most of a minute.
      std::error_code ec;
      const uint64_t size = std::filesystem::file_size(path, ec);
      throw std::runtime_error("the file is " + WebView2Bridge::SizeText(size) + ", more than the " +
                               WebView2Bridge::SizeText(WebView2Bridge::kMaxBackupBytes) + " a backup may be");
    }
    default: throw std::runtime_error("could not open file");
  }
  const nlohmann::json root = JsonRead::Parse(text);
  text = std::string();
  std::string app;
  if (root.is_object()) {
    if (const auto it = root.find("app"); it != root.end()) app = it->get<std::string>();
  }
  if (!root.is_object() || (app != "tavrin" && app != "quennel-macro")) {
    throw std::runtime_error("not a Tavrin backup file");
  }
  std::vector<DataFiles::RestoredFile> members;
  const auto files = root.find("files");
  if (files == root.end() || !files->is_object()) return members;
  // Only the files a backup is made of: any other name would replace a file of the data folder
  // (the triggers, the statistics, a library picture) that no backup carries.
  for (const std::string_view name : kBackupFiles) {
    const auto value = files->find(name);
    if (value == files->end() || (value->is_string() && value->get_ref<const std::string&>().empty())) continue;
    if (!value->is_string()) throw Unrestorable("the backup's " + std::string(name) + " is not base64 text");
    std::string bytes = Bytes(Base64Decode(value->get_ref<const std::string&>()));
    if (bytes.empty()) throw Unrestorable("the backup's " + std::string(name) + " is not base64 text");
    if (const std::string problem = MemberProblem(name, bytes); !problem.empty()) {
      throw Unrestorable("the backup's " + std::string(name) + " could not be read: " + problem);
    }
    // Held to the limits of the page's own commands, as every import is.
    if (name == Store::kFileName || name == SeqLibrary::kFileName) {
      if (const std::optional<std::string> over = WebView2Bridge::ImportOverLimit(JsonRead::Parse(bytes))) {
        throw Unrestorable("in the backup's " + std::string(name) + ", " + *over);
      }
    }
    members.push_back({std::string(name), std::move(bytes)});
  }
  return members;
}

// What a restore wrote becomes the program's state, as an import's data does: the settings,
// profiles and sequences in memory, the background on the page, the engine and the autostart
// entry following them; saves then go on over the restored files as after any change. False when
// the restored settings could not be loaded after all: the program keeps what it had.
bool LoadRestored() {
  const bool autostart_before = g_global_config.start_with_windows;
  const bool loaded = ReloadRestoredFiles();
  Background::active_loaded = false;
  Background::LoadActive();
  Background::SendImage(false);
  const bool autostart = g_global_config.start_with_windows;
  if (autostart != autostart_before && g_shell_services.set_autostart) g_shell_services.set_autostart(autostart);
  NotifyConfigChanged();
  return loaded;
}

constexpr const char* kNotLoaded =
    "The restored settings could not be loaded; the settings in use stay, and are saved as before.";

void BackupImport() {
  const std::optional<std::string> path =
      WebView2Bridge::AskOpenPath("Import Backup", {kBackupFilter, {"All Files", {"*"}}});
  if (!path) return;
  try {
    const std::vector<DataFiles::RestoredFile> members = ReadBackup(*path);
    if (const std::string problem = DataFiles::WriteRestored(members); !problem.empty()) throw Unrestorable(problem);
    const std::string count = std::to_string(members.size());
    g_activity_log.Add(LogLevel::Config, "Backup imported: " + count + " file(s)");
    // The page shows the restored state at once; the toast follows with the next state.
    const bool loaded = LoadRestored();
    StateMessage::Send(true);
    if (!loaded) {
      LogError(kNotLoaded);
      ToastQueue::Error(kNotLoaded);
      return;
    }
    ToastQueue::Success("Backup imported (" + count + " file(s)). The restored settings and sequences are in use.");
  } catch (const std::exception& e) {
    LogError(std::string("Backup import failed: ") + e.what());
    ToastQueue::Error(std::string("Import failed: ") + e.what());
  }
}

void SendSnapshots() {
  const std::optional<std::vector<std::string>> names = ConfigSnapshot::List(GetDataDir());
  if (!names) return;
  std::string message = R"({"type":"cfgSnapshots","items":[)";
  for (size_t i = 0; i < names->size(); ++i) {
    if (i > 0) message += ',';
    message += '"' + StateMessage::Esc((*names)[i]) + '"';
  }
  WebView2Bridge::PostJson(message + "]}");
}

void RestoreSnapshot(const std::string& name) {
  if (!WebView2Bridge::IsPlainFileName(name)) return;
  const std::string source = GetDataDir() + "/" + ConfigSnapshot::kFolder + "/" + name;
  std::string bytes;
  int error = 0;
  const platform::ReadResult read = platform::ReadWholeFile(source, bytes, &error);
  if (read == platform::ReadResult::Missing) {
    ToastQueue::Error("Snapshot not found");
    return;
  }
  if (read != platform::ReadResult::Ok) {
    ToastQueue::Error("Restore failed: " + platform::ErrorText(error));
    return;
  }
  // A snapshot is a copy of config.json as a start found it, which may have been unreadable.
  if (const std::string problem = Store::FileProblem(bytes); !problem.empty()) {
    ToastQueue::Error("Restore failed: " + name + " could not be read: " + problem + ". Nothing was restored.");
    return;
  }
  if (const std::string problem = DataFiles::WriteRestored({{Store::kFileName, std::move(bytes)}});
      !problem.empty()) {
    ToastQueue::Error("Restore failed: " + problem);
    return;
  }
  g_activity_log.Add(LogLevel::Config, "Config restored from snapshot " + name);
  const bool loaded = LoadRestored();
  StateMessage::Send(true);
  if (!loaded) {
    LogError(kNotLoaded);
    ToastQueue::Error(kNotLoaded);
    return;
  }
  ToastQueue::Success("Settings restored from " + name + ". They are in use.");
}

constexpr CommandRow kRows[] = {
    {"backupExport", [](std::string_view, const nlohmann::json&) { BackupExport(); }},
    {"backupImport", [](std::string_view, const nlohmann::json&) { BackupImport(); }},
    {"getConfigSnapshots", [](std::string_view, const nlohmann::json&) { SendSnapshots(); }},
    {"restoreConfigSnapshot",
     [](std::string_view, const nlohmann::json& message) {
       RestoreSnapshot(WebView2Bridge::FieldText(message, "name"));
     }},
};

}  // namespace

constinit const std::span<const CommandRow> kBackupCommands = kRows;

void HandleBackupCommand(std::string_view action, const nlohmann::json& message) {
  RunCommandRow(kBackupCommands, action, message);
}
