/*
 * Keeps the program's sequences in memory as a list of stored records, with an index from id to
 * position, both guarded by one mutex. Edits, appends, removals and replacements build a new
 * record or list, put it in place and end in ChangedLocked, which drops the cached snapshot and
 * advances the version. Saving and whole-library copies work from a snapshot, so the mutex is held
 * just long enough to fetch it. Reading is tolerant: elements that cannot be read are dropped and
 * the first reason is reported, while the others are still loaded.
 */
#include "store/seq_library.h"

#include <algorithm>
#include <cstdio>
#include <unordered_set>
#include <utility>

#include "model/diag_log.h"
#include "model/json_read.h"
#include "platform/files.h"
#include "platform/timing.h"
#include "store/data_files.h"

// Made with new and bound to a reference, so no destructor runs at exit and code that still uses
// the library while the program ends finds it alive.
SeqLibrary& g_seq_library = *new SeqLibrary;
std::atomic<uint32_t> SeqLibrary::id_counter{0};

namespace {

// Reads each element that is an object; elements of another kind, or whose reading fails, are
// dropped. Returns the number dropped.
size_t ReadAll(const nlohmann::json& array, std::vector<Sequence>& out, std::string* first_error) {
  size_t dropped = 0;
  for (const nlohmann::json& element : array) {
    if (!element.is_object()) {
      ++dropped;
      if (first_error && first_error->empty()) *first_error = "an element is not an object";
      continue;
    }
    try {
      // When FromJson throws, nothing has been appended, so out holds whole sequences in file
      // order. An array of a good object, the number 5 and another good object gives two sequences
      // and returns 1.
      out.push_back(Sequence::FromJson(element));
    } catch (const std::exception& e) {
      ++dropped;
      if (first_error && first_error->empty()) *first_error = e.what();
    }
  }
  return dropped;
}

// The sequences of sequences.json's text that read, and what is wrong with the rest ("" when
// nothing is).
std::string ReadFileText(std::string_view bytes, std::vector<Sequence>& out) {
  std::string problem;
  try {
    // One value from the start of the file; whatever follows it is ignored.
    nlohmann::json root = JsonRead::ParseFirst(bytes);
    const nlohmann::json* array = nullptr;
    if (root.is_array()) {
      array = &root;
    } else if (root.is_object() && root.contains("sequences") && root["sequences"].is_array()) {
      array = &root["sequences"];
    } else {
      problem = std::string("the root is ") + root.type_name() + ", not a list of sequences";
    }
    // The problem text is still empty here, as ReadAll needs it to record a first error. A
    // non-empty result can therefore come together with sequences in out.
    if (array) ReadAll(*array, out, &problem);
  } catch (const std::exception& e) {
    problem = e.what();
  }
  return problem;
}

}  // namespace

// Runs the same reader as LoadFile and discards the sequences, so both judge the same bytes alike;
// the library's contents are not touched.
std::string SeqLibrary::FileProblem(std::string_view bytes) {
  std::vector<Sequence> read_list;
  return ReadFileText(bytes, read_list);
}

// The caller holds the mutex. The time is read once and only the counter moves between tries. The
// counter is cut to 20 bits and padded to at least five digits: 42 gives 00042, 1048575 keeps its
// seven digits, and 1048576 comes round to 00000. The id is not entered in the index; that is left
// to the caller.
std::string SeqLibrary::NewIdLocked() const {
  const platform::LocalTime t = platform::Now();
  for (;;) {
    const uint32_t n = id_counter.fetch_add(1, std::memory_order_relaxed) & 0xFFFFF;
    char id[64];
    std::snprintf(id, sizeof id, "s%04d%02d%02d%02d%02d%02d%05u", t.year, t.month, t.day, t.hour, t.minute, t.second,
                  n);
    if (!first_of_.contains(id)) return id;
  }
}

// The result points into the list itself, so it holds only while the mutex is held and until the
// list next grows, shrinks or is swapped.
const StoredSequencePtr* SeqLibrary::FindLocked(std::string_view id) const {
  const auto it = first_of_.find(std::string(id));
  return it == first_of_.end() ? nullptr : &sequences_[it->second];
}

