#include "store/store.h"

#include <cstdio>
#include <functional>
#include <optional>
#include <string_view>

#include "model/activity_log.h"
#include "model/diag_log.h"
#include "model/global_config.h"
#include "model/json_read.h"
#include "model/setting_limits.h"
#include "model/seq_undo_history.h"
#include "model/shared_helpers.h"
#include "model/stored_sequence.h"
#include "model/toast_queue.h"
#include "model/utf8_cut.h"
#include "platform/files.h"
#include "store/data_files.h"
#include "store/seq_library.h"
#include "store/store_services.h"
#include "store/store_testing.h"

std::unique_ptr<Store> Store::instance;

std::mutex& Store::save_mutex() {
  static std::mutex* m = new std::mutex;  // outlives a save thread still running at exit
  return *m;
}

Store::Store() { profiles.emplace_back(); }

Store::~Store() {
  // The owner stops the thread first; this only keeps a forgotten thread from outliving us.
  if (save_thread.joinable()) {
    {
      std::lock_guard guard(wake_mutex);
      stop_requested = true;
    }
    wake_cv.notify_one();
    save_thread.join();
  }
}

void Store::RepairProfile(Profile& profile) {
  profile.cfg.Repair();
  if (profile.outputs.empty() && !profile.cfg.outputs.empty()) profile.outputs = profile.cfg.outputs;
  constexpr const SettingLimits::Range& rates = SettingLimits::Output("cps").reader;
  for (Output& o : profile.outputs) o.cps = SettingLimits::Clamp(o.cps, rates);
}

void Store::RepairGameProfiles(std::vector<GameProfile>& rules, size_t profile_count) {
  for (GameProfile& g : rules) {
    if (g.profile_index >= profile_count) g.profile_index = 0;
    if (g.game_exe.empty() && !g.process_name.empty()) {
      // Narrowed one code unit at a time: the low 8 bits of each, no character conversion.
      for (const char16_t unit : g.process_name) g.game_exe.push_back(static_cast<char>(unit & 0xFF));
    }
  }
}

void Store::AddProfile(Profile profile) {
  std::unique_lock guard(lock);
  profile.created_date = TodayDate();
  profile.last_modified = TodayDate();
  profiles.push_back(std::move(profile));
}

void Store::ReplaceProfiles(std::vector<Profile> replacement) {
  bool reset = false;
  {
    std::unique_lock guard(lock);
    profiles.swap(replacement);
    if (current >= profiles.size()) {
      reset = current != 0;
      current = 0;
    }
  }
  if (reset) g_seq_undo_history.Clear();
}

void Store::SetCurrentIndex(uint64_t index) {
  bool changed = false;
  {
    std::unique_lock guard(lock);
    if (index >= profiles.size()) return;
    changed = index != current;
    current = index;
  }
  // Undo snapshots belong to the profile that was active; restoring them into another would
  // pour one profile's sequences into the other.
  if (changed) g_seq_undo_history.Clear();
}

void Store::ReplaceGameProfiles(std::vector<GameProfile> replacement) {
  std::unique_lock guard(lock);
  game_profiles.swap(replacement);
  RepairGameProfiles(game_profiles, profiles.size());
}

void Store::UpdateCurrentProfile(Profile profile) {
  std::unique_lock guard(lock);
  Profile& active = profiles[current];
  active = std::move(profile);
  RepairProfile(active);
}

std::vector<Profile> Store::CopyProfiles() const {
  std::shared_lock guard(lock);
  return profiles;
}

std::vector<GameProfile> Store::CopyGameProfiles() const {
  std::shared_lock guard(lock);
  return game_profiles;
}

Profile Store::CopyCurrentProfile() const {
  std::shared_lock guard(lock);
  return profiles[current];
}

Profile Store::CopyCurrentSettings() const {
  std::shared_lock guard(lock);
  Profile copy = profiles[current];
  copy.sequences = ProfileSequences();
  return copy;
}

uint64_t Store::SetCurrentSequences(SeqSnapshot snapshot) {
  std::unique_lock guard(lock);
  ProfileSequences& sequences = profiles[current].sequences;
  sequences = ProfileSequences(std::move(snapshot));
  return sequences.size();
}

