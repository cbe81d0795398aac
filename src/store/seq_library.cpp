#include "store/seq_library.h"

#include <algorithm>
#include <cstdio>

#include "model/diag_log.h"
#include "model/json_read.h"
#include "platform/files.h"
#include "platform/timing.h"
#include "store/data_files.h"

SeqLibrary& g_seq_library = *new SeqLibrary;
std::atomic<uint32_t> SeqLibrary::id_counter{0};

namespace {

template <class List>
auto FindIn(List& list, std::string_view id) {
  return std::find_if(list.begin(), list.end(), [&](const Sequence& s) { return s.id == id; });
}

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
      out.push_back(Sequence::FromJson(element));
    } catch (const std::exception& e) {
      ++dropped;
      if (first_error && first_error->empty()) *first_error = e.what();
    }
  }
  return dropped;
}

}  // namespace

std::string SeqLibrary::NewIdLocked() const {
  const platform::LocalTime t = platform::Now();
  for (;;) {
    const uint32_t n = id_counter.fetch_add(1, std::memory_order_relaxed) & 0xFFFFF;
    char id[64];
    std::snprintf(id, sizeof id, "s%04d%02d%02d%02d%02d%02d%05u", t.year, t.month, t.day, t.hour, t.minute, t.second,
                  n);
    if (FindIn(sequences_, id) == sequences_.end()) return id;
  }
}

std::string SeqLibrary::Create() {
  std::lock_guard lock(mutex_);
  Sequence s;
  s.id = NewIdLocked();
  s.name = "Sequence " + std::to_string(sequences_.size() + 1);
  sequences_.push_back(std::move(s));
  version_.fetch_add(1);
  return sequences_.back().id;
}

std::optional<Sequence> SeqLibrary::FindById(std::string_view id) const {
  std::lock_guard lock(mutex_);
  const auto it = FindIn(sequences_, id);
  if (it == sequences_.end()) return std::nullopt;
  return *it;
}

bool SeqLibrary::HasSteps(std::string_view id) const {
  std::lock_guard lock(mutex_);
  const auto it = FindIn(sequences_, id);
  return it != sequences_.end() && !it->actions.empty();
}

bool SeqLibrary::UpdateById(std::string_view id, const std::function<void(Sequence&)>& change) {
  std::lock_guard lock(mutex_);
  const auto it = FindIn(sequences_, id);
  if (it == sequences_.end()) return false;
  change(*it);
  version_.fetch_add(1);
  return true;
}

void SeqLibrary::ReplaceById(const Sequence& sequence) {
  UpdateById(sequence.id, [&sequence](Sequence& stored) { stored = sequence; });
}

void SeqLibrary::Append(Sequence sequence) {
  std::lock_guard lock(mutex_);
  sequences_.push_back(std::move(sequence));
  version_.fetch_add(1);
}

void SeqLibrary::RemoveById(std::string_view id) {
  std::lock_guard lock(mutex_);
  const auto it = FindIn(sequences_, id);
  if (it == sequences_.end()) return;
  sequences_.erase(it);
  version_.fetch_add(1);
}

std::string SeqLibrary::Duplicate(std::string_view id) {
  std::lock_guard lock(mutex_);
  const auto it = FindIn(sequences_, id);
  if (it == sequences_.end()) return {};
  Sequence copy = *it;
  copy.id = NewIdLocked();
  copy.name += " (copy)";
  copy.trigger_key = 0;
  copy.trigger_modifier = 0;
  copy.trigger_key_name = "None";
  sequences_.push_back(std::move(copy));
  version_.fetch_add(1);
  return sequences_.back().id;
}

void SeqLibrary::LoadFile() {
  std::lock_guard lock(mutex_);
  sequences_.clear();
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
    return;
  }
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
    if (array) ReadAll(*array, sequences_, &problem);
  } catch (const std::exception& e) {
    problem = e.what();
  }
  if (!problem.empty()) DataFiles::KeepUnreadable(kFileName, bytes, problem);
  version_.fetch_add(1);
}

bool SeqLibrary::ReplaceFromJson(const nlohmann::json& value, size_t* dropped, std::string* first_error) {
  if (!value.is_array()) return false;
  std::vector<Sequence> fresh;
  const size_t unread = ReadAll(value, fresh, first_error);
  if (dropped) *dropped = unread;
  std::lock_guard lock(mutex_);
  if (fresh.empty() && !value.empty()) return false;
  sequences_.swap(fresh);
  version_.fetch_add(1);
  return true;
}

nlohmann::json SeqLibrary::ToJsonLocked() const {
  nlohmann::json out = nlohmann::json::array();
  for (const Sequence& s : sequences_) out.push_back(s.ToJson());
  return out;
}

nlohmann::json SeqLibrary::ToJson() const {
  std::lock_guard lock(mutex_);
  return ToJsonLocked();
}

bool SeqLibrary::Save() {
  std::lock_guard lock(mutex_);
  return DataFiles::SaveJson(kFileName, ToJsonLocked(), "Failed to save sequences: ");
}

std::vector<Sequence> SeqLibrary::CopyAll() const {
  std::lock_guard lock(mutex_);
  return sequences_;
}

std::vector<SeqSummary> SeqLibrary::Summaries() const {
  std::lock_guard lock(mutex_);
  std::vector<SeqSummary> out;
  out.reserve(sequences_.size());
  for (const Sequence& s : sequences_) {
    out.push_back(SeqSummary{s.id, s.name, s.group, static_cast<int32_t>(s.trigger_key),
                             static_cast<int32_t>(s.trigger_modifier), s.trigger_key_name, s.loop_mode,
                             static_cast<int32_t>(s.repeat_count), s.enabled, s.activation_mode, s.schedule_enabled,
                             s.schedule_hour, s.schedule_minute, s.actions.size()});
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
  version_.store(1);
  id_counter.store(0);
}