// Pass true when positions shift or an id changes; with false the caller has already entered any
// new id. Since emplace keeps an existing entry, the first of several equal ids wins: a, b, a is
// indexed as a at 0 and b at 1.
void SeqLibrary::ChangedLocked(bool reindex) {
  if (reindex) {
    first_of_.clear();
    for (size_t i = 0; i < sequences_.size(); ++i) first_of_.emplace(sequences_[i]->head.id, i);
  }
  snapshot_.reset();
  version_.fetch_add(1);
}

std::string SeqLibrary::Create() {
  std::lock_guard lock(mutex_);
  Sequence s;
  s.id = NewIdLocked();
  s.name = "Sequence " + std::to_string(sequences_.size() + 1);
  // The size before the push is the position the new record will get, and the id has to be read
  // before the sequence is moved from.
  first_of_.emplace(s.id, sequences_.size());
  sequences_.push_back(MakeStoredSequence(std::move(s)));
  ChangedLocked(false);
  return sequences_.back()->head.id;
}

std::optional<Sequence> SeqLibrary::FindById(std::string_view id) const {
  std::lock_guard lock(mutex_);
  const StoredSequencePtr* found = FindLocked(id);
  if (!found) return std::nullopt;
  return (*found)->ToSequence();
}

bool SeqLibrary::Contains(std::string_view id) const {
  std::lock_guard lock(mutex_);
  return FindLocked(id) != nullptr;
}

bool SeqLibrary::HasSteps(std::string_view id) const {
  std::lock_guard lock(mutex_);
  const StoredSequencePtr* found = FindLocked(id);
  return found && !(*found)->steps.empty();
}

// The change runs on a copy while the mutex is held. If it throws, the stored record, the index
// and the version stay as they were.
bool SeqLibrary::UpdateById(std::string_view id, const std::function<void(Sequence&)>& change) {
  std::lock_guard lock(mutex_);
  const auto it = first_of_.find(std::string(id));
  if (it == first_of_.end()) return false;
  StoredSequencePtr& stored = sequences_[it->second];
  Sequence sequence = stored->ToSequence();
  change(sequence);
  // Compared before the next line, which moves the sequence away and overwrites the record holding
  // the old id.
  const bool id_changed = sequence.id != stored->head.id;
  stored = MakeStoredSequence(std::move(sequence), stored.get());
  ChangedLocked(id_changed);
  return true;
}

// Like UpdateById, but copies only the head, so the cost does not grow with the number of steps.
// Returns the head as changed, or nothing for an unknown id.
std::optional<Sequence> SeqLibrary::UpdateHeadById(std::string_view id,
                                                   const std::function<void(Sequence& head)>& change) {
  std::lock_guard lock(mutex_);
  const auto it = first_of_.find(std::string(id));
  if (it == first_of_.end()) return std::nullopt;
  StoredSequencePtr& stored = sequences_[it->second];
  Sequence head = stored->head;
  change(head);
  const bool id_changed = head.id != stored->head.id;
  stored = WithHead(*stored, head);
  ChangedLocked(id_changed);
  return head;
}

// An unknown id is ignored rather than appended. The record was found by the new sequence's own
// id, so the index stays right without a rebuild.
void SeqLibrary::ReplaceById(Sequence sequence) {
  std::lock_guard lock(mutex_);
  const auto it = first_of_.find(sequence.id);
  if (it == first_of_.end()) return;
  StoredSequencePtr& stored = sequences_[it->second];
  stored = MakeStoredSequence(std::move(sequence), stored.get());
  ChangedLocked(false);
}

// Takes the id as given. If it is already in use the sequence is still added, but lookups go on
// finding the earlier one.
void SeqLibrary::Append(Sequence sequence) {
  std::lock_guard lock(mutex_);
  first_of_.emplace(sequence.id, sequences_.size());
  sequences_.push_back(MakeStoredSequence(std::move(sequence)));
  ChangedLocked(false);
}