bool Store::RemoveProfileAt(uint64_t index, bool* was_active) {
  std::unique_lock guard(lock);
  const uint64_t count = profiles.size();
  if (count <= 1 || index >= count) return false;
  *was_active = current == index;
  profiles.erase(profiles.begin() + static_cast<std::ptrdiff_t>(index));
  if (current > index) --current;
  if (current >= profiles.size()) current = profiles.size() - 1;
  for (GameProfile& g : game_profiles) {
    if (g.profile_index == index) g.profile_index = 0;
    else if (g.profile_index > index) --g.profile_index;
  }
  return true;
}

uint64_t Store::CurrentIndex() const {
  std::shared_lock guard(lock);
  return current;
}

std::vector<ProfileSummary> Store::ProfileSummaries() const {
  std::shared_lock guard(lock);
  std::vector<ProfileSummary> out;
  out.reserve(profiles.size());
  for (const Profile& p : profiles) {
    out.push_back(ProfileSummary{p.name, p.created_date, p.last_modified, p.cfg.outputs.size(), p.sequences.size(),
                                 p.enable_safety_limit, p.max_total_cps});
  }
  return out;
}

nlohmann::json Store::ToJsonLocked() const {
  std::shared_lock guard(lock);
  return ToJson();
}

Store::SaveParts Store::TakeSaveParts() const {
  SaveParts parts;
  std::shared_lock guard(lock);
  // One file for all profiles: the last profile with an image wins.
  for (const Profile& p : profiles) {
    if (!p.cfg.bg_image_data.empty()) parts.background = p.cfg.bg_image_data;
  }
  parts.head["current"] = current;
  {
    std::shared_lock global(GlobalConfig::lock);
    parts.head["global_config"] = g_global_config.ToJson();
  }
  nlohmann::json rules = nlohmann::json::array();
  for (const GameProfile& g : game_profiles) rules.push_back(g.ToJson());
  parts.head["game_profiles"] = std::move(rules);
  parts.profiles.reserve(profiles.size());
  for (const Profile& p : profiles) parts.profiles.emplace_back(p.ToJsonWithoutSequences(), p.sequences);
  parts.active_sequences = profiles[current].sequences;
  return parts;
}

namespace {

void Indent(std::string& out, int depth) { out.append(static_cast<size_t>(depth) * 2, ' '); }

// The pretty text of an object whose last key is still to come: without its closing "\n}".
std::string OpenObjectText(const nlohmann::json& object, int depth) {
  std::string text;
  AppendPretty(text, object, depth);
  text.resize(text.size() - 2 - static_cast<size_t>(depth) * 2);
  return text;
}

}  // namespace

void Store::AppendConfigText(std::string& out, const SaveParts& parts, const Spill& spill) {
  // "profiles" is the root's last key, and "sequences" the last key of a profile: each object is
  // written without its end, and its last key follows. Nothing goes out that our own reader would
  // refuse at the next start: the file would be lost whole.
  JsonRead::RequireReadableDepth(parts.head);
  for (const auto& profile : parts.profiles) JsonRead::RequireReadableDepth(profile.first, 2);
  out += OpenObjectText(parts.head, 0);
  out += ",\n  \"profiles\": ";
  if (parts.profiles.empty()) {
    out += "[]";
  } else {
    out += '[';
    for (size_t i = 0; i < parts.profiles.size(); ++i) {
      out += i == 0 ? "\n" : ",\n";
      Indent(out, 2);
      out += OpenObjectText(parts.profiles[i].first, 2);
      out += ",\n";
      Indent(out, 3);
      out += "\"sequences\": ";
      parts.profiles[i].second.AppendPretty(out, 3, spill);
      out += '\n';
      Indent(out, 2);
      out += '}';
    }
    out += "\n  ]";
  }
  out += "\n}";
}

std::string Store::ConfigText() const {
  std::string out;
  AppendConfigText(out, TakeSaveParts(), {});
  return out;
}

