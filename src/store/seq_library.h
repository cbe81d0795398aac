#pragma once
// The sequences of the active profile: one ordered list for the whole process, kept in
// sequences.json in the data folder.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/sequence_store.h"
#include "model/stored_sequence.h"

// One read-only line per sequence for the hotkeys and the import.
struct SeqSummary {
  std::string id, name, group;
  int32_t trigger_key = 0;
  int32_t trigger_modifier = 0;
  std::string trigger_key_name;
  uint8_t loop_mode = 0;
  int32_t repeat_count = 0;
  bool enabled = false;
  uint8_t activation_mode = 0;
  bool schedule_enabled = false;
  int32_t schedule_hour = 0, schedule_minute = 0;
  uint64_t step_count = 0;
};

class SeqLibrary {
 public:
  static constexpr const char* kFileName = "sequences.json";

  // Appends a default sequence named "Sequence <n>" with a new id; returns the id.
  std::string Create();
  std::optional<Sequence> FindById(std::string_view id) const;
  // Whether a sequence has the id.
  bool Contains(std::string_view id) const;
  // Whether the first sequence with the id has at least one step (false when there is none).
  bool HasSteps(std::string_view id) const;
  // Runs change on the first sequence with the id, under the mutex, and adds 1 to version;
  // false, with nothing run, when there is none. change must not call back into the library.
  bool UpdateById(std::string_view id, const std::function<void(Sequence&)>& change);
  // Runs change on the settings of the first sequence with the id (a sequence without its steps,
  // which stay as they are and are not copied), under the mutex, and adds 1 to version; returns
  // the changed settings, or nothing, with nothing run, when there is no such sequence. change
  // must not call back into the library.
  std::optional<Sequence> UpdateHeadById(std::string_view id, const std::function<void(Sequence& head)>& change);
  // Overwrites the first sequence with the same id; adds nothing when there is none. Given the
  // sequence to keep (moved in), no step of it is copied.
  void ReplaceById(Sequence sequence);
  // Appends the record as it is, its id included.
  void Append(Sequence sequence);
  // New ids for count sequences: none of them is in the list, and they differ from each other.
  std::vector<std::string> NewIds(size_t count);
  // Appends the records as they are, ids included: one change of the list, however many
  // sequences (an import of thousands).
  void AppendAll(std::vector<Sequence> list);
  void RemoveById(std::string_view id);
  // Appends a copy named "<name> (copy)" without trigger key; returns its id, or "" when the id
  // is not in the list.
  std::string Duplicate(std::string_view id);
  // The list becomes the content of sequences.json. A file that exists but cannot be read whole
  // is copied aside first, so that the next save does not lose what could not be read.
  void LoadFile();
  // Whether the last LoadFile found sequences.json damaged or unreadable, and so kept it aside (or
  // holds it until a copy can be kept).
  bool FileKeptAside() const;
  // What LoadFile would find wrong with the text of sequences.json (and keep the file aside for):
  // "" when every sequence in it reads.
  static std::string FileProblem(std::string_view bytes);
  // The list becomes the readable sequences of a JSON array. An array of which nothing could be
  // read leaves the list alone; anything but an array does nothing. Returns whether the list was
  // replaced. dropped, when given, receives the number of elements that could not be read and
  // first_error the reason for the first of them.
  bool ReplaceFromJson(const nlohmann::json& value, size_t* dropped = nullptr, std::string* first_error = nullptr);
  // The list becomes the snapshot's, exactly (an undo or redo).
  void ReplaceFromSnapshot(const SeqSnapshot& snapshot);
  // Writes sequences.json; true when the file was replaced.
  bool Save();
  // The list as it is now; made once per version and shared, so taking it costs nothing more.
  SeqSnapshot Snapshot() const;
  nlohmann::json ToJson() const;
  std::vector<Sequence> CopyAll() const;
  std::vector<SeqSummary> Summaries() const;
  size_t Count() const;
  // 1 at start; +1 for every change of the list or of a record in it. Read without the mutex.
  uint64_t Version() const { return version_.load(); }

  // Back to the start state: an empty list, version 1, the id counter at 0.
  void Reset();

  // Counts the ids made in this run of the program.
  static std::atomic<uint32_t> id_counter;

 private:
  // "s%04d%02d%02d%02d%02d%02d%05u" from the local time and the counter. Ids restart with each
  // run, so one already in the list (a run in the same second, a clock set back) is passed over.
  // Caller holds mutex_.
  std::string NewIdLocked() const;
  // The first record with the id; null when none. Caller holds mutex_.
  const StoredSequencePtr* FindLocked(std::string_view id) const;
  // After the list changed: the index made again, the snapshot dropped, version + 1. Caller holds
  // mutex_.
  void ChangedLocked(bool reindex);

  // Guards everything below. SeqPlay::mutex may be held while taking it, never the reverse; it is
  // never held together with Store's lock.
  mutable std::mutex mutex_;
  // The sequences in list order; a record is never changed, only replaced.
  SeqList sequences_;
  // The position of the first record of each id.
  std::unordered_map<std::string, size_t> first_of_;
  // sequences_ as of the current version, made when first asked for.
  mutable SeqSnapshot snapshot_;
  // Set by LoadFile.
  bool file_kept_aside_ = false;
  std::atomic<uint64_t> version_{1};
};

extern SeqLibrary& g_seq_library;