// The ids are not entered in the index, so nothing reserves them once the mutex is released; they
// count as taken when the sequences carrying them are added.
std::vector<std::string> SeqLibrary::NewIds(size_t count) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> ids;
  ids.reserve(count);
  // The counter comes back round after 2^20 ids: an id of this call must not come twice.
  std::unordered_set<std::string> given;
  while (ids.size() < count) {
    std::string id = NewIdLocked();
    if (given.insert(id).second) ids.push_back(std::move(id));
  }
  return ids;
}

void SeqLibrary::AppendAll(std::vector<Sequence> list) {
  std::lock_guard lock(mutex_);
  sequences_.reserve(sequences_.size() + list.size());
  for (Sequence& s : list) {
    first_of_.emplace(s.id, sequences_.size());
    sequences_.push_back(MakeStoredSequence(std::move(s)));
  }
  // Once for the whole list: the version goes up by one however many sequences were added.
  ChangedLocked(false);
}

void SeqLibrary::RemoveById(std::string_view id) {
  std::lock_guard lock(mutex_);
  const auto it = first_of_.find(std::string(id));
  if (it == first_of_.end()) return;
  sequences_.erase(sequences_.begin() + static_cast<std::ptrdiff_t>(it->second));
  // Everything behind the gap moves down one place, so the index is rebuilt. It also brings a
  // later sequence with the same id into reach: removing a from a, b, a leaves b at 0 and a at 1.
  ChangedLocked(true);
}

std::string SeqLibrary::Duplicate(std::string_view id) {
  std::lock_guard lock(mutex_);
  // This points into the list, so the copy has to be complete before the push below, which may
  // move the list's storage.
  const StoredSequencePtr* found = FindLocked(id);
  if (!found) return {};
  Sequence head = (*found)->head;
  head.id = NewIdLocked();
  head.name += " (copy)";
  // The hotkey is cleared so that the copy does not answer to the same key as its source.
  head.trigger_key = 0;
  head.trigger_modifier = 0;
  head.trigger_key_name = "None";
  // The copy shares the source's steps until one of the two changes.
  StoredSequencePtr copy = WithHead(**found, std::move(head));
  first_of_.emplace(copy->head.id, sequences_.size());
  sequences_.push_back(std::move(copy));
  ChangedLocked(false);
  return sequences_.back()->head.id;
}

void SeqLibrary::LoadFile() {
  std::lock_guard lock(mutex_);
  sequences_.clear();
  first_of_.clear();
  snapshot_.reset();
  file_kept_aside_ = false;
  std::string bytes;
  int error = 0;
  const platform::ReadResult read = platform::ReadWholeFile(DataFiles::PathOf(kFileName), bytes, &error);
  if (read == platform::ReadResult::Missing) return;
  if (read == platform::ReadResult::NotRegular) {
    DiagLog::Write(2, std::string(kFileName) + " is not a regular file; it is not read");
    return;
  }
  if (read == platform::ReadResult::Failed) {
    const std::string reason = platform::ErrorText(error);
    DiagLog::Write(2, std::string("Could not read ") + kFileName + ": " + reason);
    // The save at exit would replace what we could not even look at.
    DataFiles::KeepUnreadable(kFileName, std::nullopt, reason);
    // TakeProfileSequencesAtStart reads this flag to avoid keeping a second copy of the file.
    file_kept_aside_ = true;
    return;
  }
  std::vector<Sequence> read_list;
  const std::string problem = ReadFileText(bytes, read_list);
  for (Sequence& s : read_list) sequences_.push_back(MakeStoredSequence(std::move(s)));
  if (!problem.empty()) DataFiles::KeepUnreadable(kFileName, bytes, problem);
  file_kept_aside_ = !problem.empty();
  // The records were pushed without index entries, so lookups by id work only after this rebuild.
  ChangedLocked(true);
}

bool SeqLibrary::FileKeptAside() const {
  std::lock_guard lock(mutex_);
  return file_kept_aside_;
}