nlohmann::json Store::ToJson() const {
  nlohmann::json out = nlohmann::json::object();
  out["current"] = current;
  {
    std::shared_lock global(GlobalConfig::lock);
    out["global_config"] = g_global_config.ToJson();
  }
  nlohmann::json list = nlohmann::json::array();
  for (const Profile& p : profiles) list.push_back(p.ToJson());
  out["profiles"] = std::move(list);
  nlohmann::json rules = nlohmann::json::array();
  for (const GameProfile& g : game_profiles) rules.push_back(g.ToJson());
  out["game_profiles"] = std::move(rules);
  return out;
}

namespace {

// The records of a list key: an array's elements, an object's values in key order, none for
// null, and any other value as the one element (which its reader then rejects).
template <class Record, class Append>
void ReadRecords(const nlohmann::json& value, Append append) {
  if (value.is_null()) return;
  if (value.is_array() || value.is_object()) {
    for (const nlohmann::json& element : value) append(Record::FromJson(element));
    return;
  }
  append(Record::FromJson(value));
}

// The profiles of config.json, each read on its own: one that cannot be read is left out and the
// others keep their order, so one wrong value costs the user that profile, not every one after it.
struct ProfileList {
  std::vector<Profile> profiles;
  std::vector<std::optional<uint64_t>> index_of;  // per profile of the file: its index in `profiles`
  std::vector<std::string> left_out;              // how the user knows each profile left out
  std::string first_error;
};

// A profile as the user knows it: its name, or its place in the file when it has none.
std::string ProfileLabel(const nlohmann::json& element, size_t position) {
  const auto it = element.is_object() ? element.find("name") : element.end();
  if (it == element.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
    return "number " + std::to_string(position + 1);
  }
  constexpr size_t kLongestName = 60;
  const std::string& name = it->get_ref<const std::string&>();
  const std::string_view shown = Utf8::Prefix(name, kLongestName);
  return "\"" + std::string(shown) + (shown.size() < name.size() ? "...\"" : "\"");
}

// Reads each profile of an array's elements or an object's values in key order, as ReadRecords
// takes them, on its own: read gets each profile read, left_out the label of each that could not
// be and the error that names it ("profiles: <label>: <reason>").
void ForEachProfile(const nlohmann::json& value, const std::function<void(Profile)>& read,
                    const std::function<void(const std::string& label, const std::string& error)>& left_out) {
  size_t position = 0;
  for (const nlohmann::json& element : value) {
    try {
      read(Profile::FromJson(element));
    } catch (const std::exception& e) {
      const std::string label = ProfileLabel(element, position);
      left_out(label, "profiles: " + label + ": " + e.what());
    }
    ++position;
  }
}

ProfileList ReadProfiles(const nlohmann::json& value) {
  ProfileList list;
  ForEachProfile(
      value,
      [&list](Profile profile) {
        list.profiles.push_back(std::move(profile));
        list.index_of.push_back(list.profiles.size() - 1);
      },
      [&list](const std::string& label, const std::string& error) {
        std::fprintf(stderr, "Failed to load config: %s\n", error.c_str());
        if (list.first_error.empty()) list.first_error = error;
        list.left_out.push_back(label);
        list.index_of.push_back(std::nullopt);
      });
  return list;
}

// What the user is told of profiles left out: they are gone from the program until the kept copy
// of the file is put back.
std::string LeftOutText(const ProfileList& list) {
  std::string text;
  if (list.left_out.size() == 1) {
    text = "The profile " + list.left_out[0] + " in config.json could not be read and was left out";
  } else {
    text = std::to_string(list.left_out.size()) + " profiles in config.json could not be read and were left out:";
    for (size_t i = 0; i < list.left_out.size(); ++i) text += (i == 0 ? " " : ", ") + list.left_out[i];
  }
  if (list.left_out.size() < list.index_of.size()) text += "; the other profiles are kept";
  return text;
}

// The active profile and the game-profile rules point at the same profiles as in the file; one
// that points at a profile left out falls back to the first, as any index out of range does.
void FollowKeptProfiles(const ProfileList& list, uint64_t& current, std::vector<GameProfile>& rules) {
  const auto follow = [&list](uint64_t& index) {
    if (index < list.index_of.size()) index = list.index_of[index].value_or(0);
  };
  follow(current);
  for (GameProfile& g : rules) follow(g.profile_index);
}

}  // namespace

