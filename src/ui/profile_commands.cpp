/*
 * Handles the page's commands on profiles and on the game rules that point to them: adding,
 * renaming, duplicating, deleting, switching, and carrying them to and from JSON files. The table
 * at the end maps an action to a function, which reads its fields from the message, works on
 * copies taken from the Store and hands the result back, since nothing here edits the Store's
 * lists in place. Changes end with NotifyConfigChanged. Export and import instead go through a
 * file dialog first and report their outcome as toasts, and an import gives its profiles free
 * names before the Store gets them.
 */
#include "ui/profile_commands.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "model/activity_log.h"
#include "model/global_config.h"
#include "model/json_read.h"
#include "model/toast_queue.h"
#include "platform/files.h"
#include "store/profile_switch.h"
#include "store/seq_library.h"
#include "store/store.h"
#include "ui/background.h"
#include "ui/command_frame.h"
#include "ui/field_limits.h"
#include "ui/file_dialogs.h"
#include "ui/seq_command_fields.h"
#include "ui/state_message.h"

namespace {

using WebView2Bridge::FieldText;
using WebView2Bridge::IntField;

// Written into each exported file as export_info.version.
constexpr const char* kExportVersion = "4.8";

// Store::instance must be set before the first command runs, because the pointer is dereferenced
// without a check.
Store& TheStore() { return *Store::instance; }

// An index that names an element of a list of count; nothing for a negative or too large one.
std::optional<size_t> InRange(int32_t index, size_t count) {
  // With a count of 3, the indexes 0 to 2 pass while 3 and -1 give nothing; with a count of 0
  // nothing passes.
  if (index < 0 || static_cast<size_t>(index) >= count) return std::nullopt;
  return static_cast<size_t>(index);
}

// 1 gives "1 profile", 0 gives "0 profiles" and 3 gives "3 profiles".
std::string Plural(size_t n, const char* noun) { return std::to_string(n) + " " + noun + (n == 1 ? "" : "s"); }

// The window, theme, appearance and start-up options belong to the program rather than to a
// profile: they go along to the profile that becomes active.
void SwitchTo(int32_t index) {
  Store& store = TheStore();
  // Copied before the switch, because afterwards the Store's current settings are those of the
  // arriving profile.
  const ProfileSettings leaving = store.CopyCurrentSettings().cfg;
  // A negative index names no profile: the active one stays and the rest still runs.
  SwitchProfile(static_cast<uint64_t>(static_cast<int64_t>(index)));
  // A copy of the profile that is active after the switch; the carried-over options reach the
  // Store only through UpdateCurrentProfile.
  Profile arriving = store.CopyCurrentProfile();
  arriving.cfg.CarryOverFrom(leaving);
  // Taken before the move below empties the copy; the log line still needs it.
  const std::string name = arriving.name;
  store.UpdateCurrentProfile(std::move(arriving));
  store.EnsureSaveThread();
  g_activity_log.Add(LogLevel::Profile, "Switched to profile: " + name);
  NotifyConfigChanged();
  Background::SendImage(false);
}

// A new profile starts from the defaults, apart from the program-wide options, which come from the
// active profile, and its bind_vk. It does not become the active one by any step here.
void AddNew(const std::string& name) {
  Store& store = TheStore();
  Profile profile;
  profile.name = name.empty() ? "New Profile" : name;
  profile.cfg.CarryOverFrom(store.CopyCurrentSettings().cfg);
  // This comes from the first profile in the list, not from the active one; front() requires that
  // the list is not empty.
  profile.cfg.bind_vk = store.CopyProfiles().front().cfg.bind_vk;
  const std::string added = profile.name;
  store.AddProfile(std::move(profile));
  g_activity_log.Add(LogLevel::Profile, "Profile created: " + added);
  NotifyConfigChanged();
}

void Rename(int32_t index, const std::string& name) {
  Store& store = TheStore();
  std::vector<Profile> profiles = store.CopyProfiles();
  const std::optional<size_t> at = InRange(index, profiles.size());
  // An empty name or an index outside the list leaves everything as it was, with no log entry and
  // no notification.
  if (name.empty() || !at) return;
  // Stores the new name and returns the old one in a single step, so that the log can show both.
  const std::string old_name = std::exchange(profiles[*at].name, name);
  store.ReplaceProfiles(std::move(profiles));
  store.EnsureSaveThread();
  g_activity_log.Add(LogLevel::Profile, "Profile renamed: " + old_name + " -> " + name);
  NotifyConfigChanged();
}

void Duplicate(int32_t index) {
  Store& store = TheStore();
  std::vector<Profile> profiles = store.CopyProfiles();
  const std::optional<size_t> at = InRange(index, profiles.size());
  if (!at) return;
  // Moves the element out of the local list only, which is dropped afterwards; the Store keeps its
  // original.
  Profile copy = std::move(profiles[*at]);
  copy.name += " (copy)";
  // Logged before the profile is moved into the Store, while its name can still be read.
  g_activity_log.Add(LogLevel::Profile, "Profile duplicated: " + copy.name);
  store.AddProfile(std::move(copy));  // dated today
  NotifyConfigChanged();
}

// Removes a profile; when it was the active one, the page gets the background of the profile
// that is active now.
void Delete(size_t index) {
  Store& store = TheStore();
  // The active index and the count are both read before the deletion, since it can change either
  // of them.
  const uint64_t active = store.CurrentIndex();
  const size_t before = store.ProfileSummaries().size();
  DeleteProfileAt(index);
  // A smaller count is the proof that a profile was really removed. With 3 profiles and index 1
  // active, deleting 1 leaves 2, so the page gets a new background; if the count stayed at 3, the
  // page would keep the one it has.
  if (index == active && store.ProfileSummaries().size() < before) Background::SendImage(false);
}

void DeleteLogged(int32_t index) {
  const std::vector<ProfileSummary> profiles = TheStore().ProfileSummaries();
  const std::optional<size_t> at = InRange(index, profiles.size());
  // The name is looked up before the deletion. An index outside the list removes nothing, yet the
  // log entry is still written, with "?" as the name.
  const std::string name = at ? profiles[*at].name : "?";
  if (at) Delete(*at);
  g_activity_log.Add(LogLevel::Profile, "Profile deleted: " + name);
  NotifyConfigChanged();
}

void Remove(const nlohmann::json& message) {
  Store& store = TheStore();
  const size_t count = store.ProfileSummaries().size();
  // Checked before the id is read, so the warning appears whatever the message holds.
  if (count <= 1) {
    ToastQueue::Warning("Need at least one profile");
    return;
  }
  // The "id" is a position in the profile list, checked like the "index" of the other commands.
  const std::optional<int32_t> id = IntField(message, "id");
  const std::optional<size_t> at = id ? InRange(*id, count) : std::nullopt;
  if (!at) return;
  Delete(*at);
  store.EnsureSaveThread();
  NotifyConfigChanged();
}

// ---- Game profiles --------------------------------------------------------------------------

void ChangeGameProfile(int32_t index, bool save, const std::function<void(std::vector<GameProfile>&, size_t)>& change) {
  // Applies one change to a copy of the rules and puts the whole list back. The callback runs at
  // most once, before this function returns, and gets a position that is valid in that copy; it
  // may also erase the rule. EnsureSaveThread is called only when save is true.
  Store& store = TheStore();
  std::vector<GameProfile> rules = store.CopyGameProfiles();
  const std::optional<size_t> at = InRange(index, rules.size());
  if (!at) return;
  change(rules, *at);
  store.ReplaceGameProfiles(std::move(rules));
  if (save) store.EnsureSaveThread();
  NotifyConfigChanged();
}

void AddGameRule(const nlohmann::json& message) {
  const std::string proc = FieldText(message, "proc");
  const std::string name = FieldText(message, "profileName");
  const std::optional<int32_t> index = IntField(message, "profileIdx");
  // A rule needs both a process and a profile name; a missing index, by contrast, counts as 0.
  if (proc.empty() || name.empty()) return;
  GameProfile rule;
  rule.name = name;
  rule.profile_name = name;
  rule.game_exe = proc;
  rule.auto_switch = true;
  rule.auto_activate = false;
  rule.enabled = true;
  // Widened with its sign: a negative index is out of range, and the Store makes that 0.
  rule.profile_index = static_cast<uint64_t>(static_cast<int64_t>(index.value_or(0)));
  Store& store = TheStore();
  std::vector<GameProfile> rules = store.CopyGameProfiles();
  rules.push_back(std::move(rule));
  store.ReplaceGameProfiles(std::move(rules));
  store.EnsureSaveThread();
  NotifyConfigChanged();
}

// ---- Files ----------------------------------------------------------------------------------

const std::vector<platform::FileFilter> kProfileFilters = {{"Profile export (*.json)", {"*.json"}},
                                                           {"All files", {"*"}}};

void Export(const nlohmann::json& message) {
  // The list is copied before the dialog opens, so the index and the exported content belong to
  // the same state however long the user takes.
  const std::vector<Profile> profiles = TheStore().CopyProfiles();
  // A missing index becomes -1, which is out of range like any index past the end, and both mean
  // exporting all profiles. With 3 profiles, index 2 exports the last one and index 7 exports all
  // three.
  const std::optional<size_t> one = InRange(IntField(message, "index").value_or(-1), profiles.size());
  const std::string suggested =
      one ? WebView2Bridge::SuggestedFileName(profiles[*one].name.empty() ? "profile" : profiles[*one].name, ".json")
          : "tavrin_profiles.json";
  const std::optional<std::string> path =
      WebView2Bridge::AskSavePath(one ? "Export profile" : "Export profiles", kProfileFilters, suggested, "json");
  // Without a path there is nothing to write, and the command ends without a toast.
  if (!path) return;
  try {
    nlohmann::json array = nlohmann::json::array();
    if (one) {
      AppendProfileExport(profiles, *one, array);
    } else {
      for (size_t i = 0; i < profiles.size(); ++i) AppendProfileExport(profiles, i, array);
    }
    // A single profile is also wrapped in a "profiles" array, so ProfileCandidates reads both
    // kinds of export the same way.
    const nlohmann::json document = {{"profiles", std::move(array)},
                                     {"export_info", {{"version", kExportVersion}, {"single", one.has_value()}}}};
    // The text is complete before the write starts: dump throws on a string that is not valid
    // UTF-8, and the chosen file is then not touched.
    WebView2Bridge::WriteViaTemp(*path, document.dump(2));
    const size_t n = one ? 1 : profiles.size();
    g_activity_log.Add(LogLevel::Config, "Exported " + std::to_string(n) + " profile(s)");
    ToastQueue::Success("Exported " + Plural(n, "profile"));
  } catch (const std::exception& e) {
    LogError(std::string("Failed to export profile(s): ") + e.what());
    ToastQueue::Error(std::string("Export failed: ") + e.what());
  }
}

// The values of a file that stand for profiles: a "profiles" array, one "profile" object, or the
// object itself when it looks like a profile.
std::vector<const nlohmann::json*> ProfileCandidates(const nlohmann::json& root) {
  // The pointers lead into root, so root must outlive the list and stay unchanged while it is
  // used.
  std::vector<const nlohmann::json*> out;
  if (!root.is_object()) return out;
  // The first form that matches wins. An empty "profiles" array therefore yields no candidates,
  // even if the object also has a "name". The elements are passed on whatever their type.
  if (const auto it = root.find("profiles"); it != root.end() && it->is_array()) {
    for (const nlohmann::json& element : *it) out.push_back(&element);
  } else if (const auto one = root.find("profile"); one != root.end() && one->is_object()) {
    out.push_back(&*one);
  } else if (root.contains("name") || root.contains("cfg") || root.contains("outputs")) {
    out.push_back(&root);
  }
  return out;
}

// The picture a profile carried in the file, kept under its background path so that the
// profile shows it and exports it again.
void KeepEmbeddedPicture(const Profile& profile, const nlohmann::json& element) {
  // Only a profile with an image background and a path has a key to keep the picture under.
  if (profile.cfg.bg_anim_type != "image" || profile.cfg.bg_image_path.empty()) return;
  const auto cfg = element.find("cfg");
  if (cfg == element.end() || !cfg->is_object()) return;
  const auto data = cfg->find("bg_image_data");
  if (data == cfg->end() || !data->is_string() || data->get_ref<const std::string&>().empty()) return;
  std::unique_lock hold(GlobalConfig::lock);
  // An entry already held for the same path is replaced, so of two imported profiles that share a
  // path, the later picture stays.
  g_global_config.embedded_bgs[profile.cfg.bg_image_path] = data->get<std::string>();
}

// The name with " (2)", " (3)" ... until no profile of the Store has it.
std::string FreeName(const Profile& profile) {
  const std::string base = profile.name.empty() ? "Imported profile" : profile.name;
  const auto taken = [](const std::string& name) {
    for (const ProfileSummary& p : TheStore().ProfileSummaries()) {
      if (p.name == name) return true;
    }
    return false;
  };
  std::string candidate = base;
  // With "Main" and "Main (2)" in the Store, another "Main" becomes "Main (3)". The Store's names
  // are read again for each candidate.
  for (int counter = 2; taken(candidate); ++counter) candidate = base + " (" + std::to_string(counter) + ")";
  return candidate;
}

void AddImported(std::vector<Profile> profiles) {
  Store& store = TheStore();
  const size_t before = store.ProfileSummaries().size();
  for (Profile& profile : profiles) {
    // Names are settled one at a time, each after the previous profile was added, so two profiles
    // called "Main" in the same file also end up with different names.
    profile.name = FreeName(profile);
    store.AddProfile(std::move(profile));
  }
  store.EnsureSaveThread();
  const size_t after = store.ProfileSummaries().size();
  // The vector keeps its size although its elements were moved from. With 2 profiles before and 3
  // imported, 5 are expected; a different total is logged and the import carries on.
  if (after != before + profiles.size()) {
    LogError("Profile import mismatch: expected " + std::to_string(before + profiles.size()) +
             " total profile(s), found " + std::to_string(after) + " after adding");
  }
  SwitchProfile(store.CurrentIndex());
  NotifyConfigChanged();
  StateMessage::Send(true);
  Background::SendImage(false);
}

void Import() {
  const std::optional<std::string> path = WebView2Bridge::AskOpenPath("Import profiles", kProfileFilters);
  if (!path) return;
  std::string text, refusal;
  const platform::ReadResult opened = WebView2Bridge::ReadImportFile(*path, text, refusal);
  if (opened != platform::ReadResult::Ok) {
    // The refusal text is shown only for a file that is too large; other failures get the general
    // message.
    ToastQueue::Error(opened == platform::ReadResult::TooLarge ? refusal : "Could not open that file");
    return;
  }
  nlohmann::json root;
  try {
    root = JsonRead::Parse(text);
  } catch (const std::exception& e) {
    ToastQueue::Error(std::string("That file is not valid JSON: ") + e.what());
    return;
  }
  // Asked before any profile is read, so a file that is held back adds nothing.
  if (const std::optional<std::string> held_back = WebView2Bridge::ImportRefusal(root)) {
    ToastQueue::Error(*held_back);
    return;
  }
  int attempted = 0, read = 0;
  std::vector<Profile> profiles;
  std::string first_error;
  const WebView2Bridge::AppendImportedProfile append{attempted, profiles, read, first_error};
  for (const nlohmann::json* candidate : ProfileCandidates(root)) {
    const int read_before = read;
    append(*candidate);
    // A rise in read means that this candidate was appended, which makes profiles.back() its
    // profile. The picture is stored here, before AddImported sends the background to the page.
    if (read > read_before) KeepEmbeddedPicture(profiles.back(), *candidate);
  }
  // One readable profile is enough for success: if 2 of 3 could be read, the toast says "Added 2
  // profiles". The warning is for a file without candidates, and the error for one where none
  // could be read.
  if (read > 0) {
    AddImported(std::move(profiles));
    g_activity_log.Add(LogLevel::Config, "Imported " + std::to_string(read) + " profiles");
    ToastQueue::Success("Added " + Plural(static_cast<size_t>(read), "profile"));
  } else if (attempted == 0) {
    ToastQueue::Warning("No profiles found in that file");
  } else {
    ToastQueue::Error("Found " + std::to_string(attempted) + " profiles but none could be read" +
                      (first_error.empty() ? "" : ": " + first_error));
  }
}

// The commands after addGameProfileRule name a profile or a rule by "index"; without a number
// there is nothing to do.
constexpr CommandRow kRows[] = {
    {"exportProfile", [](std::string_view, const nlohmann::json& message) { Export(message); }},
    {"importProfile", [](std::string_view, const nlohmann::json&) { Import(); }},
    {"addProfile", [](std::string_view, const nlohmann::json& message) { AddNew(FieldText(message, "name")); }},
    {"removeProfile", [](std::string_view, const nlohmann::json& message) { Remove(message); }},
    {"addGameProfileRule", [](std::string_view, const nlohmann::json& message) { AddGameRule(message); }},
    {"renameProfile",
     [](std::string_view, const nlohmann::json& message) {
       const std::optional<int32_t> index = IntField(message, "index");
       const std::string name = FieldText(message, "name");
       if (index) Rename(*index, name);
     }},
    {"setGameProfileEnabled",
     [](std::string_view, const nlohmann::json& message) {
       const std::optional<int32_t> index = IntField(message, "index");
       const bool enabled = WebView2Bridge::ToFlag(FieldText(message, "value"));
       // The callback may capture enabled by reference because it runs before ChangeGameProfile
       // returns. This change does not call EnsureSaveThread, unlike deleting a rule.
       if (index) ChangeGameProfile(*index, false, [&](auto& rules, size_t at) { rules[at].enabled = enabled; });
     }},
    {"switchProfile",
     [](std::string_view, const nlohmann::json& message) {
       const std::optional<int32_t> index = IntField(message, "index");
       if (!index) return;
       SwitchTo(*index);
     }},
    {"duplicateProfile",
     [](std::string_view, const nlohmann::json& message) {
       const std::optional<int32_t> index = IntField(message, "index");
       if (!index) return;
       Duplicate(*index);
     }},
    {"deleteProfile",
     [](std::string_view, const nlohmann::json& message) {
       const std::optional<int32_t> index = IntField(message, "index");
       if (!index) return;
       DeleteLogged(*index);
     }},
    {"deleteGameProfile",
     [](std::string_view, const nlohmann::json& message) {
       const std::optional<int32_t> index = IntField(message, "index");
       if (!index) return;
       ChangeGameProfile(*index, true,
                         [](auto& rules, size_t at) { rules.erase(rules.begin() + static_cast<std::ptrdiff_t>(at)); });
     }},
};

}  // namespace

// Set up at compile time, so code that runs during the start-up of other source files already sees
// the full table.
constinit const std::span<const CommandRow> kProfileCommands = kRows;

void HandleProfileCommand(std::string_view action, const nlohmann::json& message) {
  RunCommandRow(kProfileCommands, action, message);
}