// Parsing and building happen before the mutex is taken. The dropped count is set even when the
// result is false because nothing could be read, but not when the value is no array.
bool SeqLibrary::ReplaceFromJson(const nlohmann::json& value, size_t* dropped, std::string* first_error) {
  if (!value.is_array()) return false;
  std::vector<Sequence> read_list;
  const size_t unread = ReadAll(value, read_list, first_error);
  if (dropped) *dropped = unread;
  SeqList fresh;
  fresh.reserve(read_list.size());
  for (Sequence& s : read_list) fresh.push_back(MakeStoredSequence(std::move(s)));
  std::lock_guard lock(mutex_);
  // An empty array empties the library and succeeds; a non-empty one with nothing readable leaves
  // the library as it was.
  if (fresh.empty() && !value.empty()) return false;
  sequences_.swap(fresh);
  ChangedLocked(true);
  return true;
}

void SeqLibrary::ReplaceFromSnapshot(const SeqSnapshot& snapshot) {
  if (!snapshot) return;
  SeqList fresh = *snapshot;
  std::lock_guard lock(mutex_);
  // The old list now sits in fresh, declared before the lock, so it is released after the mutex
  // is.
  sequences_.swap(fresh);
  ChangedLocked(true);
  // Has to follow ChangedLocked, which clears the cache. The next Snapshot then returns this same
  // object instead of building one.
  snapshot_ = snapshot;
}

SeqSnapshot SeqLibrary::Snapshot() const {
  std::lock_guard lock(mutex_);
  // Built on the first request after a change; later calls share it until the next one.
  if (!snapshot_) snapshot_ = MakeSnapshot(sequences_);
  return snapshot_;
}

nlohmann::json SeqLibrary::ToJson() const {
  const SeqSnapshot all = Snapshot();
  nlohmann::json out = nlohmann::json::array();
  for (const StoredSequencePtr& s : *all) out.push_back(s->ToJson());
  return out;
}

// The text is made from a snapshot, outside the mutex (users of the library do not wait for the
// disk), and goes to the file as it is made.
bool SeqLibrary::Save() {
  const SeqSnapshot all = Snapshot();
  return DataFiles::SaveWith(
      kFileName,
      [&all](const platform::PieceWriter& write) {
        std::string out;
        AppendPretty(out, *all, 0, SpillTo(write));
        write(out);
      },
      "Failed to save sequences: ");
}

std::vector<Sequence> SeqLibrary::CopyAll() const {
  const SeqSnapshot all = Snapshot();
  std::vector<Sequence> out;
  out.reserve(all->size());
  for (const StoredSequencePtr& s : *all) out.push_back(s->ToSequence());
  return out;
}

std::vector<SeqSummary> SeqLibrary::Summaries() const {
  std::lock_guard lock(mutex_);
  std::vector<SeqSummary> out;
  out.reserve(sequences_.size());
  for (const StoredSequencePtr& stored : sequences_) {
    const Sequence& s = stored->head;
    // The values are matched by position, so their order has to follow SeqSummary. The step count
    // comes from the stored record, not from the head.
    out.push_back(SeqSummary{s.id, s.name, s.group, static_cast<int32_t>(s.trigger_key),
                             static_cast<int32_t>(s.trigger_modifier), s.trigger_key_name, s.loop_mode,
                             static_cast<int32_t>(s.repeat_count), s.enabled, s.activation_mode, s.schedule_enabled,
                             s.schedule_hour, s.schedule_minute, stored->steps.size()});
  }
  return out;
}

size_t SeqLibrary::Count() const {
  std::lock_guard lock(mutex_);
  return sequences_.size();
}

void SeqLibrary::Reset() {
  std::lock_guard lock(mutex_);
  sequences_.clear();
  first_of_.clear();
  snapshot_.reset();
  file_kept_aside_ = false;
  // Set back rather than advanced, so a version remembered from before a reset cannot be compared
  // with later ones.
  version_.store(1);
  id_counter.store(0);
}