void Store::FixUp(Store& store) {
  if (store.profiles.empty()) store.profiles.emplace_back();
  if (store.current >= store.profiles.size()) store.current = 0;
  for (Profile& p : store.profiles) RepairProfile(p);
  RepairGameProfiles(store.game_profiles, store.profiles.size());
}

std::unique_ptr<Store> Store::Defaults() {
  auto store = std::make_unique<Store>();
  FixUp(*store);
  return store;
}

std::unique_ptr<Store> Store::Load() {
  auto store = std::make_unique<Store>();
  std::string bytes;
  int error = 0;
  const platform::ReadResult read = platform::ReadWholeFile(DataFiles::PathOf(kFileName), bytes, &error);
  // Without a file the defaults still get the fix-ups, so the first start shows the outputs that
  // its first save writes and every later start loads.
  if (read == platform::ReadResult::Failed) {
    const std::string reason = platform::ErrorText(error);
    DiagLog::Write(2, std::string("Could not read ") + kFileName + ": " + reason);
    // The first save would replace what we could not even look at.
    DataFiles::KeepUnreadable(kFileName, std::nullopt, reason);
  } else if (read == platform::ReadResult::NotRegular) {
    DiagLog::Write(2, std::string(kFileName) + " is not a regular file; the settings start from their defaults");
  }
  if (read != platform::ReadResult::Ok) {
    FixUp(*store);
    return store;
  }

  // Each section is read on its own: one unreadable setting in "global_config" must not cost the
  // user every profile. What any section could not read would be gone with the next save, so the
  // file is kept as it is when one fails.
  std::string first_error;
  const auto section = [&](const char* name, const std::function<void()>& read_section) {
    try {
      read_section();
      return true;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Failed to load config: %s: %s\n", name, e.what());
      if (first_error.empty()) first_error = std::string(name) + ": " + e.what();
      return false;
    }
  };
  nlohmann::json root;
  bool complete = section("config.json", [&] {
    root = JsonRead::Parse(bytes);
    JsonRead::RequireObject(root);
  });
  if (complete) {
    section("current", [&] {
      if (const auto it = root.find("current"); it != root.end()) store->current = JsonRead::Convert<uint64_t>(*it);
    });
    section("global_config", [&] {
      if (const auto it = root.find("global_config"); it != root.end()) {
        g_global_config.FromJson(*it);  // no other thread runs yet
      }
    });
    std::optional<ProfileList> read_profiles;
    complete = section("profiles", [&] {
      const auto it = root.find("profiles");
      if (it == root.end()) return;
      store->profiles.clear();
      if (it->is_array() || it->is_object()) {
        read_profiles = ReadProfiles(*it);
        store->profiles = std::move(read_profiles->profiles);
      } else {
        ReadRecords<Profile>(*it, [&](Profile p) { store->profiles.push_back(std::move(p)); });
      }
    });
    section("game_profiles", [&] {
      if (const auto it = root.find("game_profiles"); it != root.end()) {
        store->game_profiles.clear();
        ReadRecords<GameProfile>(*it, [&](GameProfile g) { store->game_profiles.push_back(std::move(g)); });
      }
    });
    if (read_profiles && !read_profiles->left_out.empty()) {
      FollowKeptProfiles(*read_profiles, store->current, store->game_profiles);
      const std::string text = LeftOutText(*read_profiles);
      LogError(text + ": " + read_profiles->first_error);
      ToastQueue::Error(text);
      if (first_error.empty()) first_error = read_profiles->first_error;
    }
  }
  if (!first_error.empty()) DataFiles::KeepUnreadable(kFileName, bytes, first_error);

  FixUp(*store);
  if (complete) {
    for (Profile& p : store->profiles) {
      if (p.cfg.bg_image_path.empty() && p.cfg.bg_anim_type.empty()) continue;
      std::string image;
      if (platform::ReadWholeFile(DataFiles::PathOf(kBackgroundFileName), image) != platform::ReadResult::Ok) {
        image.clear();
      }
      p.cfg.bg_image_data = std::move(image);
    }
  }
  return store;
}

