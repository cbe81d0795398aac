#pragma once
// The one in-memory owner of the user's profiles, the active profile's index and the
// game-profile rules, kept in config.json. Changes go copy, change, commit: take a copy under
// the lock, change it, hand the whole record back; then ask for a save and notify.
//
// Lock order: save_mutex, then lock, then GlobalConfig::lock. The UI thread, the only thread
// that takes lock or GlobalConfig::lock exclusively, never takes lock exclusively while it holds
// GlobalConfig::lock (the save thread holds lock shared and then waits for GlobalConfig::lock).
// The sequence library's mutex and lock are never held together. Neither lock is re-entrant.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/game_profile.h"
#include "model/profile.h"

struct ProfileSummary {
  std::string name;
  std::string created_date;
  std::string last_modified;
  uint64_t output_count = 0;
  uint64_t sequence_count = 0;
  bool enable_safety_limit = false;
  int32_t max_total_cps = 0;
};

class Store {
 public:
  static constexpr const char* kFileName = "config.json";
  static constexpr const char* kBackgroundFileName = "bg_image.dat";

  // One default profile, current 0, no game profiles.
  Store();
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  void AddProfile(Profile profile);
  void ReplaceProfiles(std::vector<Profile> replacement);
  void SetCurrentIndex(uint64_t index);
  void ReplaceGameProfiles(std::vector<GameProfile> replacement);
  void UpdateCurrentProfile(Profile profile);
  std::vector<Profile> CopyProfiles() const;
  std::vector<GameProfile> CopyGameProfiles() const;
  Profile CopyCurrentProfile() const;
  Profile CopyCurrentSettings() const;
  std::vector<ProfileSummary> ProfileSummaries() const;
  uint64_t CurrentIndex() const;
  // read(active profile) under the read lock, without a copy; read must not call the Store.
  template <class Read>
  auto ReadCurrentProfile(Read&& read) const {
    std::shared_lock guard(lock);
    return read(static_cast<const Profile&>(profiles[current]));
  }
  // Removes profile index when more than one exists and the index is valid, and fixes the
  // indices that point into the list; false when nothing was removed. *was_active tells whether
  // the active profile went.
  bool RemoveProfileAt(uint64_t index, bool* was_active);
  nlohmann::json ToJsonLocked() const;
  // The text of config.json, ToJsonLocked().dump(2), written piece by piece: the sequences are
  // written from their snapshots outside the lock, and no document of them all is built.
  std::string ConfigText() const;
  // The active profile's sequences become the library's snapshot (what SyncSequencesToProfile
  // stores); returns how many the profile then holds.
  uint64_t SetCurrentSequences(SeqSnapshot snapshot);

  // Builds a Store from config.json. A file that exists but cannot be read whole is copied aside
  // before anything can replace it.
  static std::unique_ptr<Store> Load();
  // What Load would find wrong with the text of config.json (and keep the file aside for): the
  // parser's reason, or "<section>: <reason>" for a section that does not read; "" when every
  // section reads whole. Changes nothing.
  static std::string FileProblem(std::string_view bytes);
  // The Store of a start without config.json: the defaults with the fix-ups every load ends with.
  static std::unique_ptr<Store> Defaults();
  // Writes bg_image.dat and config.json, then, when the sequences were asked for, the active
  // profile's sequences as sequences.json; true when config.json was replaced.
  bool Save();
  // Save that also writes sequences.json.
  bool SaveWithSequences();
  // Saves on the calling thread before returning. A save asked of the save thread and not yet
  // begun is dropped first: it would write the same state again.
  bool SaveNow();
  // Asks the save thread for a save (UI thread only).
  void EnsureSaveThread() const;
  // Asks the save thread for a save that also writes sequences.json from the active profile's
  // sequences (UI thread only). config.json goes first: a kill between the two writes leaves the
  // newer sequences in config.json, whose copy the next start takes.
  void EnsureSaveThreadWithSequences() const;
  // Ends the save thread (after the save it was asked for, when one is pending) and, unless the
  // caller saves next itself, saves once more.
  void StopSaveThread(bool save_after = true);
  // Whether a save was asked for since the Store was made (the save thread then runs).
  bool SaveThreadStarted() const;
  // Whether a save is wanted and not yet begun.
  bool SavePending() const { return dirty.load(); }
  // Forgets a save that was asked for and has not begun.
  void DropPendingSave() const { dirty.exchange(false); }
  // Takes the profiles, the current index and the game-profile rules of a Store just loaded from
  // config.json, as one change under the lock (a restore; see ReloadRestoredFiles).
  void AdoptLoaded(Store& loaded);

  // Held for the whole of a save so that saves never overlap.
  static std::mutex& save_mutex();

  static std::unique_ptr<Store> instance;

 private:
  // The file's JSON object; the caller holds lock (either way).
  nlohmann::json ToJson() const;
  // What a save writes, taken under the lock: the settings as JSON, each profile's sequences as
  // the snapshot it holds (cheap to copy), and the picture of bg_image.dat.
  struct SaveParts {
    nlohmann::json head;  // "current", "game_profiles" and "global_config"
    std::vector<std::pair<nlohmann::json, ProfileSequences>> profiles;  // without "sequences"
    ProfileSequences active_sequences;
    std::string background;
  };
  SaveParts TakeSaveParts() const;  // takes lock shared
  static void AppendConfigText(std::string& out, const SaveParts& parts, const Spill& spill);
  void SaveLoop() const;
  static void RepairProfile(Profile& profile);
  static void RepairGameProfiles(std::vector<GameProfile>& rules, size_t profile_count);
  // What every load ends with: at least one profile, a current index in range, every profile and
  // game profile repaired. No other thread sees the Store yet.
  static void FixUp(Store& store);

  std::vector<Profile> profiles;           // never empty
  uint64_t current = 0;                    // < profiles.size()
  std::vector<GameProfile> game_profiles;  // profile_index < profiles.size()
  mutable std::shared_mutex lock;          // guards the three fields above

  mutable std::atomic<bool> dirty{false};  // a save is wanted
  // The next save also writes sequences.json. Set before dirty, taken by the save that runs.
  mutable std::atomic<bool> sequences_dirty{false};
  mutable std::mutex wake_mutex;  // guards stop_requested and the start of the thread
  mutable std::condition_variable wake_cv;
  mutable std::thread save_thread;
  mutable bool stop_requested = false;
};

// Removes profile i and fixes the indices that point into the list (Store::instance).
void DeleteProfileAt(uint64_t index);

// After a restore wrote config.json or sequences.json (DataFiles::WriteRestored): loads them into
// the running program as a start does (profiles, game-profile rules, application-wide settings,
// the sequence library), with no save pending, and makes the files the program's own again, so
// that the next change is saved over them as usual. UI thread; the caller applies the result.
// False, with nothing loaded, when the restored config.json no longer reads whole (a restore
// writes only settings it has read): the program then keeps what it holds and saves it as usual.
bool ReloadRestoredFiles();
