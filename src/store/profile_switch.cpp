#include "store/profile_switch.h"

#include <string>

#include "model/activity_log.h"
#include "model/diag_log.h"
#include "model/global_config.h"
#include "model/seq_undo_history.h"
#include "platform/files.h"
#include "store/data_files.h"
#include "store/seq_library.h"
#include "store/store.h"
#include "store/store_services.h"

namespace {

void ApplyToEngine() {
  if (g_store_services.apply_profile) g_store_services.apply_profile();
}

// The library becomes the profile's sequences. Those that cannot be read leave the profile with
// the next save that stores the library into it, so config.json is kept as it is first.
bool ReplaceLibraryFrom(const Profile& profile) {
  // A profile that was active in this run holds the library's own records.
  if (const SeqSnapshot& records = profile.sequences.records()) {
    g_seq_library.ReplaceFromSnapshot(records);
    return true;
  }
  size_t dropped = 0;
  std::string first_error;
  const bool replaced = g_seq_library.ReplaceFromJson(*profile.sequences.kept(), &dropped, &first_error);
  if (dropped > 0) {
    const std::string line = std::to_string(dropped) + " sequence(s) of profile \"" + profile.name +
                             "\" could not be read and were left out: " + first_error;
    LogError(line);
    std::string bytes;
    if (platform::ReadWholeFile(DataFiles::PathOf(Store::kFileName), bytes) == platform::ReadResult::Ok) {
      DataFiles::KeepUnreadable(Store::kFileName, bytes, line);
    } else {
      DiagLog::Write(1, line);
    }
  }
  return replaced;
}

}  // namespace

void TakeProfileSequencesAtStart() {
  const Profile active = Store::instance->CopyCurrentProfile();
  if (!active.sequences.is_array() || active.sequences.empty()) return;
  const nlohmann::json from_file = g_seq_library.ToJson();
  const bool replaced = ReplaceLibraryFrom(active);
  // From here on the active profile holds the library's records, not the text it was read from.
  if (replaced) Store::instance->SetCurrentSequences(g_seq_library.Snapshot());
  if (!replaced || g_seq_library.ToJson() == from_file) return;
  // A file that could not be read whole was kept aside as it was loaded, with the reason; a second
  // copy of the same bytes would only give the user a wrong one.
  if (g_seq_library.FileKeptAside()) return;
  // The next save of the sequences replaces the file; what it held may be newer (a kill between
  // the two files' writes of an older version, or a file edited by hand).
  std::string bytes;
  if (platform::ReadWholeFile(DataFiles::PathOf(SeqLibrary::kFileName), bytes) != platform::ReadResult::Ok) return;
  DataFiles::KeepReplaced(SeqLibrary::kFileName, bytes,
                          "the active profile in " + std::string(Store::kFileName) + " holds other sequences");
}

void SaveSequencesAtExit() {
  if (!Store::instance) {
    g_seq_library.Save();
    return;
  }
  Store& store = *Store::instance;
  store.SetCurrentSequences(g_seq_library.Snapshot());
  store.SaveWithSequences();
}

void LoadLibraryFromActiveProfile() {
  const Profile active = Store::instance->CopyCurrentProfile();
  const ProfileSequences& seqs = active.sequences;
  if (seqs.is_array() && !seqs.empty()) {
    if (ReplaceLibraryFrom(active)) return;
    DiagLog::Write(1, "None of the " + std::to_string(seqs.size()) + " sequence(s) of profile \"" + active.name +
                          "\" could be read; the sequence library is empty");
  }
  g_seq_library.ReplaceFromJson(nlohmann::json::array());
}

void SwitchProfile(uint64_t index) {
  if (!Store::instance) return;
  Store& store = *Store::instance;
  store.SetCurrentSequences(g_seq_library.Snapshot());
  store.SetCurrentIndex(index);
  LoadLibraryFromActiveProfile();
  // The profile holds what the library holds (what could not be read is kept in a copy of
  // config.json), so that sequences.json, written from it, is the library.
  store.SetCurrentSequences(g_seq_library.Snapshot());
  store.EnsureSaveThreadWithSequences();
  ApplyToEngine();
}

void CommitCurrentProfile(Profile profile, uint64_t expected_outputs) {
  Store& store = *Store::instance;
  store.UpdateCurrentProfile(std::move(profile));
  const uint64_t count = store.CopyCurrentProfile().cfg.outputs.size();
  if (count != expected_outputs) {
    LogError("Output save mismatch: expected " + std::to_string(expected_outputs) +
             " output(s) in the active profile, found " + std::to_string(count) + " after saving");
  }
  store.EnsureSaveThread();
}

void SyncSequencesToProfile() {
  Store& store = *Store::instance;
  // The library's snapshot, shared: storing it costs nothing however large the library is.
  const SeqSnapshot snapshot = g_seq_library.Snapshot();
  const uint64_t n = snapshot->size();
  const uint64_t m = store.SetCurrentSequences(snapshot);
  if (m != n) {
    LogError("Sequence save mismatch: expected " + std::to_string(n) + " sequence(s) in the active profile, found " +
             std::to_string(m) + " after saving");
  }
  // sequences.json follows config.json on the save thread, never ahead of it.
  store.EnsureSaveThreadWithSequences();
}

void NotifyConfigChanged() {
  ApplyToEngine();
  if (g_store_services.request_state_push) g_store_services.request_state_push();
}

void AppendProfileExport(const std::vector<Profile>& profiles, size_t index, nlohmann::json& array) {
  const Profile& p = profiles[index];
  nlohmann::json j = p.ToJson();
  if (std::string data = ExportedPicture(p); !data.empty()) j["cfg"]["bg_image_data"] = std::move(data);
  array.push_back(std::move(j));
}

std::string ExportedPicture(const Profile& p) {
  if (p.cfg.bg_anim_type != "image" || p.cfg.bg_image_path.empty()) return {};
  if (!p.cfg.bg_image_data.empty()) return p.cfg.bg_image_data;
  // The UI thread is the only writer of the embedded backgrounds.
  const auto& embedded = g_global_config.embedded_bgs;
  const auto it = embedded.find(p.cfg.bg_image_path);
  return it == embedded.end() ? std::string() : it->second;
}

void DeleteProfileAt(uint64_t index) {
  bool active_deleted = false;
  if (!Store::instance->RemoveProfileAt(index, &active_deleted)) return;
  if (active_deleted) {
    // The library still holds the deleted profile's sequences; the next sync would store them
    // into the profile that is active now.
    g_seq_undo_history.Clear();
    LoadLibraryFromActiveProfile();
  }
}
