/*
 * Carries the user's data out to files the user picks and back in again. A command arrives through
 * kRows, and the file dialogs, field reading, size limits and writing come from helpers in
 * WebView2Bridge. An import runs in a fixed order: get the text, parse it, refuse it as a whole if
 * need be, and only then change the store section by section. Profiles come first, then sequences,
 * rules and settings. The page is told of the new state after the last section. Exceptions end in
 * the log and a toast instead of leaving the command.
 */
#include "ui/data_export_commands.h"

#include <exception>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "model/activity_log.h"
#include "model/global_config.h"
#include "model/json_read.h"
#include "model/toast_queue.h"
#include "platform/files.h"
#include "store/profile_switch.h"
#include "store/seq_import.h"
#include "store/seq_library.h"
#include "store/store.h"
#include "ui/command_frame.h"
#include "ui/field_limits.h"
#include "ui/file_dialogs.h"
#include "ui/shell_services.h"
#include "ui/state_message.h"

namespace {

using WebView2Bridge::FieldText;

const std::vector<platform::FileFilter> kJsonFilters = {{"JSON Files (*.json)", {"*.json"}}, {"All Files", {"*"}}};
const std::vector<platform::FileFilter> kCsvFilters = {{"CSV Files (*.csv)", {"*.csv"}}, {"All Files", {"*"}}};

void ExportAllData() {
  const std::optional<std::string> path =
      WebView2Bridge::AskSavePath("Export All Data", kJsonFilters, "tavrin_config.json", "json");
  if (!path) return;
  try {
    // Taken after the dialog closes, because other commands can run while it is open and their
    // changes belong in the file. Without a store, root is null and the assignments below turn it
    // into an object holding only the version and the sequences.
    nlohmann::json root = Store::instance ? Store::instance->ToJsonLocked() : nlohmann::json();
    // The is_object test has to come first: operator[] on a non-const value inserts a missing key,
    // and it throws on a value that is neither null nor an object.
    if (root.is_object() && root["profiles"].is_array()) {
      const std::vector<Profile> profiles = Store::instance->CopyProfiles();
      nlohmann::json& listed = root["profiles"];
      // Pairs copied profiles with listed ones by position. The two lists are fetched by separate
      // calls, so the index is held below both sizes. A profile whose picture text is empty gets
      // no bg_image_data key.
      for (size_t i = 0; i < profiles.size() && i < listed.size(); ++i) {
        if (std::string data = ExportedPicture(profiles[i]); !data.empty()) {
          listed[i]["cfg"]["bg_image_data"] = std::move(data);
        }
      }
    }
    root["version"] = "4.8";
    root["sequences"] = g_seq_library.ToJson();
    // Inside the try because dump throws on text that is not valid UTF-8, as well as for a failed
    // write.
    WebView2Bridge::WriteViaTemp(*path, root.dump(2));
    g_activity_log.Add(LogLevel::Config, "Exported all data");
    ToastQueue::Success("Exported macro-config.json");
  } catch (const std::exception& e) {
    LogError(std::string("Failed to export all data: ") + e.what());
    ToastQueue::Error(std::string("Export failed: ") + e.what());
  }
}

// Writes the page's text as it came, without parsing it. Empty data ends the command silently,
// before a dialog appears.
void ExportSession(const nlohmann::json& message) {
  const std::string data = FieldText(message, "data");
  if (data.empty()) return;
  std::string name = FieldText(message, "filename");
  if (name.empty()) name = "session.json";
  // The page's per-output table is comma-separated text: it is offered and written as what it is.
  const bool table = name.ends_with(".csv");
  // The name decides the format: "run.csv" stays a table, "run.json" stays as it is, and "run"
  // becomes "run.json". The filter and the default extension below follow the same flag.
  if (!table && !name.ends_with(".json")) name += ".json";
  const std::optional<std::string> path =
      WebView2Bridge::AskSavePath("Save Session", table ? kCsvFilters : kJsonFilters,
                                  WebView2Bridge::SuggestedFileName(name, ""), table ? "csv" : "json");
  if (!path) return;
  try {
    WebView2Bridge::WriteViaTemp(*path, data);
    g_activity_log.Add(LogLevel::Config, "Session exported");
    ToastQueue::Success("Session exported");
  } catch (const std::exception& e) {
    LogError(std::string("Failed to export session: ") + e.what());
    ToastQueue::Error(std::string("Export failed: ") + e.what());
  }
}

// The outcome of one import's profiles: total counts the elements of the file's list, added those
// the store took. A total of 0 stands for a missing section and an empty list alike.
struct ProfileCounts {
  size_t total = 0, added = 0;
  std::string first_error;
};

// Appends every readable profile of the file's "profiles"; one that cannot be read is skipped.
ProfileCounts AddProfiles(const nlohmann::json& root) {
  ProfileCounts counts;
  const auto list = root.find("profiles");
  if (list == root.end() || !list->is_array()) return counts;
  Store& store = *Store::instance;
  counts.total = list->size();
  const size_t before = store.ProfileSummaries().size();
  // The try sits inside the loop so that one bad element costs only itself. Only the first error's
  // text is kept, for the toast shown when nothing could be added.
  for (const nlohmann::json& element : *list) {
    try {
      store.AddProfile(Profile::FromJson(element));  // dated today
      ++counts.added;
    } catch (const std::exception& e) {
      if (counts.first_error.empty()) counts.first_error = e.what();
    } catch (...) {
      if (counts.first_error.empty()) counts.first_error = "unknown parse error";
    }
  }
  // A cross-check that only logs: with 3 profiles before and 2 added, 5 must be there now.
  const size_t now = store.ProfileSummaries().size();
  if (before + counts.added != now) {
    LogError("Full-data import profile mismatch: expected " + std::to_string(before + counts.added) +
             " total profile(s), found " + std::to_string(now) + " after adding");
  }
  return counts;
}

// The file's rules take the place of the old ones, unless none of them can be read.
void TakeGameProfiles(const nlohmann::json& root) {
  const auto list = root.find("game_profiles");
  if (list == root.end() || !list->is_array()) return;
  std::vector<GameProfile> rules;
  for (const nlohmann::json& element : *list) {
    try {
      rules.push_back(GameProfile::FromJson(element));
    } catch (const std::exception&) {
      // skipped
    }
  }
  // Replaces the whole set in one call: a file with three rules, one of them unreadable, leaves
  // exactly two. An empty list in the file also keeps the old rules.
  if (!rules.empty()) Store::instance->ReplaceGameProfiles(std::move(rules));
}

// The file's application settings; the autostart entry follows the imported flag.
void TakeGlobalConfig(const nlohmann::json& root) {
  const auto global = root.find("global_config");
  if (global == root.end()) return;
  const bool autostart_before = g_global_config.start_with_windows;
  {
    // Held for writing while the settings are overwritten, and released at the end of this block,
    // before the autostart service is called.
    std::unique_lock hold(GlobalConfig::lock);
    try {
      g_global_config.FromJson(*global);
    } catch (const std::exception&) {
      // What was read before the failing key stays; the rest keeps its value.
    }
  }
  const bool autostart = g_global_config.start_with_windows;
  // Called only when the import flipped the flag, so importing the same value leaves the system's
  // entry alone. The service pointer may be unset.
  if (autostart != autostart_before && g_shell_services.set_autostart) g_shell_services.set_autostart(autostart);
}

// Chooses the toast from the counts: 2 of 3 added is a success that names both numbers, 0 of 0 a
// warning, 0 of 3 an error with the first reason. The activity log gets its line in every case.
void ReportProfiles(const ProfileCounts& counts) {
  const std::string added = std::to_string(counts.added), total = std::to_string(counts.total);
  if (counts.added > 0) {
    ToastQueue::Success("Imported " + added + " of " + total + " profiles");
  } else if (counts.total < 1) {
    ToastQueue::Warning("This file has no profiles section to import");
  } else {
    ToastQueue::Error("Found " + total + " profiles but none could be read" +
                      (counts.first_error.empty() ? "" : ": " + counts.first_error));
  }
  g_activity_log.Add(LogLevel::Config, "Full data import: " + added + " of " + total + " profile(s)");
}

// Takes the text from the message's "json" field, or asks for a file when that is empty. A
// cancelled dialog ends it without a toast.
void ImportAllData(const nlohmann::json& message) {
  const std::string json = FieldText(message, "json");
  std::optional<std::string> path;
  if (json.empty()) {
    path = WebView2Bridge::AskOpenPath("Import All Data", kJsonFilters);
    if (!path) return;
  }
  try {
    std::string text = json;
    if (path) {
      std::string refusal;
      const platform::ReadResult read = WebView2Bridge::ReadImportFile(*path, text, refusal);
      if (read != platform::ReadResult::Ok) {
        // ReadImportFile fills refusal only for a file that is too large; other failures get the
        // general text.
        ToastQueue::Error(read == platform::ReadResult::TooLarge ? refusal : "Could not open file");
        return;
      }
    }
    const nlohmann::json root = JsonRead::Parse(WebView2Bridge::StripBom(text));
    if (!root.is_object()) {
      ToastQueue::Error("Invalid data file");
      return;
    }
    // Must stay ahead of the first change to the store, since the refusal's toast says that
    // nothing was changed.
    if (const std::optional<std::string> refusal = WebView2Bridge::ImportRefusal(root)) {
      ToastQueue::Error(*refusal);
      return;
    }
    const ProfileCounts counts = AddProfiles(root);
    if (const auto sequences = root.find("sequences");
        sequences != root.end() && sequences->is_array() && !sequences->empty()) {
      ImportSequences(*sequences);
    }
    TakeGameProfiles(root);
    TakeGlobalConfig(root);
    Store& store = *Store::instance;
    store.EnsureSaveThread();
    // Passes the index that is already current, so the import does not select one of the added
    // profiles.
    SwitchProfile(store.CurrentIndex());
    NotifyConfigChanged();
    StateMessage::Send(true);
    // Comes last so that the success toast appears only when no earlier step threw.
    ReportProfiles(counts);
  } catch (const std::exception& e) {
    LogError(std::string("Failed to import all data: ") + e.what());
    ToastQueue::Error(std::string("Import failed: ") + e.what());
  }
}

constexpr CommandRow kRows[] = {
    {"exportAllData", [](std::string_view, const nlohmann::json&) { ExportAllData(); }},
    {"exportSession", [](std::string_view, const nlohmann::json& message) { ExportSession(message); }},
    {"importAllData", [](std::string_view, const nlohmann::json& message) { ImportAllData(message); }},
};

}  // namespace

// The header's extern declaration gives this const external linkage. With constinit the span is
// set before any dynamic initialization, so a table joined at startup in another file can already
// read it.
constinit const std::span<const CommandRow> kDataExportCommands = kRows;

void HandleDataExportCommand(std::string_view action, const nlohmann::json& message) {
  RunCommandRow(kDataExportCommands, action, message);
}
