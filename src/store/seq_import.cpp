#include "store/seq_import.h"

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "model/activity_log.h"
#include "model/seq_undo_history.h"
#include "model/sequence_store.h"
#include "model/toast_queue.h"
#include "store/profile_switch.h"
#include "store/seq_library.h"

namespace {

std::vector<const nlohmann::json*> Candidates(const nlohmann::json& value) {
  std::vector<const nlohmann::json*> out;
  if (value.is_array()) {
    for (const nlohmann::json& e : value) out.push_back(&e);
  } else if (value.is_object()) {
    const auto it = value.find("sequences");
    if (it != value.end() && it->is_array()) {
      for (const nlohmann::json& e : *it) out.push_back(&e);
    } else {
      out.push_back(&value);
    }
  } else {
    throw std::runtime_error("not a valid sequence file");
  }
  return out;
}

// Points run-sequence and stop-sequence steps that name a sequence of the same file at its new id.
void Repoint(Sequence& s, const std::map<std::string, std::string>& ids,
             const std::map<std::string, std::string>& names) {
  for (SeqAction& a : s.actions) {
    if (a.type != SeqActionType::RunSequence && a.type != SeqActionType::StopSequence) continue;
    if (a.play_seq_id.empty()) continue;
    const auto id = ids.find(a.play_seq_id);
    if (id == ids.end()) continue;
    a.play_seq_id = id->second;
    if (const auto name = names.find(id->second); name != names.end()) a.play_seq_name = name->second;
  }
}

void WarnSharedHotkeys() {
  std::set<std::pair<int32_t, int32_t>> used;
  for (const SeqSummary& s : g_seq_library.Summaries()) {
    if (!s.enabled || s.trigger_key == 0) continue;
    if (used.emplace(s.trigger_key, s.trigger_modifier).second) continue;
    ToastQueue::Warning(
        "Some sequences share the same hotkey. Check Sequences for duplicates so they don't "
        "all start together.");
    return;
  }
}

void Import(const nlohmann::json& value) {
  std::vector<Sequence> list;
  for (const nlohmann::json* c : Candidates(value)) {
    if (c->is_object()) list.push_back(Sequence::FromJson(*c));
  }
  if (list.empty()) throw std::runtime_error("no sequences found in file");

  g_seq_undo_history.Push(g_seq_library.Snapshot());
  // Every sequence gets a new id; the ids are known before any is added, so that the steps that
  // start or stop a sequence of the same file can follow it. Added in one change of the library:
  // one by one, an import of 100,000 sequences took minutes.
  const std::vector<std::string> fresh = g_seq_library.NewIds(list.size());
  std::map<std::string, std::string> ids;    // id as read -> new id
  std::map<std::string, std::string> names;  // new id -> name as read
  for (size_t i = 0; i < list.size(); ++i) {
    if (!list[i].id.empty()) ids[list[i].id] = fresh[i];
    list[i].id = fresh[i];
    names[fresh[i]] = list[i].name;
  }
  for (Sequence& s : list) Repoint(s, ids, names);
  const size_t imported = list.size();
  int32_t skipped = 0;
  for (const Sequence& s : list) skipped += s.skipped_steps;
  g_seq_library.AppendAll(std::move(list));
  SyncSequencesToProfile();
  WarnSharedHotkeys();

  if (skipped > 0) {
    LogError("Import: " + std::to_string(skipped) + " step(s) had an unrecognized type and were skipped");
    ToastQueue::Warning(std::to_string(skipped) + " step(s) had an unrecognized type and were skipped during import.");
  }
  const std::string done = "Imported " + std::to_string(imported) + " sequence(s)";
  g_activity_log.Add(LogLevel::Config, done);
  ToastQueue::Success(done);
}

}  // namespace

void ImportSequences(const nlohmann::json& value) {
  try {
    Import(value);
  } catch (const std::exception& e) {
    ReportImportFailure(e.what());
  }
  NotifyConfigChanged();
}

void ReportImportFailure(const std::string& what) {
  LogError("Failed to import sequences: " + what);
  ToastQueue::Error("Import failed: " + what);
}