std::string Store::FileProblem(std::string_view bytes) {
  std::string_view section;  // none while the text is parsed
  try {
    const nlohmann::json root = JsonRead::Parse(bytes);
    JsonRead::RequireObject(root);
    section = "current";
    if (const auto it = root.find("current"); it != root.end()) (void)JsonRead::Convert<uint64_t>(*it);
    section = "global_config";
    // Read into a record of its own: the program's settings stay as they are.
    if (const auto it = root.find("global_config"); it != root.end()) GlobalConfig().FromJson(*it);
    section = "profiles";
    if (const auto it = root.find("profiles"); it != root.end()) {
      if (it->is_array() || it->is_object()) {
        // The user is told which profile, as at start.
        std::string first_error;
        ForEachProfile(
            *it, [](const Profile&) {},
            [&first_error](const std::string&, const std::string& error) {
              if (first_error.empty()) first_error = error;
            });
        if (!first_error.empty()) return first_error;
      } else {
        ReadRecords<Profile>(*it, [](const Profile&) {});
      }
    }
    section = "game_profiles";
    if (const auto it = root.find("game_profiles"); it != root.end()) {
      ReadRecords<GameProfile>(*it, [](const GameProfile&) {});
    }
  } catch (const std::exception& e) {
    return section.empty() ? std::string(e.what()) : std::string(section) + ": " + e.what();
  }
  return {};
}

namespace StoreTesting {
std::function<void()> before_save;
}

bool Store::Save() {
  std::lock_guard saving(save_mutex());
  if (StoreTesting::before_save) StoreTesting::before_save();
  const bool with_sequences = sequences_dirty.exchange(false);
  // The lock is held only while the parts are taken; the texts, the longest work of a save with
  // large sequences, are written from them outside it.
  const SaveParts parts = TakeSaveParts();
  if (!parts.background.empty()) {
    DataFiles::Save(kBackgroundFileName, parts.background, "Failed to save background: ");
  }
  // Written to the file as they are made: a library of hundreds of megabytes is never one text.
  const bool saved = DataFiles::SaveWith(
      kFileName,
      [&parts](const platform::PieceWriter& write) {
        std::string out;
        AppendConfigText(out, parts, SpillTo(write));
        write(out);
      },
      "Failed to save config: ");
  // Written even when config.json failed: the start-up keeps a losing sequences.json aside. The
  // same snapshot that went into config.json, so sequences.json is never newer than it.
  if (with_sequences) {
    DataFiles::SaveWith(
        SeqLibrary::kFileName,
        [&parts](const platform::PieceWriter& write) {
          std::string out;
          if (parts.active_sequences.is_array()) {
            parts.active_sequences.AppendPretty(out, 0, SpillTo(write));
          } else {
            out = "[]";
          }
          write(out);
        },
        "Failed to save sequences: ");
  }
  return saved;
}

bool Store::SaveWithSequences() {
  sequences_dirty.store(true);
  return Save();
}

void Store::EnsureSaveThreadWithSequences() const {
  sequences_dirty.store(true);
  EnsureSaveThread();
}

bool Store::SaveNow() {
  dirty.exchange(false);
  return Save();
}

void Store::EnsureSaveThread() const {
  std::lock_guard guard(wake_mutex);
  if (!save_thread.joinable()) save_thread = std::thread([this] { SaveLoop(); });
  dirty.exchange(true);
  wake_cv.notify_one();
}

bool Store::SaveThreadStarted() const {
  std::lock_guard guard(wake_mutex);
  return save_thread.joinable();
}

void Store::SaveLoop() const {
  auto* self = const_cast<Store*>(this);  // saving changes nothing of the Store itself
  std::unique_lock guard(wake_mutex);
  for (;;) {
    wake_cv.wait(guard, [&] { return dirty.load() || stop_requested; });
    if (stop_requested) break;
    dirty.exchange(false);
    guard.unlock();
    self->Save();
    guard.lock();
  }
  if (dirty.exchange(false)) self->Save();
}

void Store::StopSaveThread(bool save_after) {
  std::unique_lock guard(wake_mutex);
  if (save_thread.joinable()) {
    stop_requested = true;
    wake_cv.notify_one();
    std::thread thread = std::move(save_thread);
    guard.unlock();
    thread.join();
  } else {
    guard.unlock();
  }
  dirty.exchange(false);
  if (save_after) Save();
}
