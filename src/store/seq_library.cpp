#include "store/seq_library.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "model/diag_log.h"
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
    std::snprintf(id, sizeof id, "s%04d%02d%02d%02d%02d%02d%05u", t.year, t.month, t.day, t.hour,
                  t.minute, t.second, n);
    if (FindIn(sequences, id) == sequences.end()) return id;
  }
}

std::string SeqLibrary::Create() {
  std::lock_guard lock(mutex);
  Sequence s;
  s.id = NewIdLocked();
  s.name = "Sequence " + std::to_string(sequences.size() + 1);
  sequences.push_back(std::move(s));
  version.fetch_add(1);
  return sequences.back().id;
}

std::optional<Sequence> SeqLibrary::FindById(std::string_view id) const {
  std::lock_guard lock(mutex);
  const auto it = FindIn(sequences, id);
  if (it == sequences.end()) return std::nullopt;
  return *it;
}

void SeqLibrary::ReplaceById(const Sequence& sequence) {
  std::lock_guard lock(mutex);
  const auto it = FindIn(sequences, sequence.id);
  if (it == sequences.end()) return;
  *it = sequence;
  version.fetch_add(1);
}

void SeqLibrary::RemoveById(std::string_view id) {
  std::lock_guard lock(mutex);
  const auto it = FindIn(sequences, id);
  if (it == sequences.end()) return;
  sequences.erase(it);
  version.fetch_add(1);
}

std::string SeqLibrary::Duplicate(std::string_view id) {
  std::lock_guard lock(mutex);
  const auto it = FindIn(sequences, id);
  if (it == sequences.end()) return {};
  Sequence copy = *it;
  copy.id = NewIdLocked();
  copy.name += " (copy)";
  copy.trigger_key = 0;
  copy.trigger_modifier = 0;
  copy.trigger_key_name = "None";
  sequences.push_back(std::move(copy));
  version.fetch_add(1);
  return sequences.back().id;
}

void SeqLibrary::LoadFile() {
  std::lock_guard lock(mutex);
  sequences.clear();
  std::string bytes;
  int error = 0;
  const platform::ReadResult read = platform::ReadWholeFile(DataFiles::PathOf(kFileName), bytes, &error);
  if (read == platform::ReadResult::Missing) return;
  if (read == platform::ReadResult::Failed) {
    DiagLog::Write(2, std::string("Could not read ") + kFileName + ": " + platform::ErrorText(error));
    return;
  }
  std::string problem;
  try {
    // One value from the start of the file; whatever follows it is ignored.
    nlohmann::json root;
    std::istringstream in(bytes);
    in >> root;
    const nlohmann::json* array = nullptr;
    if (root.is_array()) {
      array = &root;
    } else if (root.is_object() && root.contains("sequences") && root["sequences"].is_array()) {
      array = &root["sequences"];
    } else {
      problem = std::string("the root is ") + root.type_name() + ", not a list of sequences";
    }
    if (array) ReadAll(*array, sequences, &problem);
  } catch (const std::exception& e) {
    problem = e.what();
  }
  if (!problem.empty()) DataFiles::KeepUnreadable(kFileName, bytes, problem);
  version.fetch_add(1);
}

bool SeqLibrary::ReplaceFromJson(const nlohmann::json& value) {
  if (!value.is_array()) return false;
  std::vector<Sequence> fresh;
  ReadAll(value, fresh, nullptr);
  std::lock_guard lock(mutex);
  if (fresh.empty() && !value.empty()) return false;
  sequences.swap(fresh);
  version.fetch_add(1);
  return true;
}

nlohmann::json SeqLibrary::ToJsonLocked() const {
  nlohmann::json out = nlohmann::json::array();
  for (const Sequence& s : sequences) out.push_back(s.ToJson());
  return out;
}

nlohmann::json SeqLibrary::ToJson() const {
  std::lock_guard lock(mutex);
  return ToJsonLocked();
}

bool SeqLibrary::Save() {
  std::lock_guard lock(mutex);
  std::string text;
  try {
    text = ToJsonLocked().dump(2);
  } catch (const std::exception& e) {
    const std::string line = std::string("Failed to save sequences: ") + e.what();
    std::fprintf(stderr, "%s\n", line.c_str());
    DiagLog::Write(2, line);
    return false;
  }
  return DataFiles::Save(kFileName, text, "Failed to save sequences: ");
}

std::vector<Sequence> SeqLibrary::CopyAll() const {
  std::lock_guard lock(mutex);
  return sequences;
}

std::vector<SeqSummary> SeqLibrary::Summaries() const {
  std::lock_guard lock(mutex);
  std::vector<SeqSummary> out;
  out.reserve(sequences.size());
  for (const Sequence& s : sequences) {
    out.push_back(SeqSummary{s.id, s.name, s.group, static_cast<int32_t>(s.trigger_key),
                             static_cast<int32_t>(s.trigger_modifier), s.trigger_key_name,
                             s.loop_mode, static_cast<int32_t>(s.repeat_count), s.enabled,
                             s.activation_mode, s.schedule_enabled, s.schedule_hour,
                             s.schedule_minute, s.actions.size()});
  }
  return out;
}

size_t SeqLibrary::Count() const {
  std::lock_guard lock(mutex);
  return sequences.size();
}

void SeqLibrary::ResetForTesting() {
  std::lock_guard lock(mutex);
  sequences.clear();
  version.store(1);
  id_counter.store(0);
}
